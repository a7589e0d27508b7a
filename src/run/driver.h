// The run from start to end: setup, loading, the disk loop and the end.
#pragma once

#include "../platform/platform.h"

// Runs voldex over the given standard input and ends the program; the
// status table is in the README.
[[noreturn]] void run_voldex(platform::InputReader& in);
