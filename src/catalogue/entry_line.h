// The text of the catalogue's pieces: disk heading, entry lines, footer.
// Line ends are '\n' here; the catalogue file writes each as CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packed_date.h"

// The layout that the writers below and the reader (catalogue_reader.h)
// share: the name's column, padded with blanks to 13; the size's, right-
// aligned in 7; the text of an entry without a description; the frame of a
// disk heading and the start of a footer.
constexpr std::size_t name_width = 13;
constexpr std::size_t size_width = 7;
constexpr std::string_view no_description_marker = "->>> NO DESCRIPTION FOUND <<<-";
constexpr std::string_view heading_opening = "**********>  ";
constexpr std::string_view heading_closing = "  <**********";
constexpr std::string_view footer_files = "Number of files:  ";
constexpr std::string_view footer_bytes = "   Total size: ";
constexpr std::string_view footer_ending = " bytes";

std::string disk_heading(std::string_view label, int disk_number);

// "%-13s %7ld %02d-%02d-%02d  %s", then a line end unless the description
// already ends with one.
std::string described_line(std::string_view name, std::uint64_t size, PackedDate date,
                           std::string_view description);
// "%-13s %7ld %02d-%02d-%02d  ->>> NO DESCRIPTION FOUND <<<-\n".
std::string undescribed_line(std::string_view name, std::uint64_t size, PackedDate date);

std::string disk_footer(std::int64_t files, std::int64_t bytes);

// A file name as the catalogue shows it: control bytes (below 32, and 127)
// and the C1 controls in UTF-8 (C2 80 to C2 9F, one '?' for the pair) become
// '?', so that a name cannot carry terminal sequences into it. Every other
// byte stays, whatever code page the name is in.
std::string shown_name(std::string_view name);

// Right-aligns `text` in at least `width` characters, filling with `fill`.
std::string pad_left(std::string_view text, std::size_t width, char fill = ' ');
