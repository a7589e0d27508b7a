// Standard input on POSIX: the descriptor read as it is.
#include <cerrno>
#include <unistd.h>

#include "../host.h"
#include "internal.h"

namespace platform {

File standard_input() { return File{STDIN_FILENO}; }

std::size_t host::read_input(InputReader& in) {
    for (;;) {
        ssize_t n = ::read(internal::fd_of(in.source), in.buffer.data(), in.buffer.size());
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace platform
