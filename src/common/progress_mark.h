// The one-character spinner drawn in the cell left of the cursor.
#pragma once

#include <chrono>
#include <cstdint>

struct ProgressMark {
    std::int16_t phase = 0;
    // Where the marks go. Over a pipe or into a file every mark is written
    // as the count gives it. On a terminal one mark a few milliseconds is
    // all an eye can follow, and a write for each of many thousand files
    // costs more than the files: a mark is drawn there only when
    // `terminal_interval` has passed since the last one, and it is then the
    // mark that the count gives at that moment.
    enum class Output : std::uint8_t { not_known_yet, every_mark, terminal };
    Output output = Output::not_known_yet;
    std::chrono::steady_clock::time_point last_drawn{};
    // On a terminal, the mark that fell due too soon after the last one to
    // be drawn, until it is: the run draws it before it waits and at the
    // end of a disk, so that the screen never stays on an older mark than
    // the count's.
    const char* pending = nullptr;
};

constexpr std::chrono::milliseconds terminal_interval{5};

// Raises the phase; every step-th tick draws the next of the four marks
// (on a terminal, when the last one is old enough).
void tick(ProgressMark& mark, int step);
// `count` ticks at once: over a pipe every mark they draw, in one write; on
// a terminal the last of them, when the last mark drawn is old enough.
void tick_times(ProgressMark& mark, int step, std::int64_t count);
// Draws the pending mark, if any, however recent the last one (on a
// terminal only: over a pipe no mark is ever left pending).
void draw_pending(ProgressMark& mark);
// Sets the phase to 0; draws nothing.
void reset(ProgressMark& mark);
// Blanks the mark's cell (no mark is pending then); the phase stays.
void erase(ProgressMark& mark);
