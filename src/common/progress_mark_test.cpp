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
