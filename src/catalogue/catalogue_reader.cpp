#include "catalogue_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A size field whose digits begin at `q`: the digits, a date, and the
// blanks before them that the writer puts there (one after the name, more
// before a size of fewer than seven digits), all present.
bool read_size_field(std::string_view line, std::size_t q, SizeField& field) {
    if (!is_digit(line[q]) || line[q - 1] != ' ') return false;
    std::uint64_t size = 0;
    const std::size_t count = read_size(line, q, size);
    if (count == 0) return false;
    CalendarDate date{};
    const auto description = read_date(line, q + count, date);
    if (!description) return false;
    const std::size_t blanks = 1 + (count < size_width ? size_width - count : 0);
    if (q < blanks) return false;
    for (std::size_t i = q - blanks; i < q; ++i) {
        if (line[i] != ' ') return false;
    }
    field.blanks = static_cast<std::uint32_t>(q - blanks);
    field.end = static_cast<std::uint32_t>(*description);
    field.size = size;
    field.date = date;
    return true;
}

// The leftmost size field from byte `from` on whose blanks begin at byte
// `least` or later.
std::optional<SizeField> next_size_field(std::string_view line, std::size_t from, std::size_t least) {
    for (std::size_t q = std::max<std::size_t>(from, 1); q < line.size(); ++q) {
        if (!is_digit(line[q]) || line[q - 1] != ' ') continue;
        SizeField field;
        if (read_size_field(line, q, field) && field.blanks >= least) return field;
    }
    return std::nullopt;
}

constexpr std::uint32_t no_way = ~std::uint32_t{0};

}  // namespace

std::optional<EntryFields> read_entry_line(std::string_view line) {
    const auto field = next_size_field(line, name_width + 1, name_width);
    if (!field) return std::nullopt;
    EntryFields entry;
    entry.name = line.substr(0, field->blanks);
    if (field->blanks == name_width) {
        const std::size_t last = entry.name.find_last_not_of(' ');
        entry.name = entry.name.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
    entry.size = field->size;
    entry.date = field->date;
    entry.description = line.substr(field->end);
    entry.described = entry.description != no_description_marker;
    if (!entry.described) entry.description = {};
    entry.text = line;
    return entry;
}

PackedDate packed_date_of(CalendarDate date) {
    return pack_date(1900 + date.year_number, date.month, date.day);
}

bool is_calendar_date(CalendarDate date) {
    if (date.month < 1 || date.month > 12 || date.day < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = 1900 + date.year_number;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return date.day <= days[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
}

std::string catalogue_date_text(CalendarDate date) {
    std::string text;
    append_catalogue_date(text, date);
    return text;
}

char* write_catalogue_date(char* out, CalendarDate date) {
    out = write_two_digits(out, date.month);
    *out++ = '-';
    out = write_two_digits(out, date.day);
    *out++ = '-';
    if (date.year_number >= 100) *out++ = static_cast<char>('0' + date.year_number / 100);
    return write_two_digits(out, date.year_number % 100);
}

void append_catalogue_date(std::string& text, CalendarDate date) {
    char out[9];
    text.append(out, static_cast<std::size_t>(write_catalogue_date(out, date) - out));
}

// ---- Readings ---------------------------------------------------------------

namespace {

// The first size field where the writer puts it after a name of 13 bytes
// or fewer: a blank at byte 13, the size right-aligned up to byte 21 (or
// longer, from byte 14). Bytes 14 on up to the digits are blanks, so no
// size field lies before it: it is the leftmost, as next_size_field finds.
bool size_field_in_its_column(std::string_view line, SizeField& field) {
    constexpr std::size_t column_end = name_width + 1 + size_width;  // 21, where the date's blank is
    if (line.size() < column_end + 11 || line[name_width] != ' ' || line[column_end] != ' ') return false;
#if defined(__SSE2__)
    // Bytes 13 to 28 at once: the blank, the size's blanks and digits, the
    // date's blank and its first bytes up to its year's first digit.
    static_assert(name_width == 13 && size_width == 7);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + name_width));
    const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
    const auto dashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'))));
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), bytes))));
    // The size: bytes 14 to 20, blanks and then at least one digit up to 20.
    const unsigned size_digits = digits & 0xFEu;
    constexpr unsigned date_digits = 0xB600u;  // MM, DD and the year's first digit
    constexpr unsigned date_dashes = 0x4800u;
    if (size_digits == 0 || ((blanks | size_digits) & 0xFEu) != 0xFEu || size_digits + (size_digits & (0u - size_digits)) != 0x100u ||
        (digits & date_digits) != date_digits || (dashes & date_dashes) != date_dashes) {
        return false;
    }
    const std::size_t q = name_width + static_cast<std::size_t>(std::countr_zero(size_digits));
    if (line[q] == '0' && q + 1 < column_end) return false;
    // The eight bytes 13 to 20 as one number: a blank's low half is 0, as a
    // '0''s is.
    std::uint64_t v = 0;
    std::memcpy(&v, line.data() + name_width, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        v = (v & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
        v = (v & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
        v = (v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32;
    } else {
        v = 0;
        for (std::size_t i = q; i < column_end; ++i) v = v * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    const std::uint64_t size = v & 0xFFFFFFFFULL;
    const char* d = line.data() + column_end;
    if (!is_digit(d[8])) return false;
#else
    std::size_t q = name_width + 1;
    while (q < column_end && line[q] == ' ') ++q;
    if (q == column_end || (line[q] == '0' && q + 1 < column_end)) return false;
    std::uint64_t size = 0;
    for (std::size_t i = q; i < column_end; ++i) {
        if (!is_digit(line[i])) return false;
        size = size * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    // " MM-DD-YY  " or " MM-DD-YYY  ", as read_date reads it.
    const char* d = line.data() + column_end;
    if (!is_digit(d[1]) || !is_digit(d[2]) || d[3] != '-' || !is_digit(d[4]) || !is_digit(d[5]) || d[6] != '-' ||
        !is_digit(d[7]) || !is_digit(d[8])) {
        return false;
    }
#endif
    CalendarDate date{(d[1] - '0') * 10 + (d[2] - '0'), (d[4] - '0') * 10 + (d[5] - '0'),
                      (d[7] - '0') * 10 + (d[8] - '0')};
    std::size_t after = column_end + 9;
    if (is_digit(d[9])) {
        if (line.size() < column_end + 12) return false;
        date.year_number = date.year_number * 10 + (d[9] - '0');
        if (date.year_number < 100 || date.year_number > 207) return false;
        ++after;
    } else if (date.year_number < 80) {
        return false;
    }
    if (line[after] != ' ' || line[after + 1] != ' ' || date.month > 15 || date.day > 31) return false;
    field.blanks = name_width;  // one blank and the size's padding begin there
    field.end = static_cast<std::uint32_t>(after + 2);
    field.size = size;
    field.date = date;
    return true;
}

// Whether the text holds a '-' between two digits, as every date does.
bool may_hold_a_date(std::string_view text) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: most descriptions hold no '-' at all.
    const __m128i dash = _mm_set1_epi8('-');
    std::size_t from = 0;
    for (; from + 16 <= text.size(); from += 16) {
        auto bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from)), dash)));
        for (; bits != 0; bits &= bits - 1) {
            const std::size_t at = from + static_cast<std::size_t>(std::countr_zero(bits));
            if (at > 0 && at + 1 < text.size() && is_digit(text[at - 1]) && is_digit(text[at + 1])) return true;
        }
    }
    text.remove_prefix(from > 0 ? from - 1 : 0);  // the byte before the rest, for a '-' at its start
#endif
    for (std::size_t at = text.find('-', 1); at != std::string_view::npos && at + 1 < text.size();
         at = text.find('-', at + 1)) {
        if (is_digit(text[at - 1]) && is_digit(text[at + 1])) return true;
    }
    return false;
}

}  // namespace

std::size_t find_readings(LineReadings& r, std::string_view line) {
    r.fields.clear();
    r.chosen.clear();
    r.starts.clear();
    r.count = 0;
    SizeField first;
    if (!size_field_in_its_column(line, first)) {
        const auto found = next_size_field(line, name_width + 1, name_width);
        if (!found) return 0;
        first = *found;
    }
    r.fields.push_back(first);
    // Another size field lies only in the description, and holds a date.
    const std::string_view rest = line.substr(first.end);
    if (rest.size() >= 12 && may_hold_a_date(rest)) {
        for (std::size_t q = first.end + 1; q < line.size(); ++q) {
            if (!is_digit(line[q]) || line[q - 1] != ' ') continue;
            SizeField field;
            if (read_size_field(line, q, field) && field.blanks >= name_width) r.fields.push_back(field);
        }
    }
    const std::size_t n = r.fields.size();
    auto last_fits = [&](std::size_t j) { return line.size() - r.fields[j].end <= longest_description; };
    if (n == 1) {
        r.chosen.push_back(0);
        r.starts.push_back(0);
        r.count = 1;
        return 1;
    }
    // The next entry's name takes the 13 bytes before its field's blanks;
    // the description before it must fit in 80 bytes.
    auto follows = [&](std::size_t j, std::size_t k) {
        const std::uint64_t name_start = std::uint64_t{r.fields[k].blanks} - name_width;
        return r.fields[k].blanks >= r.fields[j].end + name_width &&
               name_start - r.fields[j].end <= longest_description;
    };
    auto beyond_reach = [&](std::size_t j, std::size_t k) {
        return std::uint64_t{r.fields[k].blanks} > std::uint64_t{r.fields[j].end} + name_width + longest_description;
    };
    // The fewest entries from each field to the line's end.
    r.fewest.assign(n, no_way);
    for (std::size_t j = n; j-- > 0;) {
        if (last_fits(j)) {
            r.fewest[j] = 1;
            continue;
        }
        for (std::size_t k = j + 1; k < n && !beyond_reach(j, k); ++k) {
            if (follows(j, k) && r.fewest[k] != no_way) r.fewest[j] = std::min(r.fewest[j], r.fewest[k] + 1);
        }
    }
    // Reading 0: the leftmost first size, the fewest entries, the leftmost sizes.
    std::size_t j = 0;
    while (j < n && r.fewest[j] == no_way) ++j;
    r.starts.push_back(0);
    if (j == n) {
        r.chosen.push_back(0);  // nothing fits: the leftmost size, as ever
        r.count = 1;
        return 1;
    }
    for (;;) {
        r.chosen.push_back(static_cast<std::uint32_t>(j));
        if (last_fits(j)) break;
        std::size_t k = j + 1;
        while (!(follows(j, k) && r.fewest[k] == r.fewest[j] - 1)) ++k;
        j = k;
    }
    r.count = 1;
    // The others, in order of their first size, then of their sizes: a
    // bounded walk over the ways the line's fields can follow each other.
    const std::vector<std::uint32_t> taken(r.chosen.begin(), r.chosen.end());
    struct Step {
        std::uint32_t field;
        std::uint32_t next;
        bool ended;
    };
    std::vector<Step> path;
    std::size_t budget = 4096;
    for (std::size_t start = 0; start < n && r.count < most_readings && budget > 0; ++start) {
        if (r.fewest[start] == no_way) continue;
        path.assign(1, Step{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + 1), false});
        while (!path.empty() && r.count < most_readings && budget-- > 0) {
            Step& top = path.back();
            if (!top.ended) {
                top.ended = true;
                if (!last_fits(top.field)) continue;
                const bool same = path.size() == taken.size() &&
                                  std::equal(path.begin(), path.end(), taken.begin(),
                                             [](const Step& s, std::uint32_t f) { return s.field == f; });
                if (same) continue;
                r.starts.push_back(static_cast<std::uint32_t>(r.chosen.size()));
                for (const Step& s : path) r.chosen.push_back(s.field);
                ++r.count;
                continue;
            }
            std::size_t k = top.next;
            while (k < n && !beyond_reach(top.field, k) && !(follows(top.field, k) && r.fewest[k] != no_way)) ++k;
            if (k < n && !beyond_reach(top.field, k)) {
                top.next = static_cast<std::uint32_t>(k + 1);
                path.push_back(Step{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1), false});
            } else {
                path.pop_back();
            }
        }
    }
    return r.count;
}

namespace {

std::pair<std::size_t, std::size_t> reading_run(const LineReadings& r, std::size_t k) {
    const std::size_t from = r.starts[k];
    const std::size_t to = k + 1 < r.count ? r.starts[k + 1] : r.chosen.size();
    return {from, to};
}

}  // namespace

void entries_of_reading(const LineReadings& r, std::string_view line, std::size_t k,
                        std::vector<EntryFields>& entries) {
    const auto [from, to] = reading_run(r, k);
    entries.resize(to - from);
    for (std::size_t i = from; i < to; ++i) {
        const SizeField& f = r.fields[r.chosen[i]];
        EntryFields& entry = entries[i - from];
        const std::size_t name_start = i == from ? 0 : f.blanks - name_width;
        entry.name = line.substr(name_start, f.blanks - name_start);
        if (f.blanks - name_start == name_width) {
            const std::size_t last = entry.name.find_last_not_of(' ');
            entry.name = entry.name.substr(0, last == std::string_view::npos ? 0 : last + 1);
        }
        const std::size_t end = i + 1 < to ? r.fields[r.chosen[i + 1]].blanks - name_width : line.size();
        entry.size = f.size;
        entry.date = f.date;
        entry.description = line.substr(f.end, end - f.end);
        entry.described = entry.description != no_description_marker;
        if (!entry.described) entry.description = {};
        entry.text = line.substr(name_start, end - name_start);
    }
}

std::pair<std::uint64_t, ByteTotal> reading_totals(const LineReadings& r, std::size_t k) {
    const auto [from, to] = reading_run(r, k);
    ByteTotal bytes;
    for (std::size_t i = from; i < to; ++i) add(bytes, r.fields[r.chosen[i]].size);
    return {to - from, bytes};
}

namespace {

// Totals modulo 2^128, so that differences need no sign: every true total
// is below 2^128, so equal residues are equal totals.
struct Wide {
    std::uint64_t high = 0, low = 0;
    bool operator==(const Wide&) const = default;
};

Wide wide(const ByteTotal& t) { return {t.high, t.low}; }
Wide plus(Wide a, Wide b) {
    const std::uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low ? 1 : 0), low};
}
Wide minus(Wide a, Wide b) {
    const std::uint64_t low = a.low - b.low;
    return {a.high - b.high - (a.low < b.low ? 1 : 0), low};
}

struct Choice {
    std::uint64_t files = 0;  // modulo 2^64
    Wide bytes;
};

}  // namespace

std::vector<std::uint32_t> choose_readings(
    const std::vector<std::vector<std::pair<std::uint64_t, ByteTotal>>>& options,
    std::pair<std::uint64_t, ByteTotal> base, const std::optional<FooterFields>& footer) {
    std::vector<std::uint32_t> chosen(options.size(), 0);
    if (!footer || (footer->files == base.first && footer->bytes == base.second)) return chosen;
    // What the other readings must add up to, line by line against reading 0.
    const Choice need{footer->files - base.first, minus(wide(footer->bytes), wide(base.second))};
    std::vector<std::vector<Choice>> deltas(options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
        for (std::size_t k = 1; k < options[i].size(); ++k) {
            deltas[i].push_back({options[i][k].first - options[i][0].first,
                                 minus(wide(options[i][k].second), wide(options[i][0].second))});
        }
    }
    // The fewest lines read otherwise, found first; a bounded search, so
    // that no section costs more than a fixed amount per line.
    std::size_t budget = 4096 + 16 * options.size();
    std::vector<std::uint32_t> pick;
    auto search = [&](auto& self, std::size_t from, std::size_t left, Choice sum) -> bool {
        if (left == 0) return sum.files == need.files && sum.bytes == need.bytes;
        for (std::size_t i = from; i < options.size(); ++i) {
            for (std::size_t k = 0; k < deltas[i].size(); ++k) {
                if (budget == 0) return false;
                --budget;
                chosen[i] = static_cast<std::uint32_t>(k + 1);
                if (self(self, i + 1, left - 1, {sum.files + deltas[i][k].files, plus(sum.bytes, deltas[i][k].bytes)})) {
                    return true;
                }
                chosen[i] = 0;
            }
        }
        return false;
    };
    for (std::size_t changes = 1; changes <= options.size() && budget > 0; ++changes) {
        if (search(search, 0, changes, Choice{})) return chosen;
    }
    std::fill(chosen.begin(), chosen.end(), 0);
    return chosen;
}

// ---- Headings and footers ---------------------------------------------------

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
    count = 0;
    for (; at + count < line.size() && is_digit(line[at + count]); ++count) {
        if (!append_digit(footer.bytes, static_cast<unsigned>(line[at + count] - '0'))) return std::nullopt;
    }
    if (count == 0 || line.substr(at + count) != footer_ending) return std::nullopt;
    return footer;
}

bool may_be_heading_or_footer(std::string_view line) {
    return line.starts_with(heading_opening) || line.starts_with(footer_files);
}

// ---- The source -------------------------------------------------------------

namespace {

constexpr std::size_t first_buffer = 1024 * 1024;

// The first LF in [from, from + size), or nullptr. Lines are short (some
// 70 bytes): sixteen bytes at a time in line, where a call to memchr
// would cost more than the search.
const char* line_end(const char* from, std::size_t size) {
    const char* p = from;
    const char* const to = from + size;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; to - p >= 16; p += 16) {
        const auto bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
        if (bits != 0) return p + std::countr_zero(bits);
    }
#endif
    return p == to ? nullptr : static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(to - p)));
}

// Reads more bytes behind those read, keeping those from buffer index
// `keep` on (moved to the front when room runs short, the buffer grown up
// to longest_kept when they fill it). False when nothing more was read:
// the end of the file, a read error, or no room left.
bool read_more(LineSource& s, std::size_t keep) {
    if (s.at_end) return false;
    if (s.buffer.empty()) s.buffer.resize(first_buffer);
    if (s.buffer.size() - s.end < s.buffer.size() / 4 && keep > 0) {
        std::memmove(s.buffer.data(), s.buffer.data() + keep, s.end - keep);
        s.end -= keep;
        s.begin -= keep;
        s.base += keep;
    }
    if (s.end == s.buffer.size()) {
        if (s.buffer.size() >= s.most_kept) return false;
        s.buffer.resize(std::min(s.most_kept, s.buffer.size() * 2));
    }
    const std::size_t room = s.buffer.size() - s.end;
    const long n = s.by_offset ? platform::read_at(s.file, s.base + s.end, s.buffer.data() + s.end, room)
                               : platform::read_some(s.file, s.buffer.data() + s.end, room);
    if (n < 0) s.read_failed = true;
    if (n <= 0) {
        s.at_end = true;
        return false;
    }
    s.end += static_cast<std::size_t>(n);
    return true;
}

// The buffer index from which bytes must be kept: the next unread byte, or
// the kept section's heading before it.
std::size_t keep_index(LineSource& s) {
    if (s.kept_from != LineSource::no_offset && s.kept_from < s.base) s.kept_from = LineSource::no_offset;
    if (s.kept_from == LineSource::no_offset) return s.begin;
    return std::min<std::size_t>(s.begin, static_cast<std::size_t>(s.kept_from - s.base));
}

}  // namespace

void start_source(LineSource& source, platform::File file, bool named) {
    source = LineSource{};
    source.file = file;
    const auto length = platform::regular_file_length(file);
    source.by_offset = named && length.has_value();
    // A small file gets a buffer of its own size: it grows as it must.
    if (length) source.buffer.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(*length + 1, 4096, first_buffer)));
}

bool restart_source(LineSource& source) {
    if (!source.by_offset) return false;
    const platform::File file = source.file;
    std::vector<char> buffer = std::move(source.buffer);
    source = LineSource{};
    source.file = file;
    source.by_offset = true;
    source.buffer = std::move(buffer);
    return true;
}

void start_source_at(LineSource& source, platform::File file, std::uint64_t from, std::uint64_t to,
                     std::size_t room) {
    std::vector<char> buffer = std::move(source.buffer);
    source = LineSource{};
    source.file = file;
    source.by_offset = true;
    source.base = from;
    source.stop_at = to;
    source.most_kept = std::max(room, 2 * longest_line + 2);
    source.buffer = std::move(buffer);
    if (source.buffer.size() > source.most_kept) source.buffer.resize(source.most_kept);
    if (source.buffer.empty()) source.buffer.resize(std::min(first_buffer, source.most_kept));
}

namespace {

// The bits set in `bits`, without the processor's own count, which not
// every x86-64 has.
unsigned bits_set(unsigned bits) {
    bits = bits - ((bits >> 1) & 0x55555555u);
    bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
    return (((bits + (bits >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// Finds the LFs past ends_looked_to in the bytes read, as many as `ends`
// holds, 64 bytes at a time where it can.
void look_for_line_ends(LineSource& s) {
    s.next_end = 0;
    s.ends_found = 0;
    std::uint64_t* const ends = s.ends;
    constexpr std::size_t room = LineSource::ends_kept;
    std::size_t at = static_cast<std::size_t>(s.ends_looked_to - s.base);
    const char* data = s.buffer.data();
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    auto bits_of = [&](std::size_t from) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from)), lf))));
    };
    for (; s.end - at >= 64 && s.ends_found + 64 <= room; at += 64) {
        const std::uint64_t bits = bits_of(at) | bits_of(at + 16) << 16 | bits_of(at + 32) << 32 | bits_of(at + 48) << 48;
        // Most blocks hold one or two: those are written without asking.
        const std::uint64_t offset = s.base + at;
        std::uint64_t* out = ends + s.ends_found;
        const std::uint64_t second = bits & (bits - 1);
        std::uint64_t rest = second & (second - 1);
        out[0] = offset + static_cast<std::uint64_t>(std::countr_zero(bits));
        out[1] = offset + static_cast<std::uint64_t>(std::countr_zero(second));
        std::size_t count = (bits != 0 ? 1 : 0) + (second != 0 ? 1 : 0);
        for (; rest != 0; rest &= rest - 1) out[count++] = offset + static_cast<std::uint64_t>(std::countr_zero(rest));
        s.ends_found += count;
        if (s.ends_found > 0) {
            at += 64;
            break;
        }
    }
#endif
    if (s.ends_found == 0) {
        for (; at < s.end && s.ends_found < room; ++at) {
            if (data[at] == '\n') ends[s.ends_found++] = s.base + at;
        }
    }
    s.ends_looked_to = s.base + at;
}

// The first LF in the bytes read from `begin` on, or nullptr.
const char* next_line_end(LineSource& s) {
    const std::uint64_t from = s.base + s.begin;
    for (;;) {
        while (s.next_end < s.ends_found && s.ends[s.next_end] < from) ++s.next_end;
        if (s.next_end < s.ends_found) return s.buffer.data() + (s.ends[s.next_end] - s.base);
        if (s.ends_looked_to < from) s.ends_looked_to = from;
        if (s.ends_looked_to >= s.base + s.end) return nullptr;
        look_for_line_ends(s);
    }
}

}  // namespace

bool next_line(LineSource& source, SourceLine& line) {
    for (;;) {
        if (!source.skipping && source.base + source.begin >= source.stop_at) return false;
        const char* start = source.buffer.data() + source.begin;
        const std::size_t have = source.end - source.begin;
        const char* lf = next_line_end(source);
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
            line.offset = source.base + source.begin;
            source.begin += lf != nullptr ? length + 1 : have;
            source.skipping = line.cut && lf == nullptr;
            return true;
        }
        if (source.at_end) return false;
        if (!read_more(source, keep_index(source)) && !source.at_end) {
            // No room: the kept section is let go, a line always fits.
            source.kept_from = LineSource::no_offset;
            read_more(source, source.begin);
        }
    }
}

namespace {

// The line that begins at file offset `offset` (at or after the bytes
// kept), read ahead of the source without moving it; `offset` then points
// past it. False at the end of the file or when the bytes up to its end
// would not fit in what a source keeps.
bool line_at(LineSource& s, std::uint64_t& offset, SourceLine& line) {
    for (;;) {
        if (offset < s.base) return false;
        const std::size_t at = static_cast<std::size_t>(offset - s.base);
        if (at > s.end) return false;
        const char* start = s.buffer.data() + at;
        const std::size_t have = s.end - at;
        const char* lf = line_end(start, have);
        if (lf != nullptr || (s.at_end && have > 0)) {
            const std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - start) : have;
            std::string_view text(start, length);
            if (lf != nullptr && text.ends_with('\r')) text.remove_suffix(1);
            line.cut = text.size() > longest_line;
            line.text = text.substr(0, longest_line);
            line.ended = lf != nullptr;
            line.offset = offset;
            offset += lf != nullptr ? length + 1 : have;
            return true;
        }
        if (s.at_end) return false;
        if (!read_more(s, keep_index(s))) {
            if (!s.at_end && s.most_kept < longest_kept) s.wanted_more_room = true;
            return false;
        }
    }
}

void close_section(SectionTracker& tracker, LineSource& source) {
    tracker.closed = std::move(tracker.current);
    tracker.just_closed = true;
    tracker.current = DiskSection{};
    tracker.open = false;
    source.kept_from = LineSource::no_offset;
}

// Reads the open section from its heading to its end, ahead of the walk,
// and has its footer decide among the readings of its lines.
void decide_section(CatalogueWalk& walk) {
    DiskSection& section = walk.tracker.current;
    section.choices.decided = true;
    LineSource& source = walk.source;
    if (source.kept_from != section.heading_offset) {
        // Too long to keep: reading 0 throughout, unless a larger source
        // would have kept it.
        if (source.most_kept < longest_kept) source.wanted_more_room = true;
        return;
    }
    constexpr std::size_t most_lines = 1024;
    std::vector<std::vector<std::pair<std::uint64_t, ByteTotal>>> options;
    std::vector<std::uint64_t> offsets;
    std::pair<std::uint64_t, ByteTotal> base;
    std::optional<FooterFields> footer;
    std::uint64_t offset = section.heading_offset;
    SourceLine line;
    if (!line_at(source, offset, line)) return;  // the heading itself
    while (line_at(source, offset, line) && line.ended) {
        if (line.cut || line.text.empty()) continue;
        if (read_disk_heading(line.text)) break;
        const std::size_t count = find_readings(walk.look, line.text);
        if (count == 0) {
            footer = read_disk_footer(line.text);
            if (footer) break;
            continue;
        }
        const auto totals = reading_totals(walk.look, 0);
        base.first += totals.first;
        add(base.second, totals.second);
        if (count > 1) {
            if (options.size() == most_lines) return;
            options.emplace_back();
            for (std::size_t k = 0; k < count; ++k) options.back().push_back(reading_totals(walk.look, k));
            offsets.push_back(line.offset);
        }
    }
    const std::vector<std::uint32_t> chosen = choose_readings(options, base, footer);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (chosen[i] != 0) section.choices.chosen.emplace_back(offsets[i], chosen[i]);
    }
}

// Classifies walk.line and updates the tracker. `may_decide`: an entry line
// that reads more than one way may read ahead to the footer (which moves
// the buffer); without it, reading 0 is taken and the counts are not kept.
void take_line(CatalogueWalk& walk, bool may_decide) {
    SectionTracker& tracker = walk.tracker;
    SourceLine& line = walk.line;
    LineKind& kind = walk.kind;
    if (!line.ended && !line.cut) {
        kind = LineKind::partial;
        return;
    }
    if (line.text.empty()) {
        kind = LineKind::blank;
        return;
    }
    if (!line.cut) {
        if (auto heading = read_disk_heading(line.text)) {
            // A heading before the open section's footer: that one is torn.
            if (tracker.open) close_section(tracker, walk.source);
            tracker.open = true;
            tracker.current.label = heading->label;
            tracker.current.number = heading->number;
            tracker.current.ordinal = ++tracker.sections;
            tracker.current.heading_line = line.number;
            tracker.current.heading_offset = line.offset;
            walk.source.kept_from = line.offset;
            kind = LineKind::heading;
            return;
        }
    }
    if (!tracker.open) {
        kind = LineKind::note;
        return;
    }
    if (!line.cut) {
        // Most lines: one size, in its column, and no date after it, so
        // one reading of one entry (as find_readings would find).
        SizeField field;
        if (size_field_in_its_column(line.text, field)) {
            const std::string_view rest = line.text.substr(field.end);
            if (rest.size() < 12 || !may_hold_a_date(rest)) {
                add(tracker.current.entry_bytes, field.size);
                ++tracker.current.entries;
                if (walk.entries_wanted) {
                    walk.entries.resize(1);
                    EntryFields& entry = walk.entries[0];
                    entry.name = line.text.substr(0, name_width);
                    const std::size_t last = entry.name.find_last_not_of(' ');
                    entry.name = entry.name.substr(0, last == std::string_view::npos ? 0 : last + 1);
                    entry.size = field.size;
                    entry.date = field.date;
                    entry.description = rest;
                    entry.described = rest != no_description_marker;
                    if (!entry.described) entry.description = {};
                    entry.text = line.text;
                }
                kind = LineKind::entry;
                return;
            }
        }
        const std::size_t count = find_readings(walk.readings, line.text);
        if (count > 0) {
            std::size_t k = 0;
            if (count > 1 && may_decide) {
                if (!tracker.current.choices.decided) {
                    const std::size_t length = line.text.size();
                    decide_section(walk);
                    // The read ahead may have moved the bytes; the line is
                    // still among those kept.
                    LineSource& s = walk.source;
                    line.text = std::string_view(s.buffer.data() + (line.offset - s.base), length);
                }
                for (const auto& [at, reading] : tracker.current.choices.chosen) {
                    if (at == line.offset) k = reading;
                }
            }
            if (walk.entries_wanted) {
                entries_of_reading(walk.readings, line.text, k, walk.entries);
                for (const EntryFields& e : walk.entries) add(tracker.current.entry_bytes, e.size);
                tracker.current.entries += walk.entries.size();
            } else {
                const auto [files, bytes] = reading_totals(walk.readings, k);
                add(tracker.current.entry_bytes, bytes);
                tracker.current.entries += files;
            }
            kind = LineKind::entry;
            return;
        }
        if (auto footer = read_disk_footer(line.text)) {
            tracker.current.footer = footer;
            close_section(tracker, walk.source);
            kind = LineKind::footer;
            return;
        }
    }
    ++tracker.current.unreadable;
    kind = LineKind::unreadable;
}

// The first line start in [from, to) (`from` being one) whose line may
// begin as a heading or a footer does ("**" or "Nu", or a line's last
// bytes that the test cannot see whole); `lines` gets the count of line
// ends passed.
const char* next_heading_or_footer(const char* from, const char* to, std::uint64_t& lines) {
    if (from < to && (*from == '*' || *from == 'N')) return from;
    const char* p = from;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i star = _mm_set1_epi8('*');
    const __m128i en = _mm_set1_epi8('N');
    const __m128i u = _mm_set1_epi8('u');
    const __m128i zero = _mm_setzero_si128();
    // Line ends counted in byte lanes (each LF subtracts -1), summed into
    // `lines` before a lane can overflow; 64 bytes at a time where no line
    // begins so.
    auto starts_at = [&](const char* block, __m128i& ends) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 2));
        ends = _mm_cmpeq_epi8(a, lf);
        return _mm_and_si128(ends, _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(b, star), _mm_cmpeq_epi8(c, star)),
                                                _mm_and_si128(_mm_cmpeq_epi8(b, en), _mm_cmpeq_epi8(c, u))));
    };
    auto sum = [&](__m128i counts) {
        const __m128i sums = _mm_sad_epu8(counts, zero);
        lines += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    };
    while (to - p >= 18) {
        __m128i counts = zero;
        for (int round = 0; round < 252 && to - p >= 18;) {
            if (to - p >= 66) {
                __m128i e0, e1, e2, e3;
                const __m128i any = _mm_or_si128(_mm_or_si128(starts_at(p, e0), starts_at(p + 16, e1)),
                                                 _mm_or_si128(starts_at(p + 32, e2), starts_at(p + 48, e3)));
                if (_mm_movemask_epi8(any) == 0) {
                    counts = _mm_sub_epi8(counts, _mm_add_epi8(_mm_add_epi8(e0, e1), _mm_add_epi8(e2, e3)));
                    p += 64;
                    round += 4;
                    continue;
                }
            }
            __m128i ends;
            const auto start_bits = static_cast<unsigned>(_mm_movemask_epi8(starts_at(p, ends)));
            if (start_bits != 0) {
                sum(counts);
                const int bit = std::countr_zero(start_bits);
                const auto end_bits = static_cast<unsigned>(_mm_movemask_epi8(ends));
                lines += bits_set(end_bits & ((2u << bit) - 1));
                return p + bit + 1;
            }
            counts = _mm_sub_epi8(counts, ends);
            p += 16;
            ++round;
        }
        sum(counts);
    }
#endif
    for (; p < to; ++p) {
        if (*p != '\n') continue;
        ++lines;
        if (p + 1 < to && (p[1] == '*' || p[1] == 'N')) return p + 1;
    }
    return to;
}

}  // namespace

bool walk_line(CatalogueWalk& walk) {
    if (!next_line(walk.source, walk.line)) return false;
    take_line(walk, true);
    return true;
}

void pass_over_lines(CatalogueWalk& walk, PlaceFinder find, const void* context, bool numbered) {
    LineSource& s = walk.source;
    if (s.skipping || s.begin == s.end) return;
    const char* data = s.buffer.data();
    const char* from = data + s.begin;
    // Only whole lines: up to the last LF read, looked for once in the
    // bytes read since.
    if (s.looked_to < s.base + s.end) {
        const std::size_t new_from = std::max<std::size_t>(
            s.begin, s.looked_to > s.base ? static_cast<std::size_t>(s.looked_to - s.base) : 0);
        const std::size_t last = std::string_view(data + new_from, s.end - new_from).rfind('\n');
        if (last != std::string_view::npos) s.whole_lines_end = s.base + new_from + last + 1;
        s.looked_to = s.base + s.end;
    }
    if (s.whole_lines_end <= s.base + s.begin) return;
    const char* limit = data + (s.whole_lines_end - s.base);
    const char* place = find(context, from, limit);
    const char* stop = limit;
    if (place < limit) {
        const std::size_t before = std::string_view(from, static_cast<std::size_t>(place - from)).rfind('\n');
        stop = before == std::string_view::npos ? from : from + before + 1;
    }
    if (!numbered) {
        // `find` stopped at every heading and footer: none lies before.
        s.begin = static_cast<std::size_t>(stop - data);
        return;
    }
    std::uint64_t lines = 0;
    for (const char* p = from; p < stop;) {
        const char* start = next_heading_or_footer(p, stop, lines);
        if (start >= stop) break;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(stop - start)));
        std::string_view text(start, static_cast<std::size_t>(lf - start));
        if (text.ends_with('\r')) text.remove_suffix(1);
        ++lines;
        p = lf + 1;
        if (!may_be_heading_or_footer(text)) continue;
        SourceLine& line = walk.line;
        line.cut = text.size() > longest_line;
        line.text = text.substr(0, longest_line);
        line.ended = true;
        line.number = s.line_number + lines;
        line.offset = s.base + static_cast<std::uint64_t>(start - data);
        take_line(walk, false);
    }
    s.line_number += lines;
    s.begin = static_cast<std::size_t>(stop - data);
}

bool footer_agrees(const DiskSection& section) {
    return section.footer && section.footer->files == section.entries &&
           section.footer->bytes == section.entry_bytes;
}

void end_of_catalogue(SectionTracker& tracker) {
    if (!tracker.open) return;
    tracker.closed = std::move(tracker.current);
    tracker.just_closed = true;
    tracker.current = DiskSection{};
    tracker.open = false;
}
