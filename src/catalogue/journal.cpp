#include "journal.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

namespace {

constexpr std::string_view magic = "voldex journal 1\n";

std::string hex(std::uint64_t value) {
    char digits[16];
    for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = "0123456789abcdef"[value & 0xF];
    return std::string(digits, 16);
}

// One value of a journal line and the base it is written in.
struct Field {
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
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *field.value, field.base);
        if (error != std::errc() || end == text.data()) return false;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    if (text.empty() || text.front() != '\n') return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::string journal_path_for(const std::string& catalogue_path) {
    return catalogue_path + std::string(journal_suffix);
}

std::uint64_t checksum_of(std::string_view bytes, std::uint64_t hash) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string encode_journal(const JournalRecord& r) {
    std::string text(magic);
    text += "identity " + std::to_string(r.identity.device) + " " + std::to_string(r.identity.file) + "\n";
    text += "length-before " + std::to_string(r.length_before) + "\n";
    text += "anchor " + std::to_string(r.anchor_length) + " " + hex(r.anchor_checksum) + "\n";
    text += "section-length " + std::to_string(r.section_length) + "\n";
    text += "section-checksum " + hex(r.section_checksum) + "\n";
    text += "checksum " + hex(checksum_of(text)) + "\n";
    return text;
}

std::optional<JournalRecord> decode_journal(std::string_view bytes) {
    std::string_view text = bytes;
    if (text.substr(0, magic.size()) != magic) return std::nullopt;
    text.remove_prefix(magic.size());
    JournalRecord r;
    if (!take_line(text, "identity", {{&r.identity.device, 10}, {&r.identity.file, 10}}) ||
        !take_line(text, "length-before", {{&r.length_before, 10}}) ||
        !take_line(text, "anchor", {{&r.anchor_length, 10}, {&r.anchor_checksum, 16}}) ||
        !take_line(text, "section-length", {{&r.section_length, 10}}) ||
        !take_line(text, "section-checksum", {{&r.section_checksum, 16}})) {
        return std::nullopt;
    }
    const std::size_t covered = bytes.size() - text.size();
    std::uint64_t stored = 0;
    if (!take_line(text, "checksum", {{&stored, 16}}) || !text.empty()) return std::nullopt;
    if (stored != checksum_of(bytes.substr(0, covered))) return std::nullopt;
    // Lengths that no journal of this program writes.
    if (r.anchor_length > anchor_most || r.anchor_length > r.length_before ||
        r.length_before + r.section_length < r.length_before) {
        return std::nullopt;
    }
    return r;
}

bool looks_like_journal(std::string_view bytes) {
    if (bytes.find_first_not_of('\0') == std::string_view::npos) return true;
    const std::size_t n = std::min(bytes.size(), magic.size());
    return bytes.substr(0, n) == magic.substr(0, n);
}
