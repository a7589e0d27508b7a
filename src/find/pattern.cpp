#include "pattern.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <utf8proc.h>

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Canonical composition, case-folded, of text that is valid UTF-8; the text
// as it is should the library refuse it.
std::string unicode_folded(std::string_view text) {
    utf8proc_uint8_t* folded = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &folded, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    if (length < 0) return std::string(text);
    std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(length));
    std::free(folded);
    return out;
}

// The code points of valid UTF-8.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    auto data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t at = 0;
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    while (at < size) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(data + at, size - at, &c);
        if (n <= 0) break;
        out += static_cast<char32_t>(c);
        at += n;
    }
    return out;
}

// Bytes as units of their own, for text that is not UTF-8.
std::u32string byte_units(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char c : text) out += static_cast<char32_t>(static_cast<unsigned char>(c));
    return out;
}

bool parse_tokens(const std::u32string& units, std::vector<PatternToken>& tokens, std::string& error) {
    using Kind = PatternToken::Kind;
    for (std::size_t i = 0; i < units.size(); ++i) {
        PatternToken token;
        const char32_t c = units[i];
        if (c == U'*') {
            // Stars in a row are one star.
            if (!tokens.empty() && tokens.back().kind == Kind::star) continue;
            token.kind = Kind::star;
        } else if (c == U'?') {
            token.kind = Kind::any;
        } else if (c == U'[') {
            token.kind = Kind::set;
            std::size_t j = i + 1;
            if (j < units.size() && (units[j] == U'!' || units[j] == U'^')) {
                token.negated = true;
                ++j;
            }
            // A ']' right after the opening (or its '!') is one of the set.
            bool first = true;
            for (; j < units.size() && (first || units[j] != U']'); ++j, first = false) {
                char32_t low = units[j];
                char32_t high = low;
                if (j + 2 < units.size() && units[j + 1] == U'-' && units[j + 2] != U']') {
                    high = units[j + 2];
                    j += 2;
                }
                token.ranges.emplace_back(std::min(low, high), std::max(low, high));
            }
            if (j >= units.size()) {
                error = "a '[' is not closed by a ']'";
                return false;
            }
            i = j;
        } else {
            token.c = c;
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

bool token_takes(const PatternToken& token, char32_t c) {
    switch (token.kind) {
        case PatternToken::Kind::literal:
            return token.c == c;
        case PatternToken::Kind::any:
            return true;
        case PatternToken::Kind::set: {
            const bool in = std::any_of(token.ranges.begin(), token.ranges.end(),
                                        [c](const auto& r) { return c >= r.first && c <= r.second; });
            return in != token.negated;
        }
        case PatternToken::Kind::star:
            break;
    }
    return false;
}

// Whether the tokens match all of the units `unit(0)` to `unit(count - 1)`:
// the stars' classic backtracking, each star taking one unit more at a time.
template <typename Unit>
bool glob_matches(const std::vector<PatternToken>& tokens, std::size_t count, Unit unit) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t t = 0, u = 0, star = none, star_u = 0;
    while (u < count) {
        if (t < tokens.size() && tokens[t].kind == PatternToken::Kind::star) {
            star = t++;
            star_u = u;
        } else if (t < tokens.size() && token_takes(tokens[t], unit(u))) {
            ++t;
            ++u;
        } else if (star != none) {
            t = star + 1;
            u = ++star_u;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == PatternToken::Kind::star) ++t;
    return t == tokens.size();
}

// The tokens with a star before and after: a match anywhere in the text.
std::vector<PatternToken> anywhere(const std::vector<PatternToken>& tokens) {
    std::vector<PatternToken> out;
    out.reserve(tokens.size() + 2);
    PatternToken star;
    star.kind = PatternToken::Kind::star;
    out.push_back(star);
    out.insert(out.end(), tokens.begin(), tokens.end());
    out.push_back(star);
    return out;
}

// The offset of `needle` in `hay`, ASCII letters folded when `fold`;
// npos when it is not there. `needle` is folded already.
std::size_t find_folded(std::string_view hay, std::string_view needle, bool fold) {
    if (!fold) return hay.find(needle);
    if (needle.empty()) return 0;
    if (hay.size() < needle.size()) return std::string_view::npos;
    const char first = needle[0];
    const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    const std::size_t last = hay.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (hay[i] != first && hay[i] != first_upper) continue;
        std::size_t k = 1;
        while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// How a piece of text is compared with the pattern.
enum class Path { bytes, chars };

Path path_for(const Pattern& pattern, std::string_view text) {
    if (!pattern.utf8) return Path::bytes;
    if (is_ascii(text)) return pattern.ascii ? Path::bytes : Path::chars;
    return is_utf8(text) ? Path::chars : Path::bytes;
}

std::u32string char_units(const Pattern& pattern, std::string_view text) {
    return code_points(pattern.case_sensitive ? std::string(text) : unicode_folded(text));
}

// Whether the pattern matches the text: wholly (a wildcard pattern against
// a name), or any part of it.
bool text_matches(const Pattern& pattern, std::string_view text, bool whole) {
    const bool fold = !pattern.case_sensitive;
    if (path_for(pattern, text) == Path::bytes) {
        if (!pattern.wildcard) return find_folded(text, pattern.byte_literal, fold) != std::string_view::npos;
        auto unit = [&](std::size_t i) {
            const char c = fold ? ascii_lower(text[i]) : text[i];
            return static_cast<char32_t>(static_cast<unsigned char>(c));
        };
        return glob_matches(whole ? pattern.byte_tokens : pattern.byte_anywhere, text.size(), unit);
    }
    if (!pattern.wildcard) {
        const std::string folded = fold ? unicode_folded(text) : std::string(text);
        return folded.find(pattern.char_literal) != std::string::npos;
    }
    const std::u32string units = char_units(pattern, text);
    const auto unit = [&](std::size_t i) { return units[i]; };
    return glob_matches(whole ? pattern.char_tokens : pattern.char_anywhere, units.size(), unit);
}

// The boundaries between characters (or bytes, for text that is not UTF-8).
std::vector<std::size_t> boundaries(std::string_view text) {
    std::vector<std::size_t> at;
    const bool utf8 = is_utf8(text);
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (!utf8 || i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) at.push_back(i);
    }
    return at;
}

// The first part of the text that a match lies in: the earliest end at
// which a prefix holds a match, then the latest start from which that
// prefix still holds it. Only for showing a match, on one line of output.
std::pair<std::size_t, std::size_t> first_part(const Pattern& pattern, std::string_view text) {
    const std::vector<std::size_t> at = boundaries(text);
    std::size_t end = text.size();
    for (std::size_t b : at) {
        if (text_matches(pattern, text.substr(0, b), false)) {
            end = b;
            break;
        }
    }
    std::size_t start = 0;
    for (std::size_t b : at) {
        if (b > end) break;
        if (text_matches(pattern, text.substr(b, end - b), false)) start = b;
    }
    return {start, end};
}

}  // namespace

bool is_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t c = 0, least = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2, c = b & 0x1F, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3, c = b & 0x0F, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4, c = b & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::optional<Pattern> compile_pattern(std::string_view text, bool case_sensitive, std::string& error) {
    Pattern p;
    p.text = text;
    p.case_sensitive = case_sensitive;
    p.ascii = is_ascii(text);
    p.utf8 = is_utf8(text);
    p.wildcard = text.find_first_of("*?[") != std::string_view::npos;
    const std::string bytes = case_sensitive ? std::string(text) : ascii_folded(text);
    if (!parse_tokens(byte_units(bytes), p.byte_tokens, error)) return std::nullopt;
    p.byte_literal = bytes;
    p.byte_anywhere = anywhere(p.byte_tokens);
    if (p.utf8) {
        p.char_literal = case_sensitive ? std::string(text) : unicode_folded(text);
        if (!parse_tokens(code_points(p.char_literal), p.char_tokens, error)) return std::nullopt;
        p.char_anywhere = anywhere(p.char_tokens);
    }
    // The longest run of literal ASCII: a line without it holds no match.
    // Folding can only make ASCII of other text, so it is the same in both
    // paths for the lines whose text is ASCII.
    std::string run;
    for (const PatternToken& token : p.byte_tokens) {
        if (token.kind == PatternToken::Kind::literal && token.c < 0x80) {
            run += static_cast<char>(token.c);
        } else {
            run.clear();
        }
        if (run.size() > p.required.size()) p.required = run;
    }
    return p;
}

bool matches_name(const Pattern& pattern, std::string_view name) {
    return text_matches(pattern, name, pattern.wildcard);
}

bool matches_within(const Pattern& pattern, std::string_view text) { return text_matches(pattern, text, false); }

bool may_hold_match(const Pattern& pattern, std::string_view line) {
    if (pattern.required.empty()) return true;
    const bool fold = !pattern.case_sensitive;
    if (find_folded(line, pattern.required, fold) != std::string_view::npos) return true;
    // Folding other text may give ASCII that the line does not hold (the
    // Kelvin sign is a 'k'); byte for byte it never does.
    return fold && !is_ascii(line);
}

namespace {

// Whether any of the `size` places from `at` may begin the required bytes
// (their first and last bytes are there, ASCII letters folded when `fold`)
// or, when folding, holds a byte that is not ASCII. A test without a branch
// inside, which the compiler can do many bytes at a time.
template <bool fold, std::size_t size>
bool block_may_hold(const unsigned char* at, std::size_t last, unsigned char first_byte, unsigned char last_byte) {
    constexpr unsigned char letters = fold ? 0x20 : 0x00;
    unsigned char found = 0;
    unsigned char high = 0;
    for (std::size_t i = 0; i < size; ++i) {
        found |= static_cast<unsigned char>(((at[i] | letters) == first_byte) & ((at[i + last] | letters) == last_byte));
        high |= at[i];
    }
    return found != 0 || (fold && (high & 0x80) != 0);
}

// The first place in [from, end) where a line may hold a match: an
// occurrence of the required bytes, or (folding) a byte that is not ASCII.
template <bool fold>
const char* first_candidate(const Pattern& pattern, const char* from, const char* end) {
    const std::string& needle = pattern.required;
    const std::size_t m = needle.size();
    const std::size_t last = m - 1;
    const auto first_byte = static_cast<unsigned char>(fold ? needle[0] | 0x20 : needle[0]);
    const auto last_byte = static_cast<unsigned char>(fold ? needle[last] | 0x20 : needle[last]);
    const auto* at = reinterpret_cast<const unsigned char*>(from);
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    while (stop - at >= static_cast<std::ptrdiff_t>(64 + m)) {
        if (!block_may_hold<fold, 64>(at, last, first_byte, last_byte)) {
            at += 64;
            continue;
        }
        // The place itself: in the quarters of the block that may hold
        // it, byte by byte.
        for (const unsigned char* block_end = at + 64; at < block_end;) {
            if (!block_may_hold<fold, 16>(at, last, first_byte, last_byte)) {
                at += 16;
                continue;
            }
            for (const unsigned char* quarter_end = at + 16; at < quarter_end; ++at) {
                if (fold && *at >= 0x80) return reinterpret_cast<const char*>(at);
                std::size_t k = 0;
                while (k < m && (fold ? ascii_lower(static_cast<char>(at[k])) : static_cast<char>(at[k])) == needle[k]) ++k;
                if (k == m) return reinterpret_cast<const char*>(at);
            }
        }
    }
    for (; at < stop; ++at) {
        if (fold && *at >= 0x80) return reinterpret_cast<const char*>(at);
        if (static_cast<std::size_t>(stop - at) < m) continue;
        std::size_t k = 0;
        while (k < m && (fold ? ascii_lower(static_cast<char>(at[k])) : static_cast<char>(at[k])) == needle[k]) ++k;
        if (k == m) return reinterpret_cast<const char*>(at);
    }
    return end;
}

}  // namespace

bool line_may_hold_match(const Pattern& pattern, CandidateScan& scan, const char* start, const char* end,
                         const char* limit, std::uint64_t moves) {
    if (pattern.required.empty()) return true;
    if (scan.moves != moves || scan.next == nullptr || scan.next < start) {
        scan.moves = moves;
        scan.next = pattern.case_sensitive ? first_candidate<false>(pattern, start, limit)
                                           : first_candidate<true>(pattern, start, limit);
    }
    return scan.next < end;
}

std::pair<std::size_t, std::size_t> name_match_span(const Pattern& pattern, std::string_view name) {
    if (pattern.wildcard) return {0, name.size()};
    return within_match_span(pattern, name);
}

std::pair<std::size_t, std::size_t> within_match_span(const Pattern& pattern, std::string_view text) {
    if (!pattern.wildcard && path_for(pattern, text) == Path::bytes) {
        const std::size_t at = find_folded(text, pattern.byte_literal, !pattern.case_sensitive);
        if (at != std::string_view::npos) return {at, at + pattern.byte_literal.size()};
    }
    if (pattern.wildcard) {
        // The leftmost part that the pattern matches whole, the longest
        // from there, as grep shows a match.
        const std::vector<std::size_t> at = boundaries(text);
        for (std::size_t i = 0; i < at.size(); ++i) {
            for (std::size_t j = at.size(); j-- > i;) {
                if (text_matches(pattern, text.substr(at[i], at[j] - at[i]), true)) return {at[i], at[j]};
            }
        }
    }
    return first_part(pattern, text);
}
