// Fuzz target: loading a description list and looking names up in it.
//
// Input layout:
//   byte 0      description column, an index into `columns` (low 4 bits)
//   byte 1      bits 0-2: read size of the file-backed stream, an index into
//               `read_sizes` (small reads put CR LF pairs and Ctrl-Z on read
//               boundaries); bits 3-4: how many names follow (0 to 3)
//   per name    one length byte (0 to 255, longer than a record too), then
//               that many bytes of name; a name of length 0 is passed as an
//               empty view that points nowhere
//   the rest    the list file's bytes
//
// The list is loaded twice, from memory and from a file, and both stores are
// compared with a plain model of the list's rules; then the given names, and
// the first characters of the first records, are looked up and compared with
// a plain first-match search.
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "descriptions/description_list.h"
#include "descriptions/text_stream.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t read_sizes[8] = {1, 2, 3, 5, 8, 81, 512, 64 * 1024};

constexpr int columns[16] = {0,  1,  12, 29, 30,      31,      79,     80,
                             81, -1, -30, 200, INT_MIN, INT_MAX, -32768, 32767};

void model_utf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
}

// The text of the file: without a UTF-8 byte-order mark, or UTF-16 after its
// mark as UTF-8 (a lone surrogate or a half unit at the end is U+FFFD).
std::string model_text(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
    const bool little = bytes.substr(0, 2) == "\xFF\xFE";
    if (!little && bytes.substr(0, 2) != "\xFE\xFF") return std::string(bytes);
    std::vector<unsigned> units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(little ? a | (b << 8) : (a << 8) | b);
    }
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        unsigned u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            model_utf8(text, 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
        } else {
            model_utf8(text, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
        }
    }
    if (bytes.size() % 2 == 1) model_utf8(text, 0xFFFD);
    return text;
}

// The records a list file must give: CR LF is one LF, a lone CR is kept, the
// first Ctrl-Z ends the file; a record is up to 80 characters, ending after
// an LF; each record is padded with zeros to 81.
std::vector<char> model_store(std::string_view file, std::size_t& count) {
    const std::string text = model_text(file);
    const std::string_view bytes = text;
    std::string chars;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == 26) break;
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            chars += '\n';
            ++i;
        } else {
            chars += c;
        }
    }
    std::vector<char> store;
    count = 0;
    std::size_t i = 0;
    while (i < chars.size()) {
        std::size_t length = 0;
        while (length < 80 && i + length < chars.size()) {
            ++length;
            if (chars[i + length - 1] == '\n') break;
        }
        store.insert(store.end(), chars.begin() + static_cast<std::ptrdiff_t>(i),
                     chars.begin() + static_cast<std::ptrdiff_t>(i + length));
        store.insert(store.end(), 81 - length, '\0');
        i += length;
        ++count;
    }
    return store;
}

void check_store(const DescriptionList& list, const std::vector<char>& expected,
                 std::size_t expected_count) {
    FUZZ_CHECK(list.record_count == expected_count);
    FUZZ_CHECK(list.store.size() == list.record_count * 81);
    FUZZ_CHECK(list.store == expected);
    for (std::size_t k = 0; k < list.record_count; ++k) {
        FUZZ_CHECK(std::memchr(list.store.data() + k * 81, 0, 81) != nullptr);
    }
}

// The first record whose first name.size() characters are the name; the
// description runs from the clamped column to the record's first zero.
void check_lookup(const DescriptionList& list, std::string_view name, int column) {
    std::optional<std::string_view> found = find_description(list, name, column);
    const char* store = list.store.data();
    for (std::size_t k = 0; k < list.record_count; ++k) {
        const char* record = store + k * 81;
        if (name.size() > 81 || std::string_view(record, name.size()) != name) continue;
        std::size_t from = column < 0 ? 0 : column > 80 ? 80 : static_cast<std::size_t>(column);
        std::size_t to = from;
        while (record[to] != '\0') ++to;  // every record ends in a zero
        FUZZ_CHECK(found.has_value());
        FUZZ_CHECK(found->data() == record + from);
        FUZZ_CHECK(found->size() == to - from);
        return;
    }
    FUZZ_CHECK(!found.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in{std::string_view(reinterpret_cast<const char*>(data), size)};
    int column = columns[in.byte() & 15];
    std::uint8_t shape = in.byte();
    std::size_t read_size = read_sizes[shape & 7u];
    std::vector<std::string_view> names;
    for (int n = (shape >> 3) & 3; n > 0; --n) {
        std::size_t length = in.byte();
        names.push_back(length == 0 ? std::string_view() : in.bytes(length));
    }
    std::string_view bytes = in.rest;

    std::size_t expected_count = 0;
    std::vector<char> expected = model_store(bytes, expected_count);

    DescriptionList list;
    TextStream memory_stream = text_stream_over(bytes);
    store_records(list, memory_stream, nullptr);
    check_store(list, expected, expected_count);

    int fd = memory_file_holding(bytes);
    if (fd >= 0) {
        DescriptionList from_file;
        TextStream file_stream = text_stream_over(platform::File{fd});
        file_stream.buffer.resize(read_size);
        store_records(from_file, file_stream, nullptr);
        FUZZ_CHECK(!file_stream.failed);
        check_store(from_file, expected, expected_count);
    }

    for (std::string_view name : names) check_lookup(list, name, column);
    // Names that are known to be in the list, from each of the first 16
    // records: its text up to the first zero but at most 12 characters, one
    // character more, and all 81 characters.
    for (std::size_t k = 0; k < std::min<std::size_t>(list.record_count, 16); ++k) {
        std::string_view record(list.store.data() + k * 81, 81);
        std::size_t text = std::min<std::size_t>(record.find('\0'), 12);
        check_lookup(list, record.substr(0, text), column);
        check_lookup(list, record.substr(0, text + 1), column);
        check_lookup(list, record, column);
    }
    check_lookup(list, bytes.substr(0, 0), column);

    release_description_list(list);
    FUZZ_CHECK(list.record_count == 0 && list.store.empty());
    FUZZ_CHECK(!find_description(list, "", column).has_value());
    return 0;
}
