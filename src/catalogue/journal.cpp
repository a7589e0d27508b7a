#include "journal.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <exception>
#include <new>
#include <utility>

#include "entry_line.h"

namespace {

constexpr std::string_view magic_1 = "voldex journal 1\n";
constexpr std::string_view magic_2 = "voldex journal 2\n";

// A file name's limit on the common file systems, in bytes.
constexpr std::size_t name_most = 255;
// The longest label a journal keeps: it is only shown.
constexpr std::size_t label_most = 512;

constexpr std::string_view hex_digits = "0123456789abcdef";

std::string hex(std::uint64_t value) {
    char digits[16];
    for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = hex_digits[value & 0xF];
    return std::string(digits, 16);
}

std::string hex_text(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (char c : bytes) {
        out += hex_digits[static_cast<unsigned char>(c) >> 4];
        out += hex_digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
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

// Reads " HEX" (bytes in lower-case hex, maybe none) and the line's end.
bool take_hex_text(std::string_view& text, std::string& out) {
    if (text.empty() || text.front() != ' ') return false;
    text.remove_prefix(1);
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
    const std::size_t covered = bytes.size() - text.size();
    std::uint64_t stored = 0;
    if (!take_line(text, "checksum", {{&stored, 16}})) return false;
    if (stored != checksum_of(bytes.substr(0, covered))) return false;
    // Lengths that no journal of this program writes.
    return r.anchor_length <= anchor_most && r.anchor_length <= r.length_before &&
           r.length_before + r.section_length >= r.length_before;
}

// ---- Settling -------------------------------------------------------------

std::string shown_path(const std::string& path) { return shown_name(path); }

std::string unprotected(std::string_view why) {
    return "The catalogue is written without crash protection: " + std::string(why);
}

// The journal as it lies beside the catalogue: its bytes and who made it.
struct JournalFile {
    std::string text;
    std::optional<platform::FileIdentity> identity;
    std::optional<platform::FileOwner> owner;
    bool read_whole = false;  // `text` is all of the file, not only its start
};

enum class Read { nothing, read, other_file, unreadable };

// Reads on until `text` is full or the file ends; false on a read error.
bool fill(platform::File file, std::string& text, std::size_t& have) {
    while (have < text.size()) {
        const long n = platform::read_some(file, text.data() + have, text.size() - have);
        if (n < 0) return false;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

Read read_journal(const std::string& path, JournalFile& journal) {
    platform::File file;
    switch (platform::open_own_file(path, file)) {
        case platform::NameHolds::nothing:
            return Read::nothing;
        case platform::NameHolds::other_file:
            return Read::other_file;
        case platform::NameHolds::unreadable:
            return Read::unreadable;
        case platform::NameHolds::regular_file:
            break;
    }
    journal.identity = platform::identity_of(file);
    journal.owner = platform::owner_of(file);
    bool read = true;
    try {
        // The start first: a file that does not begin as a journal, or whose
        // header does not count its length, is not read further, however
        // large it is; a journal that can be whole is its header and section.
        const std::size_t start = 4096;
        journal.text.resize(start);
        std::size_t have = 0;
        read = fill(file, journal.text, have);
        journal.read_whole = have < start;
        if (read && !journal.read_whole && looks_like_journal(journal.text)) {
            const DecodedJournal head = decode_journal(journal.text);
            const std::uint64_t length = platform::regular_file_length(file).value_or(0);
            const bool counted = head.form != JournalForm::none && length >= head.header_size &&
                                 length - head.header_size == head.record.section_length;
            if (counted) {
                // One byte more, to see that it did not grow since.
                journal.text.resize(static_cast<std::size_t>(length) + 1);
                read = fill(file, journal.text, have);
            }
            journal.read_whole = counted && have <= length;
        }
        journal.text.resize(have);
    } catch (const std::exception&) {
        // No memory for it (std::bad_alloc), or more than a string holds.
        read = false;
    }
    platform::close(file);
    return read ? Read::read : Read::unreadable;
}

// A journal carries no more authority than its maker has over the
// catalogue: it is used only when made by the running user, the
// catalogue's owner or the administrator, and when no other user may
// write it. A file system that records no owner (FAT) cannot tell.
std::string distrust_of(const JournalFile& journal, const platform::File& catalogue) {
    if (!journal.owner) return {};
    if (journal.owner->others_may_write) return "A journal that every user may write was not used: ";
    const auto owner = platform::owner_of(catalogue);
    const std::string& maker = journal.owner->user;
    if (maker == platform::running_user() || (owner && maker == owner->user) || platform::is_administrator(maker)) {
        return {};
    }
    return "A journal of another user's beside the catalogue was not used: ";
}

// The catalogue read afresh from its path, provided it is still the file
// the run has open; nothing when it cannot be read. Whatever was put at its
// name meanwhile (a FIFO) is never opened in a way that could wait, as
// signals are held.
std::optional<platform::File> open_reader(const CatalogueFile& catalogue,
                                          const std::optional<platform::FileIdentity>& identity) {
    auto reader = platform::open_regular_for_reading(catalogue.path);
    if (reader && (!identity || platform::identity_of(*reader) != identity)) platform::close(*reader);
    return reader && reader->handle != -1 ? reader : std::nullopt;
}

// The checksum of `length` bytes from `offset` on; nothing when they cannot
// all be read.
std::optional<std::uint64_t> checksum_at(platform::File reader, std::uint64_t offset, std::uint64_t length) {
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 256 * 1024)), '\0');
    std::uint64_t hash = checksum_start;
    for (std::uint64_t done = 0; done < length;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        long n = platform::read_at(reader, offset + done, buffer.data(), want);
        if (n <= 0) return std::nullopt;
        hash = checksum_of(std::string_view(buffer.data(), static_cast<std::size_t>(n)), hash);
        done += static_cast<std::uint64_t>(n);
    }
    return hash;
}

// How the catalogue's bytes from the recorded length on compare with the
// section.
struct Comparison {
    bool read = true;        // every byte could be read
    bool section_own = true; // each is the section's own byte there, or a zero
    bool exact = true;       // each is the section's own byte
    bool any_shown = false;  // some byte other than a zero is the section's
};

Comparison compare_with_section(platform::File reader, std::uint64_t from, std::uint64_t to,
                                std::string_view section) {
    Comparison c;
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, 256 * 1024)), '\0');
    for (std::uint64_t at = from; at < to && c.section_own;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
        long n = platform::read_at(reader, at, buffer.data(), want);
        if (n <= 0) {
            c.read = false;
            return c;
        }
        for (long i = 0; i < n; ++i) {
            const char had = buffer[static_cast<std::size_t>(i)];
            const char own = section[static_cast<std::size_t>(at - from) + static_cast<std::size_t>(i)];
            if (had == own) {
                c.any_shown = c.any_shown || had != '\0';
            } else if (had == '\0') {
                c.exact = false;
            } else {
                c.section_own = c.exact = false;
                break;
            }
        }
        at += static_cast<std::uint64_t>(n);
    }
    return c;
}

// The journal names the catalogue's file: the same file number, and the
// same device, or one the journal beside it moved to with it (a device
// number can change from one start of the machine to the next).
bool names_this_catalogue(const JournalRecord& record, const std::optional<platform::FileIdentity>& catalogue,
                          const std::optional<platform::FileIdentity>& journal) {
    if (!catalogue || record.identity.file != catalogue->file) return false;
    return record.identity.device == catalogue->device || (journal && journal->device == catalogue->device);
}

// What the journal proves about the catalogue.
enum class Proof {
    not_its,         // the journal does not describe the catalogue as it is
    stands,          // the section is whole
    part_written,    // the catalogue ends in a part of the section (maybe none)
    unreadable,      // the catalogue cannot be read back to tell
};

Proof prove(const CatalogueFile& catalogue, const JournalFile& journal, const DecodedJournal& decoded) {
    const JournalRecord& r = decoded.record;
    const auto identity = platform::identity_of(catalogue.file);
    const auto length = platform::regular_file_length(catalogue.file);
    if (!length || *length < r.length_before) return Proof::not_its;
    auto reader = open_reader(catalogue, identity);
    if (!reader) return Proof::unreadable;
    Proof proof = Proof::not_its;
    const bool same_file = names_this_catalogue(r, identity, journal.identity);
    const std::uint64_t end = r.length_before + r.section_length;
    std::optional<std::uint64_t> anchor = checksum_start;
    if (r.anchor_length > 0) anchor = checksum_at(*reader, r.length_before - r.anchor_length, r.anchor_length);
    if (!anchor) {
        proof = Proof::unreadable;
    } else if (r.anchor_length > 0 && *anchor != r.anchor_checksum) {
        proof = Proof::not_its;  // what came before the section is not there
    } else if (r.version == 1) {
        // No bytes to compare: the file's identity decides, and the
        // section's checksum tells whole from part.
        const auto whole = *length >= end ? checksum_at(*reader, r.length_before, r.section_length)
                                          : std::optional<std::uint64_t>(~r.section_checksum);
        if (!whole) {
            proof = Proof::unreadable;
        } else if (same_file && *whole == r.section_checksum) {
            proof = Proof::stands;
        } else if (same_file && *length <= end) {
            proof = Proof::part_written;
        }
    } else {
        const std::string_view section = std::string_view(journal.text).substr(decoded.header_size);
        const Comparison c = compare_with_section(*reader, r.length_before, std::min(*length, end), section);
        if (!c.read) {
            proof = Proof::unreadable;
        } else if (c.section_own && c.exact && *length >= end) {
            proof = Proof::stands;  // bytes after it were added since; they stay
        } else if (c.section_own && *length <= end && (c.any_shown || r.anchor_length > 0 || same_file)) {
            // Bytes of the section's own prove it; with none of them there,
            // the anchor or the file's identity must.
            proof = Proof::part_written;
        }
    }
    platform::close(*reader);
    return proof;
}

// Keeps a journal that does not describe the catalogue under a name of its
// own beside it, so that the run can write its own; nothing is deleted
// that is not proven torn or settled.
std::optional<std::string> put_aside(CatalogueFile& catalogue) {
    const std::string name = file_name_of(catalogue.journal_path);
    const std::string directory = catalogue.journal_path.substr(0, catalogue.journal_path.size() - name.size());
    for (int n = 1; n <= 99; ++n) {
        // Within a file name's limit: the journal's own name is shortened.
        std::string suffix = ".unsettled";
        if (n > 1) suffix.append("-").append(std::to_string(n));
        std::string kept = directory;
        kept.append(name, 0, name_most - suffix.size()).append(suffix);
        if (platform::rename_to_new(catalogue.journal_path, kept)) {
            platform::sync_name(kept, catalogue.file);
            return kept;
        }
        if (!platform::name_exists(kept)) break;
    }
    return std::nullopt;
}

// Puts the journal that was read on the device, its name included, before
// the catalogue is changed from it: its run may have died before flushing
// it, and a power cut during the change must still find it whole.
bool make_durable(const CatalogueFile& catalogue, const JournalFile& journal) {
    platform::File file;
    if (platform::open_own_file(catalogue.journal_path, file) != platform::NameHolds::regular_file) return false;
    const bool same = journal.identity && platform::identity_of(file) == journal.identity;
    const bool durable = same && platform::sync(file) && platform::sync_name(catalogue.journal_path, file);
    platform::close(file);
    return durable;
}

// Writes the journal's section after the catalogue's recorded length, the
// part-written bytes cut off first, and makes it durable.
bool complete(CatalogueFile& catalogue, const JournalRecord& record, std::string& text, std::size_t header_size) {
    std::vector<std::string> pieces;
    try {
        text.erase(0, header_size);
        pieces.push_back(std::move(text));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return platform::truncate_to(catalogue.file, record.length_before) &&
           platform::write_all(catalogue.file, pieces) && platform::sync(catalogue.file);
}

// Whether the name a journal records is the catalogue's. Letters may differ
// in case: on a file system that does not tell upper from lower case (FAT,
// NTFS) a run may have named the same catalogue, and so the same journal,
// either way; where one does, two such names have journals of their own.
bool names_alike(std::string_view recorded, std::string_view name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(recorded.begin(), recorded.end(), name.begin(), name.end(),
                      [&lower](char a, char b) { return lower(a) == lower(b); });
}

std::string disk_named(const JournalRecord& record) {
    return shown_name(record.disk_label) + " " + std::to_string(record.disk_number);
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
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
    hash ^= word;
    hash *= 1099511628211ull;
    hash ^= hash >> 29;
}

}  // namespace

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
        if (sum.carried < sizeof sum.carry) return;
        add_word(sum.hash, sum.carry);
        sum.carried = 0;
    }
    for (; n >= 8; data += 8, n -= 8) add_word(sum.hash, data);
    std::memcpy(sum.carry, data, n);
    sum.carried = n;
}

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
    text += "disk " + std::to_string(r.disk_number) + " " +
            hex_text(std::string_view(r.disk_label).substr(0, label_most)) + "\n";
    text += "checksum " + hex(checksum_of(text)) + "\n";
    return text;
}

DecodedJournal decode_journal(std::string_view bytes) {
    DecodedJournal decoded;
    std::string_view rest;
    if (!take_header(bytes, rest, decoded.record)) return decoded;
    decoded.header_size = bytes.size() - rest.size();
    if (decoded.record.version == 1) {
        decoded.form = rest.empty() ? JournalForm::whole : JournalForm::none;
        return decoded;
    }
    const bool whole = rest.size() == decoded.record.section_length &&
                       section_checksum_of(rest) == decoded.record.section_checksum;
    decoded.form = whole ? JournalForm::whole : JournalForm::torn;
    return decoded;
}

bool looks_like_journal(std::string_view bytes) {
    const std::size_t n = std::min(bytes.size(), magic_2.size());
    // A power cut can lose the journal's first page and keep later ones:
    // zeros where its first line was.
    const std::string_view start = bytes.substr(0, n);
    return start.find_first_not_of('\0') == std::string_view::npos || start == magic_2.substr(0, n) ||
           start == magic_1.substr(0, n);
}

Settlement settle_journal(CatalogueFile& catalogue) {
    Settlement settled;
    const std::string shown = shown_path(catalogue.journal_path);
    JournalFile journal;
    switch (read_journal(catalogue.journal_path, journal)) {
        case Read::nothing:
            return settled;
        case Read::other_file:
            settled.journal_free = false;
            tell_once(catalogue, unprotected("its journal's name is another file's: " + shown));
            return settled;
        case Read::unreadable:
            // It may tell of a part-written section that this run cannot
            // see; a section appended behind that would be lost to its cut.
            settled.fatal = "The catalogue's journal cannot be read: " + shown;
            return settled;
        case Read::read:
            break;
    }
    if (std::string distrust = distrust_of(journal, catalogue.file); !distrust.empty()) {
        // Not used, and not moved either: the name stays taken.
        settled.journal_free = false;
        tell_once(catalogue, distrust + shown);
        tell_once(catalogue, unprotected("that journal's name is taken."));
        return settled;
    }
    DecodedJournal decoded = decode_journal(journal.text);
    // Only the start of a journal whose length is not what its header counts
    // was read: it is torn.
    if (!journal.read_whole && decoded.form == JournalForm::whole) decoded.form = JournalForm::torn;
    if (decoded.form == JournalForm::none && !looks_like_journal(journal.text)) {
        settled.journal_free = false;  // some other file of that name: left alone
        tell_once(catalogue, unprotected("its journal's name is taken by a file that is no journal: " + shown));
        return settled;
    }
    if (decoded.form != JournalForm::whole) {
        // Torn while it was written, before any byte of its section.
        remove_journal(catalogue);
        return settled;
    }
    const JournalRecord& record = decoded.record;
    const std::string catalogue_name = file_name_of(platform::resolved_path(catalogue.path));
    Proof proof = Proof::not_its;
    if (record.version == 1 || names_alike(record.catalogue_name, catalogue_name)) {
        proof = prove(catalogue, journal, decoded);
    }
    switch (proof) {
        case Proof::unreadable:
            // A section it cannot read back is never cut or changed.
            settled.fatal = "The catalogue cannot be read back to settle its journal: " + shown;
            return settled;
        case Proof::not_its:
            if (auto kept = put_aside(catalogue)) {
                tell_once(catalogue, "A journal that does not match the catalogue was kept as " +
                                         shown_path(*kept) + ": the catalogue was not changed.");
            } else {
                settled.journal_free = false;
                tell_once(catalogue, "A journal that does not match the catalogue was left as it is: " + shown);
                tell_once(catalogue, unprotected("that journal's name is taken."));
            }
            return settled;
        case Proof::stands:
            // The section may be whole in memory only: on the device before
            // its journal goes.
            if (!platform::sync(catalogue.file)) {
                settled.fatal = "The catalogue cannot be flushed to settle its journal: " + shown;
                return settled;
            }
            break;
        case Proof::part_written: {
            const auto length = platform::regular_file_length(catalogue.file);
            if (record.version == 1) {
                if (length && *length > record.length_before) {
                    if (!platform::truncate_to(catalogue.file, record.length_before) ||
                        !platform::sync(catalogue.file)) {
                        settled.fatal = "The catalogue now ends in a part-written section that could not be cut off.";
                        return settled;
                    }
                    tell_once(catalogue, "An interrupted run's last disk was cut from the catalogue: catalogue it again.");
                }
                break;
            }
            if (!make_durable(catalogue, journal)) {
                settled.fatal = "The catalogue's journal cannot be flushed to settle it: " + shown;
                return settled;
            }
            if (!complete(catalogue, record, journal.text, decoded.header_size)) {
                // Back to what the journal can complete again, and the
                // journal stays for the next run.
                platform::truncate_to(catalogue.file, record.length_before);
                platform::sync(catalogue.file);
                settled.fatal = "The interrupted run's disk " + disk_named(record) +
                                " could not be completed from its journal, which stays for the next run: " + shown;
                return settled;
            }
            tell_once(catalogue, "The interrupted run's disk " + disk_named(record) + " was completed from its journal.");
            break;
        }
    }
    remove_journal(catalogue);
    return settled;
}

bool write_journal(CatalogueFile& catalogue, std::uint64_t length_before, const Section& section,
                   std::string_view disk_label, int disk_number) {
    auto identity = platform::identity_of(catalogue.file);
    if (!identity) return false;
    JournalRecord record;
    record.catalogue_name = file_name_of(platform::resolved_path(catalogue.path));
    record.identity = *identity;
    record.length_before = length_before;
    record.disk_label = std::string(disk_label.substr(0, label_most));
    record.disk_number = disk_number;
    if (auto reader = open_reader(catalogue, identity)) {
        const std::uint64_t n = std::min(anchor_most, length_before);
        if (auto anchor = checksum_at(*reader, length_before - n, n)) {
            record.anchor_length = n;
            record.anchor_checksum = *anchor;
        }
        platform::close(*reader);
    }
    SectionChecksum sum;
    for (const std::string& piece : section.pieces) {
        record.section_length += piece.size();
        add_to(sum, piece);
    }
    record.section_checksum = value_of(sum);
    // A new file only: a name that exists belongs to something else.
    auto journal = platform::create_new_file_like(catalogue.journal_path, catalogue.file);
    if (!journal) return false;
    bool durable = platform::write_all(*journal, section.pieces, encode_journal_header(record)) &&
                   platform::sync(*journal) && platform::sync_name(catalogue.journal_path, *journal);
    platform::close(*journal);
    if (!durable) platform::remove_file(catalogue.journal_path);
    return durable;
}

void remove_journal(CatalogueFile& catalogue) {
    if (platform::remove_file(catalogue.journal_path)) platform::sync_name(catalogue.journal_path, catalogue.file);
}
