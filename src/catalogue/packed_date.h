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

// The last two decimal digits of a non-negative value, written at `out`;
// the end of what was written. Dates are written two digits at a time from
// a table, inline, since an export writes several a row.
inline char* write_two_digits(char* out, int value) {
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const char* pair = pairs + 2 * (static_cast<unsigned>(value) % 100);
    *out++ = pair[0];
    *out++ = pair[1];
    return out;
}
