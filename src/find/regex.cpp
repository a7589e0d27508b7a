#include "regex.h"

#include <pcre2.h>

namespace {

// The limits of one match: steps of the matcher, the depth of its
// backtracking, and its memory in KiB. A name or description of up to
// 64 KiB meets none of them with any pattern that does not backtrack
// without end.
constexpr std::uint32_t match_limit = 5'000'000;
constexpr std::uint32_t depth_limit = 100'000;
constexpr std::uint32_t heap_limit_kib = 8 * 1024;

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

struct RegexCode {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
};

Regex::Regex(Regex&& other) noexcept
    : text(std::move(other.text)), case_sensitive(other.case_sensitive), code(other.code),
      composed(std::move(other.composed)) {
    other.code = nullptr;
}

Regex::~Regex() {
    if (code == nullptr) return;
    pcre2_match_data_free(code->data);
    pcre2_match_context_free(code->context);
    pcre2_code_free(code->code);
    delete code;
}

bool compile_regex(std::string_view text, bool case_sensitive, Regex& regex, std::string& error) {
    regex.text = text;
    regex.case_sensitive = case_sensitive;
    std::string pattern(text);
    if (!case_sensitive && !is_ascii(text) && is_utf8(text)) {
        ComposedText composed;
        compose_pieces(text, composed);
        pattern = composed.text;
    }
    // \C, one byte whatever character it is part of, is refused: a match
    // then always begins and ends where characters do.
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;
    if (!case_sensitive) options |= PCRE2_CASELESS;
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code,
                                         &offset, nullptr);
    if (compiled == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        error = std::string(reinterpret_cast<const char*>(message)) + " (at offset " + std::to_string(offset) + ")";
        return false;
    }
    auto* held = new RegexCode;
    held->code = compiled;
    held->data = pcre2_match_data_create_from_pattern(compiled, nullptr);
    held->context = pcre2_match_context_create(nullptr);
    if (held->data == nullptr || held->context == nullptr) {
        regex.code = held;
        error = "out of memory";
        return false;
    }
    pcre2_set_match_limit(held->context, match_limit);
    pcre2_set_depth_limit(held->context, depth_limit);
    pcre2_set_heap_limit(held->context, heap_limit_kib);
    regex.code = held;
    return true;
}

RegexResult regex_search(Regex& regex, std::string_view text, std::pair<std::size_t, std::size_t>* span) {
    RegexCode& c = *regex.code;
    // Only text beyond ASCII can change when composed.
    const bool compose = !regex.case_sensitive && !is_ascii(text) && is_utf8(text);
    std::string_view subject = text;
    if (compose) {
        compose_pieces(text, regex.composed);
        subject = regex.composed.text;
    }
    const int result = pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, c.data,
                                   c.context);
    if (result == PCRE2_ERROR_NOMATCH) return RegexResult::no_match;
    if (result < 0) return RegexResult::limit;
    if (span != nullptr) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(c.data);
        std::size_t first = ovector[0], last = ovector[1];
        // \K can put the start after the end.
        if (last < first) last = first;
        *span = compose ? composed_span_in_text(regex.composed, first, last) : std::make_pair(first, last);
    }
    return RegexResult::match;
}
