// Fuzz target: the date packing and decode, and the catalogue's text pieces.
//
// Input layout (integers little-endian; missing bytes are 0):
//   4 + 4 + 4   year, month and day (signed 32-bit) for pack_date
//   2           a raw PackedDate for decode_date and the entry lines
//   8           file size (unsigned 64-bit)
//   8 + 8 + 8   file count (signed 64-bit), then the byte count's low and
//               high halves (unsigned 64-bit each) for the footer
//   2           disk number (signed 16-bit) for the heading
//   1 + n       name length, then the name's bytes
//   1 + n       label length, then the label's bytes
//   the rest    the description text
//
// Each piece is compared with a model built with printf-style formatting;
// the name and the label are shown with their control bytes, and their UTF-8
// C1 controls, as '?';
// a described line always ends with a line end; the footer's byte count,
// read back digit by digit, is the total it was given.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "catalogue/entry_line.h"
#include "catalogue/packed_date.h"
#include "fuzz_support.h"

namespace {

std::uint64_t take(InputCursor& in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t(in.byte()) << (8 * i);
    return value;
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    int length = std::snprintf(nullptr, 0, pattern, args...);
    FUZZ_CHECK(length >= 0);
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern, args...);
    out.pop_back();
    return out;
}

bool is_control(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 32 || b == 127;
}

// The name as shown: each C0 control and DEL one '?', each two-byte UTF-8
// form of U+0080 to U+009F one '?', all else as it is.
std::string shown_model(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool c1 = name[i] == '\xc2' && i + 1 < name.size() &&
                  static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(name[i + 1]) <= 0x9f;
        out += is_control(name[i]) || c1 ? '?' : name[i];
        if (c1) ++i;
    }
    return out;
}

// The decimal digits read back into two 64-bit halves: times ten is times
// eight plus times two, each a shift across the halves.
bool reads_back_as(std::string_view digits, std::uint64_t high, std::uint64_t low) {
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
    std::uint64_t h = 0, l = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || h > 0x1999999999999999) return false;  // ten times it passes 128 bits
        const std::uint64_t h8 = (h << 3) | (l >> 61), l8 = l << 3;
        const std::uint64_t h2 = (h << 1) | (l >> 63), l2 = l << 1;
        l = l8 + l2;
        h = h8 + h2 + (l < l8 ? 1 : 0);
        const auto digit = static_cast<std::uint64_t>(c - '0');
        l += digit;
        if (l < digit) ++h;
    }
    return h == high && l == low;
}

void check_pack(int year, int month, int day) {
    PackedDate packed = pack_date(year, month, day);
    if (year < 1980) {
        FUZZ_CHECK(packed == 0 * 512 + 1 * 32 + 1);  // 01-01-80
    } else if (year > 2107) {
        FUZZ_CHECK(packed == 127 * 512 + 12 * 32 + 31);  // 12-31-207
    } else {
        unsigned expected = unsigned(year - 1980) * 512 + (unsigned(month) % 16) * 32 +
                            unsigned(day) % 32;
        FUZZ_CHECK(packed == expected);
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31) {
            CalendarDate back = decode_date(packed);
            FUZZ_CHECK(back.month == month && back.day == day && back.year_number == year - 1900);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in{std::string_view(reinterpret_cast<const char*>(data), size)};
    auto year = static_cast<int>(static_cast<std::int32_t>(take(in, 4)));
    auto month = static_cast<int>(static_cast<std::int32_t>(take(in, 4)));
    auto day = static_cast<int>(static_cast<std::int32_t>(take(in, 4)));
    auto raw = static_cast<PackedDate>(take(in, 2));
    std::uint64_t file_size = take(in, 8);
    auto files = static_cast<std::int64_t>(take(in, 8));
    const ByteTotal bytes{0, take(in, 8)};
    const ByteTotal total{take(in, 8), bytes.low};
    auto disk_number = static_cast<std::int16_t>(take(in, 2));
    std::string_view name = in.bytes(in.byte());
    std::string_view label = in.bytes(in.byte());
    std::string_view description = in.rest;

    check_pack(year, month, day);
    check_pack(INT_MIN, month, day);
    check_pack(INT_MAX, month, day);

    CalendarDate date = decode_date(raw);
    FUZZ_CHECK(date.day == raw % 32 && date.month == raw / 32 % 16 &&
               date.year_number == raw / 512 + 80);
    FUZZ_CHECK(date.year_number >= 80 && date.year_number <= 207);

    std::string shown = shown_name(name);
    FUZZ_CHECK(shown == shown_model(name));

    std::string start = format("%-13s %7llu %02d-%02d-%02d  ", shown.c_str(),
                               static_cast<unsigned long long>(file_size), date.month, date.day,
                               date.year_number);
    std::string described = described_line(name, file_size, raw, description);
    std::string text(description);
    if (text.empty() || text.back() != '\n') text += '\n';
    FUZZ_CHECK(described == start + text);
    std::string undescribed = undescribed_line(name, file_size, raw);
    FUZZ_CHECK(undescribed == start + "->>> NO DESCRIPTION FOUND <<<-\n");
    for (std::size_t i = 0; i < shown.size(); ++i) {
        FUZZ_CHECK(!is_control(described[i]) && !is_control(undescribed[i]));
    }

    FUZZ_CHECK(disk_footer(files, bytes) ==
               format("\nNumber of files:  %lld   Total size: %8llu bytes\n",
                      static_cast<long long>(files), static_cast<unsigned long long>(bytes.low)));
    const std::string footer = disk_footer(files, total);
    const std::string before = format("\nNumber of files:  %lld   Total size: ", static_cast<long long>(files));
    FUZZ_CHECK(footer.size() >= before.size() + 8 + 7 && footer.compare(0, before.size(), before) == 0 &&
               footer.compare(footer.size() - 7, 7, " bytes\n") == 0);
    std::string_view digits(footer);
    digits = digits.substr(before.size(), digits.size() - before.size() - 7);
    digits.remove_prefix(std::min(digits.find_first_not_of(' '), digits.size()));
    FUZZ_CHECK(reads_back_as(digits, total.high, total.low));
    FUZZ_CHECK(footer.size() - before.size() - 7 == std::max<std::size_t>(8, digits.size()));
    FUZZ_CHECK(disk_heading(label, disk_number) ==
               "\n\n\n**********>  " + shown_model(label) + format(" %d  <**********\n\n",
                                                                 int(disk_number)));
    return 0;
}
