#include "search_names.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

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

// Sorts the keys by their leading bytes, a byte at a time from the last
// (a radix sort: a few passes over the keys, whatever their order), into
// `spare`'s room or back; the keys end up in `keys`.
void sort_by_leading_bytes(std::vector<SortKey>& keys, std::vector<SortKey>& spare) {
    const std::size_t n = keys.size();
    std::size_t counts[8][256] = {};
    for (const SortKey& k : keys) {
        for (int pass = 0; pass < 8; ++pass) ++counts[pass][(k.leading >> (8 * pass)) & 0xFF];
    }
    for (int pass = 0; pass < 8; ++pass) {
        std::size_t* count = counts[pass];
        if (std::find(count, count + 256, n) != count + 256) continue;  // one byte for all: nothing to do
        std::size_t at = 0;
        for (int byte = 0; byte < 256; ++byte) at += std::exchange(count[byte], at);
        for (const SortKey& k : keys) spare[count[(k.leading >> (8 * pass)) & 0xFF]++] = k;
        keys.swap(spare);
    }
}

}  // namespace

void names::sort(std::vector<const char*>& names) {
    // Most names differ within their first eight bytes: those, as numbers
    // kept beside each entry, put them in order without a visit to the
    // names' memory. Where they are equal, the rest of both names decides.
    try {
        std::vector<SortKey> keys;
        keys.reserve(names.size());
        for (const char* name : names) keys.push_back({leading_bytes(name), name});
        try {
            std::vector<SortKey> spare(keys.size());
            sort_by_leading_bytes(keys, spare);
        } catch (const std::bad_alloc&) {
            std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) { return a.leading < b.leading; });
        }
        for (auto run = keys.begin(); run != keys.end();) {
            auto end = std::find_if(run, keys.end(), [&](const SortKey& k) { return k.leading != run->leading; });
            // Names that end within their eight bytes are equal: no two are
            // both on one disk, and their order cannot matter.
            if (end - run > 1 && (run->leading & 0xFF) != 0) {
                std::sort(run, end, [](const SortKey& a, const SortKey& b) { return std::strcmp(a.name + 8, b.name + 8) < 0; });
            }
            run = end;
        }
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
