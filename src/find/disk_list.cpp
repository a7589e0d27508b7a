/*
 * Lists the disk sections of a catalogue, one row or line for each, as CSV, TSV, JSON or plain
 * text. list_disks gets the closed sections either from several readers, through the callback
 * list_one, or from its own walk line by line; both ways meet in list_closed. That applies the
 * filter, looks the disk up in the run's DiskList and hands it to report_disk, which does the
 * formatting. The DiskList is shared by the catalogues of a run, so the order in which they are
 * listed decides which sighting counts as the first.
 */
#include "disk_list.h"

#include "../catalogue/parallel_walk.h"
#include "../platform/platform.h"
#include "filters.h"

namespace {

// The column order is also that of the appends in report_disk, which nothing checks: a column
// added or moved here must change there and in the TSV header too.
constexpr std::string_view csv_header =
    "catalogue,line,label,disk,files,bytes,footer_files,footer_bytes,complete,footer_agrees,unreadable,seen_before\r\n";
constexpr std::string_view tsv_header =
    "catalogue\tline\tlabel\tdisk\tfiles\tbytes\tfooter_files\tfooter_bytes\tcomplete\tfooter_agrees\tunreadable"
    "\tseen_before\n";

}  // namespace

// JSON and text get no header, since a JSON row names its own fields and a text line is a phrase.
void start_disk_list(const Shown& shown, Output& out) {
    if (shown.format == OutputFormat::csv) emit(out, csv_header);
    if (shown.format == OutputFormat::tsv) emit(out, tsv_header);
}

namespace {

// Only exactly 1 takes the singular: 1 gives "1 file", 0 gives "0 files".
void append_plural(std::string& out, std::uint64_t n, std::string_view one, std::string_view many) {
    append_decimal(out, n);
    out += ' ';
    out.append(n == 1 ? one : many);
}

// `before`: where the label and number were first seen, if they were.
void report_disk(const Shown& shown, const OpenCatalogue& catalogue, const DiskSection& disk,
                 const DiskList::First* before, std::size_t catalogue_index, Output& out) {
    // The row is built directly in the output's pending text, and emitted is called once, when the
    // row is whole.
    std::string& text = out.pending;
    const std::string bytes = decimal_text(disk.entry_bytes);
    const bool agrees = footer_agrees(disk);
    if (shown.format == OutputFormat::csv || shown.format == OutputFormat::tsv) {
        const bool csv = shown.format == OutputFormat::csv;
        const char apart = csv ? ',' : '\t';
        // Only the catalogue and the label are free text and go through the field writers; numbers
        // and true or false are appended as they are.
        auto field = [&](std::string_view value) { csv ? append_csv_field(text, value) : append_tsv_field(text, value); };
        field(displayed_catalogue(catalogue));
        text += apart;
        append_decimal(text, disk.heading_line);
        text += apart;
        field(disk.label);
        text += apart;
        append_decimal(text, static_cast<std::int64_t>(disk.number));
        text += apart;
        append_decimal(text, disk.entries);
        text += apart;
        text += bytes;
        text += apart;
        // Without a footer this column and the next stay empty but keep their separators, so later
        // columns do not shift; JSON writes null instead.
        if (disk.footer) append_decimal(text, disk.footer->files);
        text += apart;
        if (disk.footer) text += decimal_text(disk.footer->bytes);
        text += apart;
        text.append(disk.footer ? "true" : "false");
        text += apart;
        text.append(agrees ? "true" : "false");
        text += apart;
        append_decimal(text, disk.unreadable);
        text += apart;
        text.append(before != nullptr ? "true" : "false");
        text.append(csv ? "\r\n" : "\n");
    } else if (shown.format == OutputFormat::json) {
        text.append("{\"catalogue\":");
        append_json_string(text, displayed_catalogue(catalogue));
        text.append(",\"line\":");
        append_decimal(text, disk.heading_line);
        text.append(",\"label\":");
        append_json_string(text, disk.label);
        text.append(",\"disk\":");
        append_decimal(text, static_cast<std::int64_t>(disk.number));
        text.append(",\"files\":");
        append_decimal(text, disk.entries);
        text.append(",\"bytes\":");
        text += bytes;
        text.append(",\"footer_files\":");
        if (disk.footer) {
            append_decimal(text, disk.footer->files);
        } else {
            text.append("null");
        }
        text.append(",\"footer_bytes\":");
        text += disk.footer ? decimal_text(disk.footer->bytes) : std::string("null");
        text.append(disk.footer ? ",\"complete\":true" : ",\"complete\":false");
        text.append(agrees ? ",\"footer_agrees\":true" : ",\"footer_agrees\":false");
        text.append(",\"unreadable\":");
        append_decimal(text, disk.unreadable);
        text.append(before != nullptr ? ",\"seen_before\":true}\n" : ",\"seen_before\":false}\n");
    } else {
        append_disk_prefix(text, shown, catalogue, disk.label, disk.number);
        text.append(": ");
        append_plural(text, disk.entries, "file", "files");
        text.append(", ");
        text += bytes;
        text.append(" bytes, ");
        // A missing footer is tested before agreement, so the last branch can read the footer's
        // totals. With 12 files read and 13 in the footer, the line may run "12 files, 3400 bytes,
        // footer says 13 files, 3500 bytes".
        if (!disk.footer) {
            text.append("incomplete (no footer)");
        } else if (agrees) {
            text.append("footer agrees");
        } else {
            text.append("footer says ");
            append_plural(text, disk.footer->files, "file", "files");
            text.append(", ");
            text += decimal_text(disk.footer->bytes);
            text.append(" bytes");
        }
        if (disk.unreadable > 0) {
            text.append(", ");
            append_plural(text, disk.unreadable, "unreadable line", "unreadable lines");
        }
        if (before != nullptr) {
            // A disk catalogued again: where it was first.
            text.append(", seen before (");
            // The catalogue is named only when it is another one. Indexes are compared, not names,
            // so a catalogue given twice in a run counts as two.
            if (before->catalogue != catalogue_index) {
                append_shown(text, shown, before->catalogue_name);
                text.append(", ");
            }
            text.append("line ");
            append_decimal(text, before->line);
            text += ')';
        }
        text += '\n';
    }
    emitted(out);
}

// One catalogue's listing: each closed section that the filter keeps, as
// the walk or the readers in pieces give it.
struct Listing {
    // Holds references only, so what it refers to must outlive it; list_disks keeps it on its
    // stack for one catalogue.
    const EntryFilter& filter;
    const Shown& shown;
    DiskList& disks;
    const OpenCatalogue& catalogue;
    std::size_t index;  // the catalogue's, in the run
    FindOutcome& outcome;
    Output& out;
};

// Works on the shared map without a lock, so sections must come one at a time and in order. A disk
// the filter drops is not recorded as seen either.
void list_closed(Listing& listing, const DiskSection& disk) {
    if (!disk_passes(listing.filter, disk.label, disk.number)) return;
    // try_emplace leaves an existing entry alone, so a third sighting still points to the first,
    // not the second.
    const auto [at, first] = listing.disks.seen.try_emplace(
        {disk.label, disk.number},
        DiskList::First{listing.index, std::string(displayed_catalogue(listing.catalogue)), disk.heading_line});
    report_disk(listing.shown, listing.catalogue, disk, first ? nullptr : &at->second, listing.index, listing.out);
    listing.outcome.found = true;
}

// The context is the Listing that list_disks passes along; the result turns false once the output
// has stopped.
bool list_one(void* context, const DiskSection& disk) {
    auto& listing = *static_cast<Listing*>(context);
    list_closed(listing, disk);
    return !stopped(listing.out);
}

}  // namespace

void list_disks(const EntryFilter& filter, const Shown& shown, DiskList& disks, OpenCatalogue& catalogue,
                FindOutcome& outcome, Output& out) {
    CatalogueWalk& walk = catalogue.walk;
    // The listing uses the section's totals, not the single entries.
    walk.entries_wanted = false;
    // The count is raised before it is used, so the first catalogue gets index 1.
    Listing listing{filter, shown, disks, catalogue, ++disks.catalogues, outcome, out};
    // A named file of some size is read by several threads, a piece each;
    // the sections come in order, so --disk and what was seen before hold.
    if (walk.source.by_offset) {
        const std::uint64_t length = platform::regular_file_length(walk.source.file).value_or(0);
        ParallelWalkLimits limits;
        limits.threads = parallel_readers(length, platform::usable_cores());
        // With 0 threads the walk below reads the catalogue instead.
        if (limits.threads > 0) {
            walk_sections_in_parallel(walk.source, limits, list_one, &listing);
            return;
        }
    }
    auto report_closed = [&] {
        if (!walk.tracker.just_closed) return;
        // Cleared before listing, so that one closed section is not listed again after the next
        // line.
        walk.tracker.just_closed = false;
        list_closed(listing, walk.tracker.closed);
    };
    while (!stopped(out) && walk_line(walk)) report_closed();
    // The last section has no later line to close it, so the tracker is told of the end and asked
    // once more.
    end_of_catalogue(walk.tracker);
    report_closed();
}
