// One disk: its ordinary files listed with their descriptions as one
// section of the catalogue.
#pragma once

#include <string>

#include "../descriptions/description_list.h"
#include "../platform/platform.h"
#include "../common/progress_mark.h"
#include "../common/settings.h"
#include "catalogue_file.h"
#include "tally.h"

// The directory a search pattern names: the working directory for "*.*",
// $VOLDEX_DRIVE_A for "A:*.*" and $VOLDEX_DRIVE_B for "B:*.*", each with the
// host's default directory for its drive when unset.
std::string search_directory_for(const std::string& pattern);

// The line for standard error that goes with "Can't get directory info!"
// for drive A or B: the directory the drive stands for (control bytes shown
// as '?') and the variable that changes it. Empty for the working directory.
std::string drive_failure_note(const std::string& pattern);

// Scans one disk and appends its section. Ends the program with status 255
// when the directory search fails (with drive_failure_note's line), or when the disk's listing does not fit
// in memory (nothing of its section is written then).
void scan_disk(const RunSettings& settings, const DescriptionList& list, RunTally& run,
               DiskTally& disk, ProgressMark& mark, CatalogueFile& catalogue);
