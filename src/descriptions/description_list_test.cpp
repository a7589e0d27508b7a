#include "descriptions/description_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

DescriptionList list_of(std::string_view bytes) {
    DescriptionList list;
    TextStream stream = text_stream_over(bytes);
    store_records(list, stream, nullptr);
    return list;
}

std::string record(const DescriptionList& list, std::size_t k) {
    const char* r = list.store.data() + k * record_size;
    return std::string(r, std::strlen(r));
}

std::vector<std::string> records(std::string_view bytes) {
    DescriptionList list = list_of(bytes);
    EXPECT_EQ(list.store.size(), list.record_count * record_size);
    std::vector<std::string> out;
    for (std::size_t k = 0; k < list.record_count; ++k) {
        const char* r = list.store.data() + k * record_size;
        EXPECT_EQ(r[record_size - 1], '\0') << "record " << k << " ends in a zero";
        out.push_back(record(list, k));
    }
    return out;
}

using Records = std::vector<std::string>;

}  // namespace

TEST(DescriptionListLoading, ConvertsTheFileAsATextStream) {
    const std::string s80(80, 's');
    const std::string s100 = std::string(80, 'h') + "TAIL.ZIP" + std::string(12, 't');
    struct Case {
        const char* what;
        std::string bytes;
        Records expected;
    } cases[] = {
        {"empty file", "", {}},
        {"only a Ctrl-Z", "\x1a" "A.ZIP x\n", {}},
        {"CR LF is one line end", "A\r\nB\n", {"A\n", "B\n"}},
        {"a lone CR is an ordinary character", "A\rB\n\r", {"A\rB\n", "\r"}},
        {"CR CR LF keeps the first CR", "A\r\r\n", {"A\r\n"}},
        {"last line without line end", "A\nB", {"A\n", "B"}},
        {"Ctrl-Z in the middle ends the file", "A\nBC\x1a" "D\nE\n", {"A\n", "BC"}},
        {"80 characters, then the line end alone", s80 + "\n", {s80, "\n"}},
        {"100 characters make two pieces", s100 + "\n",
         {s100.substr(0, 80), s100.substr(80) + "\n"}},
        {"only CRs", "\r\r\r", {"\r\r\r"}},
        {"empty lines are records", "\n\n", {"\n", "\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(records(c.bytes), c.expected) << c.what;
}

TEST(DescriptionListLoading, ANulByteStaysInsideItsRecord) {
    DescriptionList list = list_of(std::string("AB\0CD\nE\n", 8));
    ASSERT_EQ(list.record_count, 2u);
    EXPECT_EQ(std::string(list.store.data(), 6), std::string("AB\0CD\n", 6));
    EXPECT_EQ(record(list, 1), "E\n");
}

TEST(DescriptionListLoading, HasNoCapOnTheNumberOfRecords) {
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += "F" + std::to_string(i) + ".ZIP  file " + std::to_string(i) + "\n";
    DescriptionList list = list_of(bytes);
    EXPECT_EQ(list.record_count, 100000u);
    auto found = find_description(list, "F99999.ZIP", 12);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "file 99999\n");
}

TEST(DescriptionListLoading, ASingleMegabyteLineBecomesPiecesOfEighty) {
    std::string bytes(1 << 20, 'x');
    DescriptionList list = list_of(bytes);
    EXPECT_EQ(list.record_count, (bytes.size() + 79) / 80);
}

TEST(DescriptionLookUp, FindsTheFirstRecordThatBeginsWithTheName) {
    const std::string list_bytes =
        "FOO.ZIPX  the longer name\n"
        "FOO.ZIP   the exact name\n"
        "foo.zip   lower case\n"
        " BAR.ZIP  leading blank\n"
        "README.TXT read me\n"
        "SHORT.ZIP\n" +
        std::string(80, 'h') + "TAIL.ZIP  tail piece\n" +
        "TWICE     first\n"
        "TWICE     second\n"
        "LAST      no line end";
    DescriptionList list = list_of(list_bytes);
    struct Case {
        const char* name;
        int column;
        std::optional<std::string> description;
    } cases[] = {
        {"FOO.ZIP", 10, "the longer name\n"},  // a prefix test, first in file order
        {"FOO.ZIPX", 10, "the longer name\n"},
        {"foo.zip", 10, "lower case\n"},        // case counts
        {"BAR.ZIP", 10, std::nullopt},          // nothing is trimmed
        {"README", 11, "read me\n"},
        {"SHORT.ZIP", 30, ""},                  // empty text is still a match
        {"TAIL.ZIP", 10, "tail piece\n"},       // pieces are records of their own
        {"TWICE", 10, "first\n"},
        {"LAST", 10, "no line end"},
        {"NONE", 10, std::nullopt},
        {"FOO.ZIP", 0, "FOO.ZIPX  the longer name\n"},
        {"FOO.ZIP", -5, "FOO.ZIPX  the longer name\n"},  // below 0: the whole text
        {"FOO.ZIP", 80, ""},
        {"FOO.ZIP", 3000, ""},                  // above 80: empty
        {"FOO.ZIP.AND.A.NAME.LONGER.THAN.TWELVE", 10, std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = find_description(list, c.name, c.column);
        if (c.description) {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(std::string(*found), *c.description) << c.name << " at " << c.column;
        } else {
            EXPECT_FALSE(found) << c.name;
        }
    }
}

TEST(DescriptionLookUp, NamesLongerThanTwelveAreComparedWhole) {
    const std::string name(60, 'n');
    DescriptionList list = list_of(name + "X desc\n" + name + " real\n");
    EXPECT_EQ(std::string(*find_description(list, name + " ", 61)), "real\n");
    EXPECT_FALSE(find_description(list, std::string(81, 'n'), 0));
    EXPECT_FALSE(find_description(list, std::string(500, 'n'), 0));
}

TEST(DescriptionLookUp, AnEmptyListFindsNothing) {
    DescriptionList list = list_of("");
    EXPECT_FALSE(find_description(list, "A", 0));
}
