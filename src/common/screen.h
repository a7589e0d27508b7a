// The console's clear sequence.
#pragma once

// Erases the screen, writes one space at row 1, column 1, and leaves the
// cursor at row 6, column 2.
void clear_screen();
