// The catalogue file: opened for appending, written one whole disk section
// at a time, never read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../platform/platform.h"
#include "../common/settings.h"

struct CatalogueFile {
    platform::File file;
    std::string path;
};

// Opens the catalogue path for appending, creating a missing file. Ends the
// program with status 255 when it cannot be opened.
CatalogueFile open_catalogue(const RunSettings& settings);

// A disk section as it is assembled, in pieces of bounded size so that a
// large one never needs a copy of itself while it grows.
struct Section {
    std::vector<std::string> pieces;
};

// Appends text to a section being assembled, each '\n' as CR LF.
void append_text(Section& section, std::string_view text);

// Appends one whole section with a single gathered write and flushes it to
// the device. When any of it fails, the file is cut back to its length
// before the section and the program ends with status 255.
void write_section(CatalogueFile& catalogue, const Section& section);

void close_catalogue(CatalogueFile& catalogue);
