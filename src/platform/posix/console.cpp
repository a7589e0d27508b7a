// Console output: unbuffered writes to standard output with CR LF line ends.
#include <cerrno>
#include <unistd.h>

#include "../platform.h"

namespace platform {
namespace {

// Writes every byte, retrying after signals and short writes. A console that
// has gone away (closed pipe, hung-up terminal) is not an error of the run.
void write_to_stdout(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool stdout_is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

}  // namespace

void console_write(std::string_view text) {
    constexpr std::string_view erase = "\033[2J";
    // Built in a buffer of fixed size: a message must go out also when
    // memory has run out.
    char out[4096];
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (used + 4 > sizeof out) {  // room for a character and a cursor-home
            write_to_stdout(std::string_view(out, used));
            used = 0;
        }
        char c = text[i];
        if (c == '\n') {
            out[used++] = '\r';
            out[used++] = '\n';
        } else {
            out[used++] = c;
            if (c == 'J' && stdout_is_terminal() && i + 1 >= erase.size() &&
                text.substr(i + 1 - erase.size(), erase.size()) == erase) {
                out[used++] = '\033';
                out[used++] = '[';
                out[used++] = 'H';
            }
        }
    }
    write_to_stdout(std::string_view(out, used));
}

}  // namespace platform
