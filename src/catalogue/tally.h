// The run's counters and the counters of the disk being scanned.
#pragma once

#include <cstdint>

#include "../common/byte_total.h"

struct RunTally {
    std::int64_t files_with_description = 0;
    std::int64_t files_without_description = 0;
    std::int64_t disks_processed = 0;
    ByteTotal total_bytes;
};

struct DiskTally {
    std::int64_t files_found = 0;
    ByteTotal bytes;
};
