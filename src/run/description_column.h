// The description column from the COLM environment variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// 30 when unset; otherwise the value read as a decimal number: blanks and
// tabs skipped, an optional sign, digits up to the first non-digit (0 when
// none), accumulated in 32 bits and cut to a signed 16-bit number.
std::int16_t description_column_from(const std::optional<std::string>& colm);
