/*
 * Tests how list bytes become fixed records and how a file's description is then found among them.
 * The loading tests put bytes through `store_records`, from memory or from a real file read in
 * small pieces, and compare the resulting records with a table. The look-up tests build a list the
 * same way and query `find_description`, with and without a cursor. A random test holds the
 * indexed search against a plain scan in file order, which serves as the definition of the right
 * answer.
 */
#include "descriptions/description_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

// Runs the real loading path over bytes in memory, without a progress mark. The index is built as
// well, so the result is ready for look-ups.
DescriptionList list_of(std::string_view bytes) {
    DescriptionList list;
    TextStream stream = text_stream_over(bytes);
    store_records(list, stream, nullptr);
    return list;
}

// The text stops at the record's first zero, so whatever follows a NUL byte in the line is not
// seen here. The zero that ends each record keeps `strlen` inside it.
std::string record(const DescriptionList& list, std::size_t k) {
    const char* r = list.store.data() + k * record_size;
    return std::string(r, std::strlen(r));
}

// Besides returning the texts, this checks the layout that the look-up relies on: 81 bytes for
// each record, the last of them zero.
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
    // Exactly fills a record, so the read stops before it reaches the line feed, which then makes
    // a record of its own.
    const std::string s80(80, 's');
    // 80 + 8 + 12 characters: the cut falls just before TAIL.ZIP, so the second piece begins with
    // what looks like a file name.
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

// Loads the bytes from a real file, read `read_size` bytes at a time, so
// that a byte-order mark, a UTF-16 unit or a pair of them falls across reads.
std::vector<std::string> records_from_file(const std::string& bytes, std::size_t read_size) {
    const TestTempDir dir("voldex-text");
    const std::string path = (dir / "files.bbs").string();
    auto out = platform::create_new_file(path);
    // Expectations and plain ifs are used here because gtest's ASSERT macros return without a
    // value, which a function with a result does not allow.
    EXPECT_TRUE(out && platform::write_all(*out, {bytes}));
    if (out) platform::close(*out);
    auto in = platform::open_for_reading(path);
    EXPECT_TRUE(in.has_value());
    std::vector<std::string> got;
    if (in) {
        DescriptionList list;
        TextStream stream = text_stream_over(*in);
        stream.buffer.resize(read_size);
        store_records(list, stream, nullptr);
        // `store_records` returns false only when memory runs out, so a failed read has to be
        // looked for in the stream itself.
        EXPECT_FALSE(stream.failed);
        for (std::size_t k = 0; k < list.record_count; ++k) got.push_back(record(list, k));
        platform::close(*in);
    }
    return got;
}

// Encodes the units with a byte-order mark in front. U+20AC becomes AC 20 in little-endian order
// and 20 AC in big-endian order. Surrogates are passed on as they are, so a case can hold a lone
// one.
std::string utf16(std::u16string_view text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t unit : text) {
        char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        out += little ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

TEST(DescriptionListLoading, ListsFromOtherEditorsAreReadAsTheirText) {
    const std::string e_acute = "\xC3\xA9";
    // Two bytes in UTF-8, so forty of them fill the 80 characters of a record exactly and the
    // forty-first starts the next one.
    std::string forty_acutes;
    for (int i = 0; i < 40; ++i) forty_acutes += e_acute;
    struct Case {
        const char* what;
        std::string bytes;
        Records expected;
    } cases[] = {
        {"a UTF-8 mark is no part of the first line", "\xEF\xBB\xBF" "A.ZIP x\r\nB\n", {"A.ZIP x\n", "B\n"}},
        {"a mark alone is an empty list", "\xEF\xBB\xBF", {}},
        {"a mark elsewhere is text", "A\xEF\xBB\xBF\n\xEF\xBB\xBF", {"A\xEF\xBB\xBF\n", "\xEF\xBB\xBF"}},
        {"half a mark is text", "\xEF\xBB" "A\n", {"\xEF\xBB" "A\n"}},
        {"UTF-16 little-endian", utf16(u"A.ZIP \u00e9\r\nB\u20ac\n", true), {"A.ZIP " + e_acute + "\n", "B\xE2\x82\xAC\n"}},
        {"UTF-16 big-endian", utf16(u"A.ZIP \u00e9\r\nB\u20ac\n", false), {"A.ZIP " + e_acute + "\n", "B\xE2\x82\xAC\n"}},
        {"a pair of units is one character", utf16(u"\U0001F600x", true), {"\xF0\x9F\x98\x80x"}},
        {"lone surrogates are U+FFFD", utf16(u"a\xD800" "b\xDC00", true), {"a\xEF\xBF\xBD" "b\xEF\xBF\xBD"}},
        {"a first unit at the end is U+FFFD", utf16(u"a\xD83D", false), {"a\xEF\xBF\xBD"}},
        {"half a unit at the end is U+FFFD", utf16(u"a", true) + "b", {"a\xEF\xBF\xBD"}},
        {"a Ctrl-Z ends the text", utf16(u"A\n\x1a" "B\n", true), {"A\n"}},
        {"a NUL stays in its record", utf16(std::u16string_view(u"A\0B\n", 4), true), {"A"}},
        // The pieces of 80 count the bytes of the UTF-8 text: 40 characters.
        {"pieces of 80 bytes", utf16(std::u16string(41, u'\u00e9'), true), {forty_acutes, e_acute}},
        {"UTF-16 without its mark is bytes", std::string("A\0\n\0", 4), {"A", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(records(c.bytes), c.expected) << c.what;
        // Reads of one byte split every mark and unit, the odd sizes 3 and 5 split units at
        // changing places, and 64 KiB takes each of these short cases whole.
        for (std::size_t read_size : {1, 2, 3, 5, 64 * 1024}) {
            EXPECT_EQ(records_from_file(c.bytes, read_size), c.expected) << c.what << ", reads of " << read_size;
        }
    }
}

TEST(DescriptionListLoading, ANulByteStaysInsideItsRecord) {
    // The length is given because the literal holds a NUL; without it the string would end after
    // AB.
    DescriptionList list = list_of(std::string("AB\0CD\nE\n", 8));
    ASSERT_EQ(list.record_count, 2u);
    // Compared in the raw store, since `record` would stop at the NUL and miss the CD behind it.
    EXPECT_EQ(std::string(list.store.data(), 6), std::string("AB\0CD\n", 6));
    EXPECT_EQ(record(list, 1), "E\n");
}

TEST(DescriptionListLoading, HasNoCapOnTheNumberOfRecords) {
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += "F" + std::to_string(i) + ".ZIP  file " + std::to_string(i) + "\n";
    DescriptionList list = list_of(bytes);
    EXPECT_EQ(list.record_count, 100000u);
    // The name takes 10 characters and two blanks follow it, so the description starts at column
    // 12.
    auto found = find_description(list, "F99999.ZIP", 12);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "file 99999\n");
}

TEST(DescriptionListLoading, ASingleMegabyteLineBecomesPiecesOfEighty) {
    std::string bytes(1 << 20, 'x');
    DescriptionList list = list_of(bytes);
    // Division rounded up: 1048576 characters make 13107 full records and one of 16, so 13108 in
    // all.
    EXPECT_EQ(list.record_count, (bytes.size() + 79) / 80);
}

TEST(DescriptionLookUp, FindsTheFirstRecordThatBeginsWithTheName) {
    // The order of the lines matters: FOO.ZIPX stands before FOO.ZIP so that the prefix match has
    // to prefer it, and the two TWICE lines differ only in their text. The line of 80 h's is cut
    // in front of TAIL.ZIP, which makes that name the start of a record.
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
        // A match with an empty description and no match at all are different results: SHORT.ZIP
        // at column 30 lands in the zero fill and gives "", while NONE gives nothing.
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
    // The blank after the 60 characters rules out the first record, which has an X there. The
    // description starts at 61, behind that blank.
    EXPECT_EQ(std::string(*find_description(list, name + " ", 61)), "real\n");
    // 81 is the longest name that is still compared; it differs from both records at the 61st
    // character. The name of 500 is refused by its length alone.
    EXPECT_FALSE(find_description(list, std::string(81, 'n'), 0));
    EXPECT_FALSE(find_description(list, std::string(500, 'n'), 0));
}

TEST(DescriptionLookUp, AnEmptyListFindsNothing) {
    DescriptionList list = list_of("");
    EXPECT_FALSE(find_description(list, "A", 0));
}

namespace {

// The look-up by its definition: the first record in file order whose
// first name.size() characters equal the name.
std::optional<std::string_view> scan_for(const DescriptionList& list, std::string_view name, int column) {
    // A longer name would make the comparison below run past the record, and for the last record
    // past the store.
    if (name.size() > record_size) return std::nullopt;
    for (std::size_t k = 0; k < list.record_count; ++k) {
        const char* r = list.store.data() + k * record_size;
        // The names compared here come from `std::string`, so even an empty one has a valid
        // pointer to give to `memcmp`.
        if (std::memcmp(r, name.data(), name.size()) != 0) continue;
        const char* text = r + std::clamp(column, 0, 80);
        return std::string_view(text, std::strlen(text));
    }
    return std::nullopt;
}

}  // namespace

TEST(DescriptionLookUp, TheIndexAgreesWithAPlainScanOfTheRecordsAlsoFromACursor) {
    // The seed is fixed so that a failing round comes again on the next run with the same library.
    std::mt19937 random(20261222);
    // The length of 9 keeps the NUL and what follows it. The alphabet is small so that names often
    // share prefixes, and its Ctrl-Z ends many lists early.
    const std::string alphabet = std::string("AB.\n\r \0\x1a\xff", 9);
    // Gives 0 to n - 1. `n` must be at least 1, since 0 would wrap the upper bound.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        // Counts draws, not bytes, as one draw may add a run of 70 to 99 characters. It can be 0,
        // which gives an empty list.
        std::size_t length = pick(round % 10 == 0 ? 4000 : 300);
        for (std::size_t i = 0; i < length; ++i) {
            // Mostly short names that share prefixes, now and then a long line.
            bytes += pick(40) == 0 ? std::string(70 + pick(30), 'A') : std::string(1, alphabet[pick(alphabet.size())]);
        }
        DescriptionList list = list_of(bytes);
        std::vector<std::string> names;
        for (int i = 0; i < 60; ++i) {
            std::string name;
            if (list.record_count > 0 && i % 2 == 0) {  // a prefix of a record
                const char* r = list.store.data() + pick(list.record_count) * record_size;
                // The length runs from 0 to 81: `pick` gives at most 82, which the remainder turns
                // into 0. At 81 the name takes in the record's closing zero as well.
                name.assign(r, pick(record_size + 2) % (record_size + 1));
            } else {
                for (std::size_t j = pick(6); j > 0; --j) name += alphabet[pick(alphabet.size())];
            }
            names.push_back(name);
        }
        // Each name on its own, then one cursor through the names as they
        // came and one through them in byte order, as a disk gives them.
        std::vector<std::string> in_order = names;
        // `std::string` orders its characters as unsigned bytes, like the `memcmp` that sorts the
        // index, so \xff comes last in both.
        std::sort(in_order.begin(), in_order.end());
        in_order.insert(in_order.end(), in_order.begin(), in_order.end());  // and once more from the end
        for (int pass = 0; pass < 3; ++pass) {
            // One cursor lasts for the whole pass and carries its place from name to name. In the
            // second pass the names are unsorted, so it also has to go back.
            DescriptionCursor cursor;
            for (const std::string& name : pass == 2 ? in_order : names) {
                // From -5 to 84, so that both ends of the clamping to 0 and 80 are met.
                int column = static_cast<int>(pick(90)) - 5;
                auto expected = scan_for(list, name, column);
                auto found = pass == 0 ? find_description(list, name, column)
                                       : find_description(list, name, column, cursor);
                // Must come first and stop the test: the checks below read `expected` whenever
                // `found` holds a value.
                ASSERT_EQ(found.has_value(), expected.has_value()) << "round " << round << " pass " << pass;
                // The very same characters of the same record, not an equal
                // record later in the file.
                if (found) {
                    // The casts make gtest compare and print addresses, not text. This tells equal
                    // records apart even at column 80, where every description is empty.
                    ASSERT_EQ(static_cast<const void*>(found->data()), static_cast<const void*>(expected->data()))
                        << "round " << round << " pass " << pass;
                    ASSERT_EQ(found->size(), expected->size());
                }
            }
        }
    }
}

TEST(DescriptionLookUp, AnEmptyNameWithoutStorageMatchesTheFirstRecord) {
    // Found by fuzzing: an empty view may have no data pointer at all.
    DescriptionList list = list_of("B  second\nA  first\n");
    // Every record begins with the empty name, so the whole index matches. A sorts before B there,
    // yet the answer must be B's text, because its record number is the smaller one.
    auto found = find_description(list, std::string_view(), 3);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "second\n");
}
