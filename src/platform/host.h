// What each host's implementation gives the platform code that both hosts
// share (input_reader.cpp, console_output.cpp): not part of the platform
// interface.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform.h"

namespace platform::host {

// Reads what input has next into `in.buffer` from its start, at most its
// size (a host may grow the buffer to fit what one read gave). The count of
// bytes placed, 0 at end of input or on a read error.
std::size_t read_input(InputReader& in);

// Writes every byte to standard output. A console that has gone away (a
// closed pipe, a hung-up terminal) is not an error of the run.
void write_to_stdout(std::string_view bytes);

// Whether standard output is a terminal or a console, which homes no cursor
// on an erase.
bool stdout_is_terminal();

}  // namespace platform::host
