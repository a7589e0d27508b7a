// Fuzz target: a catalogue of any bytes read back line by line and section
// by section, and searched with a pattern of any bytes.
//
// Input layout:
//   byte 0      pattern length n (0 to 255), then n bytes of pattern
//   byte n+1    bit 0: case-sensitive
//   the rest    the catalogue's bytes, read from a file
//
// Checks: the lines read are the file's lines (CR LF or LF, the longest
// line cut); every line read as one entry writes the same line again (when
// its name holds no control byte, which the writer would show as '?'), and
// every reading of a line has descriptions of 80 bytes at most unless it is
// the leftmost reading of a line that no other fits; the first size field
// found is the leftmost, as the byte by byte reading finds it; the sections'
// counts are those of their entries, and those read in pieces by threads
// are the walk's; a pattern either compiles or is refused; the
// search that passes over lines finds exactly the matches of the walk that
// reads every line, at the same lines (when it counts them) and disks; matching, the spans and
// the output fields never fail, and JSON text is always UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "catalogue/catalogue_reader.h"
#include "catalogue/entry_line.h"
#include "catalogue/parallel_walk.h"
#include "find/pattern.h"
#include "find/report.h"
#include "find/scan.h"
#include "fuzz_support.h"

namespace {

using Match = std::tuple<std::uint64_t, std::uint64_t, std::string, std::string>;  // line, section, name, text

// The matches of a walk over the file; `scan` passes over lines when given.
std::vector<Match> matches_of(int fd, const Pattern& pattern, const PlaceScan* scan, bool check_entries,
                              bool numbered = true) {
    CatalogueWalk walk;
    start_source(walk.source, platform::File{fd}, true);
    std::vector<Match> found;
    std::uint64_t entries = 0;
    for (;;) {
        if (scan != nullptr) pass_over_lines(walk, next_place, scan, numbered);
        if (!walk_line(walk)) break;
        if (walk.tracker.just_closed) {
            if (check_entries) FUZZ_CHECK(walk.tracker.closed.entries == entries);
            walk.tracker.just_closed = false;
            entries = 0;
        }
        if (walk.kind != LineKind::entry) continue;
        entries += walk.entries.size();
        for (const EntryFields& entry : walk.entries) {
            FUZZ_CHECK(entry.text.data() >= walk.line.text.data() &&
                       entry.text.data() + entry.text.size() <= walk.line.text.data() + walk.line.text.size());
            FUZZ_CHECK(is_utf8(json_string(entry.name)) && is_utf8(json_string(entry.description)));
            csv_field(entry.description);
            const bool by_name = matches_name(pattern, entry.name);
            const bool by_description = matches_within(pattern, entry.description);
            if (by_name) {
                auto span = name_match_span(pattern, entry.name);
                FUZZ_CHECK(span.first <= span.second && span.second <= entry.name.size());
            }
            if (by_description) {
                auto span = within_match_span(pattern, entry.description);
                FUZZ_CHECK(span.first <= span.second && span.second <= entry.description.size());
            }
            if (by_name || by_description) {
                found.emplace_back(numbered ? walk.line.number : 0, walk.tracker.current.ordinal, std::string(entry.name),
                                   std::string(entry.text));
            }
        }
    }
    FUZZ_CHECK(!walk.source.read_failed);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in{std::string_view(reinterpret_cast<const char*>(data), size)};
    const std::string_view pattern_text = in.bytes(in.byte());
    const bool case_sensitive = (in.byte() & 1) != 0;
    const std::string_view bytes = in.rest;

    std::string error;
    auto pattern = compile_pattern(pattern_text, case_sensitive, error);
    FUZZ_CHECK(pattern.has_value() == error.empty());

    const int fd = memory_file_holding(bytes);
    if (fd < 0) return 0;
    LineSource source;
    start_source(source, platform::File{fd}, true);
    SourceLine line;
    LineReadings readings;
    std::vector<EntryFields> entries;
    std::size_t at = 0;  // where the model finds the next line
    while (next_line(source, line)) {
        // The model: the bytes up to the next LF, a CR before it dropped.
        FUZZ_CHECK(at < bytes.size());
        const std::size_t lf = bytes.find('\n', at);
        std::string_view text = bytes.substr(at, (lf == std::string_view::npos ? bytes.size() : lf) - at);
        FUZZ_CHECK(line.offset == at);
        at = lf == std::string_view::npos ? bytes.size() : lf + 1;
        if (lf != std::string_view::npos && text.ends_with('\r')) text.remove_suffix(1);
        FUZZ_CHECK(line.cut == (text.size() > longest_line));
        FUZZ_CHECK(line.text == text.substr(0, longest_line));
        FUZZ_CHECK(line.ended == (lf != std::string_view::npos || line.cut));
        if (line.cut) continue;
        const std::size_t count = find_readings(readings, line.text);
        const auto leftmost = read_entry_line(line.text);
        FUZZ_CHECK(count == (leftmost ? 1u : 0u) || count > 1);
        if (leftmost) {
            // The size column read at once finds what the byte by byte
            // reading finds: the leftmost size field.
            const SizeField& first = readings.fields[0];
            FUZZ_CHECK(first.size == leftmost->size && first.date.month == leftmost->date.month &&
                       first.date.day == leftmost->date.day && first.date.year_number == leftmost->date.year_number);
            FUZZ_CHECK(line.text.substr(first.end) ==
                       (leftmost->described ? leftmost->description : no_description_marker));
        }
        for (std::size_t k = 0; k < count; ++k) {
            entries_of_reading(readings, line.text, k, entries);
            FUZZ_CHECK(!entries.empty());
            for (const EntryFields& entry : entries) {
                FUZZ_CHECK(entry.description.size() <= longest_description || (count == 1 && entries.size() == 1));
            }
        }
        if (count != 1) continue;
        entries_of_reading(readings, line.text, 0, entries);
        if (entries.size() != 1) continue;
        const EntryFields& entry = entries[0];
        if (shown_name(entry.name) == entry.name) {
            const PackedDate date = packed_date_of(entry.date);
            const std::string again = entry.described ? described_line(entry.name, entry.size, date, entry.description)
                                                      : undescribed_line(entry.name, entry.size, date);
            FUZZ_CHECK(again == std::string(line.text) + "\n");
        }
    }
    FUZZ_CHECK(!source.read_failed);
    FUZZ_CHECK(at == bytes.size());
    {
        // The sections read in pieces by threads are those of the walk.
        std::vector<std::string> whole, pieces;
        auto shown = [](const DiskSection& d) {
            return d.label + "|" + std::to_string(d.number) + "|" + std::to_string(d.ordinal) + "|" +
                   std::to_string(d.heading_line) + "|" + std::to_string(d.entries) + "|" + decimal_text(d.entry_bytes) +
                   "|" + std::to_string(d.unreadable) + "|" + (d.footer ? decimal_text(d.footer->bytes) : "-");
        };
        CatalogueWalk walk;
        start_source(walk.source, platform::File{fd}, true);
        walk.entries_wanted = false;
        while (walk_line(walk)) {
            if (walk.tracker.just_closed) whole.push_back(shown(walk.tracker.closed));
            walk.tracker.just_closed = false;
        }
        end_of_catalogue(walk.tracker);
        if (walk.tracker.just_closed) whole.push_back(shown(walk.tracker.closed));
        CatalogueWalk split;
        start_source(split.source, platform::File{fd}, true);
        struct Context {
            std::vector<std::string>* got;
            decltype(shown)* show;
        } context{&pieces, &shown};
        ParallelWalkLimits limits;
        limits.threads = 2;
        limits.piece_bytes = 64;
        walk_sections_in_parallel(
            split.source, limits,
            [](void* c, const DiskSection& d) {
                auto& k = *static_cast<Context*>(c);
                k.got->push_back((*k.show)(d));
                return true;
            },
            &context);
        FUZZ_CHECK(pieces == whole);
    }
    if (pattern) {
        const std::vector<Match> every = matches_of(fd, *pattern, nullptr, true);
        PlaceScan scan;
        if (plan_scan(*pattern, scan)) {
            FUZZ_CHECK(matches_of(fd, *pattern, &scan, false) == every);
            scan.headings_too = true;
            std::vector<Match> unnumbered = every;
            for (Match& m : unnumbered) std::get<0>(m) = 0;
            FUZZ_CHECK(matches_of(fd, *pattern, &scan, false, false) == unnumbered);
        }
    }
    return 0;
}
