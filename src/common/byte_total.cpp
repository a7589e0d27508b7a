#include "byte_total.h"

#include <algorithm>

void add(ByteTotal& total, std::uint64_t bytes) {
    total.low += bytes;
    if (total.low < bytes) ++total.high;  // the low half wrapped: carry one
}

void add(ByteTotal& total, const ByteTotal& more) {
    add(total, more.low);
    total.high += more.high;
}

bool append_digit(ByteTotal& total, unsigned digit) {
    // The low half times ten, in 32-bit halves so that nothing is lost:
    // what passes 64 bits is carried into the high half.
    const std::uint64_t low_part = (total.low & 0xFFFFFFFFu) * 10;
    const std::uint64_t high_part = (total.low >> 32) * 10 + (low_part >> 32);
    const std::uint64_t carry = high_part >> 32;
    if (total.high > (UINT64_MAX - carry) / 10) return false;
    ByteTotal next{total.high * 10 + carry, (high_part << 32) | (low_part & 0xFFFFFFFFu)};
    if (next.high == UINT64_MAX && next.low > UINT64_MAX - digit) return false;
    add(next, digit);
    total = next;
    return true;
}

std::string decimal_text(const ByteTotal& total) {
    // Four 32-bit limbs, most significant first, divided by 10^9 again and
    // again: each step's dividend (a remainder below 10^9 and one limb) fits
    // in 64 bits, and each remainder gives nine digits.
    constexpr std::uint32_t chunk = 1000000000;
    std::uint32_t limbs[4] = {static_cast<std::uint32_t>(total.high >> 32),
                              static_cast<std::uint32_t>(total.high),
                              static_cast<std::uint32_t>(total.low >> 32),
                              static_cast<std::uint32_t>(total.low)};
    std::string reversed;
    for (;;) {
        std::uint64_t rest = 0;
        bool more = false;
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t dividend = (rest << 32) | limb;
            limb = static_cast<std::uint32_t>(dividend / chunk);
            rest = dividend % chunk;
            more = more || limb != 0;
        }
        for (int digit = 0; digit < 9 && (more || rest != 0 || reversed.empty()); ++digit) {
            reversed += static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        if (!more) break;
    }
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

double as_double(const ByteTotal& total) {
    return static_cast<double>(total.high) * 18446744073709551616.0 + static_cast<double>(total.low);
}
