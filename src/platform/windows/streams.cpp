// Standard output and error written as bytes, and the program's arguments
// as UTF-8 from the system's wide command line.
// internal.h brings windows.h, which shellapi.h needs before it.
#include "internal.h"

#include <shellapi.h>

namespace platform {

namespace {

OutputResult write_fully(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (::WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0) {
            const DWORD error = ::GetLastError();
            // Windows says ERROR_NO_DATA for a pipe whose reader has closed
            // it; wine says ERROR_PIPE_NOT_CONNECTED.
            return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED
                       ? OutputResult::reader_gone
                       : OutputResult::failed;
        }
        if (written == 0) return OutputResult::failed;
        bytes.remove_prefix(written);
    }
    return OutputResult::written;
}

}  // namespace

OutputResult write_standard_output(std::string_view bytes) {
    return write_fully(::GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

void write_standard_error(std::string_view bytes) { write_fully(::GetStdHandle(STD_ERROR_HANDLE), bytes); }

bool standard_output_is_terminal() { return internal::is_console(::GetStdHandle(STD_OUTPUT_HANDLE)); }

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(internal::utf8(wide[i]));
    ::LocalFree(static_cast<HLOCAL>(wide));
    return arguments;
}

}  // namespace platform
