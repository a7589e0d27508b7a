#pragma once

// An entry line as voldex writes it, without its line end, for tests that
// build catalogues of their own: one date for all, the description as given.

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/entry_line.h"
#include "catalogue/packed_date.h"

inline std::string line_of(std::string_view name, std::uint64_t size, std::string_view description) {
    std::string line = described_line(name, size, pack_date(1995, 6, 1), description);
    line.pop_back();
    return line;
}
