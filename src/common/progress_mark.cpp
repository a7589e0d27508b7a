#include "progress_mark.h"

#include "../platform/platform.h"

namespace {

// Whether a mark due now is drawn.
bool drawn_now(ProgressMark& mark) {
    if (mark.output == ProgressMark::Output::not_known_yet) {
        mark.output = platform::standard_output_is_terminal() ? ProgressMark::Output::terminal
                                                              : ProgressMark::Output::every_mark;
    }
    if (mark.output == ProgressMark::Output::every_mark) return true;
    auto now = std::chrono::steady_clock::now();
    if (now - mark.last_drawn < terminal_interval) return false;
    mark.last_drawn = now;
    return true;
}

}  // namespace

void tick(ProgressMark& mark, int step) {
    mark.phase = static_cast<std::int16_t>(mark.phase + 1);
    const char* drawn = nullptr;
    if (mark.phase == step) {
        drawn = "\033[D|";
    } else if (mark.phase == 2 * step) {
        drawn = "\033[D/";
    } else if (mark.phase == 3 * step) {
        drawn = "\033[D-";
    } else if (mark.phase == 4 * step) {
        drawn = "\033[D\\";
        mark.phase = 0;
    }
    if (drawn != nullptr && drawn_now(mark)) platform::console_write(drawn);
}

void reset(ProgressMark& mark) { mark.phase = 0; }

void erase(ProgressMark&) { platform::console_write("\033[D "); }
