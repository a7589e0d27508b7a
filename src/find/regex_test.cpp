// The regular expressions of -E: composed subjects and patterns, caseless
// matching that leaves the pattern's syntax alone, spans mapped back to the
// text's own bytes, and the limits that stop a pattern that would stall.
#include "find/regex.h"

#include <gtest/gtest.h>

namespace {

Regex compiled(std::string_view text, bool case_sensitive = false) {
    Regex regex;
    std::string error;
    EXPECT_TRUE(compile_regex(text, case_sensitive, regex, error)) << text << ": " << error;
    return regex;
}

}  // namespace

TEST(Regex, MatchesComposedAndBlindToCase) {
    const std::string decomposed = "Cafe\xcc\x81.txt";  // e and a combining acute
    struct Case {
        std::string pattern;
        bool case_sensitive;
        std::string text;
        bool match;
    } cases[] = {
        {"caf\xc3\xa9\\.", false, decomposed, true},          // é composed in the text
        {"CAF\xc3\x89", false, decomposed, true},             // É, caseless
        {"cafe\xcc\x81", false, "CAF\xc3\x89", true},         // the pattern composed too
        {"caf\xc3\xa9", true, decomposed, false},             // -s: bytes as they are
        {"Cafe\xcc\x81", true, decomposed, true},
        {"^\\W+$", false, "abc", false},                      // \W is not \w folded
        {"^\\S+$", false, "ab c", false},
        {"^\\p{Lu}", false, "a", false},                      // \p{Lu} keeps its meaning, caseless too
        {"^\\P{Lu}+$", false, "abc", true},
        {"stra\xc3\x9f" "e", false, "STRASSE", false},        // one character to one only
        {"^.{4}$", false, decomposed.substr(0, 6), true},     // four characters once composed
        {"a.c", false, "a\xe9" "c", false},                   // a byte not UTF-8 matches nothing
        {"^caf", false, "caf\xe9", true},                     // what lies before it still does
        {"x$", false, "\xff" "x", true},
    };
    for (const Case& c : cases) {
        Regex regex = compiled(c.pattern, c.case_sensitive);
        EXPECT_EQ(regex_search(regex, c.text) == RegexResult::match, c.match) << c.pattern << " on " << c.text;
    }
}

TEST(Regex, SpansAreTheTextsOwnBytes) {
    struct Case {
        std::string pattern, text;
        std::pair<std::size_t, std::size_t> span;
    } cases[] = {
        {"b+", "abbbc", {1, 4}},
        {"caf\xc3\xa9", "x Cafe\xcc\x81 y", {2, 8}},   // the decomposed é whole
        {"\xc3\xa9", "e\xcc\x81" "e\xcc\x81", {0, 3}},
        {"y$", "x Cafe\xcc\x81 y", {9, 10}},           // after a composed piece
        {"a\\Kb", "ab", {1, 2}},
    };
    for (const Case& c : cases) {
        Regex regex = compiled(c.pattern);
        std::pair<std::size_t, std::size_t> span;
        ASSERT_EQ(regex_search(regex, c.text, &span), RegexResult::match) << c.pattern;
        EXPECT_EQ(span, c.span) << c.pattern << " on " << c.text;
    }
}

TEST(Regex, BadPatternsAndLimits) {
    // \C would match one byte of a character, and a highlight would then
    // cut the character in two.
    for (const char* text : {"[z-a]", "(", "a{2,1}", "\\", "e\\C", "\\C+"}) {
        Regex regex;
        std::string error;
        EXPECT_FALSE(compile_regex(text, false, regex, error)) << text;
        EXPECT_NE(error.find("(at offset "), std::string::npos) << error;
    }
    // Backtracking without end: stopped, not stalled. Over 29 bytes this
    // takes some 6.5 million steps, more than the search allows and fewer
    // than PCRE2's own default of ten million.
    Regex regex = compiled("^(a|aa)+$");
    EXPECT_EQ(regex_search(regex, std::string(29, 'a') + "!"), RegexResult::limit);
    EXPECT_EQ(regex_search(regex, std::string(64, 'a') + "!"), RegexResult::limit);
    Regex nested = compiled("^(x+x+)+$");
    EXPECT_EQ(regex_search(nested, std::string(200, 'x') + "y"), RegexResult::limit);
    // The same patterns on what they match quickly.
    EXPECT_EQ(regex_search(regex, std::string(64, 'a')), RegexResult::match);
    EXPECT_EQ(regex_search(nested, "xxxx"), RegexResult::match);
}
