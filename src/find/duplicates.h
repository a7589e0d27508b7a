// voldex-find --duplicates: the files of one name and size found on more
// than one disk.
//
// Memory does not grow with the catalogues' entries but with the copies
// found: a first pass keeps one 64-bit fingerprint per name and size on
// each disk (keyed afresh each run, so that no catalogue can be made to
// collide), sorted in linear time; a second pass reads the catalogues again
// and keeps the names of only those entries whose fingerprint is on two
// disks or more, which are then grouped by their exact bytes. A catalogue
// that cannot be read twice (standard input) keeps its entries' names from
// the first pass.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run_shared.h"

extern const char* const duplicates_csv_header;

// The fingerprint of a name and size: SipHash-1-3 under `key`.
std::uint64_t file_fingerprint(const std::array<std::uint64_t, 2>& key, std::string_view name, std::uint64_t size);

// Sorts the fingerprints in time linear in their count (they are uniform).
void sort_fingerprints(std::vector<std::uint64_t>& prints);

// Lists the duplicates among the catalogues (opened in turn); false, told,
// when memory ran out.
void find_duplicates(const std::vector<std::string>& names, const Shown& shown, std::vector<OpenCatalogue>& catalogues,
                     FindOutcome& outcome, Output& out);
