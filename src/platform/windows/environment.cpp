// Environment lookup through the wide-character API, the drives, and paths
// as typed.
#include "internal.h"

namespace platform {

std::optional<std::string> environment_value(const std::string& name) {
    auto wide_name = internal::wide(name);
    if (!wide_name || wide_name->empty() || !internal::passable(name)) return std::nullopt;
    std::wstring value(64, L'\0');
    for (;;) {
        // An empty value and a missing variable both give 0; only the error
        // tells them apart.
        ::SetLastError(ERROR_SUCCESS);
        DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return internal::utf8(value);
        }
        value.resize(n);  // n counts the closing NUL when the value did not fit
    }
}

// The drive itself: its root directory, not its current directory.
std::string default_drive_directory(char drive) { return drive == 'B' ? "B:\\" : "A:\\"; }

void path_from_answer(std::string& answer) {
    if (answer.size() >= 2 && answer.front() == '"' && answer.back() == '"') {
        answer = answer.substr(1, answer.size() - 2);
    }
}

}  // namespace platform
