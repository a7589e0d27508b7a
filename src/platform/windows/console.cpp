// Standard output, and the console's code pages and modes for the run.
//
// For the run, the console takes and gives UTF-8 (the names come from the
// system as wide characters and are written as UTF-8) and interprets ANSI
// sequences (virtual-terminal processing). What it had before is put back
// on every end of the program: a normal end, an error end and a control
// event (Ctrl-C, Ctrl-Break, the console window closed).
#include <climits>

#include "../host.h"
#include "internal.h"

namespace platform {
namespace internal {
namespace {

// What the console had before the run. The control handler runs on a thread
// of its own and must see it, so it is kept here, set once before the
// handler is installed and only read afterwards.
struct SavedConsole {
    bool code_pages = false;
    UINT input_code_page = 0;
    UINT output_code_page = 0;
    bool output_mode_saved = false;
    DWORD output_mode = 0;
    bool input_mode_saved = false;
    DWORD input_mode = 0;
};
SavedConsole saved;

// Held around every change of the console's input mode, and by the control
// handler from its restore to the end of the program, so that the key read
// cannot set its mode again after the handler has put the old one back.
SRWLOCK mode_lock = SRWLOCK_INIT;

void put_back_saved() {
    if (saved.input_mode_saved) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), saved.input_mode);
    if (saved.output_mode_saved) ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), saved.output_mode);
    if (saved.code_pages) {
        ::SetConsoleCP(saved.input_code_page);
        ::SetConsoleOutputCP(saved.output_code_page);
    }
}

}  // namespace

bool is_console(HANDLE handle) {
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

std::optional<int> conversion_size(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    return static_cast<int>(size);
}

std::size_t utf8_piece_length(std::wstring_view wide, std::size_t limit) {
    if (wide.size() <= limit) return wide.size();
    std::size_t n = limit;
    // A pair split in two would become two U+FFFD.
    if (n > 1 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF && wide[n] >= 0xDC00 && wide[n] <= 0xDFFF) --n;
    return n;
}

std::optional<std::wstring> wide(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    // The system takes a size as an int: a longer text would reach it cut to
    // its size modulo 2^32, and name another file.
    auto in = conversion_size(utf8.size());
    if (!in) return std::nullopt;
    int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), *in, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), *in, out.data(), size) != size) {
        return std::nullopt;
    }
    return out;
}

std::string utf8_in_pieces(std::wstring_view wide, std::size_t limit) {
    std::string out;
    while (!wide.empty()) {
        std::size_t n = utf8_piece_length(wide, limit);
        // Within the limit, both the units and their UTF-8 fit an int.
        int units = static_cast<int>(n);
        int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(size));
            ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data() + at, size, nullptr, nullptr);
        }
        wide.remove_prefix(n);
    }
    return out;
}

std::string utf8(std::wstring_view wide) { return utf8_in_pieces(wide, max_utf8_piece); }

void set_up_console() {
    // A process without a console has code pages of 0.
    UINT input_cp = ::GetConsoleCP();
    UINT output_cp = ::GetConsoleOutputCP();
    if (input_cp != 0 && output_cp != 0) {
        saved.input_code_page = input_cp;
        saved.output_code_page = output_cp;
        saved.code_pages = true;
        ::SetConsoleCP(CP_UTF8);
        ::SetConsoleOutputCP(CP_UTF8);
    }
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode)) {
        saved.output_mode = mode;
        saved.output_mode_saved = true;
        ::SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    // The input mode is not changed for the run, only for the key read; it
    // is saved here so that a control event during that read restores it.
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode)) {
        saved.input_mode = mode;
        saved.input_mode_saved = true;
    }
}

void restore_console() {
    ::AcquireSRWLockExclusive(&mode_lock);
    put_back_saved();
    ::ReleaseSRWLockExclusive(&mode_lock);
}

void restore_console_for_good() {
    ::AcquireSRWLockExclusive(&mode_lock);
    put_back_saved();
    // Held: nothing changes the modes again before the program ends.
}

bool set_input_mode(HANDLE handle, DWORD mode) {
    ::AcquireSRWLockExclusive(&mode_lock);
    const bool set = ::SetConsoleMode(handle, mode) != 0;
    ::ReleaseSRWLockExclusive(&mode_lock);
    return set;
}

}  // namespace internal

// Standard output is written with WriteFile, never through the C run-time's
// text mode, so every line end is the CR LF that console_write makes.
void host::write_to_stdout(std::string_view bytes) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    while (!bytes.empty()) {
        DWORD written = 0;
        DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        if (!::WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

bool host::stdout_is_terminal() { return internal::is_console(::GetStdHandle(STD_OUTPUT_HANDLE)); }

}  // namespace platform
