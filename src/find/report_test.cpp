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
        // The C1 controls escaped as the C0 ones, the characters past them not.
        {"\xc2\x80\xc2\x9b[2J\xc2\x9f\xc2\xa0\xc2\xa9", "\"\\u0080\\u009b[2J\\u009f\xc2\xa0\xc2\xa9\""},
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

TEST(Report, FieldsOfEveryLengthWithAMarkedByteAnywhere) {
    // The fields are tested and copied many bytes at a time: every length
    // around those blocks, with the byte that must be escaped or quoted at
    // every place, against the rule byte by byte.
    auto json_by_bytes = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else {
                out += c;
            }
        }
        return out + "\"";
    };
    auto csv_by_bytes = [](const std::string& text) {
        if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
        std::string out = "\"";
        for (char c : text) {
            if (c == '"') out += '"';
            out += c;
        }
        return out + "\"";
    };
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string plain;
        for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>('a' + i % 26);
        EXPECT_EQ(json_string(plain), json_by_bytes(plain)) << length;
        EXPECT_EQ(csv_field(plain), plain) << length;
        for (std::size_t at = 0; at < length; ++at) {
            for (char marked : {'"', '\\', '\n', ','}) {
                std::string text = plain;
                text[at] = marked;
                if (at + 3 < length) text[at + 3] = marked;  // and a second one soon after
                EXPECT_EQ(json_string(text), json_by_bytes(text)) << length << " " << at << " " << marked;
                EXPECT_EQ(csv_field(text), csv_by_bytes(text)) << length << " " << at << " " << marked;
            }
        }
    }
}

TEST(Report, RisingNumbersWrittenInPlace) {
    // Line numbers as rows give them: by one (across every carry), by
    // jumps, the same again, and down.
    const std::uint64_t values[] = {1, 2, 9, 10, 11, 99, 100, 100, 101, 7, 8, 999999, 1000000, 1000001,
                                    0, 1, UINT64_MAX - 1, UINT64_MAX, 19, 20, 1999, 2000};
    RisingDecimal number;
    for (std::uint64_t value : values) {
        std::string out;
        {
            RowWriter row(out, 24);
            row.decimal(number, value);
        }
        EXPECT_EQ(out, std::to_string(value));
    }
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
