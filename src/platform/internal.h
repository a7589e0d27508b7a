// Details shared by the platform layer's own files, not part of its interface.
#pragma once

#include <csignal>
#include <string>

namespace platform::internal {

// The signals that end the program by default and that a terminal can send
// from the keyboard or on hang-up. They are caught during the key read and
// held off while a catalogue section is written.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A path with a NUL byte would reach the system cut short and name another
// file; such a path names no file at all.
inline bool passable(const std::string& path) { return path.find('\0') == std::string::npos; }

}  // namespace platform::internal
