#include "find/report.h"

#include <gtest/gtest.h>

TEST(Report, CsvFields) {
    struct Case {
        std::string text, field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"d\r", "\"d\r\""},
        {"\xe9\x01", "\xe9\x01"},  // every byte kept
    };
    for (const Case& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

TEST(Report, JsonStringsHoldOnlyUnicode) {
    struct Case {
        std::string text, json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\r\n\t\x01\x1f\x7f", "\"\\r\\n\\t\\u0001\\u001f\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"caf\xe9", "\"caf\xef\xbf\xbd\""},              // not UTF-8: U+FFFD
        {"\xc3", "\"\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate, byte by byte
    };
    for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(Report, DatesHexAndTerminalText) {
    EXPECT_EQ(iso_date(CalendarDate{3, 15, 91}), "1991-03-15");
    EXPECT_EQ(iso_date(CalendarDate{1, 1, 101}), "2001-01-01");
    EXPECT_EQ(iso_date(CalendarDate{12, 31, 207}), "2107-12-31");
    EXPECT_EQ(hex_bytes(std::string("\x00\xff" "A", 3)), "00ff41");
    EXPECT_EQ(terminal_safe("a\x1b[2J\xc2\x9b\x7f\xe9"), "a?[2J??\xe9");
}

TEST(Report, TsvFieldsKeepEveryByte) {
    struct Case {
        std::string text, field;
    } cases[] = {
        {"plain, with \"quotes\"", "plain, with \"quotes\""},
        {"", ""},
        {"a\tb\\c\r\nd", "a\\tb\\\\c\\r\\nd"},
        {std::string(40, 'x') + "\t" + std::string(20, 'y'), std::string(40, 'x') + "\\t" + std::string(20, 'y')},
        {"\xe9\x01\\", "\xe9\x01\\\\"},
    };
    for (const Case& c : cases) {
        std::string out;
        append_tsv_field(out, c.text);
        EXPECT_EQ(out, c.field) << c.text;
    }
}
