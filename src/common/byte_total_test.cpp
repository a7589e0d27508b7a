#include "common/byte_total.h"

#include <gtest/gtest.h>

TEST(ByteTotal, AddsWithCarryIntoTheHighHalf) {
    constexpr std::uint64_t largest = ~std::uint64_t{0};
    ByteTotal total;
    add(total, (largest >> 1));  // 2^63 - 1, the largest size a file can have
    add(total, (largest >> 1));
    EXPECT_EQ(total, (ByteTotal{0, largest - 1}));
    add(total, 3);  // wraps the low half
    EXPECT_EQ(total, (ByteTotal{1, 1}));
    ByteTotal run{5, largest};
    add(run, total);  // the carry from the low halves, and the high halves
    EXPECT_EQ(run, (ByteTotal{7, 0}));
}

TEST(ByteTotal, PrintsEveryDigit) {
    constexpr std::uint64_t largest = ~std::uint64_t{0};
    struct Case {
        ByteTotal total;
        const char* text;
    } cases[] = {
        {{0, 0}, "0"},
        {{0, 7}, "7"},
        {{0, 1000000000}, "1000000000"},            // a chunk of nine zeros below a one
        {{0, 1000000000000000000}, "1000000000000000000"},
        {{0, largest}, "18446744073709551615"},
        {{1, 0}, "18446744073709551616"},
        {{0x4B3B4CA85A86C47A, 0x098A224000000000}, "100000000000000000000000000000000000000"},  // 10^38
        {{largest, largest}, "340282366920938463463374607431768211455"},                    // 2^128 - 1
    };
    for (const Case& c : cases) EXPECT_EQ(decimal_text(c.total), c.text) << c.text;
}

TEST(ByteTotal, AsDoubleKeepsTheHighHalf) {
    EXPECT_EQ(as_double({0, 1000}), 1000.0);
    EXPECT_EQ(as_double({1, 0}), 18446744073709551616.0);
    EXPECT_EQ(as_double({3, 1ull << 63}), 3.5 * 18446744073709551616.0);
}
