// UTF-8 as the catalogue's texts hold it: names and descriptions are bytes,
// and only where they are valid UTF-8 are they taken as characters.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the valid UTF-8 sequence that starts at `at` (1 for an
// ASCII byte), or 0 when none does: no overlong forms, no surrogates,
// nothing past U+10FFFF.
std::size_t utf8_sequence(std::string_view text, std::size_t at);
