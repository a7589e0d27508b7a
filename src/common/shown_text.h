// Text from outside the program (a file name, a path typed as an answer)
// made safe to show on a terminal or to write into the catalogue.
#pragma once

#include <string>
#include <string_view>

// The text with its control bytes (below 32, and 127) and the C1 controls in
// UTF-8 (C2 80 to C2 9F, one '?' for the pair) shown as '?', so that it
// cannot carry terminal sequences. Every other byte stays, whatever code
// page the text is in.
std::string shown_name(std::string_view name);

// Appends the text as shown_name shows it. Most names hold no byte that is
// shown otherwise: those are appended in one piece, with no copy made
// first.
void append_shown_name(std::string& out, std::string_view name);
