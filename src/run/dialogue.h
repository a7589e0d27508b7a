// The setup dialogue: five screens that fill RunSettings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../platform/platform.h"
#include "../common/settings.h"

// Drive screen; description-list screen unless VOLDEX is set; catalogue screen.
void ask_drive_and_paths(RunSettings& settings, platform::InputReader& in);
// Category screen and starting-number screen.
void ask_label_and_number(RunSettings& settings, platform::InputReader& in);

// The search pattern that a drive answer selects: only the first character
// counts, and only a or b in either case names a drive.
std::string search_pattern_for(const std::string& drive_answer);

// Number input: skips white space (line ends included), then an optional
// sign and decimal digits; the rest of that line is consumed. Stores the
// value, wrapped to 16 bits, only when a digit was read. `screen` is the
// number's screen, drawn again after Ctrl-Z and fg, and `box` its box.
void read_number(platform::InputReader& in, std::int16_t& number, std::string_view screen = {},
                 const platform::AnswerBox& box = {});
