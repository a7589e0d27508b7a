// A sum of file sizes that cannot overflow: 128 bits, kept as two 64-bit
// halves so that it needs no compiler extension. Every size a host can
// report is below 2^64, so even 2^64 files of the largest size still fit.
#pragma once

#include <cstdint>
#include <string>

struct ByteTotal {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const ByteTotal&) const = default;
};

void add(ByteTotal& total, std::uint64_t bytes);
void add(ByteTotal& total, const ByteTotal& more);

// The value times ten plus `digit` (0 to 9), as a decimal number is read;
// false, the total unchanged, when that passes 2^128 - 1.
bool append_digit(ByteTotal& total, unsigned digit);

// Every digit of the value, in decimal.
std::string decimal_text(const ByteTotal& total);

// The value in double precision (rounded where it has more than 53
// significant bits), for the averages.
double as_double(const ByteTotal& total);
