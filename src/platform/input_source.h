// What each host's implementation gives the shared input reader: not part
// of the platform interface.
#pragma once

#include <cstddef>

#include "platform.h"

namespace platform::host {

// Reads what input has next into `in.buffer` from its start, at most its
// size (a host may grow the buffer to fit what one read gave). The count of
// bytes placed, 0 at end of input or on a read error.
std::size_t read_input(InputReader& in);

}  // namespace platform::host
