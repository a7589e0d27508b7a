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

namespace {

// The last mark as if drawn this very moment, however long the test itself
// took since (a loaded machine may stop it for longer than the interval),
// and as if drawn long ago.
void just_drawn(ProgressMark& mark) { mark.last_drawn = std::chrono::steady_clock::now() + std::chrono::hours(1); }
void interval_passed(ProgressMark& mark) { mark.last_drawn = {}; }

}  // namespace

// On a terminal a mark is drawn only when the last one is old enough, and
// then it is the one the count gives: the phase counts every tick whether
// drawn or not.
TEST(ProgressMark, OnATerminalMarksComeAtMostEveryFewMilliseconds) {
    ProgressMark mark;
    mark.output = ProgressMark::Output::terminal;
    StdoutCapture out;
    tick(mark, 1);
    EXPECT_EQ(out.text(), "\033[D|") << "the first mark is drawn";
    just_drawn(mark);
    for (int i = 0; i < 2; ++i) tick(mark, 1);
    EXPECT_EQ(out.text(), "\033[D|") << "too soon twice";
    EXPECT_EQ(mark.phase, 3);
    interval_passed(mark);
    tick(mark, 1);
    EXPECT_EQ(out.text(), "\033[D|\033[D\\") << "the fourth mark, where the count stands";
    EXPECT_EQ(mark.phase, 0);
    interval_passed(mark);
    for (int i = 0; i < 29; ++i) tick(mark, 30);
    EXPECT_EQ(out.text(), "\033[D|\033[D\\") << "no mark is due before the step";
    tick(mark, 30);
    EXPECT_EQ(out.text(), "\033[D|\033[D\\\033[D|");
}

// Ticks taken at once draw what as many single ticks would: over a pipe
// every mark, in order, from any phase; on a terminal only the last one
// due, and only when the last mark is old enough.
TEST(ProgressMark, TicksAtOnceDrawWhatSingleTicksWould) {
    for (int step : {1, 3, 30}) {
        for (int before : {0, 1, 2, 5}) {
            for (int count : {0, 1, 2, 4, 7, 123}) {
                ProgressMark one_by_one;
                ProgressMark at_once;
                one_by_one.output = at_once.output = ProgressMark::Output::every_mark;
                std::string singly;
                std::string together;
                {
                    StdoutCapture out;
                    for (int i = 0; i < before; ++i) tick(one_by_one, step);
                    for (int i = 0; i < count; ++i) tick(one_by_one, step);
                    singly = out.text();
                }
                {
                    StdoutCapture out;
                    for (int i = 0; i < before; ++i) tick(at_once, step);
                    tick_times(at_once, step, count);
                    together = out.text();
                }
                EXPECT_EQ(together, singly) << step << " " << before << " " << count;
                EXPECT_EQ(at_once.phase, one_by_one.phase);
            }
        }
    }
    ProgressMark mark;
    mark.output = ProgressMark::Output::terminal;
    StdoutCapture out;
    tick_times(mark, 1, 6);  // |, /, -, \, |, /: the last one
    EXPECT_EQ(out.text(), "\033[D/");
    just_drawn(mark);
    tick_times(mark, 1, 1);
    EXPECT_EQ(out.text(), "\033[D/") << "too soon";
    interval_passed(mark);
    tick_times(mark, 1, 1);
    EXPECT_EQ(out.text(), "\033[D/\033[D\\");
    interval_passed(mark);
    tick_times(mark, 30, 29);
    EXPECT_EQ(out.text(), "\033[D/\033[D\\") << "no mark is due before the step";
}

// A mark that falls due too soon after the last one on a terminal is drawn
// when the run is about to wait (draw_pending), once, whichever way the
// ticks came, so that the screen ends on the mark the count gives; one
// drawn since, or an erased cell, leaves nothing to draw; over a pipe no
// mark is ever left for later.
TEST(ProgressMark, AMarkSkippedAsTooSoonIsDrawnBeforeTheRunWaits) {
    // However long the test takes, the next mark is too soon.
    {
        ProgressMark mark;
        mark.output = ProgressMark::Output::terminal;
        StdoutCapture out;
        draw_pending(mark);
        EXPECT_EQ(out.text(), "") << "nothing due yet";
        tick(mark, 1);
        just_drawn(mark);
        tick(mark, 1);
        EXPECT_EQ(out.text(), "\033[D|");
        draw_pending(mark);
        EXPECT_EQ(out.text(), "\033[D|\033[D/");
        draw_pending(mark);
        EXPECT_EQ(out.text(), "\033[D|\033[D/") << "drawn once";
        just_drawn(mark);
        tick_times(mark, 1, 2);  // the third and fourth marks
        draw_pending(mark);
        EXPECT_EQ(out.text(), "\033[D|\033[D/\033[D\\") << "the last mark the count gives";
        just_drawn(mark);
        tick(mark, 1);
        interval_passed(mark);
        tick(mark, 1);  // drawn in its turn: the skipped one is passed
        draw_pending(mark);
        EXPECT_EQ(out.text(), "\033[D|\033[D/\033[D\\\033[D/");
        just_drawn(mark);
        tick(mark, 1);
        erase(mark);
        draw_pending(mark);
        EXPECT_EQ(out.text(), "\033[D|\033[D/\033[D\\\033[D/\033[D ") << "the erased cell stays blank";
    }
    ProgressMark piped;
    piped.output = ProgressMark::Output::every_mark;
    StdoutCapture out;
    for (int i = 0; i < 3; ++i) tick(piped, 1);
    tick_times(piped, 1, 2);
    draw_pending(piped);
    EXPECT_EQ(out.text(), "\033[D|\033[D/\033[D-\033[D\\\033[D|");
}
