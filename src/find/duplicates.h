// voldex-find --duplicates and --single-copy: the files of one name and
// size found on more than one disk, with the bytes their extra copies
// take; and the files found on one disk only, which have no copy. A disk
// is a label and number: one catalogued twice (in one catalogue or in
// two) does not make its own files copies. With --fold names are compared
// as the search compares them (case and Unicode normalisation).
//
// Memory does not grow with the catalogues' entries but with the copies
// found: a first pass keeps one 64-bit word per entry (a fingerprint of its
// name and size, keyed afresh each run so that no catalogue can be made to
// collide them, with its disk in the low bits), sorted in linear time; a
// second pass reads the catalogues again and keeps the names of only those
// entries whose fingerprint is on two disks or more (for --single-copy: met
// twice or more), which are then grouped by their exact names. A third
// pass gives out the single copies in catalogue order. A catalogue that
// cannot be read twice (standard input) keeps its entries from the first
// pass.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run_shared.h"

// The fingerprint of a name and size: SipHash-1-3 under `key`.
std::uint64_t file_fingerprint(const std::array<std::uint64_t, 2>& key, std::string_view name, std::uint64_t size);

// Sorts the fingerprints in time linear in their count (they are uniform).
void sort_fingerprints(std::vector<std::uint64_t>& prints);

// Lists the duplicates (FindTask::duplicates) or the single copies among
// the catalogues, opened in turn.
void find_copies(const FindOptions& options, const Shown& shown, std::vector<OpenCatalogue>& catalogues,
                 FindOutcome& outcome, Output& out);
