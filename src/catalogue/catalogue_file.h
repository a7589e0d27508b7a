// The catalogue file: opened for appending, written one whole disk section
// at a time, never changed before its length at the start of a section.
//
// A catalogue that is a regular file is kept whole across any end of the
// program, a kill or a power cut included: each section is first written
// whole into a journal beside the catalogue (journal.h), then into the
// catalogue, and the journal is removed once the section is on the device. While a section is written,
// and while a journal left by an interrupted run is settled, the run holds
// an exclusive lock on the catalogue, so that two runs never mix their
// sections and each cuts back only its own bytes.
#pragma once

#include <string_view>

#include "../common/settings.h"
#include "../platform/platform.h"
#include "catalogue_record.h"

// Opens the catalogue path for appending, creating a missing file, and
// settles a journal that an interrupted run left behind. Ends the program
// with status 255 when it cannot be opened, or when a part-written section
// cannot be cut off.
CatalogueFile open_catalogue(const RunSettings& settings);

// Appends text to a section being assembled, each '\n' as CR LF. A piece
// never grows past the room it was given: the text goes on in a new one.
void append_text(Section& section, std::string_view text);

// Starts a new piece of the section with room for `bytes` (within the
// usual size of a piece), taken where the caller's thread takes memory.
void reserve_piece(Section& section, std::size_t bytes);

// Appends one whole section (of the disk with this label and number) with a
// single gathered write and flushes it to the device. When any of it fails,
// the file is cut back to its length before the section and the program
// ends with status 255; so it does, writing nothing more, when the
// catalogue's path no longer names the file the run has open.
void write_section(CatalogueFile& catalogue, Section& section, std::string_view disk_label,
                   int disk_number);

void close_catalogue(CatalogueFile& catalogue);
