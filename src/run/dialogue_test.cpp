/*
 * Checks how raw input bytes become answers, from the drive letter and the 16-bit number to whole
 * lines and single keys. The input tests feed a reader from a pipe, so bytes that one call leaves
 * behind are what the next call sees.
 */
#include "run/dialogue.h"

#include <gtest/gtest.h>

#include "capture.h"

// The byte \xe1 is 'a' with its top bit set, so a match that ignored that bit would pick A: by
// mistake.
TEST(DriveAnswer, OnlyTheFirstCharacterNamesADrive) {
    struct Case {
        const char* answer;
        const char* pattern;
    } cases[] = {
        {"a", "A:*.*"}, {"A:", "A:*.*"}, {"b", "B:*.*"}, {"B", "B:*.*"}, {"bogus", "B:*.*"},
        {"c", "*.*"},   {" a", "*.*"},   {"", "*.*"},    {"\xe1", "*.*"},
    };
    for (const Case& c : cases) EXPECT_EQ(search_pattern_for(c.answer), c.pattern) << c.answer;
}

// Wrapping takes the value modulo 65536 into the signed range: 40000 - 65536 = -25536, and 70000 -
// 65536 = 4464.
TEST(NumberInput, ReadsASignedNumberThatWrapsTo16Bits) {
    struct Case {
        std::string input;
        int number;  // starting from 0
    } cases[] = {
        {"12\n", 12},       {"  -3\n", -3},         {"+5\n", 5},
        {"--5\n", 0},      {"+-5\n", 0},           {"-5\n", -5},  // at most one sign
        {"7abc\n", 7},      {"abc\n", 0},           {"-\n", 0},
        {"40000\n", -25536}, {"70000\n", 4464},     {"\n\n  \t9\n", 9},
        {"", 0},            {"   ", 0},             {"-32768\n", -32768},
        {"99999999999999999999\n", -1},  // 10^20 - 1 is 65535 modulo 65536
    };
    for (const Case& c : cases) {
        platform::InputReader in = reader_over_pipe(c.input);
        std::int16_t number = 0;
        read_number(in, number);
        EXPECT_EQ(number, c.number) << c.input;
    }
}

TEST(NumberInput, ConsumesTheRestOfItsLineSoTheNextKeyIsFresh) {
    platform::InputReader in = reader_over_pipe("7 and more\nyn");
    std::int16_t number = 0;
    read_number(in, number);
    EXPECT_EQ(number, 7);
    // Had the tail of the number's line stayed unread, this would be the space after 7.
    EXPECT_EQ(platform::next_byte(in), 'y');
}

TEST(NumberInput, LeavesTheNumberWhenNoDigitCame) {
    platform::InputReader in = reader_over_pipe("x\n");
    // Starting from 5 tells an untouched number from a stored 0, which the table above cannot.
    std::int16_t number = 5;
    read_number(in, number);
    EXPECT_EQ(number, 5);
}

TEST(LineInput, EndsAtLineFeedAndDropsACarriageReturnBeforeIt) {
    std::string big(200000, 'q');  // longer than the reader's buffer
    // Only one carriage return goes with a line feed, so "two" keeps its first. The last line has
    // no line feed and keeps its own.
    platform::InputReader in = reader_over_pipe("one\r\ntwo\r\r\n\r\n" + big + "\nlast\r");
    std::string line = "old";
    std::vector<std::string> lines;
    while (platform::read_line(in, line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two\r", "", big, "last\r"}));
    EXPECT_EQ(line, "last\r") << "ended input leaves the field as it was";
}

TEST(LineInput, KeepsNulBytes) {
    // The explicit length 4 is needed, as a string built from the bare literal would end at the
    // NUL.
    platform::InputReader in = reader_over_pipe(std::string("a\0b\n", 4));
    std::string line;
    ASSERT_TRUE(platform::read_line(in, line));
    EXPECT_EQ(line, std::string("a\0b", 3));
}

TEST(KeyInput, IsTheNextByteOverAPipeAndEchoesIt) {
    platform::InputReader in = reader_over_pipe("\nY");
    StdoutCapture out;
    EXPECT_EQ(platform::read_key_with_echo(in), '\n');
    EXPECT_EQ(platform::read_key_with_echo(in), 'Y');
    EXPECT_EQ(platform::read_key_with_echo(in), -1);
    EXPECT_EQ(out.text(), "\r\nY") << "a line end is echoed as CR LF; end of input echoes nothing";
}
