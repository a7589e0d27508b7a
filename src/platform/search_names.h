// What both hosts' directory searches share: not part of the platform
// interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform.h"

namespace platform::names {

// A name with its first eight bytes as one number, in the same order as
// the bytes (unsigned, big end first; the bytes after a shorter name's end
// as 0): most names differ there, so that most comparisons and a radix
// sort's passes need no visit to the names' memory.
struct Key {
    std::uint64_t leading;
    const char* name;
};
Key key_of(const char* name);
// Whether a's name comes before b's in byte order.
bool comes_before(const Key& a, const Key& b);

// Puts the names in byte order (as unsigned bytes). Where memory runs
// short for the keys it sorts by, the names are compared where they are,
// with the same order.
void sort(std::vector<const char*>& names);

// Puts the search's names (`names` and `sorted`) in byte order.
void sort(DirectorySearch& search);

// Gives back the search's names and resets it to a closed search; the host
// has closed its handle first.
void forget(DirectorySearch& search);

}  // namespace platform::names
