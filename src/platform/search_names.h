// What both hosts' directory searches share: not part of the platform
// interface.
#pragma once

#include <vector>

#include "platform.h"

namespace platform::names {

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
