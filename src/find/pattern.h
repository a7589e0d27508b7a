// The search pattern: compiled once, matched against names and descriptions.
//
// A pattern with a wildcard (`*`, `?`, `[...]`) matches a whole name; one
// without matches any part of it. Against descriptions either kind matches
// any part. By default the match is blind to case and to Unicode
// normalisation: text that is valid UTF-8 is compared in its canonical
// composition, case-folded (utf8proc does both); text that is not UTF-8 (a
// name in an old code page) is compared as bytes with ASCII letters folded.
// Text and patterns of plain ASCII take a path that folds only ASCII. With
// case_sensitive, bytes are compared as they are. `?` is one character: one
// code point of UTF-8 text, one byte of other text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PatternToken {
    enum class Kind { literal, any, star, set } kind = Kind::literal;
    char32_t c = 0;                                    // literal
    std::vector<std::pair<char32_t, char32_t>> ranges; // set: inclusive ranges
    bool negated = false;                              // set
};

struct Pattern {
    std::string text;  // as given
    bool wildcard = false;
    bool case_sensitive = false;
    bool ascii = true;       // the pattern is plain ASCII
    bool utf8 = true;        // the pattern is valid UTF-8
    // Over bytes: for text that is not UTF-8, and for ASCII text when the
    // pattern is ASCII. ASCII-folded unless case_sensitive.
    std::vector<PatternToken> byte_tokens;
    std::vector<PatternToken> byte_anywhere;  // with a star at each end
    std::string byte_literal;  // a pattern without wildcards, so folded
    // Over code points: for other UTF-8 text. Unicode-folded unless
    // case_sensitive.
    std::vector<PatternToken> char_tokens;
    std::vector<PatternToken> char_anywhere;
    std::string char_literal;  // folded UTF-8
    // Bytes that every line holding a match holds, ASCII-folded (unless
    // case_sensitive): the longest run of literal ASCII in the pattern.
    std::string required;
};

// Compiles the pattern; on a bad one (an unclosed '['), nothing and `error`
// tells why.
std::optional<Pattern> compile_pattern(std::string_view text, bool case_sensitive, std::string& error);

// Whether the name matches: wholly for a wildcard pattern, any part for one
// without.
bool matches_name(const Pattern& pattern, std::string_view name);
// Whether any part of the description matches.
bool matches_within(const Pattern& pattern, std::string_view text);

// Whether a line may hold a match somewhere: false only when it cannot. A
// cheap test that spares reading the lines that cannot match.
bool may_hold_match(const Pattern& pattern, std::string_view line);

// Where the match lies in the text, as byte offsets [first, second), for
// showing it: the whole name for a wildcard match of a name, else the
// first part that matches.
std::pair<std::size_t, std::size_t> name_match_span(const Pattern& pattern, std::string_view name);
std::pair<std::size_t, std::size_t> within_match_span(const Pattern& pattern, std::string_view text);

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);
