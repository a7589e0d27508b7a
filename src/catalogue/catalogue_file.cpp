#include "catalogue_file.h"

#include <algorithm>
#include <utility>

#include "../common/shown_text.h"
#include "journal.h"
#include "journal_format.h"
#include "list_guard.h"

namespace {

constexpr std::string_view part_written =
    "The catalogue now ends in a part-written section that could not be cut off.";
constexpr std::string_view replaced =
    "The catalogue was replaced or removed during the run: this disk may be missing from it.";

[[noreturn]] void cannot_write(CatalogueFile& catalogue, std::string_view why = {}) {
    close_catalogue(catalogue);
    platform::console_write("\nCan't write output file " + shown_name(catalogue.path) + "\n");
    if (!why.empty()) platform::console_write(std::string(why) + "\n");
    platform::end_program(255);
}

// Whether the catalogue's path still names the file the run has open: a
// file saved over it, moved or removed would take every later section into
// a file nobody sees.
bool still_named(const CatalogueFile& catalogue) {
    const auto open = platform::identity_of(catalogue.file);
    return open && platform::identity_at(catalogue.path) == open;
}

// Settles a left-over journal under the lock. A part-written section that
// stays would have every later section written behind it, so the run
// cannot go on. False when the journal's name is taken, so that no journal
// of this run may be written there.
bool settle(CatalogueFile& catalogue) {
    Settlement settled = settle_journal(catalogue);
    if (!settled.fatal.empty()) cannot_write(catalogue, settled.fatal);
    return settled.journal_free;
}

}  // namespace

CatalogueFile open_catalogue(const RunSettings& settings) {
    CatalogueFile catalogue;
    catalogue.path = settings.catalogue_path;
    auto file = platform::open_for_appending(catalogue.path);
    if (!file) {
        platform::console_write("\nCan't open output file " + shown_name(catalogue.path) + "\n");
        platform::end_program(255);
    }
    catalogue.file = *file;
    refuse_description_list(catalogue, settings);
    // Beside the file itself, found once it exists, so that every name of
    // it (a link, one that pointed nowhere until now) finds the same journal.
    const std::string own_path = platform::resolved_path(catalogue.path);
    catalogue.journal_path = journal_path_for(own_path);
    // A pipe, a terminal or a device keeps no journal. A regular file that
    // cannot be locked now is settled, or told to be written without crash
    // protection, when its sections are written.
    catalogue.regular_file = platform::regular_file_length(catalogue.file).has_value();
    // The catalogue's name on the device before any journal beside it is:
    // the run that created it (this one, or one that died) may not have
    // flushed it, and a journal whose catalogue a power cut took back would
    // describe a file that is no longer there.
    if (catalogue.regular_file) platform::sync_name(own_path, catalogue.file);
    if (catalogue.regular_file && platform::lock_exclusive(catalogue.file)) {
        platform::hold_signals();
        settle(catalogue);
        platform::unlock(catalogue.file);
        platform::release_signals();
    }
    return catalogue;
}

namespace {
constexpr std::size_t piece_size = 256 * 1024;
}

void reserve_piece(Section& section, std::size_t bytes) {
    section.pieces.emplace_back().reserve(std::clamp<std::size_t>(bytes, 3, piece_size));
}

void append_text(Section& section, std::string_view text) {
    while (!text.empty()) {
        // Room for at least one character and a CR LF, without growing.
        if (section.pieces.empty() || section.pieces.back().size() + 3 > section.pieces.back().capacity()) {
            section.pieces.emplace_back().reserve(piece_size);
        }
        std::string& piece = section.pieces.back();
        std::string_view fits = text.substr(0, piece.capacity() - piece.size() - 2);
        std::size_t run = std::min(fits.find('\n'), fits.size());
        piece.append(fits.substr(0, run));
        text.remove_prefix(run);
        if (!text.empty() && text.front() == '\n') {
            piece += "\r\n";
            text.remove_prefix(1);
        }
    }
}

void write_section(CatalogueFile& catalogue, Section& section, std::string_view disk_label,
                   int disk_number) {
    // The lock comes first, with signals still free, so that a run waiting
    // for another one can be interrupted.
    const bool locked = catalogue.regular_file && platform::lock_exclusive(catalogue.file);
    // A signal that would end the program waits until the section is whole.
    platform::hold_signals();
    if (catalogue.regular_file && !still_named(catalogue)) cannot_write(catalogue, replaced);
    const bool journal_free = locked && settle(catalogue);
    // On the device before its length is recorded, so that the journal
    // never counts bytes a power cut can take back (nothing to flush when
    // nothing was written to it since this run's last flush).
    const bool flushed = journal_free && flush_catalogue(catalogue);
    auto length_before = platform::regular_file_length(catalogue.file);
    const bool journal = flushed && length_before &&
                         write_journal(catalogue, *length_before, section, disk_label, disk_number);
    if (catalogue.regular_file && !locked) {
        tell_once(catalogue, "The catalogue is written without crash protection: it cannot be locked.");
    } else if (journal_free && !journal) {
        tell_once(catalogue, "The catalogue is written without crash protection: its journal cannot be made: " +
                                 shown_name(catalogue.journal_path));
    }
    bool written = platform::write_all(catalogue.file, section.pieces) && sync_catalogue(catalogue);
    if (!written) {
        // Only whole sections stay in the file; a pipe or device keeps what
        // it has taken, as there is nothing to cut back.
        bool cut = !length_before || (platform::truncate_to(catalogue.file, *length_before) &&
                                      sync_catalogue(catalogue));
        // A journal whose cut did not go through stays, for a later run.
        if (cut && journal) remove_journal(catalogue);
        cannot_write(catalogue, cut ? std::string_view() : part_written);
    }
    // The section is whole in the file the run has open; that file must
    // still be the catalogue for it to count.
    if (catalogue.regular_file && !still_named(catalogue)) {
        if (journal) remove_journal(catalogue);
        cannot_write(catalogue, replaced);
    }
    // The section is on the device: removing the journal commits it, and
    // the commit is on the device before the disk is reported done.
    if (journal) remove_journal(catalogue);
    if (locked) platform::unlock(catalogue.file);
    platform::release_signals();
}

void close_catalogue(CatalogueFile& catalogue) {
    // Whatever ends the run, a cut that recovery made is told.
    show_recovery_notice(catalogue);
    platform::close(catalogue.file);
}
