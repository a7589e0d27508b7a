#include "search_names.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace platform {
namespace {

// The keys in order of their leading bytes, a byte at a time from the last
// (a radix sort: a few passes over the keys, whatever their order), into
// `spare`'s room and back; true when they end up in `spare`.
bool sort_by_leading_bytes(names::Key* keys, names::Key* spare, std::size_t n) {
    std::size_t counts[8][256] = {};
    for (std::size_t i = 0; i < n; ++i) {
        for (int pass = 0; pass < 8; ++pass) ++counts[pass][(keys[i].leading >> (8 * pass)) & 0xFF];
    }
    bool in_spare = false;
    for (int pass = 0; pass < 8; ++pass) {
        std::size_t* count = counts[pass];
        if (std::find(count, count + 256, n) != count + 256) continue;  // one byte for all: nothing to do
        std::size_t at = 0;
        for (int byte = 0; byte < 256; ++byte) at += std::exchange(count[byte], at);
        for (std::size_t i = 0; i < n; ++i) spare[count[(keys[i].leading >> (8 * pass)) & 0xFF]++] = keys[i];
        std::swap(keys, spare);
        in_spare = !in_spare;
    }
    return in_spare;
}

// Within runs of equal leading bytes, the rest of the names decides.
// Names that end within their eight bytes are equal: no two are both on
// one disk, and their order cannot matter.
void sort_runs(names::Key* keys, std::size_t n) {
    for (names::Key* run = keys; run != keys + n;) {
        names::Key* end = std::find_if(run, keys + n, [&](const names::Key& k) { return k.leading != run->leading; });
        if (end - run > 1 && (run->leading & 0xFF) != 0) {
            std::sort(run, end, [](const names::Key& a, const names::Key& b) { return std::strcmp(a.name + 8, b.name + 8) < 0; });
        }
        run = end;
    }
}

}  // namespace

names::Key names::key_of(const char* name) {
    std::uint64_t key = 0;
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
        ended = ended || name[i] == '\0';
        key = (key << 8) | (ended ? 0U : static_cast<unsigned char>(name[i]));
    }
    return {key, name};
}

bool names::comes_before(const Key& a, const Key& b) {
    if (a.leading != b.leading) return a.leading < b.leading;
    return (a.leading & 0xFF) != 0 && std::strcmp(a.name + 8, b.name + 8) < 0;
}

void names::sort(std::vector<const char*>& names) {
    try {
        std::vector<Key> keys;
        keys.reserve(names.size());
        for (const char* name : names) keys.push_back(key_of(name));
        try {
            std::vector<Key> spare(keys.size());
            if (sort_by_leading_bytes(keys.data(), spare.data(), keys.size())) keys.swap(spare);
        } catch (const std::bad_alloc&) {
            std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.leading < b.leading; });
        }
        sort_runs(keys.data(), keys.size());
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
