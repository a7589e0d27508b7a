// Environment lookup by exact, case-sensitive name.
#include <cstdlib>

#include "../platform.h"

namespace platform {

std::optional<std::string> environment_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace platform
