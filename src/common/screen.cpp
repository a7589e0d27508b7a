#include "screen.h"

#include "../platform/platform.h"

void clear_screen() { platform::console_write("\033[2J \033[5B"); }
