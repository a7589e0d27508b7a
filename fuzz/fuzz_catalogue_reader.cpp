// Fuzz target: a catalogue of any bytes read back line by line and section
// by section, and searched with a pattern of any bytes.
//
// Input layout:
//   byte 0      pattern length n (0 to 255), then n bytes of pattern
//   byte n+1    bit 0: case-sensitive
//   the rest    the catalogue's bytes, read from a file
//
// Checks: the lines read are the file's lines (CR LF or LF, the longest
// line cut), every line that reads as an entry writes the same line again
// (when its name holds no control byte, which the writer would show as
// '?'), the sections' counts are those of their lines, and a pattern
// either compiles or is refused; matching and the output fields never
// fail, and JSON text is always UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/catalogue_reader.h"
#include "catalogue/entry_line.h"
#include "find/pattern.h"
#include "find/report.h"
#include "fuzz_support.h"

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
    source.file = platform::File{fd};
    SectionTracker tracker;
    CandidateScan scan;
    SourceLine line;
    std::size_t at = 0;  // where the model finds the next line
    std::uint64_t entries = 0, sections = 0;
    while (next_line(source, line)) {
        // The model: the bytes up to the next LF, a CR before it dropped.
        FUZZ_CHECK(at < bytes.size());
        const std::size_t lf = bytes.find('\n', at);
        std::string_view text = bytes.substr(at, (lf == std::string_view::npos ? bytes.size() : lf) - at);
        at = lf == std::string_view::npos ? bytes.size() : lf + 1;
        if (lf != std::string_view::npos && text.ends_with('\r')) text.remove_suffix(1);
        FUZZ_CHECK(line.cut == (text.size() > longest_line));
        FUZZ_CHECK(line.text == text.substr(0, longest_line));
        FUZZ_CHECK(line.ended == (lf != std::string_view::npos || line.cut));

        // Asked of every line in order, as the search asks it.
        const std::string_view ahead = read_ahead(source);
        const bool candidate = !pattern || line.cut ||
                               line_may_hold_match(*pattern, scan, line.text.data(),
                                                   line.text.data() + line.text.size(),
                                                   ahead.data() + ahead.size(), source.moves);
        EntryFields entry;
        const bool was_open = tracker.open;
        const LineKind kind = take_line(tracker, line, entry);
        if (tracker.just_closed) {
            FUZZ_CHECK(tracker.closed.entries <= entries);
            tracker.just_closed = false;
            entries = 0;
        }
        if (kind == LineKind::heading) ++sections;
        if (kind != LineKind::entry) continue;
        FUZZ_CHECK(was_open);
        ++entries;
        if (shown_name(entry.name) == entry.name) {
            const PackedDate date = packed_date_of(entry.date);
            const std::string again = entry.described ? described_line(entry.name, entry.size, date, entry.description)
                                                      : undescribed_line(entry.name, entry.size, date);
            FUZZ_CHECK(again == std::string(line.text) + "\n");
        }
        FUZZ_CHECK(is_utf8(json_string(entry.name)) && is_utf8(json_string(entry.description)));
        csv_field(entry.description);
        if (pattern) {
            if (matches_name(*pattern, entry.name)) {
                auto span = name_match_span(*pattern, entry.name);
                FUZZ_CHECK(span.first <= span.second && span.second <= entry.name.size());
            }
            if (matches_within(*pattern, entry.description)) {
                auto span = within_match_span(*pattern, entry.description);
                FUZZ_CHECK(span.first <= span.second && span.second <= entry.description.size());
            }
            // A line passed over unread holds no match.
            if (!candidate || !may_hold_match(*pattern, line.text)) {
                FUZZ_CHECK(!matches_name(*pattern, entry.name) && !matches_within(*pattern, entry.description));
            }
        }
    }
    FUZZ_CHECK(!source.read_failed);
    FUZZ_CHECK(at == bytes.size());
    FUZZ_CHECK(tracker.sections == sections);
    end_of_catalogue(tracker);
    return 0;
}
