/*
 * Tests the catalogue reader largely against the catalogue writer: lines, headings and footers are
 * composed with the writer's functions, read back and compared with the values that went in. The
 * entry-line tests work on single lines, first by the leftmost reading, then by the numbered
 * readings of a line that can be split in several ways. The section and walk tests put whole
 * catalogues into a temporary file and step through it line by line, mostly by way of read_all.
 * Fields read from a line point into it, so the helpers copy what has to outlive it. Random input
 * comes from fixed seeds, so a failure repeats.
 */
#include "catalogue/catalogue_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>

#include "catalogue/catalogue_file.h"
#include "catalogue/entry_line.h"
#include "support/temp_dir.h"

namespace {

// The line that the fields write again, with its line end.
std::string written_again(const EntryFields& e) {
    // The described flag has to pick the writer, because the description alone cannot: it is empty
    // both for an entry without one and for an entry described with an empty text.
    return e.described ? described_line(e.name, e.size, packed_date_of(e.date), e.description)
                       : undescribed_line(e.name, e.size, packed_date_of(e.date));
}

std::string without_line_end(std::string line) {
    // The line must not be empty, since back() and pop_back() need a byte to work on. Just the
    // '\n' goes; a '\r' before it stays, as the description "d\r" in the tests needs.
    EXPECT_EQ(line.back(), '\n');
    line.pop_back();
    return line;
}

// The name the reader gives back for a name written: as shown, with the
// padding of a short name (and any trailing blanks of its own) dropped.
std::string expected_name(std::string_view name) {
    std::string shown = shown_name(name);
    // For a name of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole name is erased.
    if (shown.size() <= name_width) shown.erase(shown.find_last_not_of(' ') + 1);
    // A name of blanks that is longer than the column skips the trimming above, but is still
    // expected back as empty.
    if (shown.find_first_not_of(' ') == std::string::npos) shown.clear();
    return shown;
}

// A real file in a fresh temporary directory, removed at the end.
struct TempFile {
    // Declared before path, which is built from it. Members are destroyed in reverse order, so the
    // directory goes last.
    TestTempDir dir{"voldex-reader"};
    std::filesystem::path path = dir / "catalogue.txt";
    explicit TempFile(std::string_view bytes) {
        // Binary mode keeps the '\n' and CR LF bytes as given on platforms that translate line
        // ends. The stream is local to the constructor, so it is flushed and closed before a test
        // opens the file for reading.
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

struct ReadSection {
    DiskSection section;
    // Copies rather than views, because the walk moves on to other lines before the names are
    // compared.
    std::vector<std::string> names;
};

struct ReadCatalogue {
    std::vector<ReadSection> sections;   // in file order, closed ones
    std::vector<LineKind> kinds;         // every line's kind
};

// Walks a whole catalogue made of these bytes. Names gather in a running list while a section is
// open and move into the result together with the section once the tracker reports it closed.
// Lines outside a section add to the kinds alone.
ReadCatalogue read_all(std::string_view bytes) {
    TempFile file(bytes);
    auto opened = platform::open_for_reading(file.path.string());
    EXPECT_TRUE(opened);
    CatalogueWalk walk;
    start_source(walk.source, *opened, true);
    ReadCatalogue got;
    std::vector<std::string> names;
    // Takes over a section the tracker has just closed. Clearing just_closed keeps the same
    // section from being taken again on the next line, and clear() gives the moved-from list a
    // known empty state for the next section.
    auto take_closed = [&] {
        if (!walk.tracker.just_closed) return;
        got.sections.push_back({std::move(walk.tracker.closed), std::move(names)});
        walk.tracker.just_closed = false;
        names.clear();
    };
    while (walk_line(walk)) {
        // This comes before the line's own names are added: a line that closes one section may
        // already belong to what follows, such as a heading that arrives before any footer.
        take_closed();
        got.kinds.push_back(walk.kind);
        if (walk.kind == LineKind::entry) {
            for (const EntryFields& entry : walk.entries) names.emplace_back(entry.name);
        }
    }
    EXPECT_FALSE(walk.source.read_failed);
    // A section still open at the end of the file is closed here, so that a torn catalogue without
    // its footer yields its last section too. The second take_closed() is needed because the loop
    // has already ended.
    end_of_catalogue(walk.tracker);
    take_closed();
    // The file is closed before TempFile removes its directory, as some systems refuse to delete a
    // file that is open.
    platform::close(walk.source.file);
    return got;
}

// Text as the catalogue file holds it: every '\n' a CR LF.
std::string as_written(std::string_view text) {
    Section section;
    append_text(section, text);
    std::string all;
    for (const std::string& piece : section.pieces) all += piece;
    return all;
}

}  // namespace

// Round trip over packed dates from 0 to 65534 in steps of 7, which include values that are no
// calendar date, such as 0. Name, size, description and the described flag are drawn at random for
// each. Two things are checked: the fields write the identical line again, and each field equals
// what was put in, with the name in its shown form.
TEST(EntryLineReading, EveryLineWrittenReadsBackToFieldsThatWriteItAgain) {
    std::mt19937_64 random(20261222);
    // Names of blanks, digits and letters (no '-', so that no name holds a
    // date of its own), UTF-8, control bytes, of every length around the
    // column's width and far past it.
    const std::string alphabet = std::string("AZaz09 .~_") + "\xc3\xa9" + "\x01\x7f" + "\xc2\x9b";
    // The sizes step over changes in the number of digits, such as 9999999 to 10000000, and end at
    // the largest 64-bit value.
    const std::vector<std::uint64_t> sizes = {0, 1, 9, 10, 999999, 1000000, 9999999, 10000000,
                                              123456789012ull, UINT64_MAX};
    // These include texts that could be mistaken for structure: leading blanks next to the blanks
    // after the date, a trailing '\r', a size and date, and the text for a missing description
    // with one byte more, which has to come back as a description.
    const std::vector<std::string> descriptions = {"", "Chess against the computer", " leading blank",
                                                   "  two leading", "d\r", "12 03-15-91  looks like a line",
                                                   "->>> NO DESCRIPTION FOUND <<<-x", "\xe9t\xe9 \x1b[2J"};
    int lines = 0;
    // The counter is an int because a 16-bit one would wrap around and never pass 0xFFFF.
    for (int date = 0; date <= 0xFFFF; date += 7) {
        std::string name;
        const std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i) name += alphabet[random() % alphabet.size()];
        const std::uint64_t size = random() % 3 == 0 ? random() : sizes[random() % sizes.size()];
        const auto packed = static_cast<PackedDate>(date);
        const bool described = random() % 4 != 0;
        const std::string& text = descriptions[random() % descriptions.size()];
        const std::string line =
            described ? described_line(name, size, packed, text) : undescribed_line(name, size, packed);
        const std::string read = without_line_end(line);  // the fields point into it
        auto fields = read_entry_line(read);
        ASSERT_TRUE(fields) << line;
        EXPECT_EQ(written_again(*fields), line);
        EXPECT_EQ(fields->name, expected_name(name)) << line;
        EXPECT_EQ(fields->size, size) << line;
        const CalendarDate want = decode_date(packed);
        EXPECT_EQ(std::tie(fields->date.month, fields->date.day, fields->date.year_number),
                  std::tie(want.month, want.day, want.year_number))
            << line;
        EXPECT_EQ(fields->described, described) << line;
        EXPECT_EQ(fields->description, described ? text : "") << line;
        ++lines;
    }
    // The loop makes 9363 rounds (65534 / 7 + 1), so this fails if a change to the step or the
    // range thins out the test.
    EXPECT_GT(lines, 9000);
}

// A line can be ambiguous, so the name read back may differ from the one written. What has to hold
// in each case is that the fields write the same line again; read_name pins down which name the
// leftmost reading finds.
TEST(EntryLineReading, NamesThatLookLikeTheRestOfALine) {
    const PackedDate mar91 = pack_date(1991, 3, 15);
    struct Case {
        std::string name;
        std::string read_name;  // what the leftmost reading gives
    } cases[] = {
        {"LONGERNAME123 5 03-15-91  x", "LONGERNAME123 5 03-15-91  x"},  // blanks too few for a size
        {"LONGERNAME123XYZABC 5 03-15-91  x", "LONGERNAME123XYZABC 5 03-15-91  x"},
        {"LONG.NAME.WITH.TRAILING   ", "LONG.NAME.WITH.TRAILING   "},    // 13+ bytes keep their blanks
        {"THIRTEEN.BYTE", "THIRTEEN.BYTE"},
        {"SHORT  ", "SHORT"},                                            // padding and blanks are one
        // A whole line start in a name reads as an entry of its own, which
        // still writes the same line.
        {"A.TXT               1 03-15-91  x", "A.TXT"},
        {"12345678901234567890", "12345678901234567890"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // A size of one digit is padded with blanks, while one of eight digits leaves far fewer
        // between name and size, so each name is tried with both.
        for (std::uint64_t size : {std::uint64_t{7}, std::uint64_t{12345678}}) {
            const std::string line = described_line(c.name, size, mar91, "desc");
            const std::string read = without_line_end(line);
            auto fields = read_entry_line(read);
            ASSERT_TRUE(fields) << line;
            EXPECT_EQ(written_again(*fields), line);
            EXPECT_EQ(fields->name, c.read_name) << line;
        }
    }
}

// Each of these differs from a written entry line in some detail. The year is counted from 1900,
// so years 80 to 207 stand for 1980 to 2107. Month 16 and day 32 are refused, while a value such
// as month 0 has to be accepted, because the round trip above writes it from packed date 0.
TEST(EntryLineReading, LinesThatAreNoEntry) {
    const std::string no_entry[] = {
        "",
        "A.TXT",
        "A.TXT            1234 03-15-91 Archive",           // one blank after the date
        "A.TXT            1234 03-15-9  Archive",           // one-digit year
        "A.TXT            1234 03-15-79  Archive",          // 1979 is never written
        "A.TXT            1234 03-15-208  Archive",         // nor 2108
        "A.TXT            1234 16-15-91  Archive",          // month 16
        "A.TXT            1234 03-32-91  Archive",          // day 32
        "A.TXT            01234 03-15-91  Archive",         // leading zero
        "A.TXT   1234 03-15-91  Archive",                   // size before byte 13
        "A.TXT         18446744073709551616 03-15-91  x",   // past 64 bits
        "A.TXT            1234 03-15-91",                   // no blanks after the date
        "AB            5 01-01-80  C",                      // the size's padding within the name's 13 bytes
        "**********>  GAMES 7  <**********",
        "Number of files:  2   Total size:    49237 bytes",
    };
    for (const std::string& line : no_entry) EXPECT_FALSE(read_entry_line(line)) << line;
    // Two entries run together on one line, as an earlier version wrote
    // them: the leftmost size is the first entry's, the rest its
    // description; the readings below take them apart.
    auto two = read_entry_line("A.TXT            1234 03-15-91  AB.TXT              5 03-15-91  x");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->name, "A.TXT");
}

namespace {

// An entry line as an earlier version wrote it when the description had
// no line end: the next entry follows on the same line.
std::string run_on(std::string_view name, std::uint64_t size, std::string_view description) {
    // A description that ends in '\n' gives the same line as one without it, which is why the
    // tests can pass "second\n" and expect "second". With the line end gone, the next entry can be
    // appended directly.
    return without_line_end(described_line(name, size, pack_date(1991, 3, 15), description));
}

std::string marker_line(std::string_view name, std::uint64_t size) {
    return without_line_end(undescribed_line(name, size, pack_date(1992, 4, 4)));
}

// An entry's fields as owned strings, to compare and print. The described flag defaults to true so
// that the tables of cases name it just for entries without a description.
struct Read {
    std::string name;
    std::uint64_t size;
    std::string description;
    bool described = true;
    bool operator==(const Read&) const = default;
};

// Lets the test framework print the fields in a failure message instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Read& r) {
    return out << "{" << r.name << ", " << r.size << ", " << r.description << ", " << r.described << "}";
}

// Gives the entries of reading k, or an empty list when the line has no reading of that number.
// The tests use the empty list to mean that no such reading exists.
std::vector<Read> readings_of(std::string_view line, std::size_t k) {
    LineReadings readings;
    std::vector<EntryFields> entries;
    if (k >= find_readings(readings, line)) return {};
    entries_of_reading(readings, line, k, entries);
    std::vector<Read> out;
    for (const EntryFields& e : entries) {
        out.push_back({std::string(e.name), e.size, std::string(e.description), e.described});
    }
    return out;
}

}  // namespace

// Reading 0 is the one taken when no footer helps; the others are alternatives a footer may
// confirm. A description fits up to 80 bytes. An entry of a short name has 32 bytes before its
// description, so in the first case A.TXT as the sole entry would need 80 + 32 + 6 = 118 bytes and
// the split wins. In the second it needs 0 + 32 + 6 = 38, which fits, so one entry comes first.
TEST(EntryLineReading, ReadingsOfLinesThatHoldMoreThanOneWay) {
    const std::string eighty(80, 'd');
    const std::string long_name = "Scans from 2019 1234567 01-01-99  x.zip";
    struct Case {
        const char* what;
        std::string line;
        std::vector<Read> first;   // reading 0: without the footer's word
        std::vector<Read> other;   // another reading, empty for none at all
    } cases[] = {
        {"a description of 80 bytes, then the next entry: only the split fits",
         run_on("A.TXT", 1234, eighty) + run_on("B.TXT", 5, "second\n"),
         {{"A.TXT", 1234, eighty}, {"B.TXT", 5, "second"}},
         {{run_on("A.TXT", 1234, eighty + "B.TXT") + std::string(8, ' '), 5, "second"}}},
        {"short ones run together: one entry, as ever, the split another reading",
         run_on("A.TXT", 1234, "") + run_on("B.TXT", 5, "second\n"),
         {{"A.TXT", 1234, run_on("B.TXT", 5, "second")}}, {{"A.TXT", 1234, ""}, {"B.TXT", 5, "second"}}},
        {"a marker line run on",
         run_on("A.TXT", 1234, "d") + marker_line("GO.ZIP", 99),
         {{"A.TXT", 1234, "d" + marker_line("GO.ZIP", 99)}},
         {{"A.TXT", 1234, "d"}, {"GO.ZIP", 99, "", false}}},
        {"a name that holds a size and a date",
         without_line_end(described_line(long_name, 5, pack_date(1991, 3, 15), "desc")),
         {{"Scans from 2019", 1234567, "x.zip       5 03-15-91  desc"}}, {{long_name, 5, "desc"}}},
        {"such a name with a description that fits only the whole name",
         without_line_end(described_line(long_name, 5, pack_date(1991, 3, 15), std::string(70, 'e'))),
         {{long_name, 5, std::string(70, 'e')}}, {}},
        {"a description that holds an entry's layout and fits: one entry",
         run_on("A.TXT", 1234, "see " + run_on("OTHER.ZIP", 12, "x")), {{"A.TXT", 1234, "see " + run_on("OTHER.ZIP", 12, "x")}},
         {{"A.TXT", 1234, "see "}, {"OTHER.ZIP", 12, "x"}}},
        {"three run together, the middle one short: the fewest entries that fit",
         run_on("A.TXT", 1, eighty) + run_on("B.TXT", 2, "") + run_on("C.TXT", 3, "third\n"),
         {{"A.TXT", 1, eighty}, {"B.TXT", 2, run_on("C.TXT", 3, "third")}},
         {{"A.TXT", 1, eighty}, {"B.TXT", 2, ""}, {"C.TXT", 3, "third"}}},
        {"nothing fits in 80 bytes: the leftmost size, the rest its description",
         run_on("A.TXT", 1, std::string(100, 'x')), {{"A.TXT", 1, std::string(100, 'x')}}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readings_of(c.line, 0), c.first) << c.what;
        bool found = c.other.empty();
        // The order of the readings after the first is not fixed by this test, so the other one
        // may stand at any number. A number past the last gives an empty list, which cannot match
        // because c.other is not empty here.
        for (std::size_t k = 1; k < most_readings && !found; ++k) found = readings_of(c.line, k) == c.other;
        EXPECT_TRUE(found) << c.what;
        if (c.other.empty()) {
            EXPECT_TRUE(readings_of(c.line, 1).empty()) << c.what;
        }
    }
    // Each entry's own part of the line.
    LineReadings readings;
    std::vector<EntryFields> entries;
    const std::string line = run_on("A.TXT", 1234, eighty) + run_on("B.TXT", 5, "second\n");
    ASSERT_GE(find_readings(readings, line), 1u);
    entries_of_reading(readings, line, 0, entries);
    ASSERT_EQ(entries.size(), 2u);
    // The text of an entry reaches from its name to the end of its description, so the parts
    // joined together give the line again.
    EXPECT_EQ(entries[0].text, run_on("A.TXT", 1234, eighty));
    EXPECT_EQ(entries[1].text, run_on("B.TXT", 5, "second"));
}

// Compares find_readings, through its first size field, with read_entry_line on the same line.
// Both must agree on whether there is an entry at all, and then on size, date and the place where
// the description starts.
TEST(EntryLineReading, TheSizeColumnReadAtOnceIsReadAsByteByByte) {
    // The size in its column and the date after it are read many bytes at
    // a time; the leftmost size field they find must be the one the byte by
    // byte reading finds, on lines written and on their bytes changed around
    // the column (blanks, digits, dashes, the bytes next to '0' and '9',
    // bytes of 0x80 and up), of every length near the shortest.
    std::mt19937_64 random(26);
    // 0xb0 and 0xb9 are '0' and '9' with the top bit set, so a test for digits that drops this bit
    // would take them for digits.
    const std::string bytes = std::string(" 0019-/:x") + "\xb0\xb9\x80";
    auto line_of = [](std::string_view name, std::uint64_t size, std::string_view description) {
        return without_line_end(described_line(name, size, pack_date(1995, 6, 1), description));
    };
    const std::vector<std::string> written = {
        line_of("GAME.ZIP", 48213, "a game"), line_of("A.TXT", 0, ""), line_of("B.TXT", 9999999, "seven"),
        line_of("C.TXT", 12345678, "eight digits"), line_of("ABCDEFGHIJKLM", 5, "thirteen"),
        without_line_end(undescribed_line("D.TXT", 7, pack_date(2107, 12, 31))),
        without_line_end(undescribed_line("E.TXT", 1, pack_date(1980, 1, 1)))};
    int compared = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string line = written[random() % written.size()];
        const int changes = static_cast<int>(random() % 3);
        // Changes fall on bytes 12 to 35, or up to the end of a shorter line. The written lines
        // have at least 32 bytes, so line.size() - 12 cannot wrap below zero.
        for (int c = 0; c < changes; ++c) line[12 + random() % std::min<std::size_t>(24, line.size() - 12)] = bytes[random() % bytes.size()];
        // Gives lengths from 29 to 34, around the 32 bytes of an entry with an empty description.
        // A line that grows is filled with zero bytes.
        if (random() % 8 == 0) line.resize(29 + random() % 6);
        LineReadings readings;
        const std::size_t count = find_readings(readings, line);
        const auto leftmost = read_entry_line(line);
        ASSERT_EQ(count > 0, leftmost.has_value()) << line;
        if (!leftmost) continue;
        // The fields are the size fields found, from left to right, and not the readings: the
        // first field is the leftmost size even where reading 0 makes another choice.
        const SizeField& first = readings.fields[0];
        ASSERT_EQ(first.size, leftmost->size) << line;
        ASSERT_EQ(std::tie(first.date.month, first.date.day, first.date.year_number),
                  std::tie(leftmost->date.month, leftmost->date.day, leftmost->date.year_number))
            << line;
        // first.end is where the description starts. For an entry without one the rest of the line
        // is the marker text, while the fields hold an empty description.
        ASSERT_EQ(line.substr(first.end), leftmost->described ? leftmost->description : no_description_marker) << line;
        ++compared;
    }
    // Rounds without an entry are skipped above, so this makes sure that enough lines survived the
    // changes for the comparison to mean something.
    EXPECT_GT(compared, 50000);
}

TEST(EntryLineReading, ALineOfManySizesStaysBounded) {
    // A crafted line of sizes and dates only: a bounded number of readings,
    // each fitting the rules.
    std::string line = "A.TXT        ";
    while (line.size() < longest_line - 40) line += "       1 01-01-80  ";
    LineReadings readings;
    const std::size_t count = find_readings(readings, line);
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, most_readings);
}

// Year numbers count from 1900: 124 is 2024 and 100 is 2000, both leap years, while 200 is 2100,
// which is not. The text is given for impossible dates too, and a year past 1999 keeps its three
// digits.
TEST(EntryLineReading, CalendarDatesAndTheirText) {
    struct Case {
        CalendarDate date;
        bool calendar;
        const char* text;
    } cases[] = {
        {{3, 15, 91}, true, "03-15-91"},   {{2, 29, 124}, true, "02-29-124"}, {{2, 29, 100}, true, "02-29-100"},
        {{2, 29, 200}, false, "02-29-200"}, {{2, 29, 99}, false, "02-29-99"},  {{14, 0, 95}, false, "14-00-95"},
        {{2, 30, 95}, false, "02-30-95"},   {{0, 1, 80}, false, "00-01-80"},   {{4, 31, 95}, false, "04-31-95"},
        {{12, 31, 207}, true, "12-31-207"}, {{1, 0, 80}, false, "01-00-80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_calendar_date(c.date), c.calendar) << c.text;
        EXPECT_EQ(catalogue_date_text(c.date), c.text);
    }
}

// The names come from the walk as it hands out each entry line, ahead of the footer's line, so the
// choice has to be settled by then. The footer's count and byte total must both match: 1234 + 5 =
// 1239 with two entries confirms the split, 1240 confirms nothing and the first reading stays.
TEST(SectionReading, TheFooterDecidesAmongReadings) {
    const PackedDate mar91 = pack_date(1991, 3, 15);
    const std::string heading = disk_heading("GAMES", 7);
    const std::string joined = run_on("A.TXT", 1234, "") + run_on("B.TXT", 5, "second\n") + "\n";
    const std::string long_name = "Scans from 2019 1234567 01-01-99  x.zip";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
        bool agrees;
    } cases[] = {
        {"the footer counts two: split", heading + joined + disk_footer(2, {0, 1239}), {"A.TXT", "B.TXT"}, true},
        {"the footer counts one: whole", heading + joined + disk_footer(1, {0, 1234}),
         {"A.TXT"}, true},
        {"no footer: whole", heading + joined, {"A.TXT"}, false},
        {"a footer that confirms neither: whole", heading + joined + disk_footer(2, {0, 1240}), {"A.TXT"}, false},
        {"the name that holds a size, by its footer",
         heading + described_line("C.TXT", 10, mar91, "c\n") + described_line(long_name, 5, mar91, "desc") +
             disk_footer(2, {0, 15}),
         {"C.TXT", long_name}, true},
        {"two lines to split, far apart",
         heading + joined + described_line("M.TXT", 1, mar91, "middle\n") + joined + disk_footer(5, {0, 2479}),
         {"A.TXT", "B.TXT", "M.TXT", "A.TXT", "B.TXT"}, true},
        {"one of two alike", heading + joined + joined + disk_footer(3, {0, 2473}), {"A.TXT", "B.TXT", "A.TXT"}, true},
    };
    for (const Case& c : cases) {
        ReadCatalogue got = read_all(as_written(c.text));
        ASSERT_EQ(got.sections.size(), 1u) << c.what;
        EXPECT_EQ(got.sections[0].names, c.names) << c.what;
        EXPECT_EQ(footer_agrees(got.sections[0].section), c.agrees) << c.what;
        EXPECT_EQ(got.sections[0].section.unreadable, 0u) << c.what;
    }
}

TEST(SectionReading, ASplitIsFoundWhereverItsDateFalls) {
    // A line of two entries whose footer counts both: the second one's date
    // at every place in the first one's description, so that it falls at
    // every place of the blocks that the reader looks for dates in.
    for (std::size_t pad = 0; pad <= 60; ++pad) {
        const std::string text = disk_heading("GAMES", 7) + run_on("A.TXT", 1234, std::string(pad, 'p')) +
                                 run_on("B.TXT", 5, "second\n") + "\n" + disk_footer(2, {0, 1239});
        ReadCatalogue got = read_all(as_written(text));
        ASSERT_EQ(got.sections.size(), 1u) << pad;
        EXPECT_EQ(got.sections[0].names, (std::vector<std::string>{"A.TXT", "B.TXT"})) << pad;
    }
}

TEST(SectionReading, ChoosingAmongReadingsStaysBounded) {
    // Many lines of two readings each, alike, against a footer that no
    // choice confirms: the search gives up within its budget.
    std::vector<std::vector<std::pair<std::uint64_t, ByteTotal>>> options(
        5000, {{1, ByteTotal{0, 10}}, {2, ByteTotal{0, 15}}});
    // Each line changed to its second reading adds one entry and five bytes, so one more entry
    // with one more byte cannot be reached, and reading 0 is kept throughout.
    const auto chosen = choose_readings(options, {5000, ByteTotal{0, 50000}}, FooterFields{5001, ByteTotal{0, 50001}});
    EXPECT_EQ(std::count(chosen.begin(), chosen.end(), 0u), 5000);
    // One line to change among many: found.
    const auto one = choose_readings(options, {5000, ByteTotal{0, 50000}}, FooterFields{5001, ByteTotal{0, 50005}});
    EXPECT_EQ(std::count(one.begin(), one.end(), 1u), 1);
}

TEST(HeadingAndFooterReading, ReadWhatTheWriterWrites) {
    struct Heading {
        std::string label;
        int number;
    } headings[] = {{"GAMES", 7}, {"", 7}, {"TWO WORDS ", -32768}, {"7", 32767}, {"<**********", 0}};
    for (const Heading& h : headings) {
        const std::string text = disk_heading(h.label, h.number);
        // Drops the three line ends before the heading and the two after it, since the reader
        // takes the bare line. The footer below has one on each side.
        const std::string read = text.substr(3, text.size() - 5);
        auto fields = read_disk_heading(read);
        ASSERT_TRUE(fields) << text;
        EXPECT_EQ(fields->label, h.label);
        EXPECT_EQ(fields->number, h.number);
    }
    // The last of these is refused although 1234567890 would fit in an int; the numbers written
    // above stay within 16 bits.
    for (std::string bad : {"**********>  GAMES  <**********", "**********>  GAMES x7  <**********",
                            "**********>  GAMES 7  <*********", "**********>  <**********",
                            "**********>  GAMES 1234567890  <**********"}) {
        EXPECT_FALSE(read_disk_heading(bad)) << bad;
    }
    struct Footer {
        std::int64_t files, bytes;
    } footers[] = {{1, 5}, {0, 0}, {40000, 123456789012}, {INT64_MAX, INT64_MAX}};
    for (const Footer& f : footers) {
        // A ByteTotal is two 64-bit halves with the high one first, so a plain byte count goes
        // into the second.
        const std::string text = disk_footer(f.files, {0, static_cast<std::uint64_t>(f.bytes)});
        auto fields = read_disk_footer(text.substr(1, text.size() - 2));
        ASSERT_TRUE(fields) << text;
        EXPECT_EQ(fields->files, static_cast<std::uint64_t>(f.files));
        EXPECT_EQ(decimal_text(fields->bytes), std::to_string(f.bytes));
    }
    ByteTotal largest;
    // This is 2^128 - 1, the largest total, built digit by digit. One more digit, even a 0,
    // multiplies it by ten and has to be refused.
    for (char c : std::string("340282366920938463463374607431768211455")) ASSERT_TRUE(append_digit(largest, unsigned(c - '0')));
    EXPECT_EQ(decimal_text(largest), "340282366920938463463374607431768211455");
    EXPECT_FALSE(append_digit(largest, 0)) << "2^128 and beyond do not fit";
    for (std::string bad : {"Number of files:  2   Total size:    49237 bytes.", "Number of files:  2   Total size: bytes",
                            "Number of files: 2   Total size: 5 bytes"}) {
        EXPECT_FALSE(read_disk_footer(bad)) << bad;
    }
}

TEST(CatalogueWalk, SectionsAsVoldexWritesThem) {
    const PackedDate mar91 = pack_date(1991, 3, 15);
    std::string text = disk_heading("GAMES", 7) + described_line("CHESS.ZIP", 48213, mar91, "Chess\n") +
                       undescribed_line("README.TXT", 1024, mar91) + disk_footer(2, {0, 49237});
    text += disk_heading("GAMES", 7) + described_line("A LONG NAME WITH BLANKS.TXT", 1, mar91, "") +
            disk_footer(1, {0, 1});
    ReadCatalogue got = read_all(as_written(text));
    ASSERT_EQ(got.sections.size(), 2u) << "a label and number that appear twice are two disks";
    EXPECT_EQ(got.sections[0].names, (std::vector<std::string>{"CHESS.ZIP", "README.TXT"}));
    EXPECT_EQ(got.sections[1].names, (std::vector<std::string>{"A LONG NAME WITH BLANKS.TXT"}));
    for (std::size_t i = 0; i < 2; ++i) {
        const DiskSection& s = got.sections[i].section;
        EXPECT_EQ(s.label, "GAMES");
        EXPECT_EQ(s.number, 7);
        EXPECT_EQ(s.ordinal, i + 1);
        EXPECT_TRUE(footer_agrees(s));
        EXPECT_EQ(s.unreadable, 0u);
    }
    // Lines count from 1, and three blank lines come before the heading.
    EXPECT_EQ(got.sections[0].section.heading_line, 4u);
    using K = LineKind;
    EXPECT_EQ(got.kinds, (std::vector<K>{K::blank, K::blank, K::blank, K::heading, K::blank, K::entry,
                                         K::entry, K::blank, K::footer, K::blank, K::blank, K::blank,
                                         K::heading, K::blank, K::entry, K::blank, K::footer}));
}

// Catalogues as bytes, without the writer, to fix what the walk does with edited or damaged files.
// A last line without its line end is not counted, neither as entry or footer nor as unreadable,
// and text outside a section is a note even where it holds an entry's layout.
TEST(CatalogueWalk, WhatRealCataloguesHold) {
    const std::string heading = "**********>  GAMES 7  <**********";
    const std::string entry = "CHESS.ZIP       48213 03-15-91  Chess";
    const std::string footer = "Number of files:  1   Total size:    48213 bytes";
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t sections;
        std::size_t entries;     // of the last section
        std::size_t unreadable;  // of the last section
        bool complete;           // the last section has its footer
    } cases[] = {
        {"LF line ends", "\n" + heading + "\n\n" + entry + "\n\n" + footer + "\n", 1, 1, 0, true},
        {"notes between sections", "my disks\n" + heading + "\r\n" + entry + "\r\n" + footer +
                                       "\r\nlent to Tim: " + entry + "\r\n" + heading + "\r\n" + entry + "\r\n",
         2, 1, 0, false},
        {"torn: no footer", heading + "\r\n" + entry + "\r\n" + entry + "\r\n", 1, 2, 0, false},
        {"last line without its line end", heading + "\r\n" + entry + "\r\n" + entry, 1, 1, 0, false},
        {"footer without its line end", heading + "\r\n" + entry + "\r\n" + footer, 1, 1, 0, false},
        {"lines that are no entry", heading + "\r\n" + entry + "\r\nCHESS.ZIP 48213\r\n\x01\xff\r\n" + footer + "\r\n",
         1, 1, 2, true},
        {"a line too long to keep", heading + "\r\n" + std::string(200000, 'x') + entry + "\r\n" + entry +
                                        "\r\n" + footer + "\r\n",
         1, 1, 1, true},
        {"a heading before the footer", heading + "\r\n" + entry + "\r\n" + heading + "\r\n" + footer + "\r\n",
         2, 0, 0, true},
        {"nothing", "", 0, 0, 0, false},
        {"no section at all", entry + "\r\n" + footer + "\r\n", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        ReadCatalogue got = read_all(c.bytes);
        ASSERT_EQ(got.sections.size(), c.sections) << c.what;
        if (c.sections == 0) {
            for (LineKind k : got.kinds) EXPECT_TRUE(k == LineKind::note || k == LineKind::blank) << c.what;
            // With no section there is no last one, and back() on an empty list is undefined.
            continue;
        }
        const DiskSection& last = got.sections.back().section;
        EXPECT_EQ(last.entries, c.entries) << c.what;
        EXPECT_EQ(last.unreadable, c.unreadable) << c.what;
        EXPECT_EQ(last.footer.has_value(), c.complete) << c.what;
        EXPECT_EQ(footer_agrees(last), c.complete && c.entries == 1) << c.what;
    }
}

TEST(CatalogueWalk, LinesAcrossTheReadBuffer) {
    // Lines of every length around the buffer's size, and the longest line
    // that is kept whole next to the shortest that is cut.
    std::string bytes;
    std::vector<std::string> lines;
    // The lengths run from 0 to 996 and start again, so line ends, both LF and CR LF, fall at
    // shifting places relative to the buffer over 3 MiB of text.
    for (std::size_t i = 0; bytes.size() < 3 * 1024 * 1024; ++i) {
        lines.push_back(std::string(i % 997, static_cast<char>('a' + i % 26)));
        bytes += lines.back() + (i % 2 ? "\r\n" : "\n");
    }
    lines.push_back(std::string(longest_line, 'k'));
    lines.push_back(std::string(longest_line + 1, 'c'));
    lines.push_back("after");
    bytes += lines[lines.size() - 3] + "\r\n" + lines[lines.size() - 2] + "\r\n" + lines.back();
    TempFile file(bytes);
    LineSource source;
    start_source(source, *platform::open_for_reading(file.path.string()), true);
    SourceLine line;
    std::size_t i = 0;
    while (next_line(source, line)) {
        ASSERT_LT(i, lines.size());
        // Of a line that is too long the first longest_line bytes are kept and the rest is skipped
        // up to its line end, so the next line has the next number and starts clean.
        const bool cut = lines[i].size() > longest_line;
        EXPECT_EQ(line.cut, cut) << i;
        EXPECT_EQ(line.text, cut ? lines[i].substr(0, longest_line) : lines[i]) << i;
        // Just the last line, "after", was written without a line end.
        EXPECT_EQ(line.ended, i + 1 < lines.size()) << i;
        EXPECT_EQ(line.number, i + 1);
        ++i;
    }
    EXPECT_EQ(i, lines.size());
    platform::close(source.file);
}
