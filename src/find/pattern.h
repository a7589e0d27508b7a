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

// The search ahead, over bytes read but not yet taken as lines, for the
// next place where a match may lie: an occurrence of the required bytes
// or, when folding, a byte that is not ASCII (whose folding may give them).
// It is sought again only once the lines have passed it, or once the bytes
// have moved (`moves` tells).
struct CandidateScan {
    const char* next = nullptr;
    std::uint64_t moves = ~std::uint64_t{0};
};

// Whether the line [start, end), followed in memory by the bytes up to
// `limit`, may hold a match: false only when it cannot.
bool line_may_hold_match(const Pattern& pattern, CandidateScan& scan, const char* start, const char* end,
                         const char* limit, std::uint64_t moves);

// Where the match lies in the text, as byte offsets [first, second), for
// showing it: the whole name for a wildcard match of a name, else the
// first part that matches (of a wildcard pattern: the longest from there).
std::pair<std::size_t, std::size_t> name_match_span(const Pattern& pattern, std::string_view name);
std::pair<std::size_t, std::size_t> within_match_span(const Pattern& pattern, std::string_view text);

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);
