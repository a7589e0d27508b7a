// voldex-find --disks: each disk section with its count and bytes, and
// whether its footer agrees with them.
#pragma once

#include "run_shared.h"

extern const char* const disk_list_csv_header;

void list_disks(const Shown& shown, OpenCatalogue& catalogue, FindOutcome& outcome, Output& out);
