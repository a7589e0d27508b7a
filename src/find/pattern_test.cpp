#include "find/pattern.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

Pattern compiled(std::string_view text, bool case_sensitive = false) {
    std::string error;
    auto p = compile_pattern(text, case_sensitive, error);
    EXPECT_TRUE(p) << text << ": " << error;
    return p ? *p : Pattern{};
}

}  // namespace

TEST(Pattern, MatchesNames) {
    struct Case {
        const char* pattern;
        bool case_sensitive;
        const char* name;
        bool matches;
    } cases[] = {
        {"chess", false, "CHESS.ZIP", true},            // any part, case-blind
        {"CHESS", true, "chess.zip", false},            // -s: bytes
        {"ches", true, "CHESS", false},
        {"*.zip", false, "CHESS.ZIP", true},            // a wildcard: the whole name
        {"*.zip", false, "CHESS.ZIP.BAK", false},
        {"*.*", false, "README", false},                // needs a dot
        {"*.*", false, "A.B", true},
        {"*", false, "", true},
        {"", false, "ANY", true},
        {"?.txt", false, "\xc3\xa9.txt", true},          // '?' is one code point
        {"?.txt", false, "e\xcc\x81.txt", true},         // ... of the composed form
        {"??.txt", false, "\xc3\xa9.txt", false},
        {"\xc3\xa9", false, "Cafe\xcc\x81", true},       // composed typed, decomposed written
        {"CAF\xc3\x89", false, "caf\xc3\xa9", true},     // Unicode case
        {"k", false, "\xe2\x84\xaa.TXT", true},          // the Kelvin sign folds to k
        {"stra\xc3\x9f" "e", false, "STRASSE.DOC", true}, // sharp s folds to ss
        {"CAF", false, "caf\xe9", true},                 // not UTF-8: bytes, ASCII folded
        {"caf\xc3\xa9", false, "caf\xe9", false},
        {"caf?", false, "CAF\xe9", true},                // one byte of text that is not UTF-8
        {"?.txt", true, "\xc3\xa9.txt", true},           // -s: still one code point
        {"\xc3\x89", true, "\xc3\xa9", false},
        {"[a-c]*", false, "Beta", true},
        {"[!a-c]*", false, "beta", false},
        {"[^a-c]*", false, "delta", true},
        {"[]]x", false, "]x", true},
        {"[*]*", false, "*STAR", true},
        {"a*b*c", false, "aXXbYYbZZc", true},
        {"a*b*c", false, "aXXbYYbZZ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matches_name(compiled(c.pattern, c.case_sensitive), c.name), c.matches)
            << c.pattern << " ~ " << c.name;
    }
}

TEST(Pattern, MatchesAnyPartOfADescription) {
    EXPECT_TRUE(matches_within(compiled("chess*computer"), "The Chess against the computer, v2"));
    EXPECT_FALSE(matches_within(compiled("computer*chess"), "Chess against the computer"));
    EXPECT_TRUE(matches_within(compiled("AGAINST"), "Chess against the computer"));
    EXPECT_TRUE(matches_within(compiled("\xc3\xa9t\xc3\xa9"), "Un \xc3\x89T\xc3\x89 chaud"));
}

TEST(Pattern, BadPatterns) {
    for (const char* text : {"a[", "[!", "[]", "x[abc"}) {
        std::string error;
        EXPECT_FALSE(compile_pattern(text, false, error)) << text;
        EXPECT_NE(error.find("'['"), std::string::npos) << error;
    }
}

TEST(Pattern, PassesOverOnlyLinesThatCannotMatch) {
    const Pattern zip = compiled("*.zip");
    EXPECT_EQ(zip.required, ".zip");
    EXPECT_TRUE(may_hold_match(zip, "CHESS.ZIP       48213 03-15-91  Chess"));
    EXPECT_FALSE(may_hold_match(zip, "README.TXT       1024 03-15-91  Read me"));
    EXPECT_TRUE(may_hold_match(compiled("k"), "\xe2\x84\xaa.TXT  1 03-15-91  x")) << "folds to ASCII";
    EXPECT_FALSE(may_hold_match(compiled("k", true), "\xe2\x84\xaa.TXT  1 03-15-91  x"));
    EXPECT_TRUE(may_hold_match(compiled("?"), "anything")) << "no literal: every line is read";
}

TEST(Pattern, SpansOfMatchesForHighlighting) {
    using Span = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(name_match_span(compiled("ches"), "MYCHESS.ZIP"), Span(2, 6));
    EXPECT_EQ(name_match_span(compiled("*.zip"), "MYCHESS.ZIP"), Span(0, 11));
    EXPECT_EQ(name_match_span(compiled("\xc3\xa9"), "Cafe\xcc\x81 x"), Span(3, 6));
    EXPECT_EQ(within_match_span(compiled("a*t"), "xx abt yy"), Span(3, 6));
    EXPECT_EQ(within_match_span(compiled("a*st"), "Chess against the last"), Span(6, 22)) << "leftmost, longest";
    EXPECT_EQ(within_match_span(compiled("CAF"), "le caf\xe9"), Span(3, 6));
}

TEST(Pattern, Utf8Validity) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true}, {"\xc3\xa9", true}, {"\xe2\x84\xaa", true}, {"\xf0\x9f\x98\x80", true},
        {"\xe9", false}, {"\xc3", false}, {"\xc0\xaf", false},  // overlong
        {"\xed\xa0\x80", false},                                  // a surrogate
        {"\xf4\x90\x80\x80", false},                              // past U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(is_utf8(c.text), c.valid) << c.text;
}

TEST(Pattern, SearchAheadFindsEveryLineThatMayHoldAMatch) {
    // Lines of every length, the required bytes in any case at any place
    // (across the scan's blocks of 64 and 16 bytes too), bytes that are not
    // ASCII here and there; each line is asked in order, as the search asks.
    for (bool case_sensitive : {false, true}) {
        const Pattern p = compiled("*readme*.t?t", case_sensitive);
        ASSERT_EQ(p.required, "readme");
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> lines;
        unsigned seed = 7;
        for (int i = 0; i < 4000; ++i) {
            seed = seed * 1103515245 + 12345;
            const unsigned r = seed >> 8;
            std::string line(r % 150, 'x');
            if (r % 7 == 0 && line.size() >= 6) line.replace((r >> 4) % (line.size() - 5), 6, r % 2 ? "ReAdMe" : "readme");
            if (r % 11 == 0 && !line.empty()) line[(r >> 3) % line.size()] = '\xe9';
            if (r % 13 == 0 && line.size() >= 6) line.replace(line.size() - 6, 6, "readm" "E");
            lines.emplace_back(text.size(), line.size());
            text += line + "\r\n";
        }
        CandidateScan scan;
        int candidates = 0;
        for (auto [at, size] : lines) {
            const std::string_view line(text.data() + at, size);
            std::string folded(line);
            if (!case_sensitive) {
                for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            const bool expected = folded.find("readme") != std::string::npos ||
                                  (!case_sensitive && line.find('\xe9') != std::string_view::npos);
            EXPECT_EQ(line_may_hold_match(p, scan, line.data(), line.data() + line.size(), text.data() + text.size(), 0),
                      expected)
                << at;
            candidates += expected;
        }
        EXPECT_GT(candidates, 200) << "the cases above are there";
    }
}
