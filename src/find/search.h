// voldex-find PATTERN: the entries whose name (or description) matches, as
// text lines, CSV rows or JSON objects, or their count.
#pragma once

#include "pattern.h"
#include "run_shared.h"
#include "scan.h"

// The CSV header of the search's rows.
extern const char* const search_csv_header;

// Searches one catalogue. `scan`: the places where a match may lie, or
// null when every line may hold one.
void search_catalogue(const FindOptions& options, const Pattern& pattern, const PlaceScan* scan, const Shown& shown,
                      OpenCatalogue& catalogue, FindOutcome& outcome, Output& out);
