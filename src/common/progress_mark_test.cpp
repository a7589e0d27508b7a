#include "common/progress_mark.h"

#include <gtest/gtest.h>

#include "capture.h"

TEST(ProgressMark, EveryStepthTickDrawsTheNextMark) {
    ProgressMark mark;
    StdoutCapture out;
    for (int i = 0; i < 29; ++i) tick(mark, 30);
    EXPECT_EQ(out.text(), "");
    tick(mark, 30);
    EXPECT_EQ(out.text(), "\033[D|");
    for (int i = 0; i < 90; ++i) tick(mark, 30);
    EXPECT_EQ(out.text(), "\033[D|\033[D/\033[D-\033[D\\");
    EXPECT_EQ(mark.phase, 0);
}

TEST(ProgressMark, StepOneCyclesThroughTheFourMarks) {
    ProgressMark mark;
    StdoutCapture out;
    for (int i = 0; i < 5; ++i) tick(mark, 1);
    EXPECT_EQ(out.text(), "\033[D|\033[D/\033[D-\033[D\\\033[D|");
    EXPECT_EQ(mark.phase, 1);
}

TEST(ProgressMark, ResetAndEraseLeaveWhatTheyShould) {
    ProgressMark mark;
    StdoutCapture out;
    tick(mark, 30);
    reset(mark);
    EXPECT_EQ(mark.phase, 0);
    EXPECT_EQ(out.text(), "");
    tick(mark, 1);
    erase(mark);
    EXPECT_EQ(mark.phase, 1) << "erase keeps the phase";
    EXPECT_EQ(out.text(), "\033[D|\033[D ");
}

// On a terminal a mark is drawn only when the last one is old enough, and
// then it is the one the count gives: the phase counts every tick whether
// drawn or not.
TEST(ProgressMark, OnATerminalMarksComeAtMostEveryFewMilliseconds) {
    ProgressMark mark;
    mark.output = ProgressMark::Output::terminal;
    StdoutCapture out;
    for (int i = 0; i < 3; ++i) tick(mark, 1);  // drawn, then too soon twice
    EXPECT_EQ(out.text(), "\033[D|");
    EXPECT_EQ(mark.phase, 3);
    mark.last_drawn -= terminal_interval;  // as if the interval had passed
    tick(mark, 1);
    EXPECT_EQ(out.text(), "\033[D|\033[D\\") << "the fourth mark, where the count stands";
    EXPECT_EQ(mark.phase, 0);
    mark.last_drawn -= terminal_interval;
    for (int i = 0; i < 29; ++i) tick(mark, 30);
    EXPECT_EQ(out.text(), "\033[D|\033[D\\") << "no mark is due before the step";
    tick(mark, 30);
    EXPECT_EQ(out.text(), "\033[D|\033[D\\\033[D|");
}
