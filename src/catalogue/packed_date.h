// The 16-bit date of a directory entry: day in bits 0-4, month in bits 5-8,
// years since 1980 in bits 9-15.
#pragma once

#include <cstdint>

using PackedDate = std::uint16_t;

struct CalendarDate {
    int month;
    int day;
    int year_number;  // years since 1900: 91 for 1991, 124 for 2024
};

// Packs a calendar date; a year before 1980 gives the earliest date that can
// be held (1 January 1980), one after 2107 the latest (31 December 2107).
PackedDate pack_date(int year, int month, int day);
CalendarDate decode_date(PackedDate date);
