#include "pattern.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <utf8proc.h>

#include "../common/utf8.h"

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

// ---- Canonical composition in time linear in the text ---------------------
//
// utf8proc_decompose (and utf8proc_map, which calls it) puts combining marks
// in canonical order by swapping neighbours, in time quadratic in a run of
// marks of mixed classes: one line of 60 KB of them took seconds. Here each
// code point is decomposed alone, each run of marks is ordered by its
// classes stably (by insertion when it is short, by counting when it is
// long: what the library's swaps give, in linear time), and
// utf8proc_normalize_utf32, which orders nothing, composes in one pass.

thread_local std::uint64_t ordering_steps = 0;

// Runs of marks up to this length are ordered by insertion.
constexpr std::size_t insertion_run = 16;

int combining_class(utf8proc_int32_t c) { return utf8proc_get_property(c)->combining_class; }

void order_run(utf8proc_int32_t* run, std::size_t n, std::vector<utf8proc_int32_t>& scratch) {
    if (n <= insertion_run) {
        for (std::size_t i = 1; i < n; ++i) {
            const utf8proc_int32_t c = run[i];
            const int cc = combining_class(c);
            std::size_t j = i;
            for (; j > 0 && combining_class(run[j - 1]) > cc; --j) {
                run[j] = run[j - 1];
                ++ordering_steps;
            }
            run[j] = c;
            ++ordering_steps;
        }
        return;
    }
    std::array<std::size_t, 257> place{};
    for (std::size_t i = 0; i < n; ++i) ++place[static_cast<std::size_t>(combining_class(run[i])) + 1];
    for (std::size_t k = 1; k < place.size(); ++k) place[k] += place[k - 1];
    scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i) scratch[place[static_cast<std::size_t>(combining_class(run[i]))]++] = run[i];
    std::copy(scratch.begin(), scratch.end(), run);
    ordering_steps += 2 * n;
}

// The canonical decomposition of valid UTF-8 (case-folded with
// UTF8PROC_CASEFOLD in `options`), its marks in canonical order, composed
// with UTF8PROC_COMPOSE; false where the library refuses the text.
bool normalised(std::string_view text, utf8proc_option_t options, std::vector<utf8proc_int32_t>& out) {
    out.clear();
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(data + at, size - at, &c);
        if (n <= 0) return false;
        at += n;
        const std::size_t before = out.size();
        std::size_t room = 8;
        for (;;) {
            out.resize(before + room);
            int boundary = UTF8PROC_BOUNDCLASS_START;
            const utf8proc_ssize_t m = utf8proc_decompose_char(c, out.data() + before,
                                                               static_cast<utf8proc_ssize_t>(room), options, &boundary);
            if (m < 0) return false;
            if (static_cast<std::size_t>(m) <= room) {
                out.resize(before + static_cast<std::size_t>(m));
                break;
            }
            room = static_cast<std::size_t>(m);
        }
    }
    std::vector<utf8proc_int32_t> scratch;
    for (std::size_t i = 0; i < out.size();) {
        if (combining_class(out[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < out.size() && combining_class(out[j]) != 0) ++j;
        order_run(out.data() + i, j - i, scratch);
        i = j;
    }
    const utf8proc_ssize_t length =
        utf8proc_normalize_utf32(out.data(), static_cast<utf8proc_ssize_t>(out.size()), options);
    if (length < 0) return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
}

constexpr auto fold_options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);

// Canonical composition, case-folded, of text that is valid UTF-8; the text
// as it is should the library refuse it.
std::string unicode_folded(std::string_view text) {
    std::vector<utf8proc_int32_t> points;
    if (!normalised(text, fold_options, points)) return std::string(text);
    std::string out;
    out.reserve(points.size() * 2);
    for (const utf8proc_int32_t c : points) {
        utf8proc_uint8_t bytes[4];
        const utf8proc_ssize_t m = utf8proc_encode_char(c, bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(m));
    }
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

// A unit of the pattern as text again: a code point in UTF-8, or a byte.
std::string unit_text(char32_t unit, bool utf8) {
    if (!utf8) return std::string(1, static_cast<char>(unit));
    utf8proc_uint8_t bytes[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(unit), bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

// `utf8`: the units are code points (for the messages). A range whose end
// comes before its start is an error, in the units as they were typed.
bool parse_tokens(const std::u32string& units, std::vector<PatternToken>& tokens, std::string& error,
                  bool utf8 = false) {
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
                    if (high < low) {
                        error = "the range '" + unit_text(low, utf8) + "-" + unit_text(high, utf8) +
                                "' in a '[...]' runs backwards";
                        return false;
                    }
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


// ---- Text folded once, with the place of each unit in the text -----------

// The units the pattern is compared with (bytes, or code points of folded
// text) and, for each, the bytes of the text it came from.
struct FoldedText {
    std::u32string units;
    std::vector<std::uint32_t> from, to;
};

// Whether folding (or, without `fold`, composition alone) may begin afresh
// before this code point: its folded form begins with a character that
// nothing before it combines with (combining class 0, not the second of a
// composition, no Hangul vowel or final).
bool folds_apart(utf8proc_int32_t c, bool fold = true) {
    if (c < 0x80) return true;
    utf8proc_int32_t first[8];
    int boundary = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(
        c, first, 8, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | (fold ? UTF8PROC_CASEFOLD : 0)), &boundary);
    const utf8proc_int32_t d = n > 0 ? first[0] : c;
    const utf8proc_property_t* property = utf8proc_get_property(d);
    if (property->combining_class != 0) return false;
    if (property->comb_index != 0xFFFF && property->comb_index >= 0x8000) return false;
    return !((d >= 0x1161 && d <= 0x1175) || (d >= 0x11A8 && d <= 0x11C2));
}

void fold_view(const Pattern& pattern, std::string_view text, FoldedText& view) {
    view.units.clear();
    view.from.clear();
    view.to.clear();
    const bool fold = !pattern.case_sensitive;
    auto put = [&](char32_t unit, std::size_t from, std::size_t to) {
        view.units.push_back(unit);
        view.from.push_back(static_cast<std::uint32_t>(from));
        view.to.push_back(static_cast<std::uint32_t>(to));
    };
    if (path_for(pattern, text) == Path::bytes) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = fold ? ascii_lower(text[i]) : text[i];
            put(static_cast<unsigned char>(c), i, i + 1);
        }
        return;
    }
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    std::vector<utf8proc_int32_t> buffer;
    // Pieces that fold on their own: a character and what combines with it.
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t end = at + utf8proc_iterate(data + at, size - at, &c);
        if (!fold) {
            put(static_cast<char32_t>(c), static_cast<std::size_t>(at), static_cast<std::size_t>(end));
            at = end;
            continue;
        }
        while (end < size) {
            utf8proc_int32_t next = 0;
            const utf8proc_ssize_t n = utf8proc_iterate(data + end, size - end, &next);
            if (folds_apart(next)) break;
            end += n;
        }
        if (normalised(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at)), fold_options,
                       buffer)) {
            for (const utf8proc_int32_t unit : buffer) {
                put(static_cast<char32_t>(unit), static_cast<std::size_t>(at), static_cast<std::size_t>(end));
            }
        }
        at = end;
    }
}

// The first place of `needle` in `hay`, in time linear in both (the
// prefix function of the needle); npos when it is not there.
std::size_t find_units(const std::u32string& hay, const std::u32string& needle) {
    if (needle.empty()) return 0;
    std::vector<std::size_t> border(needle.size(), 0);
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
        if (needle[i] == needle[k]) ++k;
        border[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
        while (k > 0 && hay[i] != needle[k]) k = border[k - 1];
        if (hay[i] == needle[k]) ++k;
        if (k == needle.size()) return i + 1 - needle.size();
    }
    return std::u32string::npos;
}

// The tokens as a set of states (state i: the first i tokens matched),
// stepped over units: time linear in the text for a given pattern.
struct GlobStates {
    const std::vector<PatternToken>& tokens;
    std::vector<char> now, next;

    explicit GlobStates(const std::vector<PatternToken>& t) : tokens(t), now(t.size() + 1), next(t.size() + 1) {}

    // A star may match nothing: the states after it are reached too.
    void close(std::vector<char>& states) const {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (states[i] && tokens[i].kind == PatternToken::Kind::star) states[i + 1] = 1;
        }
    }
    void start() {
        std::fill(now.begin(), now.end(), 0);
        now[0] = 1;
        close(now);
    }
    void add_start() {
        now[0] = 1;
        close(now);
    }
    // False when no state is left.
    bool step(char32_t unit) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (!now[i]) continue;
            if (tokens[i].kind == PatternToken::Kind::star) {
                next[i] = 1;
                any = true;
            } else if (token_takes(tokens[i], unit)) {
                next[i + 1] = 1;
                any = true;
            }
        }
        close(next);
        now.swap(next);
        return any;
    }
    bool accepts() const { return now[tokens.size()] != 0; }
};

// The leftmost part of the units that the tokens match whole, the longest
// from there, as grep shows a match; nothing when no part matches.
std::optional<std::pair<std::size_t, std::size_t>> glob_span(const std::vector<PatternToken>& tokens,
                                                             const std::u32string& units) {
    std::vector<PatternToken> reversed(tokens.rbegin(), tokens.rend());
    GlobStates back(reversed);
    back.start();
    std::optional<std::size_t> first;
    if (back.accepts()) first = 0;
    // From the end: a match of the reversed tokens ending at i is a match
    // of the tokens beginning there.
    for (std::size_t i = units.size(); i-- > 0 && !(first && *first == 0);) {
        back.step(units[i]);
        if (back.accepts()) first = i;
        back.add_start();
    }
    if (!first) return std::nullopt;
    GlobStates ahead(tokens);
    ahead.start();
    std::size_t last = *first;
    for (std::size_t e = *first;; ++e) {
        if (ahead.accepts()) last = e;
        if (e == units.size() || !ahead.step(units[e])) break;
    }
    return std::make_pair(*first, last);
}

std::pair<std::size_t, std::size_t> in_text(const FoldedText& view, std::size_t first, std::size_t last) {
    if (first >= last) {
        const std::size_t at = first < view.from.size() ? view.from[first] : (view.to.empty() ? 0 : view.to.back());
        return {at, at};
    }
    return {view.from[first], view.to[last - 1]};
}

}  // namespace

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence(text, i);
        if (length == 0) return false;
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
    p.matches_all = !text.empty() && text.find_first_not_of('*') == std::string_view::npos;
    // The ranges as typed, before any folding: one that runs backwards is an
    // error, not a range the other way round.
    {
        std::vector<PatternToken> typed;
        if (!parse_tokens(p.utf8 ? code_points(text) : byte_units(text), typed, error, p.utf8)) return std::nullopt;
    }
    const std::string bytes = case_sensitive ? std::string(text) : ascii_folded(text);
    if (!parse_tokens(byte_units(bytes), p.byte_tokens, error)) return std::nullopt;
    p.byte_literal = bytes;
    p.byte_anywhere = anywhere(p.byte_tokens);
    if (p.utf8) {
        p.char_literal = case_sensitive ? std::string(text) : unicode_folded(text);
        if (!parse_tokens(code_points(p.char_literal), p.char_tokens, error)) return std::nullopt;
        p.char_anywhere = anywhere(p.char_tokens);
    }
    // Bytes that every match holds: the longest piece of literal ASCII that
    // both ways of comparing require (the bytes' tokens, for text that is
    // not UTF-8, and the folded characters' tokens).
    auto runs = [](const std::vector<PatternToken>& tokens) {
        std::vector<std::string> out(1);
        for (const PatternToken& token : tokens) {
            if (token.kind == PatternToken::Kind::literal && token.c < 0x80) {
                out.back() += static_cast<char>(token.c);
            } else if (!out.back().empty()) {
                out.emplace_back();
            }
        }
        return out;
    };
    const std::vector<std::string> byte_runs = runs(p.byte_tokens);
    const std::vector<std::string> char_runs = p.utf8 ? runs(p.char_tokens) : byte_runs;
    for (const std::string& run : byte_runs) {
        for (std::size_t from = 0; from < run.size(); ++from) {
            for (std::size_t length = run.size() - from; length > p.required.size(); --length) {
                const std::string_view piece = std::string_view(run).substr(from, length);
                const bool everywhere = std::any_of(char_runs.begin(), char_runs.end(), [&](const std::string& other) {
                    return other.find(piece) != std::string::npos;
                });
                if (everywhere) {
                    p.required = std::string(piece);
                    break;
                }
            }
        }
    }
    // Folding can give ASCII that the text does not hold: the characters
    // that fold to any of the required bytes.
    if (!case_sensitive && p.utf8 && !p.required.empty()) {
        for (std::string_view c : folds_to_ascii()) {
            const std::string folded = unicode_folded(c);
            const bool gives = std::any_of(folded.begin(), folded.end(), [&](char b) {
                return static_cast<unsigned char>(b) < 0x80 && p.required.find(b) != std::string::npos;
            });
            if (gives) p.folds_into_required.emplace_back(c);
        }
    }
    return p;
}

bool matches_name(const Pattern& pattern, std::string_view name) {
    if (pattern.matches_all) return true;
    return text_matches(pattern, name, pattern.wildcard);
}

bool matches_within(const Pattern& pattern, std::string_view text) {
    return pattern.matches_all || text_matches(pattern, text, false);
}


std::pair<std::size_t, std::size_t> name_match_span(const Pattern& pattern, std::string_view name) {
    if (pattern.wildcard) return {0, name.size()};
    return within_match_span(pattern, name);
}

std::pair<std::size_t, std::size_t> within_match_span(const Pattern& pattern, std::string_view text) {
    FoldedText view;
    fold_view(pattern, text, view);
    const bool bytes = path_for(pattern, text) == Path::bytes;
    if (!pattern.wildcard) {
        const std::u32string needle = bytes ? byte_units(pattern.byte_literal) : code_points(pattern.char_literal);
        const std::size_t at = find_units(view.units, needle);
        if (at == std::u32string::npos) return {0, 0};
        return in_text(view, at, at + needle.size());
    }
    const auto span = glob_span(bytes ? pattern.byte_tokens : pattern.char_tokens, view.units);
    if (!span) return {0, 0};
    return in_text(view, span->first, span->second);
}

std::vector<std::string_view> folds_to_ascii() {
    // Every character whose folded form (canonical composition, case
    // folded) holds an ASCII byte, in UTF-8: the Kelvin sign folds to k.
    return {"\xC3\x9F", "\xC4\xB0", "\xC5\x89", "\xC5\xBF", "\xCD\xBE", "\xE1\xBA\x9A", "\xE1\xBA\x9E", "\xE1\xBF\xAF",
            "\xE2\x84\xAA", "\xEF\xAC\x80", "\xEF\xAC\x81", "\xEF\xAC\x82", "\xEF\xAC\x83", "\xEF\xAC\x84", "\xEF\xAC\x85",
            "\xEF\xAC\x86"};
}

void compose_pieces(std::string_view text, ComposedText& out) {
    out.text.clear();
    out.pieces.clear();
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    constexpr auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    std::vector<utf8proc_int32_t> buffer;
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t end = at + std::max<utf8proc_ssize_t>(1, utf8proc_iterate(data + at, size - at, &c));
        // ASCII before ASCII is itself: taken a run at a time.
        if (c >= 0 && c < 0x80) {
            while (end < size && data[end] < 0x80 && (end + 1 == size || data[end + 1] < 0x80)) ++end;
        }
        while (end < size) {
            utf8proc_int32_t next = 0;
            const utf8proc_ssize_t n = utf8proc_iterate(data + end, size - end, &next);
            if (n <= 0 || folds_apart(next, false)) break;
            end += n;
        }
        out.pieces.push_back({static_cast<std::uint32_t>(out.text.size()), static_cast<std::uint32_t>(at),
                              static_cast<std::uint32_t>(end), false});
        const std::size_t composed_at = out.text.size();
        const std::string_view piece = text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at));
        if (!normalised(piece, options, buffer)) {
            out.text.append(piece);
        } else {
            for (const utf8proc_int32_t unit : buffer) {
                utf8proc_uint8_t bytes[4];
                const utf8proc_ssize_t m = utf8proc_encode_char(unit, bytes);
                out.text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(m));
            }
        }
        out.pieces.back().same = std::string_view(out.text).substr(composed_at) ==
                                 text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at));
        at = end;
    }
}

std::pair<std::size_t, std::size_t> composed_span_in_text(const ComposedText& composed, std::size_t first,
                                                          std::size_t last) {
    // The piece that holds a place of the composed text: the last that
    // begins at or before it.
    auto piece = [&](std::size_t at) {
        auto it = std::upper_bound(composed.pieces.begin(), composed.pieces.end(), at,
                                   [](std::size_t a, const ComposedPiece& p) { return a < p.at; });
        return it == composed.pieces.begin() ? composed.pieces.begin() : it - 1;
    };
    if (composed.pieces.empty()) return {0, 0};
    // Within a piece that composing left as it was, each byte is its own;
    // a piece that changed is taken whole.
    const auto start = piece(first);
    const std::size_t from = start->same ? start->from + (first - start->at) : start->from;
    if (first >= last) return {from, from};
    const auto end = piece(last - 1);
    return {from, end->same ? end->from + (last - end->at) : end->to};
}

std::string folded_text(std::string_view text) {
    if (is_ascii(text) || !is_utf8(text)) return ascii_folded(text);
    return unicode_folded(text);
}

std::uint64_t mark_ordering_steps() { return ordering_steps; }
