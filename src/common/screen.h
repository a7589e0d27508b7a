// The console's clear sequence.
#pragma once

// What clear_screen writes.
inline constexpr const char* clear_sequence = "\033[2J \033[5B";

// Erases the screen, writes one space at row 1, column 1, and leaves the
// cursor at row 6, column 2.
void clear_screen();
