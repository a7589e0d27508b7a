// The catalogue read back: the pieces that entry_line.h writes, taken apart
// again, and a catalogue file walked line by line, section by section.
//
// The reader takes what real catalogues hold: CR LF or LF line ends, text
// between sections (notes), a last section without its footer (torn, or
// still being written), a last line without its line end (never an entry),
// and lines inside a section that are no entry (such as entries that an
// earlier format ran together); it reports them, it never fails on them.
// Memory stays bounded whatever the file holds: the longest line kept is
// `longest_line` bytes, longer ones are cut and read as no entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../platform/platform.h"
#include "packed_date.h"

// A byte count that no catalogue can overflow: a footer's total, or the sum
// of a section's sizes.
__extension__ typedef unsigned __int128 WideCount;

// The count in decimal digits.
std::string decimal_text(WideCount count);

// ---- One line -------------------------------------------------------------

// The fields of an entry line. The views point into the line read.
struct EntryFields {
    // The name as the line shows it (control bytes already '?'). A name of
    // 13 bytes or more keeps its trailing blanks; a shorter one was padded
    // to 13, so that its own trailing blanks cannot be told from the padding
    // and are dropped with it.
    std::string_view name;
    std::uint64_t size = 0;
    CalendarDate date{};           // year_number: 80 to 207
    std::string_view description;  // empty on the marker line
    bool described = false;        // false on the marker line
};

// Reads one line, given without its line end, as an entry line: the leftmost
// place at byte 13 or later where the size's blanks, its digits, one blank,
// MM-DD-YY or MM-DD-YYY and two blanks follow, with the blanks and the
// digits laid out as the writer lays them out. Only what the writer can
// write is taken: a size without leading zeros that fits 64 bits, a month
// of 00 to 15, a day of 00 to 31, a year number of 80 to 99 in two digits
// or of 100 to 207 in three. So every line that reads writes the same line
// again (described_line or undescribed_line on the fields).
std::optional<EntryFields> read_entry_line(std::string_view line);

// The packed date that writes `date` again.
PackedDate packed_date_of(CalendarDate date);

struct HeadingFields {
    std::string_view label;  // may be empty, may hold blanks
    int number = 0;
};

// "**********>  LABEL N  <**********", N the last blank-separated word.
std::optional<HeadingFields> read_disk_heading(std::string_view line);

struct FooterFields {
    std::uint64_t files = 0;
    WideCount bytes = 0;
};

// "Number of files:  N   Total size: B bytes", B right-aligned in 8.
std::optional<FooterFields> read_disk_footer(std::string_view line);

// Whether the line may be a heading or a footer. A line for which this is
// false, inside a section, is an entry line or no line of the format at
// all; a caller that wants only some entries may pass over it unread.
bool may_be_heading_or_footer(std::string_view line);

// ---- A catalogue, line by line --------------------------------------------

constexpr std::size_t longest_line = 64 * 1024;

// Lines of a file, read in large blocks: each line without its LF and
// without a CR right before the LF.
struct LineSource {
    platform::File file;
    std::vector<char> buffer = std::vector<char>(1024 * 1024);
    std::size_t begin = 0;   // next unread byte
    std::size_t end = 0;     // one past the last byte read
    bool at_end = false;     // the file has no more bytes
    bool read_failed = false;
    bool skipping = false;   // passing over the rest of a cut line
    std::uint64_t moves = 0;  // times the buffered bytes moved (see read_ahead)
    std::uint64_t line_number = 0;  // of the last line given, from 1
};

struct SourceLine {
    std::string_view text;      // valid until the next call
    std::uint64_t number = 0;
    bool ended = false;         // false for a last line without its LF (never when cut)
    bool cut = false;           // longer than longest_line: only its start is here
};

// The next line; false at the end of the file or on a read error (then
// `read_failed` is set).
bool next_line(LineSource& source, SourceLine& line);

// The bytes read but not yet given as lines, after the last line given, so
// that a caller may look ahead in them: valid, and at the same place, until
// `moves` changes.
std::string_view read_ahead(const LineSource& source);

// What one line of a catalogue is.
enum class LineKind {
    blank,       // empty line
    heading,     // opens a section
    entry,       // an entry line inside a section
    footer,      // closes the section it is in
    unreadable,  // inside a section, neither blank, entry nor footer
    note,        // outside any section (text between sections)
    partial,     // a last line without its line end: being written, or torn
};

// One disk section, as far as it was read.
struct DiskSection {
    std::string label;
    int number = 0;
    std::uint64_t ordinal = 0;        // 1 for the first section of the file
    std::uint64_t heading_line = 0;   // line number of its heading
    std::uint64_t entries = 0;        // entry lines read
    WideCount entry_bytes = 0;        // sum of their sizes
    std::uint64_t unreadable = 0;     // lines in it that are no entry
    std::optional<FooterFields> footer;  // none: the section is incomplete
};

// Whether the footer counts exactly the section's entry lines and sizes.
bool footer_agrees(const DiskSection& section);

// Where the walk over a catalogue stands.
struct SectionTracker {
    bool open = false;     // a heading was read, its footer not yet
    DiskSection current;   // the open section
    // The section that the last line (or end_of_catalogue) closed: by its
    // footer, or incomplete by the next heading or the end of the file.
    // Set until the caller clears it.
    bool just_closed = false;
    DiskSection closed;
    std::uint64_t sections = 0;
};

// Classifies one line and updates the tracker; for an entry line `entry`
// gets its fields.
LineKind take_line(SectionTracker& tracker, const SourceLine& line, EntryFields& entry);

// The file ended: an open section is closed as incomplete.
void end_of_catalogue(SectionTracker& tracker);
