/*
 * Clears the console by writing one fixed sequence through the platform layer.
 */
#include "screen.h"

#include "../platform/platform.h"

void clear_screen() { platform::console_write(clear_sequence); }
