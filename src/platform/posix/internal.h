// Details shared by the platform layer's own files, not part of its interface.
#pragma once

#include <csignal>
#include <string>

#include "../platform.h"

namespace platform::internal {

// The signals that end the program by default and that a terminal can send
// from the keyboard or on hang-up: caught during the key read, so that the
// terminal's mode is restored before the program ends of them.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A path with a NUL byte would reach the system cut short and name another
// file; such a path names no file at all.
// The descriptor a handle holds on this host.
inline int fd_of(File file) { return static_cast<int>(file.handle); }

inline bool passable(const std::string& path) { return path.find('\0') == std::string::npos; }

}  // namespace platform::internal
