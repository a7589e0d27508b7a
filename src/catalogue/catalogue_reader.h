// The catalogue read back: the pieces that entry_line.h writes, taken apart
// again, and a catalogue file walked line by line, section by section.
//
// The reader takes what real catalogues hold: CR LF or LF line ends, text
// between sections (notes), a last section without its footer (torn, or
// still being written), a last line without its line end (never an entry),
// lines inside a section that are no entry, and entries that earlier
// versions of voldex ran together on one line (a description taken without
// its line end let the next entry follow on the same line); it reports
// them, it never fails on them. Memory stays bounded whatever the file
// holds: the longest line kept is `longest_line` bytes, longer ones are cut
// and read as no entry, and what is kept of a section for its footer's
// word is bounded too (`longest_kept`).
//
// How a line is read as entries, where it can be read more than one way
// (a name or a description may hold what looks like a size and a date):
// - a size field is the writer's layout: blanks, digits, one blank,
//   MM-DD-YY or MM-DD-YYY, two blanks (read_entry_line);
// - a second entry on a line begins 13 bytes before its size field's
//   blanks (its name, padded to 13 as the writer pads), and the description
//   before it ends there;
// - a reading is one voldex could have written: no description over 80
//   bytes (the description list is read in pieces of 80);
// - without the section's footer to ask, the reading taken is the one whose
//   first size is leftmost, then the one with the fewest entries, then the
//   one whose sizes are leftmost; so a line whose descriptions all fit in
//   80 bytes reads as one entry, as ever;
// - where the section has its footer and the reading above disagrees with
//   it, the readings whose file count and byte total the footer confirms
//   are taken instead (decide_section);
// - a line that no reading within 80 bytes fits is read with its leftmost
//   size and the rest as its description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../common/byte_total.h"
#include "../platform/platform.h"
#include "packed_date.h"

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
    // The entry's own part of the line: from its name's column to the end
    // of its description (or marker). The whole line unless entries were
    // run together on it.
    std::string_view text;
};

// Reads one line, given without its line end, as an entry line: the leftmost
// place at byte 13 or later where the size's blanks, its digits, one blank,
// MM-DD-YY or MM-DD-YYY and two blanks follow, with the blanks and the
// digits laid out as the writer lays them out. Only what the writer can
// write is taken: a size without leading zeros that fits 64 bits, a month
// of 00 to 15, a day of 00 to 31, a year number of 80 to 99 in two digits
// or of 100 to 207 in three. So every line that reads writes the same line
// again (described_line or undescribed_line on the fields). The rest of the
// line is the description, however long: see LineReadings for the entries
// a line holds.
std::optional<EntryFields> read_entry_line(std::string_view line);

// The packed date that writes `date` again.
PackedDate packed_date_of(CalendarDate date);

// Whether the date is one a calendar holds (month 1 to 12, a day that
// month has in that year); the packed date also holds months 0 and 13 to
// 15 and days 0 and past the month's end.
bool is_calendar_date(CalendarDate date);

// The date as the catalogue writes it: MM-DD-YY, or MM-DD-YYY past 1999.
std::string catalogue_date_text(CalendarDate date);
void append_catalogue_date(std::string& out, CalendarDate date);
// The same into `out` (room for 9 bytes); the end of what was written.
char* write_catalogue_date(char* out, CalendarDate date);

constexpr std::size_t longest_description = 80;

// Where one size field of a line lies.
struct SizeField {
    std::uint32_t blanks = 0;  // where its blanks begin: the name before it ends here
    std::uint32_t end = 0;     // where the description after it begins
    std::uint64_t size = 0;
    CalendarDate date{};
};

// The readings of one line as entries (see the top of this file), kept
// from line to line so that reading allocates nothing once warm. Reading 0
// is the one taken without the footer's word.
struct LineReadings {
    std::vector<SizeField> fields;       // every size field of the line, in order
    std::vector<std::uint32_t> chosen;   // the readings: indices into fields, one run each
    std::vector<std::uint32_t> starts;   // where each reading's run begins in `chosen`
    std::vector<std::uint32_t> fewest;   // scratch: per field, entries from it to the end
    std::size_t count = 0;               // readings found: 0 for a line that is no entry
};

// At most this many readings of one line are weighed against the footer.
constexpr std::size_t most_readings = 16;

// Finds the readings of `line`; their count (0: the line is no entry line).
std::size_t find_readings(LineReadings& readings, std::string_view line);

// The entries of reading `k` (after find_readings on the same line).
void entries_of_reading(const LineReadings& readings, std::string_view line, std::size_t k,
                        std::vector<EntryFields>& entries);

// The number of entries and the sum of their sizes under reading `k`.
std::pair<std::uint64_t, ByteTotal> reading_totals(const LineReadings& readings, std::size_t k);

struct HeadingFields {
    std::string_view label;  // may be empty, may hold blanks
    int number = 0;
};

// "**********>  LABEL N  <**********", N the last blank-separated word.
std::optional<HeadingFields> read_disk_heading(std::string_view line);

struct FooterFields {
    std::uint64_t files = 0;
    ByteTotal bytes;
};

// "Number of files:  N   Total size: B bytes", B right-aligned in 8.
std::optional<FooterFields> read_disk_footer(std::string_view line);

// Whether the line may be a heading or a footer. A line for which this is
// false, inside a section, is an entry line or no line of the format at
// all; a caller that wants only some entries may pass over it unread.
bool may_be_heading_or_footer(std::string_view line);

// ---- A catalogue, line by line --------------------------------------------

constexpr std::size_t longest_line = 64 * 1024;
// The most bytes a source keeps in memory: the current section from its
// heading, for its footer's word on lines that read more than one way.
constexpr std::size_t longest_kept = 8 * 1024 * 1024;

// Lines of a file, read in large blocks: each line without its LF and
// without a CR right before the LF. A regular file is read at offsets, so
// that it can be read again from its start.
struct LineSource {
    platform::File file;
    std::vector<char> buffer;
    std::size_t begin = 0;   // next unread byte
    std::size_t end = 0;     // one past the last byte read
    std::uint64_t base = 0;  // the file offset of buffer[0]
    bool at_end = false;     // the file has no more bytes
    bool read_failed = false;
    bool skipping = false;   // passing over the rest of a cut line
    bool by_offset = false;  // a regular file, read at offsets
    std::uint64_t line_number = 0;  // of the last line given, from 1
    // The file offset from which bytes are kept (a section's heading), or
    // no_offset. Dropped when keeping it would pass longest_kept.
    std::uint64_t kept_from = no_offset;
    static constexpr std::uint64_t no_offset = ~std::uint64_t{0};
    // For pass_over_lines: the file offset past the last LF read, and how
    // far the bytes read were looked at for it.
    std::uint64_t whole_lines_end = 0;
    std::uint64_t looked_to = 0;
    // No line is given that begins at or after this file offset.
    std::uint64_t stop_at = no_offset;
    // The most bytes this source holds at once (a reader of part of a file
    // may be given less than longest_kept), and whether a section's reading
    // needed more than that: then its lines read otherwise than a source
    // of longest_kept would read them, and the caller must read that
    // section again with one.
    std::size_t most_kept = longest_kept;
    bool wanted_more_room = false;
    // The LFs found ahead, as file offsets, for next_line: line ends
    // [next_end, ends_found) of `ends`, the bytes looked at for them up to
    // ends_looked_to. Looking for many at once costs less than looking for
    // each line's own.
    static constexpr std::size_t ends_kept = 256;
    std::uint64_t ends[ends_kept] = {};
    std::size_t next_end = 0;
    std::size_t ends_found = 0;
    std::uint64_t ends_looked_to = 0;
};

// Makes `source` read `file`: from its start, at offsets, when `named` (a
// file named on the command line) and a regular file; else from where it
// stands (standard input, a pipe, a terminal).
void start_source(LineSource& source, platform::File file, bool named);
// Reads a regular file again from its start; false for any other file.
bool restart_source(LineSource& source);
// Makes `source` read the lines of a regular file that begin in [from, to):
// `from` must be where a line begins (the file's start or past an LF).
// Line numbers count from 1 there. `room` bounds the bytes held (see
// most_kept); the buffer already held is kept for the new reading.
void start_source_at(LineSource& source, platform::File file, std::uint64_t from, std::uint64_t to,
                     std::size_t room);

struct SourceLine {
    std::string_view text;      // valid until the source reads again
    std::uint64_t number = 0;
    std::uint64_t offset = 0;   // of its first byte in the file
    bool ended = false;         // false for a last line without its LF (never when cut)
    bool cut = false;           // longer than longest_line: only its start is here
};

// The next line; false at the end of the file or on a read error (then
// `read_failed` is set).
bool next_line(LineSource& source, SourceLine& line);

// What one line of a catalogue is.
enum class LineKind {
    blank,       // empty line
    heading,     // opens a section
    entry,       // an entry line inside a section (one entry or more)
    footer,      // closes the section it is in
    unreadable,  // inside a section, neither blank, entry nor footer
    note,        // outside any section (text between sections)
    partial,     // a last line without its line end: being written, or torn
};

// How the section's lines that read more than one way are read: decided
// once, by the footer, at the first such line.
struct SectionChoices {
    bool decided = false;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> chosen;  // line offset, reading; where not 0
};

// One disk section, as far as it was read.
struct DiskSection {
    std::string label;
    int number = 0;
    std::uint64_t ordinal = 0;        // 1 for the first section of the file
    std::uint64_t heading_line = 0;   // line number of its heading
    std::uint64_t heading_offset = 0; // file offset of its heading
    std::uint64_t entries = 0;        // entries read
    ByteTotal entry_bytes;            // sum of their sizes
    std::uint64_t unreadable = 0;     // lines in it that are no entry
    std::optional<FooterFields> footer;  // none: the section is incomplete
    SectionChoices choices;
};

// Whether the footer counts exactly the section's entries and sizes.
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

// A catalogue walked line by line: the source, where the walk stands in
// its sections, and the entries of the last line.
struct CatalogueWalk {
    LineSource source;
    SectionTracker tracker;
    SourceLine line;
    LineKind kind = LineKind::blank;
    std::vector<EntryFields> entries;  // of an entry line, as decided
    bool entries_wanted = true;        // false: only the sections' counts are kept
    LineReadings readings;
    LineReadings look;                 // for the look ahead to the footer
};

// Reads and classifies the next line; false at the end of the file. An
// entry line that reads more than one way has the section's footer decide
// (read ahead of the walk, without moving it).
bool walk_line(CatalogueWalk& walk);

// Passes over the whole lines ahead, up to the line that holds the first
// place `find` gives (or as far as the bytes read go), reading only the
// headings and footers among them, so that the walk still knows its
// section; the counts of a section passed over this way are not kept.
// `find(context, from, to)` gives the first place in [from, to) where a line
// that is wanted may lie, or `to`.
//
// Without `numbered`, the lines passed over are not counted (the line
// numbers the walk gives are then not the file's), and `find` must also
// give every place where one of the byte pairs of heading_or_footer_start
// lies, so that the headings and footers are among the lines read.
using PlaceFinder = const char* (*)(const void* context, const char* from, const char* to);
void pass_over_lines(CatalogueWalk& walk, PlaceFinder find, const void* context, bool numbered);

// The first two bytes of every heading and of every footer.
constexpr char heading_or_footer_start[2][2] = {{'*', '*'}, {'N', 'u'}};

// The file ended: an open section is closed as incomplete.
void end_of_catalogue(SectionTracker& tracker);

// The decision among readings, for one section: `options[i]` holds the
// totals of each reading of the i-th line that reads more than one way
// (its reading 0 first), `base` the totals of all entry lines under
// reading 0. The reading chosen per line: all 0 unless the footer
// confirms another choice and not reading 0's.
std::vector<std::uint32_t> choose_readings(
    const std::vector<std::vector<std::pair<std::uint64_t, ByteTotal>>>& options,
    std::pair<std::uint64_t, ByteTotal> base, const std::optional<FooterFields>& footer);
