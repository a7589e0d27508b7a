// The text of the catalogue's pieces: disk heading, entry lines, footer.
// Line ends are '\n' here; the catalogue file writes each as CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../common/byte_total.h"
#include "../common/shown_text.h"  // shown_name: names appear as it shows them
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

// The label is shown as shown_name shows a file name.
std::string disk_heading(std::string_view label, int disk_number);

// Appends one entry line to `out`: described_line's text when a description
// is given, undescribed_line's when not. Nothing but `out` is allocated, and
// only when it has to grow.
void append_entry_line(std::string& out, std::string_view name, std::uint64_t size, PackedDate date,
                       std::optional<std::string_view> description);

// "%-13s %7ld %02d-%02d-%02d  %s", then a line end unless the description
// already ends with one.
std::string described_line(std::string_view name, std::uint64_t size, PackedDate date,
                           std::string_view description);
// "%-13s %7ld %02d-%02d-%02d  ->>> NO DESCRIPTION FOUND <<<-\n".
std::string undescribed_line(std::string_view name, std::uint64_t size, PackedDate date);

// The byte total in full, however many digits it has.
std::string disk_footer(std::int64_t files, const ByteTotal& bytes);

// Right-aligns `text` in at least `width` characters, filling with `fill`.
std::string pad_left(std::string_view text, std::size_t width, char fill = ' ');
