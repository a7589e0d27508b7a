#include "catalogue_reader.h"

#include <algorithm>
#include <cstring>

#include "entry_line.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of `count` digits at `at`, all of which the caller checked.
int digits_value(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text[at + i] - '0');
    return value;
}

// Reads an unsigned decimal number of at most `most` digits at `at`; the
// digits' count, 0 when there is none or too many.
template <typename Number>
std::size_t read_number(std::string_view text, std::size_t at, std::size_t most, Number& value) {
    std::size_t i = at;
    value = 0;
    while (i < text.size() && is_digit(text[i])) {
        if (i - at == most) return 0;
        value = static_cast<Number>(value * 10 + static_cast<Number>(text[i] - '0'));
        ++i;
    }
    return i - at;
}

// The size's digits at `q` as the writer writes them: no leading zero, and
// a value that fits 64 bits. Their count, 0 when they are not that.
std::size_t read_size(std::string_view line, std::size_t q, std::uint64_t& size) {
    std::size_t i = q;
    size = 0;
    while (i < line.size() && is_digit(line[i])) {
        const auto digit = static_cast<std::uint64_t>(line[i] - '0');
        if (size > (UINT64_MAX - digit) / 10) return 0;
        size = size * 10 + digit;
        ++i;
    }
    if (i - q > 1 && line[q] == '0') return 0;
    return i - q;
}

// " MM-DD-YY  " or " MM-DD-YYY  " at `at`, with values the writer can give;
// the offset of what follows it (the description), or nothing.
std::optional<std::size_t> read_date(std::string_view line, std::size_t at, CalendarDate& date) {
    auto digits = [&](std::size_t from, std::size_t count) {
        if (from + count > line.size()) return false;
        for (std::size_t i = from; i < from + count; ++i) {
            if (!is_digit(line[i])) return false;
        }
        return true;
    };
    if (at + 11 > line.size() || line[at] != ' ' || !digits(at + 1, 2) || line[at + 3] != '-' ||
        !digits(at + 4, 2) || line[at + 6] != '-' || !digits(at + 7, 2)) {
        return std::nullopt;
    }
    date.month = digits_value(line, at + 1, 2);
    date.day = digits_value(line, at + 4, 2);
    const bool three = digits(at + 9, 1);
    date.year_number = digits_value(line, at + 7, three ? 3 : 2);
    const std::size_t after = at + (three ? 10 : 9);
    if (line.substr(after, 2) != "  ") return std::nullopt;
    if (date.month > 15 || date.day > 31) return std::nullopt;
    if (three ? date.year_number < 100 || date.year_number > 207 : date.year_number < 80) {
        return std::nullopt;
    }
    return after + 2;
}

}  // namespace

std::string decimal_text(WideCount count) {
    std::string digits;
    do {
        digits += static_cast<char>('0' + static_cast<int>(count % 10));
        count /= 10;
    } while (count != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::optional<EntryFields> read_entry_line(std::string_view line) {
    // A candidate is a run of digits right after a blank at byte 13 or
    // later; the first one followed by a date as written is the size.
    for (std::size_t q = name_width + 1; q < line.size(); ++q) {
        if (!is_digit(line[q]) || line[q - 1] != ' ') continue;
        EntryFields entry;
        const std::size_t count = read_size(line, q, entry.size);
        if (count == 0) continue;
        const auto description = read_date(line, q + count, entry.date);
        if (!description) continue;
        // The writer puts one blank after the name, and more before a size
        // of fewer than seven digits: all of them must be there. The name
        // ends where they begin; before byte 13 it was padded.
        const std::size_t blanks = 1 + (count < size_width ? size_width - count : 0);
        if (q < name_width + blanks) continue;
        const std::size_t name_end = q - blanks;
        if (line.substr(name_end, blanks).find_first_not_of(' ') != std::string_view::npos) continue;
        entry.name = line.substr(0, name_end);
        if (name_end == name_width) {
            const std::size_t last = entry.name.find_last_not_of(' ');
            entry.name = entry.name.substr(0, last == std::string_view::npos ? 0 : last + 1);
        }
        entry.description = line.substr(*description);
        entry.described = entry.description != no_description_marker;
        if (!entry.described) entry.description = {};
        return entry;
    }
    return std::nullopt;
}

PackedDate packed_date_of(CalendarDate date) {
    return pack_date(1900 + date.year_number, date.month, date.day);
}

std::optional<HeadingFields> read_disk_heading(std::string_view line) {
    if (!line.starts_with(heading_opening) || !line.ends_with(heading_closing)) return std::nullopt;
    if (line.size() < heading_opening.size() + heading_closing.size()) return std::nullopt;
    std::string_view middle =
        line.substr(heading_opening.size(), line.size() - heading_opening.size() - heading_closing.size());
    const std::size_t blank = middle.rfind(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view number = middle.substr(blank + 1);
    const bool negative = number.starts_with('-');
    if (negative) number.remove_prefix(1);
    long value = 0;
    if (number.empty() || read_number(number, 0, 9, value) != number.size()) return std::nullopt;
    return HeadingFields{middle.substr(0, blank), static_cast<int>(negative ? -value : value)};
}

std::optional<FooterFields> read_disk_footer(std::string_view line) {
    if (!line.starts_with(footer_files)) return std::nullopt;
    FooterFields footer;
    std::size_t at = footer_files.size();
    std::size_t count = read_number(line, at, 19, footer.files);
    if (count == 0) return std::nullopt;
    at += count;
    if (line.substr(at, footer_bytes.size()) != footer_bytes) return std::nullopt;
    at += footer_bytes.size();
    while (at < line.size() && line[at] == ' ') ++at;
    count = read_number(line, at, 38, footer.bytes);
    if (count == 0 || line.substr(at + count) != footer_ending) return std::nullopt;
    return footer;
}

bool may_be_heading_or_footer(std::string_view line) {
    return line.starts_with(heading_opening) || line.starts_with(footer_files);
}

bool next_line(LineSource& source, SourceLine& line) {
    for (;;) {
        const char* start = source.buffer.data() + source.begin;
        const std::size_t have = source.end - source.begin;
        const auto* lf = static_cast<const char*>(have == 0 ? nullptr : std::memchr(start, '\n', have));
        if (source.skipping) {
            // The rest of a line that was cut: passed over, up to its end.
            if (lf != nullptr) {
                source.begin += static_cast<std::size_t>(lf - start) + 1;
                source.skipping = false;
                continue;
            }
            source.begin = source.end;
        } else if (lf != nullptr || (source.at_end && have > 0) || have > longest_line + 1) {
            // Room for the CR of a CR LF past the longest line kept.
            const std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - start) : have;
            std::string_view text(start, length);
            if (lf != nullptr && text.ends_with('\r')) text.remove_suffix(1);
            line.cut = text.size() > longest_line;
            line.text = text.substr(0, longest_line);
            line.ended = lf != nullptr || line.cut;
            line.number = ++source.line_number;
            source.begin += lf != nullptr ? length + 1 : have;
            source.skipping = line.cut && lf == nullptr;
            return true;
        }
        if (source.at_end) return false;
        // What is left moves to the front, and the buffer fills up behind it.
        // A line is never longer than longest_line here, so room is left.
        if (source.begin > 0) {
            std::memmove(source.buffer.data(), source.buffer.data() + source.begin, source.end - source.begin);
            source.end -= source.begin;
            source.begin = 0;
            ++source.moves;
        }
        const long n = platform::read_some(source.file, source.buffer.data() + source.end,
                                           source.buffer.size() - source.end);
        if (n < 0) source.read_failed = true;
        if (n <= 0) {
            source.at_end = true;
        } else {
            source.end += static_cast<std::size_t>(n);
        }
    }
}

std::string_view read_ahead(const LineSource& source) {
    return std::string_view(source.buffer.data() + source.begin, source.end - source.begin);
}

bool footer_agrees(const DiskSection& section) {
    return section.footer && section.footer->files == section.entries &&
           section.footer->bytes == section.entry_bytes;
}

namespace {

void close_section(SectionTracker& tracker) {
    tracker.closed = std::move(tracker.current);
    tracker.just_closed = true;
    tracker.current = DiskSection{};
    tracker.open = false;
}

}  // namespace

LineKind take_line(SectionTracker& tracker, const SourceLine& line, EntryFields& entry) {
    if (!line.ended && !line.cut) return LineKind::partial;
    if (line.text.empty()) return LineKind::blank;
    if (!line.cut) {
        if (auto heading = read_disk_heading(line.text)) {
            // A heading before the open section's footer: that one is torn.
            if (tracker.open) close_section(tracker);
            tracker.open = true;
            tracker.current.label = heading->label;
            tracker.current.number = heading->number;
            tracker.current.ordinal = ++tracker.sections;
            tracker.current.heading_line = line.number;
            return LineKind::heading;
        }
    }
    if (!tracker.open) return LineKind::note;
    if (!line.cut) {
        if (auto fields = read_entry_line(line.text)) {
            entry = *fields;
            ++tracker.current.entries;
            tracker.current.entry_bytes += entry.size;
            return LineKind::entry;
        }
        if (auto footer = read_disk_footer(line.text)) {
            tracker.current.footer = footer;
            close_section(tracker);
            return LineKind::footer;
        }
    }
    ++tracker.current.unreadable;
    return LineKind::unreadable;
}

void end_of_catalogue(SectionTracker& tracker) {
    if (tracker.open) close_section(tracker);
}
