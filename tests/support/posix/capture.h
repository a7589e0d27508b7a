// Test support: real pipes standing in for standard output and input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

// Captures what the code under test writes to standard output while alive.
class StdoutCapture {
public:
    StdoutCapture() {
        ::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        read_end_ = fds[0];
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
    }
    ~StdoutCapture() { restore(); }

    // Everything written so far.
    std::string text() {
        char buf[4096];
        for (ssize_t n; (n = ::read(read_end_, buf, sizeof buf)) > 0;) captured_.append(buf, n);
        return captured_;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        text();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(read_end_);
        saved_ = -1;
    }
    int saved_ = -1;
    int read_end_ = -1;
    std::string captured_;
};

// A reader over a real pipe that holds `bytes` and then ends.
inline platform::InputReader reader_over_pipe(std::string_view bytes) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    if (::write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fds[1]);
    platform::InputReader in;
    in.source = platform::File{fds[0]};
    return in;
}
