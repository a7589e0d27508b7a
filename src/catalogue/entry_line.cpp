#include "entry_line.h"

namespace {

void append_two_digits(std::string& line, int value) {
    if (value < 10) line += '0';
    line += std::to_string(value);
}

// "%-13s %7ld %02d-%02d-%02d  ": the part shared by both kinds of entry line.
std::string line_start(std::string_view name, std::uint64_t size, PackedDate date) {
    const CalendarDate d = decode_date(date);
    const std::string digits = std::to_string(size);
    std::string line = shown_name(name);
    line.reserve(line.size() + digits.size() + 64);
    if (line.size() < 13) line.append(13 - line.size(), ' ');
    line += ' ';
    if (digits.size() < 7) line.append(7 - digits.size(), ' ');
    line += digits;
    line += ' ';
    append_two_digits(line, d.month);
    line += '-';
    append_two_digits(line, d.day);
    line += '-';
    append_two_digits(line, d.year_number);
    line += "  ";
    return line;
}

}  // namespace

std::string pad_left(std::string_view text, std::size_t width, char fill) {
    std::string out;
    if (text.size() < width) out.assign(width - text.size(), fill);
    out += text;
    return out;
}

std::string shown_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(name[i]);
        if (b < 32 || b == 127) {
            out += '?';
        } else if (b == 0xC2 && i + 1 < name.size() &&
                   (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80) {
            // U+0080 to U+009F in UTF-8: C1 controls, among them a CSI that
            // some terminals act on. 0xC2 is never a continuation byte, so
            // this pair is that character wherever it stands.
            out += '?';
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::string disk_heading(std::string_view label, int disk_number) {
    return "\n\n\n**********>  " + std::string(label) + " " + std::to_string(disk_number) +
           "  <**********\n\n";
}

std::string described_line(std::string_view name, std::uint64_t size, PackedDate date,
                           std::string_view description) {
    std::string line = line_start(name, size, date).append(description);
    // A description without its own line end (empty, cut by a NUL or a
    // Ctrl-Z, the end of the list, or a piece of a long line) still ends the
    // entry: the catalogue holds one file per line.
    if (line.back() != '\n') line += '\n';
    return line;
}

std::string undescribed_line(std::string_view name, std::uint64_t size, PackedDate date) {
    return line_start(name, size, date).append(no_description_marker).append("\n");
}

std::string disk_footer(std::int64_t files, std::int64_t bytes) {
    return "\nNumber of files:  " + std::to_string(files) + "   Total size: " +
           pad_left(std::to_string(bytes), 8) + " bytes\n";
}
