#include "search_names.h"

#include <algorithm>
#include <cstring>

namespace platform {

void names::sort(DirectorySearch& search) {
    const char* all = search.names.data();
    std::sort(search.sorted.begin(), search.sorted.end(), [all](std::size_t a, std::size_t b) {
        return std::strcmp(all + a, all + b) < 0;  // compares unsigned bytes
    });
}

void names::forget(DirectorySearch& search) {
    search.handle = -1;
    search.directory = std::string();
    search.names = std::string();
    search.sorted = std::vector<std::size_t>();
    search.next = 0;
}

}  // namespace platform
