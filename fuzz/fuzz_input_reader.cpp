// Fuzz target: line input and number input over the shared input reader.
//
// Input layout:
//   byte 0      the first eight reads: bit i set means read i is a number
//               input, clear a line input; after them come line inputs up to
//               the end of the input
//   byte 1      read size: 0 serves the bytes from memory in one piece (the
//               reader's descriptor is -1, so the refill after them finds
//               the end); 1 to 255 reads them from a file that many bytes at
//               a time, so that CR LF pairs and line ends fall on read
//               boundaries
//   the rest    the standard input's bytes
//
// Every read is compared with a plain model that works on the whole input
// at once, so that each read must also leave the reader where the model
// leaves it; at the end, further reads find the end at once.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "run/dialogue.h"

namespace {

struct Model {
    std::string_view bytes;
    std::size_t pos = 0;

    bool ended() const { return pos >= bytes.size(); }

    // Up to the next LF, which is taken; one CR right before it is dropped.
    bool read_line(std::string& line) {
        if (ended()) return false;
        std::size_t lf = bytes.find('\n', pos);
        std::size_t stop = lf == std::string_view::npos ? bytes.size() : lf;
        std::string_view text = bytes.substr(pos, stop - pos);
        if (lf != std::string_view::npos && !text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        line.assign(text);
        pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
        return true;
    }

    // Blanks and line ends skipped, a sign, digits; the value modulo 65536,
    // stored only when there was a digit; then the rest of the line taken.
    void read_number(std::int16_t& number) {
        auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        while (!ended() && (at(pos) == 32 || (at(pos) >= 9 && at(pos) <= 13))) ++pos;
        bool negative = false;
        if (!ended() && (at(pos) == '+' || at(pos) == '-')) negative = at(pos++) == '-';
        unsigned long value = 0;
        bool digit = false;
        for (; !ended() && at(pos) >= '0' && at(pos) <= '9'; ++pos) {
            value = (value * 10 + (at(pos) - '0')) % 65536;
            digit = true;
        }
        if (digit) {
            if (negative) value = (65536 - value) % 65536;
            number = static_cast<std::int16_t>(value < 32768 ? long(value) : long(value) - 65536);
        }
        if (!ended()) {
            std::size_t lf = bytes.find('\n', pos);
            pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor cursor{std::string_view(reinterpret_cast<const char*>(data), size)};
    std::uint8_t kinds = cursor.byte();
    std::uint8_t read_size = cursor.byte();
    std::string_view bytes = cursor.rest;

    platform::InputReader in;
    if (read_size == 0) {
        in.source = platform::File{-1};
        in.buffer.assign(bytes.begin(), bytes.end());
        in.begin = 0;
        in.end = in.buffer.size();
    } else {
        in.source = platform::File{memory_file_holding(bytes)};
        if (in.source.handle < 0) return 0;
        in.buffer.resize(read_size);
    }
    Model model{bytes};

    for (int read = 0;; ++read) {
        if (read < 8 && (kinds >> read) & 1) {
            std::int16_t number = 77;
            std::int16_t expected = 77;
            read_number(in, number);
            model.read_number(expected);
            FUZZ_CHECK(number == expected);
            continue;
        }
        std::string line = "untouched";
        std::string expected = "untouched";
        bool got = platform::read_line(in, line);
        bool expected_got = model.read_line(expected);
        FUZZ_CHECK(got == expected_got);
        FUZZ_CHECK(line == expected);
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        if (!got) break;
    }
    // Everything has been read: further reads find the end at once.
    FUZZ_CHECK(model.ended());
    FUZZ_CHECK(platform::peek_byte(in) == -1);
    FUZZ_CHECK(platform::next_byte(in) == -1);
    std::int16_t number = 5;
    read_number(in, number);
    FUZZ_CHECK(number == 5);
    return 0;
}
