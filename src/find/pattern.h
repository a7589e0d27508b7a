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
    bool matches_all = false;  // only stars: every name and description matches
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
    // case_sensitive): the longest run of literal ASCII that the pattern
    // requires both of bytes and of folded characters.
    std::string required;
    // The characters (UTF-8) whose folded form holds one of the required
    // bytes: a line holding one may match without holding them.
    std::vector<std::string> folds_into_required;
};

// Compiles the pattern; on a bad one (an unclosed '['), nothing and `error`
// tells why.
std::optional<Pattern> compile_pattern(std::string_view text, bool case_sensitive, std::string& error);

// Whether the name matches: wholly for a wildcard pattern, any part for one
// without.
bool matches_name(const Pattern& pattern, std::string_view name);
// Whether any part of the description matches.
bool matches_within(const Pattern& pattern, std::string_view text);

// Where the match lies in the text, as byte offsets [first, second), for
// showing it: the whole name for a wildcard match of a name, else the
// first part that matches (of a wildcard pattern: the longest from there).
// The text is folded once and the places mapped back, so that the time is
// linear in the text; {0, 0} when nothing matches.
std::pair<std::size_t, std::size_t> name_match_span(const Pattern& pattern, std::string_view name);
std::pair<std::size_t, std::size_t> within_match_span(const Pattern& pattern, std::string_view text);

// Every character whose folded form holds an ASCII byte (ß, the Kelvin
// sign, the ligatures ...), in UTF-8.
std::vector<std::string_view> folds_to_ascii();

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);

// Text as the search compares it, for --fold and --sort=name: valid UTF-8
// in canonical composition, case-folded; other text with ASCII letters
// folded.
std::string folded_text(std::string_view text);

// Valid UTF-8 in canonical composition (NFC), with each piece of it that
// composes on its own (a character and what combines with it; a run of
// ASCII) and the bytes of the text it came from, so that a place in the
// composed text is mapped back in linear time.
struct ComposedPiece {
    std::uint32_t at = 0;           // where it begins in the composed text
    std::uint32_t from = 0, to = 0; // its bytes in the text
    bool same = false;              // composed, its bytes are the text's own
};
struct ComposedText {
    std::string text;
    std::vector<ComposedPiece> pieces;
};
void compose_pieces(std::string_view text, ComposedText& out);
// The bytes of the text that [first, last) of the composed text came from.
std::pair<std::size_t, std::size_t> composed_span_in_text(const ComposedText& composed, std::size_t first,
                                                          std::size_t last);

// The steps this thread has taken putting combining marks in canonical
// order, for the tests: they grow linearly with the text folded.
std::uint64_t mark_ordering_steps();
