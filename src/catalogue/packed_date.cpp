/*
 * Converts dates to and from 16 bits; 4 July 1991 packs as (11 << 9) | (7 << 5) | 4 = 5860.
 */
#include "packed_date.h"

PackedDate pack_date(int year, int month, int day) {
    if (year < 1980) return pack_date(1980, 1, 1);
    if (year > 2107) return pack_date(2107, 12, 31);
    return static_cast<PackedDate>(((year - 1980) << 9) | ((month & 0xF) << 5) | (day & 0x1F));
}

CalendarDate decode_date(PackedDate date) {
    // Adding 80 turns years since 1980 into years since 1900.
    return CalendarDate{(date >> 5) & 0xF, date & 0x1F, ((date >> 9) & 0x7F) + 80};
}
