#include "entry_line.h"

#include <charconv>

namespace {

// "%02d": two digits at least, more where the value has them (a year
// number past 99).
char* put_two_digits(char* at, int value) {
    if (value < 10) *at++ = '0';
    return std::to_chars(at, at + 12, value).ptr;
}

// "%-13s %7ld %02d-%02d-%02d  ": the part shared by both kinds of entry line.
void append_line_start(std::string& line, std::string_view name, std::uint64_t size, PackedDate date) {
    const std::size_t from = line.size();
    append_shown_name(line, name);
    const std::size_t shown = line.size() - from;
    if (shown < name_width) line.append(name_width - shown, ' ');
    // The size (at most 20 digits) and the date (at most 11 characters),
    // built in place and appended at once.
    char text[64];
    char* at = text;
    *at++ = ' ';
    char digits[24] = {};
    char* digits_end = std::to_chars(digits, digits + sizeof digits, size).ptr;
    for (auto count = digits_end - digits; count < static_cast<std::ptrdiff_t>(size_width); ++count) *at++ = ' ';
    for (const char* d = digits; d < digits_end; ++d) *at++ = *d;
    *at++ = ' ';
    const CalendarDate d = decode_date(date);
    at = put_two_digits(at, d.month);
    *at++ = '-';
    at = put_two_digits(at, d.day);
    *at++ = '-';
    at = put_two_digits(at, d.year_number);
    *at++ = ' ';
    *at++ = ' ';
    line.append(text, static_cast<std::size_t>(at - text));
}

}  // namespace

std::string pad_left(std::string_view text, std::size_t width, char fill) {
    std::string out;
    if (text.size() < width) out.assign(width - text.size(), fill);
    out += text;
    return out;
}

std::string disk_heading(std::string_view label, int disk_number) {
    // The label is typed or piped in: it gets the same guard as a file name.
    return "\n\n\n**********>  " + shown_name(label) + " " + std::to_string(disk_number) +
           "  <**********\n\n";
}

void append_entry_line(std::string& out, std::string_view name, std::uint64_t size, PackedDate date,
                       std::optional<std::string_view> description) {
    append_line_start(out, name, size, date);
    if (!description) {
        out.append(no_description_marker).append("\n");
        return;
    }
    out.append(*description);
    // A description without its own line end (empty, cut by a NUL or a
    // Ctrl-Z, the end of the list, or a piece of a long line) still ends the
    // entry: the catalogue holds one file per line.
    if (out.back() != '\n') out += '\n';
}

std::string described_line(std::string_view name, std::uint64_t size, PackedDate date,
                           std::string_view description) {
    std::string line;
    append_entry_line(line, name, size, date, description);
    return line;
}

std::string undescribed_line(std::string_view name, std::uint64_t size, PackedDate date) {
    std::string line;
    append_entry_line(line, name, size, date, std::nullopt);
    return line;
}

std::string disk_footer(std::int64_t files, const ByteTotal& bytes) {
    return "\nNumber of files:  " + std::to_string(files) + "   Total size: " +
           pad_left(decimal_text(bytes), 8) + " bytes\n";
}
