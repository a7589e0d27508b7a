// Fuzz target: the description column from the COLM value.
//
// The whole input is the variable's value (an empty input: set but empty).
// The result is compared with a plain model: blanks and tabs skipped, a
// sign, digits up to the first other character, the number kept modulo
// 2^32, negated after a minus, its low 16 bits read as a signed number.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "run/description_column.h"

namespace {

int model_column(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    unsigned long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = (value * 10 + static_cast<unsigned>(text[i] - '0')) % 4294967296ull;
    }
    if (negative) value = (4294967296ull - value) % 4294967296ull;
    long low = static_cast<long>(value % 65536);
    return low < 32768 ? int(low) : int(low - 65536);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(description_column_from(text) == model_column(text));
    FUZZ_CHECK(description_column_from(std::nullopt) == 30);
    return 0;
}
