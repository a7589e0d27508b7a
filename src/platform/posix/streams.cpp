// Standard output and error written as bytes, and the program's arguments.
#include <cerrno>
#include <unistd.h>

#include "../platform.h"

namespace platform {

namespace {

OutputResult write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // SIGPIPE is ignored (start_program): a closed pipe shows here.
            return errno == EPIPE ? OutputResult::reader_gone : OutputResult::failed;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return OutputResult::written;
}

}  // namespace

OutputResult write_standard_output(std::string_view bytes) { return write_fully(STDOUT_FILENO, bytes); }

void write_standard_error(std::string_view bytes) { write_fully(STDERR_FILENO, bytes); }

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace platform
