// The filters of --size, --newer, --older and --disk, on one entry and on
// one disk.
#pragma once

#include <string_view>

#include "../catalogue/catalogue_reader.h"
#include "options.h"

// Whether the filter has anything to say about entries (size or dates).
bool filters_entries(const EntryFilter& filter);

// Whether the disk of this label and number is one the filter keeps (every
// disk, when it names none).
bool disk_passes(const EntryFilter& filter, std::string_view label, int number);

// Whether the entry's size and date pass: the size as the catalogue holds
// it, the date as the catalogue holds it, and a date that no calendar holds
// never within a date bound.
bool entry_passes(const EntryFilter& filter, const EntryFields& entry);
