/*
 * Measures one UTF-8 sequence from its lead byte, then checks its continuation bytes and the code
 * point they give.
 */
#include "utf8.h"

std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    // `at` must lie inside the text: this read is not checked.
    const auto b = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t c = 0, least = 0;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, c = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, c = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, c = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    // E0 80 80 gives 0, below the least of 0x800, and ED A0 80 gives the surrogate 0xD800.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}
