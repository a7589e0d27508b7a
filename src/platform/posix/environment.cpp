// Environment lookup by exact, case-sensitive name, and the drives' default
// mount points.
#include <cstdlib>

#include "../platform.h"

namespace platform {

std::optional<std::string> environment_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string default_drive_directory(char drive) {
    return drive == 'B' ? "/media/floppy1" : "/media/floppy0";
}

void path_from_answer(std::string&) {}

}  // namespace platform
