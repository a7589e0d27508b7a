/*
 * Checks the summary screen as text, without writing to a console: summary_text is given tallies
 * and its result is compared with literal strings, spaces included. The rounding helper
 * fixed_one_decimal is first tested by itself, then through the two averages. The statistic tests
 * go through a helper that drops the screen codes and credits, while the last test reads the text
 * from its start.
 */
#include "catalogue/summary.h"

#include <gtest/gtest.h>

namespace {

// The seven statistic lines of the summary, as one string.
std::string statistics(const RunTally& run) {
    std::string s = summary_text(run);
    // The first match is the "with descriptions" line, since it comes before the "without" one. If
    // the label were gone, substr would throw on npos and the test would fail.
    return s.substr(s.find("\n\t Total number of files with"));
}

}  // namespace

// 2.25f is held exactly, so its tenths are 22.5 and the tie goes up to 23, giving "2.3". The sign
// is put back after rounding, so -2.25f gives "-2.3", away from zero. The width only pads:
// 123456.7f keeps its eight characters in a field of six.
TEST(FixedOneDecimal, RoundsAHalfUpAndNeverCuts) {
    struct Case {
        float value;
        std::size_t width;
        const char* text;
    } cases[] = {
        {2.25f, 6, "   2.3"}, {0.25f, 6, "   0.3"}, {0.75f, 6, "   0.8"},
        {4.0f, 6, "   4.0"},  {0.0f, 6, "   0.0"},  {0.05f, 1, "0.1"},   // 0.05f is above 0.05
        {0.35f, 1, "0.3"},    // 0.35f is below 0.35: no tie
        {333.33334f, 12, "       333.3"},
        {16777216.0f, 12, "  16777216.0"},
        {123456.7f, 6, "123456.7"},
        {-2.25f, 6, "  -2.3"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed_one_decimal(c.value, c.width), c.text) << c.value;
}

TEST(Summary, WritesTheStatisticLines) {
    RunTally run;
    run.files_with_description = 3;
    run.files_without_description = 1;
    run.disks_processed = 1;
    run.total_bytes = ByteTotal{0, 1000};
    EXPECT_EQ(statistics(run),
              "\n\t Total number of files with descriptions:         3  files"
              "\n\t Total number of files without descriptions:      1  files"
              "\n\t Total number of files processed:                 4  files"
              "\n\t Total number of disks processed:                 1  disks"
              "\n\t Total size of files processed:                1000  bytes"
              "\n\n\t Average number of files per disk:              4.0  files"
              "\n\t Average file size:                           250.0  bytes\n\n\n\n");
}

// ByteTotal holds the high 64 bits first: {1, 1ull << 62} is 5 * 2^62, and over five files that
// averages 2^62.
TEST(Summary, FiguresFromTheTallies) {
    struct Case {
        std::int64_t with, without;
        std::int64_t disks;
        ByteTotal bytes;
        const char* per_disk;   // line 6's number field
        const char* average;    // line 7's number field
        const char* total;      // line 5's number field
    } cases[] = {
        {9, 0, 4, {0, 9}, "   2.3", "         1.0", "        9"},        // 2.25 rounded half up
        {1, 0, 1, {0, 16777217}, "   1.0", "  16777216.0", " 16777217"},  // held in single precision
        {2, 2, 1, {0, 1000000000}, "   4.0", " 250000000.0", "1000000000"},  // wider than its field
        {1, 2, 3, {0, 10}, "   1.0", "         3.3", "       10"},
        {40000, 0, 1, {0, 40000}, "40000.0", "         1.0", "    40000"},
        // Two files of 2^63 - 1 bytes: past what 64 signed bits hold.
        {2, 0, 1, {0, 0xFFFFFFFFFFFFFFFE}, "   2.0", "9223372036854775808.0", "18446744073709551614"},
        // 2^64 + 2^62 bytes over five files, beyond 64 bits altogether.
        {3, 2, 2, {1, 1ull << 62}, "   2.5", "4611686018427387904.0", "23058430092136939520"},
    };
    for (const Case& c : cases) {
        RunTally run{c.with, c.without, c.disks, c.bytes};
        std::string s = statistics(run);
        // The label and the unit enclose the number, so a change in its padding fails too.
        EXPECT_NE(s.find("files per disk:           " + std::string(c.per_disk) + "  files"), std::string::npos) << s;
        EXPECT_NE(s.find("Average file size:                    " + std::string(c.average) + "  bytes"), std::string::npos) << s;
        EXPECT_NE(s.find("files processed:           " + std::string(c.total) + "  bytes"), std::string::npos) << s;
    }
}

TEST(Summary, CreditBlockIsCentredUnderTheThankYouLine) {
    // The file and disk counts must not be zero, because summary_text divides by both.
    RunTally run{1, 0, 1, 1};
    std::string s = summary_text(run);
    ASSERT_EQ(s.rfind("\033[2J\033[B\n                     Thank-you for using VOLDEX1.EXE.\n", 0), 0u);
    std::size_t at = s.find('\n', s.find("Thank-you"));
    // Doubling keeps half columns whole: a 30-character line indented 22 gives 2 * 22 + 30 = 74,
    // the same as here. An odd width gives 73, hence the allowance of 1.
    const std::size_t thank_you_middle = 21 * 2 + 32;  // twice the text's centre column
    for (int line = 0; line < 3; ++line) {
        std::size_t next = s.find('\n', at + 1);
        std::string text = s.substr(at + 1, next - at - 1);
        std::size_t indent = text.find_first_not_of(' ');
        ASSERT_NE(indent, std::string::npos);
        std::size_t width = text.size() - indent;
        EXPECT_LE(width, 32u) << text;
        // The subtraction is unsigned, so a line centred too far right wraps to a huge value and
        // fails as well.
        EXPECT_LE(thank_you_middle - (2 * indent + width), 1u) << text;
        at = next;
    }
    EXPECT_EQ(s.substr(at, 4), "\n\n\n\t") << "two line ends after the credit block";
}
