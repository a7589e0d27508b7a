// What both hosts' directory searches share: not part of the platform
// interface.
#pragma once

#include "platform.h"

namespace platform::names {

// Puts the search's names in byte order (as unsigned bytes).
void sort(DirectorySearch& search);

// Gives back the search's names and resets it to a closed search; the host
// has closed its handle first.
void forget(DirectorySearch& search);

}  // namespace platform::names
