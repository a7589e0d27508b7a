/*
 * Encodes a journal record as the text header of a version 2 journal, and decodes headers of both
 * versions. Decoding runs strictly front to back: each take_ function checks the start of a shared
 * view and removes what it has read, so the order of lines is fixed and what is left after the
 * header is the section. decode_journal then judges that section by its length and checksum. Bytes
 * with no valid header go to is_header_remains, which compares them with the two shapes. The
 * encoder, the take_ functions and shape_2 describe one layout and have to change together.
 */
#include "journal_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>

namespace {

constexpr std::string_view magic_1 = "voldex journal 1\n";
constexpr std::string_view magic_2 = "voldex journal 2\n";

// A file name's limit on the common file systems, in bytes.
constexpr std::size_t name_most = 255;

constexpr std::string_view hex_digits = "0123456789abcdef";

// Fills the digits from the last to the first, so leading zeros stay and the width is a fixed 16:
// 0xAF gives fourteen zeros and then "af". The `sum` class in the shapes relies on that width.
std::string hex(std::uint64_t value) {
    char digits[16];
    for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = hex_digits[value & 0xF];
    return std::string(digits, 16);
}

std::string hex_text(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (char c : bytes) {
        // The cast keeps a byte above 0x7F from becoming a negative index where char is signed;
        // 0xE9 gives 'e', then '9'.
        out += hex_digits[static_cast<unsigned char>(c) >> 4];
        out += hex_digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// One value of a journal line and the base it is written in.
struct Field {
    // Written as soon as its value parses, so a line that fails later leaves the earlier targets
    // changed.
    std::uint64_t* value;
    int base;
};

// Reads "KEY VALUE...\n" from the front of `text`, each value separated by
// one space. False unless the line is exactly that.
bool take_line(std::string_view& text, std::string_view key, std::initializer_list<Field> fields) {
    if (text.substr(0, key.size()) != key) return false;
    text.remove_prefix(key.size());
    for (const Field& field : fields) {
        if (text.empty() || text.front() != ' ') return false;
        text.remove_prefix(1);
        // from_chars skips no blanks and takes no sign for an unsigned type, so a doubled space or
        // a '-' fails here, as does a value past 64 bits.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *field.value, field.base);
        if (error != std::errc() || end == text.data()) return false;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    if (text.empty() || text.front() != '\n') return false;
    text.remove_prefix(1);
    return true;
}

// Reads " HEX" (bytes in lower-case hex, maybe none) and the line's end.
bool take_hex_text(std::string_view& text, std::string& out) {
    if (text.empty() || text.front() != ' ') return false;
    text.remove_prefix(1);
    // A missing line end turns npos into the text's size, which the next test refuses. An n of 0
    // passes and gives an empty string.
    const std::size_t n = std::min(text.find('\n'), text.size());
    if (n == text.size() || n % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < n; i += 2) {
        const std::size_t high = hex_digits.find(text[i]);
        const std::size_t low = hex_digits.find(text[i + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos) return false;
        out += static_cast<char>(high * 16 + low);
    }
    text.remove_prefix(n + 1);
    return true;
}

bool take_disk(std::string_view& text, JournalRecord& r) {
    constexpr std::string_view key = "disk ";
    if (text.substr(0, key.size()) != key) return false;
    text.remove_prefix(key.size());
    // The target is an int, so a leading '-' is accepted here, unlike in take_line, and a number
    // outside int's range fails.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), r.disk_number);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return take_hex_text(text, r.disk_label);
}

// The lines every version shares, from identity to section-checksum.
bool take_common_lines(std::string_view& text, JournalRecord& r) {
    return take_line(text, "identity", {{&r.identity.device, 10}, {&r.identity.file, 10}}) &&
           take_line(text, "length-before", {{&r.length_before, 10}}) &&
           take_line(text, "anchor", {{&r.anchor_length, 10}, {&r.anchor_checksum, 16}}) &&
           take_line(text, "section-length", {{&r.section_length, 10}}) &&
           take_line(text, "section-checksum", {{&r.section_checksum, 16}});
}

// The header from its first line to its checksum line; false unless it is
// whole and holds together.
bool take_header(std::string_view bytes, std::string_view& text, JournalRecord& r) {
    text = bytes;
    if (text.substr(0, magic_2.size()) == magic_2) {
        text.remove_prefix(magic_2.size());
        r.version = 2;
        constexpr std::string_view key = "catalogue";
        // The key has no space after it because take_hex_text demands that space itself.
        if (text.substr(0, key.size()) != key) return false;
        text.remove_prefix(key.size());
        if (!take_hex_text(text, r.catalogue_name) || !take_common_lines(text, r) || !take_disk(text, r)) return false;
    } else if (text.substr(0, magic_1.size()) == magic_1) {
        text.remove_prefix(magic_1.size());
        r.version = 1;
        if (!take_common_lines(text, r)) return false;
    } else {
        return false;
    }
    // Has to be taken before the checksum line is read, as reading it moves `text` on; the sum
    // covers each byte above that line, line ends included.
    const std::size_t covered = bytes.size() - text.size();
    std::uint64_t stored = 0;
    if (!take_line(text, "checksum", {{&stored, 16}})) return false;
    if (stored != checksum_of(bytes.substr(0, covered))) return false;
    // Lengths that no journal of this program writes.
    return r.anchor_length <= anchor_most && r.anchor_length <= r.length_before &&
           r.length_before + r.section_length >= r.length_before;
}

// The shapes of the two versions' headers, for telling the start of one.
// A class of characters stands for a value: `decimal` for 1 to 20 decimal
// digits, `number` for the same after an optional '-', `sum` for 16 hex
// digits, `bytes` for hex pairs (maybe none); every other character stands
// for itself.
constexpr char decimal = '\x01';
constexpr char number = '\x02';
constexpr char sum = '\x03';
constexpr char bytes_in_hex = '\x04';
// A hex escape in a literal swallows every hex digit after it, so each class character here is
// followed by a space or a line end.
constexpr std::string_view shape_1 =
    "voldex journal 1\nidentity \x01 \x01\nlength-before \x01\nanchor \x01 \x03\nsection-length \x01\n"
    "section-checksum \x03\nchecksum \x03\n";
constexpr std::string_view shape_2 =
    "voldex journal 2\ncatalogue \x04\nidentity \x01 \x01\nlength-before \x01\nanchor \x01 \x03\n"
    "section-length \x01\nsection-checksum \x03\ndisk \x02 \x04\nchecksum \x03\n";

bool is_hex(char c) { return hex_digits.find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `bytes` is a start of `shape`, shorter than all of it.
bool starts_shape(std::string_view bytes, std::string_view shape) {
    std::size_t at = 0;
    for (const char want : shape) {
        // The bytes ran out with some of the shape still to come, so they are a true start. A
        // value cut short also ends here: its case lets it pass at the end of the bytes, and the
        // shape's closing line end guarantees one more turn.
        if (at == bytes.size()) return true;
        std::size_t n = 0;
        switch (want) {
            case number:
                if (bytes[at] == '-') ++at;
                [[fallthrough]];
            case decimal:
                while (at < bytes.size() && n < 20 && is_digit(bytes[at])) ++at, ++n;
                // Only a wrong character is refused, not the end of the bytes. A 21st digit is
                // left unread and then fails against the shape's next character.
                if (at < bytes.size() && n == 0) return false;
                break;
            case sum:
                while (at < bytes.size() && n < 16 && is_hex(bytes[at])) ++at, ++n;
                // "checksum 12ab" at the very end of the bytes is a start, but the same four
                // digits followed by a line end are not.
                if (at < bytes.size() && n < 16) return false;
                break;
            case bytes_in_hex:
                while (at < bytes.size() && is_hex(bytes[at])) ++at, ++n;
                if (at < bytes.size() && n % 2 != 0) return false;
                break;
            default:
                if (bytes[at] != want) return false;
                ++at;
        }
    }
    return false;  // all of it: a whole header, which is no part of one
}

}  // namespace

std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string journal_path_for(const std::string& catalogue_path) {
    constexpr std::string_view suffix = "-journal";
    const std::string name = file_name_of(catalogue_path);
    if (name.size() + suffix.size() <= name_most) return catalogue_path + std::string(suffix);
    const std::string directory = catalogue_path.substr(0, catalogue_path.size() - name.size());
    const std::string hash = std::string(1, '~').append(hex(checksum_of(name)));
    // For a name of 255 bytes, 255 - 8 - 17 = 230 bytes are kept, and 230 + 17 + 8 is 255 again.
    // The hash covers the whole name, so long names that differ only after the cut still get
    // different journals unless their hashes collide.
    return directory + name.substr(0, name_most - suffix.size() - hash.size()) + hash + std::string(suffix);
}

std::uint64_t checksum_of(std::string_view bytes, std::uint64_t hash) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

namespace {

void add_word(std::uint64_t& hash, const unsigned char* bytes) {
    std::uint64_t word = 0;
    // Builds the word from its last byte down, so the result does not depend on the machine's byte
    // order: bytes 01 02 and six zeros give 0x0201.
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
    hash ^= word;
    hash *= 1099511628211ull;
    // Multiplication carries changes only upwards, so without this fold a difference in a word's
    // top bit would never reach the lower bits of the hash.
    hash ^= hash >> 29;
}

}  // namespace

// The result depends on the bytes alone, not on how they were split. Fed 5 bytes and then 6, it
// carries 5, completes a word with the next 3 and carries the last 3.
void add_to(SectionChecksum& sum, std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    if (sum.carried > 0) {
        // Fill up the word begun by the bytes before.
        const std::size_t more = std::min(n, sizeof sum.carry - sum.carried);
        std::memcpy(sum.carry + sum.carried, data, more);
        sum.carried += more;
        data += more;
        n -= more;
        // The piece ended before the word was full, so it stays in `carry` for the next call.
        if (sum.carried < sizeof sum.carry) return;
        add_word(sum.hash, sum.carry);
        sum.carried = 0;
    }
    for (; n >= 8; data += 8, n -= 8) add_word(sum.hash, data);
    // At most 7 bytes are left and `carry` is empty by now, so nothing waiting is overwritten.
    std::memcpy(sum.carry, data, n);
    sum.carried = n;
}

// Leaves `sum` as it was, so more bytes can still be added afterwards. For 20 bytes the hash holds
// two words and the last 4 bytes are mixed in here.
std::uint64_t value_of(const SectionChecksum& sum) {
    return checksum_of(std::string_view(reinterpret_cast<const char*>(sum.carry), sum.carried), sum.hash);
}

std::uint64_t section_checksum_of(std::string_view bytes) {
    SectionChecksum sum;
    add_to(sum, bytes);
    return value_of(sum);
}

std::string encode_journal_header(const JournalRecord& r) {
    std::string text(magic_2);
    text += "catalogue " + hex_text(r.catalogue_name) + "\n";
    text += "identity " + std::to_string(r.identity.device) + " " + std::to_string(r.identity.file) + "\n";
    text += "length-before " + std::to_string(r.length_before) + "\n";
    text += "anchor " + std::to_string(r.anchor_length) + " " + hex(r.anchor_checksum) + "\n";
    text += "section-length " + std::to_string(r.section_length) + "\n";
    text += "section-checksum " + hex(r.section_checksum) + "\n";
    // Cutting the label keeps the line within what header_most allows for it; a longer label comes
    // back from decoding as its first 512 bytes.
    text += "disk " + std::to_string(r.disk_number) + " " +
            hex_text(std::string_view(r.disk_label).substr(0, label_most)) + "\n";
    // The sum is computed before this line is appended, so it covers the same bytes that
    // take_header checks.
    text += "checksum " + hex(checksum_of(text)) + "\n";
    return text;
}

DecodedJournal decode_journal(std::string_view bytes) {
    DecodedJournal decoded;
    std::string_view rest;
    // The form stays `none` here, and the record may be partly filled, so its fields mean nothing.
    if (!take_header(bytes, rest, decoded.record)) return decoded;
    decoded.header_size = bytes.size() - rest.size();
    if (decoded.record.version == 1) {
        // Version 1 has no section, so any byte after its header makes it `none`, not `torn`.
        decoded.form = rest.empty() ? JournalForm::whole : JournalForm::none;
        return decoded;
    }
    // Lengths are compared first, so a section of the wrong size, too long as well as too short,
    // is `torn` without being summed.
    const bool whole = rest.size() == decoded.record.section_length &&
                       section_checksum_of(rest) == decoded.record.section_checksum;
    decoded.form = whole ? JournalForm::whole : JournalForm::torn;
    return decoded;
}

bool is_header_remains(std::string_view bytes) {
    if (bytes.size() > header_most) return false;
    // A power cut can keep a journal's length and lose its first page.
    if (bytes.find_first_not_of('\0') == std::string_view::npos) return true;
    return starts_shape(bytes, shape_2) || starts_shape(bytes, shape_1);
}
