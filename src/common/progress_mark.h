// The one-character spinner drawn in the cell left of the cursor.
#pragma once

#include <cstdint>

struct ProgressMark {
    std::int16_t phase = 0;
};

// Raises the phase; every step-th tick draws the next of the four marks.
void tick(ProgressMark& mark, int step);
// Sets the phase to 0; draws nothing.
void reset(ProgressMark& mark);
// Blanks the mark's cell; the phase stays.
void erase(ProgressMark& mark);
