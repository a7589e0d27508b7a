#include "run/description_column.h"

#include <gtest/gtest.h>

TEST(DescriptionColumn, ConvertsColmAsADecimalNumber) {
    struct Case {
        std::optional<std::string> colm;
        int column;
    } cases[] = {
        {std::nullopt, 30},     // unset
        {"45", 45},
        {"  +12abc", 12},       // blanks, sign, digits, rest ignored
        {"\t 7", 7},            // tabs are skipped too
        {"\n7", 0},             // but no other white space
        {"abc", 0},
        {"", 0},                // set and empty is not unset
        {"-", 0},
        {"-3", -3},             // passed on unchanged
        {"70000", 4464},        // low 16 bits
        {"32768", -32768},
        {"4294967297", 1},      // beyond 32 bits the overflow is dropped
        {"- 5", 0},
        {"+-5", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(description_column_from(c.colm), c.column) << (c.colm ? *c.colm : "(unset)");
    }
}
