#include "journal.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "../common/shown_text.h"
#include "journal_format.h"
#include "journal_trust.h"

namespace {

// A file name's limit on the common file systems, in bytes.
constexpr std::size_t name_most = 255;
// How much of a file at the journal's name is read before what it is, and
// who made it, is known.
constexpr std::size_t start_size = 4096;

std::string unprotected(std::string_view why) {
    return "The catalogue is written without crash protection: " + std::string(why);
}

// What a file at the journal's name turns out to be.
enum class Found {
    whole,    // a whole journal, read whole
    torn,     // this program's journal, torn while it was written: its header
              // holds together and its section is short or damaged, or it is
              // what a write leaves of a header
    other,    // anything else: no journal, or one that is more than its header counts
};

// The journal as it lies beside the catalogue.
struct JournalFile {
    std::string text;  // all of a whole journal; the start of anything else
    std::optional<platform::FileIdentity> identity;
    Found found = Found::other;
    DecodedJournal decoded;
};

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

// Reads what the journal's name holds, its first 4 KiB first: a file that
// does not hold together as a journal whose header counts its length is
// read no further, however large it is. False on a read error, or when
// memory runs out for a journal.
bool read_journal(platform::File file, JournalFile& journal) {
    journal.identity = platform::identity_of(file);
    const std::uint64_t length = platform::regular_file_length(file).value_or(0);
    try {
        journal.text.resize(start_size);
        std::size_t have = 0;
        if (!fill(file, journal.text, have)) return false;
        journal.text.resize(have);
        journal.decoded = decode_journal(journal.text);
        const DecodedJournal& head = journal.decoded;
        if (head.form == JournalForm::none) {
            // No whole header: what a write leaves of one, or something else.
            const bool all_read = have < start_size;
            journal.found = all_read && is_header_remains(journal.text) ? Found::torn : Found::other;
            return true;
        }
        const std::uint64_t counted = head.header_size + (head.record.version == 1 ? 0 : head.record.section_length);
        if (length != counted) {
            // Short: torn while it was written. Longer than its header
            // counts: no journal of this program's grows so.
            journal.found = length < counted && head.record.version != 1 ? Found::torn : Found::other;
            return true;
        }
        if (have == start_size) {
            // One byte more, to see that it did not grow since.
            journal.text.resize(static_cast<std::size_t>(counted) + 1);
            if (!fill(file, journal.text, have)) return false;
            journal.text.resize(have);
            if (have != counted) {
                journal.found = Found::other;
                return true;
            }
            journal.decoded = decode_journal(journal.text);
        }
        journal.found = journal.decoded.form == JournalForm::whole ? Found::whole : Found::torn;
        return true;
    } catch (const std::exception&) {
        // No memory for it (std::bad_alloc), or more than a string holds.
        return false;
    }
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
    // A version 1 journal proves nothing of the bytes it would cut: all of
    // the anchor it could take must be there.
    if (r.version == 1 && r.anchor_length != std::min(anchor_most, r.length_before)) return Proof::not_its;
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
        // No bytes to compare: the file's identity and a whole anchor
        // decide, and the section's checksum tells whole from part.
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

// Keeps a file of the journal's name that is no journal of this catalogue
// (or none that is proven this program's) under a name of its own beside
// it, so that the run can write its own journal: ".unsettled", then
// ".unsettled-2" and on while those are taken.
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
           platform::write_all(catalogue.file, pieces) && sync_catalogue(catalogue);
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


// Removes a journal that is settled or torn. One that stays (a sticky
// directory keeps another user's) still holds the name.
Settlement& removed(CatalogueFile& catalogue, Settlement& settled) {
    if (!remove_journal(catalogue)) {
        settled.journal_free = false;
        tell_once(catalogue, unprotected("its settled journal could not be removed: " +
                                         shown_name(catalogue.journal_path)));
    }
    return settled;
}

}  // namespace

Settlement settle_journal(CatalogueFile& catalogue) {
    Settlement settled;
    const std::string shown = shown_name(catalogue.journal_path);
    // A journal that may not be used is not moved either: the name stays
    // taken (in a sticky directory such as /tmp it could not be moved).
    auto refuse = [&](const std::string& distrust) {
        settled.journal_free = false;
        tell_once(catalogue, distrust + shown);
        tell_once(catalogue, unprotected("that journal's name is taken."));
        return settled;
    };
    platform::File file;
    switch (platform::open_own_file(catalogue.journal_path, file)) {
        case platform::NameHolds::nothing:
            return settled;
        case platform::NameHolds::other_file:
            settled.journal_free = false;
            tell_once(catalogue, unprotected("its journal's name is another file's: " + shown));
            return settled;
        case platform::NameHolds::unreadable:
            // Who made it decides, from what its name holds.
            if (std::string distrust = distrust_of(platform::owner_at(catalogue.journal_path),
                                                     platform::owner_of(catalogue.file));
                !distrust.empty()) {
                return refuse(distrust);
            }
            // It may tell of a part-written section that this run cannot
            // see; a section appended behind that would be lost to its cut.
            settled.fatal = "The catalogue's journal cannot be read: " + shown;
            return settled;
        case platform::NameHolds::regular_file:
            break;
    }
    // Who made it and who may change it, before any of it is read.
    const std::string distrust = distrust_of(platform::owner_of(file), platform::owner_of(catalogue.file));
    JournalFile journal;
    const bool read = distrust.empty() && read_journal(file, journal);
    platform::close(file);
    if (!distrust.empty()) return refuse(distrust);
    if (!read) {
        settled.fatal = "The catalogue's journal cannot be read: " + shown;
        return settled;
    }
    if (journal.found == Found::torn) {
        // Torn while it was written, before any byte of its section.
        return removed(catalogue, settled);
    }
    if (journal.found == Found::other) {
        if (auto kept = put_aside(catalogue)) {
            tell_once(catalogue, "A file at the journal's name that is no whole journal was kept as " +
                                     shown_name(*kept) + ": the catalogue was not changed.");
        } else {
            settled.journal_free = false;
            tell_once(catalogue, unprotected("its journal's name is taken by a file that is no journal: " + shown));
        }
        return settled;
    }
    const DecodedJournal& decoded = journal.decoded;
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
                                         shown_name(*kept) + ": the catalogue was not changed.");
            } else {
                settled.journal_free = false;
                tell_once(catalogue, "A journal that does not match the catalogue was left as it is: " + shown);
                tell_once(catalogue, unprotected("that journal's name is taken."));
            }
            return settled;
        case Proof::stands:
            // The section may be whole in memory only: on the device before
            // its journal goes.
            if (!sync_catalogue(catalogue)) {
                settled.fatal = "The catalogue cannot be flushed to settle its journal: " + shown;
                return settled;
            }
            break;
        case Proof::part_written: {
            const auto length = platform::regular_file_length(catalogue.file);
            if (record.version == 1) {
                if (length && *length > record.length_before) {
                    if (!platform::truncate_to(catalogue.file, record.length_before) || !sync_catalogue(catalogue)) {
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
                sync_catalogue(catalogue);
                settled.fatal = "The interrupted run's disk " + disk_named(record) +
                                " could not be completed from its journal, which stays for the next run: " + shown;
                return settled;
            }
            tell_once(catalogue, "The interrupted run's disk " + disk_named(record) + " was completed from its journal.");
            break;
        }
    }
    return removed(catalogue, settled);
}

bool write_journal(CatalogueFile& catalogue, std::uint64_t length_before, Section& section,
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
    for (const std::string& piece : section.pieces) record.section_length += piece.size();
    record.section_checksum = sum_section(section);
    // A new file only: a name that exists belongs to something else.
    auto journal = platform::create_new_file_like(catalogue.journal_path, catalogue.file);
    if (!journal) return false;
    bool durable = platform::write_all(*journal, section.pieces, encode_journal_header(record)) &&
                   platform::sync(*journal) && platform::sync_name(catalogue.journal_path, *journal);
    platform::close(*journal);
    if (!durable) platform::remove_file(catalogue.journal_path);
    return durable;
}

bool remove_journal(CatalogueFile& catalogue) {
    if (!platform::remove_file(catalogue.journal_path)) return false;
    platform::sync_name(catalogue.journal_path, catalogue.file);
    return true;
}
