// Program start and end.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "../platform.h"

namespace platform {

void start_program() {
    // A closed standard stream would let the next file opened take its
    // number, and console output would then land in the catalogue.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            // The lowest free number is fd itself; any other is not wanted.
            if (null >= 0 && null != fd) ::close(null);
        }
    }
    // A catalogue on a pipe whose reader has gone, or one past the file-size
    // limit, must fail its write and be reported, not end the run unseen.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

bool random_bytes(void* data, std::size_t size) {
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::getrandom(at, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void keep_own_window_at_end() {}

void end_program(int status) { std::exit(status & 0xFF); }

}  // namespace platform
