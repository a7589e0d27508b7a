// The search's scan over the bytes read: the places where a line may hold a
// match, found many bytes at a time, so that the lines between them are
// passed over unread (pass_over_lines).
#pragma once

#include <string>
#include <vector>

#include "pattern.h"

// What the scan looks for: the pattern's required bytes (ASCII letters in
// either case unless case-sensitive), or a character that folds into them.
struct PlaceScan {
    std::string needle;                 // folded unless case-sensitive
    bool fold = false;
    std::size_t first = 0, second = 0;  // two of its bytes, the rarest in catalogues, tried first
    std::vector<std::string> folds_into;
    // Also the places where a heading or a footer may begin (for
    // pass_over_lines without line numbers).
    bool headings_too = false;
};

// The scan for the pattern; false when it has no required bytes, so that
// every line may hold a match.
bool plan_scan(const Pattern& pattern, PlaceScan& scan);

// The first place in [from, to) where the needle (whole within it) or a
// character of folds_into begins, or with headings_too a byte pair of
// heading_or_footer_start; `to` when there is none. `scan` is the
// PlaceScan, as pass_over_lines gives it.
const char* next_place(const void* scan, const char* from, const char* to);
