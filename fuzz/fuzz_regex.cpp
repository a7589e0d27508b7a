// Fuzz target: a regular expression of any bytes (as -E takes it) matched
// against a name of any bytes.
//
// Input layout:
//   byte 0      pattern length n (0 to 255), then n bytes of pattern
//   byte n+1    bit 0: case-sensitive
//   the rest    the text matched
//
// Checks: a pattern either compiles or is refused with a reason; a match
// ends, within its limits, with a span inside the text that begins and ends
// on the text's own character boundaries when the text is UTF-8; the text
// composed maps every place back inside it, in order.
#include <cstdint>
#include <string>
#include <string_view>

#include "find/pattern.h"
#include "find/regex.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in{std::string_view(reinterpret_cast<const char*>(data), size)};
    const std::string_view pattern = in.bytes(in.byte());
    const bool case_sensitive = (in.byte() & 1) != 0;
    const std::string_view text = in.rest;

    if (is_utf8(text)) {
        ComposedText composed;
        compose_pieces(text, composed);
        FUZZ_CHECK(is_utf8(composed.text));
        std::size_t before = 0;
        for (std::size_t at = 0; at <= composed.text.size(); ++at) {
            const auto span = composed_span_in_text(composed, at, composed.text.size());
            FUZZ_CHECK(span.first <= span.second && span.second <= text.size());
            FUZZ_CHECK(span.first >= before);
            before = span.first;
        }
    }
    Regex regex;
    std::string error;
    if (!compile_regex(pattern, case_sensitive, regex, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    std::pair<std::size_t, std::size_t> span{0, 0};
    if (regex_search(regex, text, &span) == RegexResult::match) {
        FUZZ_CHECK(span.first <= span.second && span.second <= text.size());
        if (is_utf8(text)) {
            FUZZ_CHECK(is_utf8(text.substr(0, span.first)) && is_utf8(text.substr(span.first)));
            FUZZ_CHECK(is_utf8(text.substr(span.second)));
        }
    }
    return 0;
}
