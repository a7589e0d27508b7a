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
    std::size_t at;
};

}  // namespace

void names::sort(DirectorySearch& search) {
    const char* all = search.names.data();
    // Most names differ within their first eight bytes: comparing those as
    // numbers kept beside each entry spares the sort a visit to every name
    // it compares, scattered over the names' memory. Where they are equal,
    // the rest of both names decides as before.
    try {
        std::vector<SortKey> keys;
        keys.reserve(search.sorted.size());
        for (std::size_t at : search.sorted) keys.push_back({leading_bytes(all + at), at});
        std::sort(keys.begin(), keys.end(), [all](const SortKey& a, const SortKey& b) {
            if (a.leading != b.leading) return a.leading < b.leading;
            if ((a.leading & 0xFF) == 0) return false;  // both ended within eight bytes: equal
            return std::strcmp(all + a.at + 8, all + b.at + 8) < 0;
        });
        for (std::size_t i = 0; i < keys.size(); ++i) search.sorted[i] = keys[i].at;
        return;
    } catch (const std::bad_alloc&) {
        // No room for the keys: the names are compared where they are.
    }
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
