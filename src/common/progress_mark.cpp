/*
 * Counts ticks round a cycle of four marks and writes the one that falls due to the console. Both
 * ticking functions ask `advance` whether a mark is due and then `drawn_now` whether it may go out
 * at once. A mark held back on a terminal waits in `pending` until a later one is drawn,
 * `draw_pending` writes it or `erase` drops it.
 */
#include "progress_mark.h"

#include <string>

#include "../platform/platform.h"

namespace {

// Whether the mark due now is drawn; on a terminal, one that is not is kept
// as the pending one.
bool drawn_now(ProgressMark& mark, const char* due) {
    if (mark.output == ProgressMark::Output::not_known_yet) {
        mark.output = platform::standard_output_is_terminal() ? ProgressMark::Output::terminal
                                                              : ProgressMark::Output::every_mark;
    }
    if (mark.output == ProgressMark::Output::every_mark) return true;
    auto now = std::chrono::steady_clock::now();
    if (now - mark.last_drawn < terminal_interval) {
        mark.pending = due;
        return false;
    }
    mark.last_drawn = now;
    mark.pending = nullptr;
    return true;
}

// Raises the phase by one; the mark that is due then, if any.
const char* advance(ProgressMark& mark, int step) {
    mark.phase = static_cast<std::int16_t>(mark.phase + 1);
    // With a step of 30 the marks fall due at phases 30, 60, 90 and 120, and the last one takes
    // the phase back to 0.
    if (mark.phase == step) return "\033[D|";
    if (mark.phase == 2 * step) return "\033[D/";
    if (mark.phase == 3 * step) return "\033[D-";
    if (mark.phase == 4 * step) {
        mark.phase = 0;
        return "\033[D\\";
    }
    return nullptr;
}

}  // namespace

void tick(ProgressMark& mark, int step) {
    const char* drawn = advance(mark, step);
    if (drawn != nullptr && drawn_now(mark, drawn)) platform::console_write(drawn);
}

void tick_times(ProgressMark& mark, int step, std::int64_t count) {
    std::string marks;
    const char* last = nullptr;
    for (std::int64_t i = 0; i < count; ++i) {
        const char* due = advance(mark, step);
        if (due == nullptr) continue;
        last = due;
        // Before the first due mark the output is still unknown, so the marks are gathered then
        // too; `drawn_now` settles the kind before the choice below is made.
        if (mark.output != ProgressMark::Output::terminal) marks += due;
    }
    if (last == nullptr || !drawn_now(mark, last)) return;
    platform::console_write(mark.output == ProgressMark::Output::terminal ? std::string(last) : marks);
}

void draw_pending(ProgressMark& mark) {
    if (mark.pending == nullptr) return;
    platform::console_write(mark.pending);
    mark.pending = nullptr;
    mark.last_drawn = std::chrono::steady_clock::now();
}

void reset(ProgressMark& mark) { mark.phase = 0; }

void erase(ProgressMark& mark) {
    // Dropped so that a later `draw_pending` cannot put a mark back into the blanked cell.
    mark.pending = nullptr;
    platform::console_write("\033[D ");
}
