#include "entry_line.h"

namespace {

std::string two_digits(int value) { return pad_left(std::to_string(value), 2, '0'); }

// "%-13s %7ld %02d-%02d-%02d  ": the part shared by both kinds of entry line.
std::string line_start(std::string_view name, std::uint64_t size, PackedDate date) {
    CalendarDate d = decode_date(date);
    return pad_right(shown_name(name), 13) + " " + pad_left(std::to_string(size), 7) + " " +
           two_digits(d.month) + "-" + two_digits(d.day) + "-" + two_digits(d.year_number) + "  ";
}

}  // namespace

std::string pad_left(std::string_view text, std::size_t width, char fill) {
    std::string out;
    if (text.size() < width) out.assign(width - text.size(), fill);
    out += text;
    return out;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

std::string shown_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) c = '?';
    }
    return out;
}

std::string disk_heading(std::string_view label, int disk_number) {
    return "\n\n\n**********>  " + std::string(label) + " " + std::to_string(disk_number) +
           "  <**********\n\n";
}

std::string described_line(std::string_view name, std::uint64_t size, PackedDate date,
                           std::string_view description) {
    return line_start(name, size, date) + std::string(description);
}

std::string undescribed_line(std::string_view name, std::uint64_t size, PackedDate date) {
    return line_start(name, size, date) + "->>> NO DESCRIPTION FOUND <<<-\n";
}

std::string disk_footer(std::int64_t files, std::int64_t bytes) {
    return "\nNumber of files:  " + std::to_string(files) + "   Total size: " +
           pad_left(std::to_string(bytes), 8) + " bytes\n";
}
