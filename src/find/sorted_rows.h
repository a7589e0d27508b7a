// The rows of a search with --sort: kept with their keys and given out in
// order at the end. With -m N only the first N of the order are kept, in a
// heap whose top is the last of them, so that memory grows with N and not
// with the catalogue; ties keep the order in which the rows were found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "report.h"

struct SortedRow {
    // The key: only the part that the order asks for is set.
    std::string text_key;  // name (as the search compares it) or label
    std::uint64_t number_key = 0;  // size, date (year * 10000 + month * 100 + day) or disk number
    std::int64_t disk_number = 0;
    std::uint64_t order = 0;  // found as the order-th row
    std::string text;         // the row as it is shown
};

struct SortedRows {
    SortKey key = SortKey::none;
    bool reverse = false;
    std::optional<std::uint64_t> most;  // -m
    std::vector<SortedRow> rows;        // a heap while `most` is set
};

// Whether the row (its key and order set, not yet its text) would be kept:
// false when the first `most` rows are all before it.
bool would_keep(const SortedRows& sorted, const SortedRow& row);

// Keeps the row (after would_keep said so).
void keep_row(SortedRows& sorted, SortedRow&& row);

// Gives out every row kept, in order.
void emit_sorted(SortedRows& sorted, Output& out);
