// voldex-find --disks: each disk section with its count and bytes, whether
// its footer agrees with them, and whether its label and number were seen
// before.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "run_shared.h"

// The disks listed so far in the run: where each label and number was
// first seen.
struct DiskList {
    struct First {
        std::size_t catalogue = 0;  // the run's how-manyth catalogue, from 1
        std::string catalogue_name;
        std::uint64_t line = 0;
    };
    std::map<std::pair<std::string, int>, First> seen;
    std::size_t catalogues = 0;
};

// The header (CSV and TSV), before the first catalogue.
void start_disk_list(const Shown& shown, Output& out);

// Lists the sections of one catalogue that the filter's --disk keeps.
void list_disks(const EntryFilter& filter, const Shown& shown, DiskList& disks, OpenCatalogue& catalogue,
                FindOutcome& outcome, Output& out);
