#include "progress_mark.h"

#include "../platform/platform.h"

void tick(ProgressMark& mark, int step) {
    mark.phase = static_cast<std::int16_t>(mark.phase + 1);
    if (mark.phase == step) {
        platform::console_write("\033[D|");
    } else if (mark.phase == 2 * step) {
        platform::console_write("\033[D/");
    } else if (mark.phase == 3 * step) {
        platform::console_write("\033[D-");
    } else if (mark.phase == 4 * step) {
        platform::console_write("\033[D\\");
        mark.phase = 0;
    }
}

void reset(ProgressMark& mark) { mark.phase = 0; }

void erase(ProgressMark&) { platform::console_write("\033[D "); }
