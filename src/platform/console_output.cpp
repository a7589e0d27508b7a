// Console output: unbuffered writes to standard output with CR LF line ends.
#include "host.h"
#include "platform.h"

namespace platform {

void console_write(std::string_view text) {
    constexpr std::string_view erase = "\033[2J";
    const bool terminal = host::stdout_is_terminal();
    // Built in a buffer of fixed size: a message must go out also when
    // memory has run out.
    char out[4096];
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (used + 4 > sizeof out) {  // room for a character and a cursor-home
            host::write_to_stdout(std::string_view(out, used));
            used = 0;
        }
        char c = text[i];
        if (c == '\n') {
            out[used++] = '\r';
            out[used++] = '\n';
        } else {
            out[used++] = c;
            if (c == 'J' && terminal && i + 1 >= erase.size() &&
                text.substr(i + 1 - erase.size(), erase.size()) == erase) {
                out[used++] = '\033';
                out[used++] = '[';
                out[used++] = 'H';
            }
        }
    }
    host::write_to_stdout(std::string_view(out, used));
}

}  // namespace platform
