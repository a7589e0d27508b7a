// What the run keeps of its open catalogue, and the section it is about to
// append: the records that writing sections (catalogue_file.h) and settling
// the journal (journal.h) both work on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../platform/platform.h"
#include "journal_format.h"

struct CatalogueFile {
    platform::File file;
    std::string path;
    std::string journal_path;
    bool regular_file = false;         // not a pipe or device: written under a lock, with a journal
    std::vector<std::string> notices;  // lines for the user, not yet shown
    std::vector<std::string> told;     // lines already shown: each is told once a run
    // The file as this run last flushed it, so that a flush with nothing
    // to flush can be left out; nothing before the first flush.
    std::optional<platform::FileStamp> flushed;
};

// A disk section as it is assembled, in pieces of bounded size so that a
// large one never needs a copy of itself while it grows. Its bytes are
// only ever added to, so that the journal's checksum of them can be taken
// while they come (sum_section) rather than all at the end.
struct Section {
    std::vector<std::string> pieces;
    SectionChecksum sum;         // of the bytes before the place below
    std::size_t summed_piece = 0;   // the first piece not summed whole
    std::size_t summed_bytes = 0;   // the bytes of it already summed
};

// Takes the bytes added to the section since the last call into its
// checksum; the section's checksum so far.
std::uint64_t sum_section(Section& section);

// Adds a line for the user to be shown with the next notices, unless this
// run has told it already. Until they are shown, the lines not yet shown
// are also kept for any end of the run (platform::keep_notice), so that a
// run ended meanwhile still tells them.
void tell_once(CatalogueFile& catalogue, std::string line);

// Shows, once, the lines not yet shown, if any.
void show_recovery_notice(CatalogueFile& catalogue);

// Flushes the catalogue to its device, unless nothing was written to it
// since this run last did; true when it is on the device.
bool flush_catalogue(CatalogueFile& catalogue);
// Flushes it in any case (after this run's own writes); true when done.
bool sync_catalogue(CatalogueFile& catalogue);
