#include "catalogue/entry_line.h"

#include <gtest/gtest.h>

#include "catalogue/packed_date.h"

TEST(PackedDate, DecodesMonthDayAndYearNumber) {
    struct Case {
        PackedDate date;
        int month, day, year_number;
    } cases[] = {
        {0, 0, 0, 80},
        {pack_date(1991, 3, 15), 3, 15, 91},
        {pack_date(1999, 12, 31), 12, 31, 99},
        {pack_date(2001, 1, 1), 1, 1, 101},
        {pack_date(2024, 6, 30), 6, 30, 124},
        {pack_date(1970, 7, 4), 1, 1, 80},      // before 1980: the earliest date
        {pack_date(2200, 7, 4), 12, 31, 207},   // after 2107: the latest date
        {0xFFFF, 15, 31, 207},                  // written as held, untested
    };
    for (const Case& c : cases) {
        CalendarDate d = decode_date(c.date);
        EXPECT_EQ(d.month, c.month) << c.date;
        EXPECT_EQ(d.day, c.day) << c.date;
        EXPECT_EQ(d.year_number, c.year_number) << c.date;
    }
}

TEST(EntryLine, LaysOutNameSizeDateAndDescription) {
    const PackedDate mar91 = pack_date(1991, 3, 15);
    struct Case {
        std::string line, expected;
    } cases[] = {
        {described_line("A.ZIP", 1234, mar91, "Archive\n"),
         "A.ZIP            1234 03-15-91  Archive\n"},
        // A description without line end (empty, cut short, a piece of a
        // long line) gets one, so that no two files share a line.
        {described_line("TWELVE.CHARS", 1, mar91, ""),  // two spaces before the size field
         "TWELVE.CHARS        1 03-15-91  \n"},
        {described_line("THIRTEEN.CHAR", 1, mar91, "d"),
         "THIRTEEN.CHAR       1 03-15-91  d\n"},
        {described_line("LONGER.THAN.13", 1, mar91, "d\r"),  // never cut; a lone CR is text
         "LONGER.THAN.13       1 03-15-91  d\r\n"},
        {described_line("TWO", 1, mar91, "a\n\n"),  // a line end already there: none added
         "TWO                 1 03-15-91  a\n\n"},
        {described_line("BIG", 12345678, pack_date(2001, 1, 1), "100% sure\n"),
         "BIG           12345678 01-01-101  100% sure\n"},
        {described_line("HUGE", 5000000000ull, 0, "x"),
         "HUGE          5000000000 00-00-80  x\n"},
        {undescribed_line("B.TXT", 0, mar91),
         "B.TXT               0 03-15-91  ->>> NO DESCRIPTION FOUND <<<-\n"},
        {undescribed_line("ctl\x1b[2J\x7f\xe9", 5, mar91),  // control bytes shown as '?'
         "ctl?[2J?\xe9" "           5 03-15-91  ->>> NO DESCRIPTION FOUND <<<-\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line, c.expected);
}

TEST(EntryLine, ShowsControlCharactersOfTheNameAsQuestionMarks) {
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"a\x01" "b\x1f\x7f", "a?b??"},
        {"\xc2\x9b" "2J", "?2J"},                      // CSI as UTF-8: one '?' for two bytes
        {"\xc2\x80\xc2\x9f", "??"},                    // both ends of the C1 range
        {"\xc2\xa0\xc2\x7f\xc3\x9b", "\xc2\xa0\xc2?\xc3\x9b"},  // no-break space, U+00DB stay
        {"\xe9t\xe9\x9b", "\xe9t\xe9\x9b"},              // Latin-1 bytes stay
        {"end\xc2", "end\xc2"},                        // a lead byte at the end stays
        {"\xc2\xc2\x85", "\xc2?"},                      // the pair after a stray lead byte
    };
    for (const Case& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.name;
    EXPECT_EQ(undescribed_line("\xc2\x9b" "x", 1, 0).substr(0, 21), "?x" + std::string(18, ' ') + "1")
        << "the shown name is what the column is padded by";
    // Lines built one after another in one buffer, as a disk's are: each
    // pads its own shown name, whatever the buffer held before it.
    std::string buffer = "before ";
    append_entry_line(buffer, "\x01" "A", 7, 0, "d");
    append_entry_line(buffer, "LONGER.NAME.TXT", 12345678, 0, std::nullopt);
    EXPECT_EQ(buffer, "before " + described_line("\x01" "A", 7, 0, "d") +
                          undescribed_line("LONGER.NAME.TXT", 12345678, 0));
    EXPECT_EQ(described_line("\x01" "A", 7, 0, "d"), "?A                  7 00-00-80  d\n");
}

TEST(EntryLine, HeadingAndFooter) {
    EXPECT_EQ(disk_heading("GAMES", -32768), "\n\n\n**********>  GAMES -32768  <**********\n\n");
    EXPECT_EQ(disk_heading("", 7), "\n\n\n**********>   7  <**********\n\n");
    EXPECT_EQ(disk_footer(1, {0, 5}), "\nNumber of files:  1   Total size:        5 bytes\n");
    EXPECT_EQ(disk_footer(40000, {0, 123456789012}),
              "\nNumber of files:  40000   Total size: 123456789012 bytes\n");
    EXPECT_EQ(disk_footer(3, {1, 5}),  // 2^64 + 5: every digit, past 64 bits
              "\nNumber of files:  3   Total size: 18446744073709551621 bytes\n");
}

// The label is an answer, typed or piped in: no byte of it may reach the
// catalogue as a control.
TEST(EntryLine, ShowsControlCharactersOfTheLabelAsQuestionMarks) {
    struct Case {
        std::string label, heading_label;
    } cases[] = {
        {"GAMES\x1b[D\x1b[D", "GAMES?[D?[D"},     // cursor keys that reached a piped label
        {"a\tb\rc\x7f", "a?b?c?"},                // C0 controls and DEL
        {"\xc2\x9b" "31m", "?31m"},               // a C1 CSI in UTF-8: one '?'
        {"Sp\xc3\xa9l\xc2\xa0" "e", "Sp\xc3\xa9l\xc2\xa0" "e"},  // other UTF-8 stays
        {"\xe9t\xe9", "\xe9t\xe9"},               // and so does Latin-1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(disk_heading(c.label, 7), "\n\n\n**********>  " + c.heading_label + " 7  <**********\n\n")
            << c.label;
    }
}
