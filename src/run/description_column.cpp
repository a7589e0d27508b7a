/*
 * Parses the text in one forward pass that never rejects input: whatever doesn't fit simply ends
 * the number.
 */
#include "description_column.h"

std::int16_t description_column_from(const std::optional<std::string>& colm) {
    if (!colm) return 30;
    const std::string& text = *colm;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // Only one sign is taken, so "+-5" stops at the minus and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;  // overflow beyond 32 bits is dropped
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    // Wraps modulo 2^32: 3 becomes 0xFFFFFFFD, whose low 16 bits read as -3.
    if (negative) value = 0u - value;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}
