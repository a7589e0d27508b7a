/*
 * Tests disks and entries against the filter options. A disk needs to fit just one of the
 * selectors, while an entry must meet every size condition and both date bounds that are set.
 */
#include "filters.h"

bool filters_entries(const EntryFilter& filter) { return !filter.sizes.empty() || filter.newer || filter.older; }

bool disk_passes(const EntryFilter& filter, std::string_view label, int number) {
    if (filter.disks.empty()) return true;
    for (const DiskSelector& disk : filter.disks) {
        // A selector without a number takes any disk of its label.
        if (disk.label == label && (!disk.number || *disk.number == number)) return true;
    }
    return false;
}

bool entry_passes(const EntryFilter& filter, const EntryFields& entry) {
    for (const SizeFilter& size : filter.sizes) {
        const std::uint64_t bytes = size.bytes;
        switch (size.kind) {
            case SizeFilter::Kind::exactly:
                if (entry.size != bytes) return false;
                break;
            case SizeFilter::Kind::at_least:
                if (entry.size < bytes) return false;
                break;
            case SizeFilter::Kind::at_most:
                if (entry.size > bytes) return false;
                break;
        }
    }
    if (filter.newer || filter.older) {
        if (!is_calendar_date(entry.date)) return false;
        // As year, month, day in one integer, dates compare in calendar order: year_number 95,
        // month 3, day 7 gives 19950307. A date equal to a bound passes.
        const int date = (1900 + entry.date.year_number) * 10000 + entry.date.month * 100 + entry.date.day;
        if (filter.newer && date < *filter.newer) return false;
        if (filter.older && date > *filter.older) return false;
    }
    return true;
}
