// voldex-find PATTERN: the entries whose name (or description) matches and
// that the filters keep, as text lines, CSV or TSV rows or JSON objects, in
// catalogue order or sorted; or their count (-c); or the disks that hold
// them (-l).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "matcher.h"
#include "run_shared.h"
#include "scan.h"
#include "sorted_rows.h"

// One search over every catalogue of the run.
struct SearchRun {
    const FindOptions* options = nullptr;
    Matcher* matcher = nullptr;
    const PlaceScan* scan = nullptr;  // null when every line may hold a match
    const Shown* shown = nullptr;
    std::uint64_t taken = 0;        // entries (with -l: disks) given out, over all catalogues, for -m
    bool done = false;              // -m reached, or a regular expression met its limits
    SortedRows sorted;
    std::uint64_t found = 0;        // rows found, in order, for the ties of --sort
};

// The search's header (CSV and TSV), before the first catalogue.
void start_search(SearchRun& run, Output& out);

// Searches one catalogue.
void search_catalogue(SearchRun& run, OpenCatalogue& catalogue, FindOutcome& outcome, Output& out);

// After the last catalogue: the rows of --sort.
void end_search(SearchRun& run, FindOutcome& outcome, Output& out);

// The writers of one entry's row, shared with --single-copy: the fields
// that stay the same from row to row are written once (the catalogue's,
// and the disk's while its section lasts).
struct RowStart {
    std::string catalogue;
    std::string disk;
    std::uint64_t section = 0;  // the ordinal of the section `disk` is for
    RisingDecimal line;         // the last row's line number, counted up in place
};
void start_rows(RowStart& start, OutputFormat format, const OpenCatalogue& catalogue);
void append_entry_row(std::string& out, OutputFormat format, RowStart& start, std::uint64_t line,
                      const DiskSection& disk, const EntryFields& entry);
// A text line, "LABEL N: " and the entry's own part of its line.
void append_entry_line(std::string& out, const Shown& shown, const OpenCatalogue& catalogue, const DiskSection& disk,
                       const EntryFields& entry);
// The header of the entries' rows in CSV or TSV; empty for other formats.
std::string_view entry_rows_header(OutputFormat format);
