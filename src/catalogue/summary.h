// The statistics screen that ends a complete run.
#pragma once

#include <string>

#include "tally.h"

// The whole summary screen, as written to the console.
std::string summary_text(const RunTally& run);
void show_summary(const RunTally& run);

// A single-precision value with one decimal, a last digit that lies exactly
// halfway rounded up, right-aligned in at least `width` characters.
std::string fixed_one_decimal(float value, std::size_t width);
