// The catalogue's write-ahead journal: a file beside the catalogue that
// holds, before a section is appended, the section itself and what is
// needed to prove, after any end of the program, how much of it reached
// the catalogue. Its bytes are journal_format.h's, the rule of whose
// journal may be used journal_trust.h's; here are its writing, its proof
// and its settling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue_record.h"

// What settling a journal leaves for the run.
struct Settlement {
    bool journal_free = true;  // no file holds the journal's name: this run may write its own
    std::string fatal;         // when not empty, the run must end before writing, with this line
};

// Settles the journal beside the catalogue, if there is one: a section that
// is proven whole stands, one proven part-written is completed from the
// journal (a version 1 journal cuts it back), and anything not proven is
// left as it is and told. Only what is proven this program's journal, torn
// or settled, is removed; any other file of the name is kept aside under a
// name of its own where it can be, and told. The caller holds the
// catalogue's lock, with signals held.
Settlement settle_journal(CatalogueFile& catalogue);

// Writes the journal for a section and makes it durable, its name included.
// False, with no journal left, when that cannot be done.
bool write_journal(CatalogueFile& catalogue, std::uint64_t length_before, Section& section,
                   std::string_view disk_label, int disk_number);

// Removes the journal once its section is whole on the device, and makes
// the removal durable. False when it cannot be removed.
bool remove_journal(CatalogueFile& catalogue);
