// The run's counters and the counters of the disk being scanned.
#pragma once

#include <cstdint>

struct RunTally {
    std::int64_t files_with_description = 0;
    std::int64_t files_without_description = 0;
    std::int64_t disks_processed = 0;
    std::int64_t total_bytes = 0;
};

struct DiskTally {
    std::int64_t files_found = 0;
    std::int64_t bytes = 0;
};
