// The guard that keeps the catalogue off the description list: appending
// sections to the list would make the next run read entry lines as
// descriptions.
#pragma once

#include <string>

#include "../common/settings.h"
#include "../platform/platform.h"
#include "catalogue_record.h"

// Whether the open catalogue is the description list itself: the same
// regular file, whatever names (links, other paths) lead to each.
bool is_description_list(platform::File catalogue, const std::string& list_path);

// Ends the run with status 255, the catalogue closed and nothing written to
// it, when it is the description list. Called right after the catalogue is
// opened, before anything (a left-over journal included) may change it.
void refuse_description_list(CatalogueFile& catalogue, const RunSettings& settings);
