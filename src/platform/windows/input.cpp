// Standard input: the shared buffered reader used by line and number input.
// From a console, lines are read in the console's own line mode as wide
// characters and handed on as UTF-8; from a pipe or file, bytes as they are.
#include "internal.h"

namespace platform {

File standard_input() {
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    return h == nullptr ? File{} : internal::file_of(h);
}

namespace {

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// One line (or what of it fits) from the console, as UTF-8. Zero at the end
// of input or on an error.
std::size_t read_console(HANDLE h, std::vector<char>& buffer) {
    // A UTF-16 unit never needs more than three bytes of UTF-8.
    wchar_t units[4096 + 1];
    const DWORD room = static_cast<DWORD>(std::min<std::size_t>(buffer.size() / 3, 4096));
    DWORD n = 0;
    for (;;) {
        if (!::ReadConsoleW(h, units, room, &n, nullptr)) return 0;
        // Ctrl-C ends a console read with nothing read; the control handler
        // ends the program meanwhile. Any other empty read is the end.
        if (n == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED) continue;
        break;
    }
    // A pair cut at the end of the units is completed from the line's rest.
    DWORD more = 0;
    if (n > 0 && is_high_surrogate(units[n - 1]) && ::ReadConsoleW(h, units + n, 1, &more, nullptr)) n += more;
    std::string text = internal::utf8(std::wstring_view(units, n));
    if (text.size() > buffer.size()) buffer.resize(text.size());
    std::copy(text.begin(), text.end(), buffer.begin());
    return text.size();
}

// Refills the buffer when it is empty. False at end of input; a read error
// counts as the end, since nothing more can come.
bool fill(InputReader& in) {
    if (in.begin < in.end) return true;
    if (in.at_end || in.source.handle == -1) {
        in.at_end = true;
        return false;
    }
    HANDLE h = internal::handle_of(in.source);
    std::size_t n = 0;
    if (internal::is_console(h)) {
        n = read_console(h, in.buffer);
    } else {
        long got = read_some(in.source, in.buffer.data(), in.buffer.size());
        n = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    if (n == 0) {
        in.at_end = true;
        return false;
    }
    in.begin = 0;
    in.end = n;
    return true;
}

}  // namespace

int peek_byte(InputReader& in) {
    if (!fill(in)) return -1;
    return static_cast<unsigned char>(in.buffer[in.begin]);
}

int next_byte(InputReader& in) {
    if (!fill(in)) return -1;
    return static_cast<unsigned char>(in.buffer[in.begin++]);
}

bool read_line(InputReader& in, std::string& line) {
    if (!fill(in)) return false;
    std::string read;
    while (fill(in)) {
        const char* first = in.buffer.data() + in.begin;
        const char* last = in.buffer.data() + in.end;
        const char* lf = first;
        while (lf != last && *lf != '\n') ++lf;
        read.append(first, lf);
        if (lf != last) {
            in.begin = static_cast<std::size_t>(lf - in.buffer.data()) + 1;
            if (!read.empty() && read.back() == '\r') read.pop_back();
            break;
        }
        in.begin = in.end;
    }
    line = std::move(read);
    return true;
}

void skip_rest_of_line(InputReader& in) {
    for (int c = next_byte(in); c != -1 && c != '\n'; c = next_byte(in)) {
    }
}

}  // namespace platform
