#include "search_names.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform {
namespace {

// A name's first eight bytes as one number, in the same order as the bytes
// (unsigned, big end first), the bytes after a shorter name's end as 0.
std::uint64_t leading_bytes(const char* name) {
    std::uint64_t key = 0;
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
        ended = ended || name[i] == '\0';
        key = (key << 8) | (ended ? 0U : static_cast<unsigned char>(name[i]));
    }
    return key;
}

struct SortKey {
    std::uint64_t leading;
    const char* name;
};

}  // namespace

void names::sort(std::vector<const char*>& names) {
    // Most names differ within their first eight bytes: comparing those as
    // numbers kept beside each entry spares the sort a visit to every name
    // it compares, scattered over the names' memory. Where they are equal,
    // the rest of both names decides as before.
    try {
        std::vector<SortKey> keys;
        keys.reserve(names.size());
        for (const char* name : names) keys.push_back({leading_bytes(name), name});
        std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
            if (a.leading != b.leading) return a.leading < b.leading;
            if ((a.leading & 0xFF) == 0) return false;  // both ended within eight bytes: equal
            return std::strcmp(a.name + 8, b.name + 8) < 0;
        });
        for (std::size_t i = 0; i < keys.size(); ++i) names[i] = keys[i].name;
        return;
    } catch (const std::bad_alloc&) {
        // No room for the keys: the names are compared where they are.
    }
    std::sort(names.begin(), names.end(), [](const char* a, const char* b) {
        return std::strcmp(a, b) < 0;  // compares unsigned bytes
    });
}

void names::sort(DirectorySearch& search) {
    const char* all = search.names.data();
    std::vector<const char*> names;
    names.reserve(search.sorted.size());
    for (std::size_t at : search.sorted) names.push_back(all + at);
    sort(names);
    for (std::size_t i = 0; i < names.size(); ++i) search.sorted[i] = static_cast<std::size_t>(names[i] - all);
}

void names::forget(DirectorySearch& search) {
    search.handle = -1;
    search.directory = std::string();
    search.names = std::string();
    search.sorted = std::vector<std::size_t>();
    search.next = 0;
}

}  // namespace platform
