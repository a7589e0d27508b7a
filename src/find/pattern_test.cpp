#include "find/pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <random>

#include <utf8proc.h>

#include "find/scan.h"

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

// Whether the scan names a place in the line, so that it is read.
bool scanned_as_candidate(const Pattern& p, std::string_view line) {
    PlaceScan scan;
    if (!plan_scan(p, scan)) return true;
    return next_place(&scan, line.data(), line.data() + line.size()) != line.data() + line.size();
}

TEST(Pattern, PassesOverOnlyLinesThatCannotMatch) {
    const Pattern zip = compiled("*.zip");
    EXPECT_EQ(zip.required, ".zip");
    EXPECT_TRUE(scanned_as_candidate(zip, "CHESS.ZIP       48213 03-15-91  Chess"));
    EXPECT_FALSE(scanned_as_candidate(zip, "README.TXT       1024 03-15-91  Read me"));
    EXPECT_TRUE(scanned_as_candidate(compiled("k"), "\xe2\x84\xaa.TXT  1 03-15-91  x")) << "folds to ASCII";
    EXPECT_FALSE(scanned_as_candidate(compiled("k", true), "\xe2\x84\xaa.TXT  1 03-15-91  x"));
    EXPECT_FALSE(scanned_as_candidate(compiled("k"), "\xc3\xa9t\xc3\xa9.TXT  1 03-15-91  x"))
        << "a character that folds to no required byte";
    EXPECT_TRUE(scanned_as_candidate(compiled("?"), "anything")) << "no literal: every line is read";
    // Bytes that are no letters are compared as they are, folded or not.
    for (const char* needle : {"_x", "x_", "@a", "[[]", "`a", "^", "~", "{"}) {
        const Pattern p = compiled(std::string("*") + needle + "*");
        std::string line = std::string(40, ' ') + "A" + needle + "B" + std::string(40, ' ');
        for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(scanned_as_candidate(p, line)) << needle;
    }
    EXPECT_FALSE(scanned_as_candidate(compiled("_x"), std::string(40, ' ') + "\x7fX" + std::string(40, ' ')))
        << "0x7F is not '_' with its 0x20 bit";
    // A pattern typed decomposed requires only what the composed name holds.
    EXPECT_EQ(compiled("Cafe\xcc\x81").required, "caf");
    EXPECT_TRUE(scanned_as_candidate(compiled("Cafe\xcc\x81"), "caf\xc3\xa9 menu.txt  1 03-15-91  x"));
}

TEST(Pattern, TheCharactersThatFoldToAsciiAreAllKnown) {
    // Every code point, folded as the search folds text: those whose folded
    // form holds an ASCII byte are exactly the list the scan looks for.
    std::vector<std::string> found;
    for (utf8proc_int32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        utf8proc_uint8_t bytes[4];
        const auto n = utf8proc_encode_char(c, bytes);
        utf8proc_uint8_t* folded = nullptr;
        const auto length = utf8proc_map(bytes, n, &folded,
                                         static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
        if (length > 0 && std::any_of(folded, folded + length, [](utf8proc_uint8_t b) { return b < 0x80; })) {
            found.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
        }
        std::free(folded);
    }
    const std::vector<std::string_view> known = folds_to_ascii();
    EXPECT_EQ(found, std::vector<std::string>(known.begin(), known.end()));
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

TEST(Pattern, TheScanFindsEveryLineThatMayHoldAMatch) {
    // Lines of every length, the required bytes in any case at any place
    // (across the scan's blocks of 16 bytes too), bytes that are not ASCII
    // and characters that fold into the required bytes here and there.
    for (bool case_sensitive : {false, true}) {
        const Pattern p = compiled("*readme*.t?t", case_sensitive);
        ASSERT_EQ(p.required, "readme");
        PlaceScan scan;
        ASSERT_TRUE(plan_scan(p, scan));
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> lines;
        std::vector<bool> expected;
        unsigned seed = 7;
        for (int i = 0; i < 4000; ++i) {
            seed = seed * 1103515245 + 12345;
            const unsigned r = seed >> 8;
            std::string line(r % 150, 'x');
            if (r % 7 == 0 && line.size() >= 6) line.replace((r >> 4) % (line.size() - 5), 6, r % 2 ? "ReAdMe" : "readme");
            if (r % 11 == 0 && !line.empty()) line[(r >> 3) % line.size()] = '\xe9';
            if (r % 13 == 0 && line.size() >= 6) line.replace(line.size() - 6, 6, "readm" "E");
            const bool fold_char = r % 17 == 0 && line.size() >= 3;
            if (fold_char) line.replace((r >> 5) % (line.size() - 2), 3, "\xe1\xba\x9a");  // folds to "a" and more
            std::string folded(line);
            if (!case_sensitive) {
                for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            lines.emplace_back(text.size(), line.size());
            expected.push_back(folded.find("readme") != std::string::npos ||
                               (!case_sensitive && line.find("\xe1\xba\x9a") != std::string::npos));
            text += line + "\r\n";
        }
        // As the walk asks: from each line on, the next place; the lines
        // before it are passed over.
        std::vector<bool> got(lines.size(), false);
        const char* end = text.data() + text.size();
        std::size_t i = 0;
        for (const char* at = text.data(); at < end;) {
            const char* place = next_place(&scan, at, end);
            if (place == end) break;
            while (lines[i].first + lines[i].second + 2 <= static_cast<std::size_t>(place - text.data())) ++i;
            got[i] = true;
            at = text.data() + lines[i].first + lines[i].second + 2;
        }
        EXPECT_EQ(got, expected) << case_sensitive;
        EXPECT_GT(std::count(expected.begin(), expected.end(), true), 200) << "the cases above are there";
    }
}

TEST(Pattern, FoldedPiecesFoldAsTheWholeText) {
    // The highlighting folds text piece by piece to map places back: the
    // pieces' folded forms together are the whole text's.
    const std::vector<std::string> pieces = {"a", "E", "\xcc\x81", "\xcc\xa3", "\xc3\x89", "\xe1\x84\x80", "\xe1\x85\xa1",
                                             "\xe1\x86\xa8", "\xea\xb0\x80", "\xe0\xa6\x87", "\xe0\xa6\xbe", "\xe2\x84\xaa",
                                             "\xc3\x9f", "\xef\xac\x81", "\xce\x91", "\xcd\x85", " "};
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t count = random() % 12;
        for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        const Pattern p = compiled(text.empty() ? "x" : text);
        // The pattern, folded whole, is found in the text folded in pieces,
        // and its span covers the whole text.
        if (text.empty()) continue;
        const auto span = within_match_span(p, text);
        EXPECT_EQ(span, (std::pair<std::size_t, std::size_t>(0, text.size()))) << text;
    }
}


namespace {

std::string utf8_of(const std::vector<utf8proc_int32_t>& points) {
    std::string out;
    for (const utf8proc_int32_t c : points) {
        utf8proc_uint8_t bytes[4];
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(utf8proc_encode_char(c, bytes)));
    }
    return out;
}

// The library's own composition (and folding), whole: quadratic in a run
// of marks, so given only runs of a few hundred.
std::string library_composed(const std::string& text, bool fold) {
    utf8proc_uint8_t* folded = nullptr;
    const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                     static_cast<utf8proc_ssize_t>(text.size()), &folded,
                                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                                    (fold ? UTF8PROC_CASEFOLD : 0)));
    std::string out = length < 0 ? std::string("refused") : std::string(reinterpret_cast<const char*>(folded),
                                                                         static_cast<std::size_t>(length));
    std::free(folded);
    return out;
}

}  // namespace

TEST(Pattern, RunsOfMarksFoldAsTheLibraryFoldsThem) {
    // Starters (some that compose, Hangul jamo, letters that decompose into
    // marks or fold to several) and marks of many classes, in runs short
    // and long: the marks ordered here, by insertion or by counting, and
    // composed (and folded), give what the library gives.
    const std::vector<utf8proc_int32_t> starters = {'a', 'E', 'o', 0xC5, 0x3A9, 0x1100, 0x1161, 0x11A8, 0xAC00, 0x212A, 0xDF,
                                                    0x1F80, 0x0B47, 0x0B3E};
    const std::vector<utf8proc_int32_t> marks = {0x301, 0x300, 0x316, 0x327, 0x345, 0x5B0, 0xF71, 0x338, 0x93C,
                                                 0x1DCE, 0x344, 0xF73, 0x308, 0x323, 0x31B};
    std::mt19937 random(26);
    for (const std::size_t longest : {3U, 20U, 400U}) {
        for (int round = 0; round < 300; ++round) {
            std::vector<utf8proc_int32_t> text;
            const std::size_t count = 1 + random() % longest;
            for (std::size_t i = 0; i < count; ++i) {
                const bool starter = random() % 8 == 0;
                text.push_back(starter ? starters[random() % starters.size()] : marks[random() % marks.size()]);
            }
            const std::string bytes = utf8_of(text);
            EXPECT_EQ(folded_text(bytes), library_composed(bytes, true)) << "round " << round << " of runs up to " << longest;
            ComposedText composed;
            compose_pieces(bytes, composed);
            EXPECT_EQ(composed.text, library_composed(bytes, false)) << "round " << round << " of runs up to " << longest;
        }
    }
}

TEST(Pattern, LongRunsOfMarksAreFoldedInLinearWork) {
    // A name of 60 KB of marks of two classes in turn after one 'e': the
    // library's swaps would take some 450 million steps to order them.
    std::vector<utf8proc_int32_t> points = {'C', 'A', 'F', 'e'};
    const std::size_t marks = 30000;
    for (std::size_t i = 0; i < marks; ++i) points.push_back(i % 2 == 0 ? 0x301 : 0x316);
    const std::string line = utf8_of(points) + " x";
    const Pattern acute = compiled("caf\xc3\xa9");
    const Pattern glob = compiled("*\xc3\xa9*");
    struct Case {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"a search", [&] { EXPECT_TRUE(matches_within(acute, line)); }},
        {"a name's wildcard", [&] { EXPECT_TRUE(matches_name(glob, line)); }},
        {"a highlight", [&] { EXPECT_EQ(within_match_span(acute, line).second, line.size() - 2); }},
        {"a fold", [&] { EXPECT_EQ(folded_text(line).substr(0, 5), "caf\xc3\xa9"); }},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = mark_ordering_steps();
        c.run();
        const std::uint64_t steps = mark_ordering_steps() - before;
        EXPECT_GE(steps, marks) << c.what << ": the marks are put in order here";
        EXPECT_LE(steps, 4 * marks) << c.what;
    }
}
