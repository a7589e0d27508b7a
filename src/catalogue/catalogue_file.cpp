#include "catalogue_file.h"

#include <algorithm>

#include "journal.h"
#include "list_guard.h"

namespace {

constexpr std::string_view cut_notice =
    "An interrupted run's last disk was cut from the catalogue: catalogue it again.";
constexpr std::string_view part_written =
    "The catalogue now ends in a part-written section that could not be cut off.";

// A journal is seven short lines; anything longer is not one.
constexpr std::size_t journal_most = 512;

// What settling a journal did.
enum class Recovery {
    nothing,          // no journal, or nothing of its section had been written
    section_stands,   // the section was whole: it stays
    cut_back,         // a part-written section was cut off
    torn_journal,     // the journal itself was torn: removed, catalogue untouched
    foreign_journal,  // the name holds another file's journal, or no journal: left alone
    cut_failed,       // a part-written section could not be cut off
    unreadable,       // a journal is there but cannot be read
};

struct JournalFile {
    std::string text;
    std::optional<platform::FileIdentity> identity;  // of the journal itself
};

std::optional<JournalFile> read_journal(const std::string& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return std::nullopt;
    JournalFile journal{std::string(journal_most + 1, '\0'), platform::identity_of(*file)};
    std::string& text = journal.text;
    std::size_t have = 0;
    for (long n; have < text.size() && (n = platform::read_some(*file, text.data() + have, text.size() - have)) > 0;) {
        have += static_cast<std::size_t>(n);
    }
    platform::close(*file);
    text.resize(have);
    return journal;
}

// The journal names the catalogue when both name the same file. A device
// number can change from one start of the machine to the next (disks found
// in another order, file systems that number themselves when mounted): the
// file is still the same when its file number matches and the journal, which
// lies beside it, moved to the same device with it.
bool names_this_catalogue(const JournalRecord& record, const std::optional<platform::FileIdentity>& catalogue,
                          const std::optional<platform::FileIdentity>& journal) {
    if (!catalogue || record.identity.file != catalogue->file) return false;
    return record.identity.device == catalogue->device || (journal && journal->device == catalogue->device);
}

// The catalogue read afresh from its path, provided it is still the file
// the run has open; nothing when it cannot be read.
std::optional<platform::File> open_reader(const CatalogueFile& catalogue,
                                          const std::optional<platform::FileIdentity>& identity) {
    auto reader = platform::open_for_reading(catalogue.path);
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

// Cuts the catalogue back and makes the cut durable before the journal that
// asks for it may go.
bool cut_back_to(CatalogueFile& catalogue, std::uint64_t length) {
    return platform::truncate_to(catalogue.file, length) && platform::sync(catalogue.file);
}

// Writes the journal for a section and makes it durable, its name included.
// False, with no journal left, when that cannot be done: the section is then
// written without one.
bool write_journal(const CatalogueFile& catalogue, std::uint64_t length_before, const Section& section) {
    auto identity = platform::identity_of(catalogue.file);
    if (!identity) return false;
    JournalRecord record;
    record.identity = *identity;
    record.length_before = length_before;
    if (auto reader = open_reader(catalogue, identity)) {
        const std::uint64_t n = std::min(anchor_most, length_before);
        if (auto anchor = checksum_at(*reader, length_before - n, n)) {
            record.anchor_length = n;
            record.anchor_checksum = *anchor;
        }
        platform::close(*reader);
    }
    record.section_checksum = checksum_start;
    for (const std::string& piece : section.pieces) {
        record.section_length += piece.size();
        record.section_checksum = checksum_of(piece, record.section_checksum);
    }
    // A new file only: a name that exists belongs to something else (a
    // journal this run could not read, a file of the user's, a link).
    auto journal = platform::create_new_file(catalogue.journal_path);
    if (!journal) return false;
    bool durable = platform::write_all(*journal, {encode_journal(record)}) && platform::sync(*journal);
    platform::close(*journal);
    durable = durable && platform::sync_directory_of(catalogue.journal_path);
    if (!durable) platform::remove_file(catalogue.journal_path);
    return durable;
}

[[noreturn]] void cannot_write(CatalogueFile& catalogue, std::string_view why = {}) {
    close_catalogue(catalogue);
    platform::console_write("\nCan't write output file " + catalogue.path + "\n");
    if (!why.empty()) platform::console_write(std::string(why) + "\n");
    platform::end_program(255);
}

// Settles the journal beside the catalogue, if there is one; the caller
// holds the catalogue's lock.
Recovery recover(CatalogueFile& catalogue);

// Settles a left-over journal under the lock, noting a cut for the user.
// A part-written section that stays would have every later section written
// behind it, so the run cannot go on. False when the journal's name is
// another file's, so that no journal of this run may be written there.
bool settle_journal(CatalogueFile& catalogue) {
    switch (recover(catalogue)) {
        case Recovery::cut_back:
            catalogue.notice = cut_notice;
            break;
        case Recovery::foreign_journal:
            return false;
        case Recovery::cut_failed:
            cannot_write(catalogue, part_written);
        case Recovery::unreadable:
            // It may tell of a part-written section that this run cannot
            // see; a section appended behind that would be lost to its cut.
            cannot_write(catalogue, "The catalogue's journal cannot be read: " + catalogue.journal_path);
        default:
            break;
    }
    return true;
}

Recovery recover(CatalogueFile& catalogue) {
    auto journal = read_journal(catalogue.journal_path);
    if (!journal) return platform::name_exists(catalogue.journal_path) ? Recovery::unreadable : Recovery::nothing;
    auto record = decode_journal(journal->text);
    if (!record) {
        if (!looks_like_journal(journal->text)) return Recovery::foreign_journal;  // someone else's file
        // Torn while it was written, before any byte of its section.
        platform::remove_file(catalogue.journal_path);
        return Recovery::torn_journal;
    }
    const auto identity = platform::identity_of(catalogue.file);
    const auto length = platform::regular_file_length(catalogue.file);
    auto reader = open_reader(catalogue, identity);
    // The same file, holding what it held before the section: else the
    // journal speaks of another file, and nothing here is touched.
    bool same = length && names_this_catalogue(*record, identity, journal->identity);
    if (same && record->anchor_length > 0) {
        same = reader && *length >= record->length_before &&
               checksum_at(*reader, record->length_before - record->anchor_length, record->anchor_length) ==
                   record->anchor_checksum;
    }
    const std::uint64_t end = record->length_before + record->section_length;
    const bool whole = same && reader && *length >= end &&
                       checksum_at(*reader, record->length_before, record->section_length) ==
                           record->section_checksum;
    if (reader) platform::close(*reader);
    // Bytes past the section's end were never this run's: with the section
    // not whole there, the file is not what the journal describes.
    if (!same || (!whole && *length > end)) return Recovery::foreign_journal;
    Recovery outcome = Recovery::nothing;
    if (whole) {
        outcome = Recovery::section_stands;
    } else if (*length > record->length_before) {
        // A section that cannot be read back counts as not whole: its journal
        // would be gone had the section been reported done. Never below the
        // recorded length: what was there before stays.
        if (!cut_back_to(catalogue, record->length_before)) return Recovery::cut_failed;
        outcome = Recovery::cut_back;
    }
    platform::remove_file(catalogue.journal_path);
    return outcome;
}

}  // namespace

CatalogueFile open_catalogue(const RunSettings& settings) {
    CatalogueFile catalogue;
    catalogue.path = settings.catalogue_path;
    // Beside the file itself, so that every name of it (a link) finds the
    // same journal.
    catalogue.journal_path = journal_path_for(platform::resolved_path(catalogue.path));
    auto file = platform::open_for_appending(catalogue.path);
    if (!file) {
        platform::console_write("\nCan't open output file " + catalogue.path + "\n");
        platform::end_program(255);
    }
    catalogue.file = *file;
    refuse_description_list(catalogue, settings);
    // A pipe, a terminal or a device keeps no journal.
    catalogue.lockable = platform::regular_file_length(catalogue.file).has_value() &&
                         platform::lock_exclusive(catalogue.file);
    if (catalogue.lockable) {
        platform::hold_signals();
        settle_journal(catalogue);
        platform::unlock(catalogue.file);
        platform::release_signals();
    }
    return catalogue;
}

void append_text(Section& section, std::string_view text) {
    constexpr std::size_t piece_size = 256 * 1024;
    while (!text.empty()) {
        // Room for at least one character and a CR LF, without growing.
        if (section.pieces.empty() || section.pieces.back().size() + 3 > piece_size) {
            section.pieces.emplace_back().reserve(piece_size);
        }
        std::string& piece = section.pieces.back();
        std::string_view fits = text.substr(0, piece_size - piece.size() - 2);
        std::size_t run = std::min(fits.find('\n'), fits.size());
        piece.append(fits.substr(0, run));
        text.remove_prefix(run);
        if (!text.empty() && text.front() == '\n') {
            piece += "\r\n";
            text.remove_prefix(1);
        }
    }
}

void write_section(CatalogueFile& catalogue, const Section& section) {
    // The lock comes first, with signals still free, so that a run waiting
    // for another one can be interrupted.
    const bool locked = catalogue.lockable && platform::lock_exclusive(catalogue.file);
    // A signal that would end the program waits until the section is whole.
    platform::hold_signals();
    const bool journal_free = locked && settle_journal(catalogue);
    auto length_before = platform::regular_file_length(catalogue.file);
    const bool journal = journal_free && length_before && write_journal(catalogue, *length_before, section);
    bool written = platform::write_all(catalogue.file, section.pieces) && platform::sync(catalogue.file);
    if (!written) {
        // Only whole sections stay in the file; a pipe or device keeps what
        // it has taken, as there is nothing to cut back.
        bool cut = !length_before || cut_back_to(catalogue, *length_before);
        // A journal whose cut did not go through stays, for a later run.
        if (cut && journal) platform::remove_file(catalogue.journal_path);
        cannot_write(catalogue, cut ? std::string_view() : part_written);
    }
    // The section is on the device: removing the journal commits it, and
    // the commit is on the device before the disk is reported done.
    if (journal && platform::remove_file(catalogue.journal_path)) platform::sync_directory_of(catalogue.journal_path);
    if (locked) platform::unlock(catalogue.file);
    platform::release_signals();
}

void show_recovery_notice(CatalogueFile& catalogue) {
    if (catalogue.notice.empty()) return;
    platform::console_write("\n\n" + catalogue.notice);
    catalogue.notice.clear();
}

void close_catalogue(CatalogueFile& catalogue) {
    // Whatever ends the run, a cut that recovery made is told.
    show_recovery_notice(catalogue);
    platform::close(catalogue.file);
}
