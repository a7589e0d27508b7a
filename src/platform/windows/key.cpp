// The single key read with echo: from a console, one key press without
// Enter, the console's input mode changed for that read alone and always put
// back; elsewhere the next byte of standard input.
#include "internal.h"

namespace platform {
namespace internal {

bool key_from_console(const InputReader& in, bool stdin_is_console) {
    return !in.at_end && in.source.handle != -1 &&
           in.source.handle == standard_input().handle && stdin_is_console;
}

DWORD key_read_mode(DWORD line_mode) {
    return (line_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_VIRTUAL_TERMINAL_INPUT;
}

std::string first_key(std::wstring_view units) {
    if (units.empty()) return {};
    std::uint32_t c = units[0];
    if (c >= 0xD800 && c <= 0xDBFF && units.size() > 1 && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[1] - 0xDC00u);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
    }
    // Enter is a line end, as it is on a POSIX terminal.
    if (c == '\r') return "\n";
    auto byte = [](std::uint32_t b) { return static_cast<char>(b); };
    if (c < 0x80) return std::string(1, byte(c));
    if (c < 0x800) return {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))};
    if (c < 0x10000) return {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))};
    return {byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
            byte(0x80 | (c & 0x3F))};
}

}  // namespace internal

namespace {

// Discards the rest of a multi-unit key: the units of an escape sequence or
// of a character arrive together, within a few milliseconds.
void discard_rest_of_key(HANDLE h) {
    while (::WaitForSingleObject(h, 30) == WAIT_OBJECT_0) {
        INPUT_RECORD records[64];
        DWORD n = 0;
        if (!::ReadConsoleInputW(h, records, 64, &n) || n == 0) return;
    }
}

}  // namespace

namespace internal {

std::string read_console_key(HANDLE h) {
    DWORD line_mode;
    if (!::GetConsoleMode(h, &line_mode)) return {};
    // Keys typed before the question do not answer it.
    ::FlushConsoleInputBuffer(h);
    // A console without escape sequences for input still reads single keys.
    if (!internal::set_input_mode(h, internal::key_read_mode(line_mode)) &&
        !internal::set_input_mode(h, internal::key_read_mode(line_mode) & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT))) {
        return {};
    }
    wchar_t units[64];
    DWORD n = 0;
    bool read;
    do {
        ::SetLastError(0);  // an older error must not look like this read's
        read = ::ReadConsoleW(h, units, 64, &n, nullptr) != 0;
        // Ctrl-C ends the read with nothing read; its handler ends the run.
    } while (read && n == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED);
    std::string key = read ? internal::first_key(std::wstring_view(units, n)) : std::string();
    if (!key.empty() && internal::key_continues(static_cast<unsigned char>(key[0]))) discard_rest_of_key(h);
    internal::set_input_mode(h, line_mode);
    return key;
}

}  // namespace internal

// A Windows console is never stopped: the question stays where it is.
int read_key_with_echo(InputReader& in, std::string_view) {
    HANDLE h = internal::handle_of(in.source);
    std::string key;
    if (internal::key_from_console(in, internal::is_console(h))) {
        // Bytes still in the reader's buffer came from the console before
        // the question was shown, so they are no answer to it either.
        in.begin = in.end;
        key = internal::read_console_key(h);
    } else {
        const int byte = next_byte(in);
        if (byte >= 0) key = static_cast<char>(byte);
    }
    if (key.empty()) return -1;
    console_write(key);
    return static_cast<unsigned char>(key[0]);
}

}  // namespace platform
