// Standard input on Windows: from a console, lines are read in the console's
// own line mode as wide characters and handed on as UTF-8; from a pipe or a
// file, bytes as they are.
#include "../host.h"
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
        ::SetLastError(0);  // an older error must not look like this read's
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

}  // namespace

std::size_t host::read_input(InputReader& in) {
    if (in.source.handle == -1) return 0;
    HANDLE h = internal::handle_of(in.source);
    if (internal::is_console(h)) return read_console(h, in.buffer);
    long got = read_some(in.source, in.buffer.data(), in.buffer.size());
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// The console's line mode edits the line and sends no escape sequences.
bool read_edited_line(InputReader& in, std::string& line, std::string_view, const AnswerBox&) {
    return read_line(in, line);
}

}  // namespace platform
