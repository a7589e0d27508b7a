#include "search.h"

const char* const search_csv_header = "catalogue,line,label,disk,name,size,date,description,described,date_text\r\n";

namespace {

using Span = std::pair<std::size_t, std::size_t>;

// A piece of the entry's text, with the part `span` of it highlighted.
void append_highlighted(std::string& out, const Shown& shown, std::string_view text, Span span) {
    if (!shown.colour || span.first >= span.second) {
        append_shown(out, shown, text);
        return;
    }
    append_shown(out, shown, text.substr(0, span.first));
    out.append(match_colour);
    append_shown(out, shown, text.substr(span.first, span.second - span.first));
    out.append(colour_end);
    append_shown(out, shown, text.substr(span.second));
}

// "LABEL N: " and the entry's own part of its line, its name and its
// description highlighted where they matched.
void append_text_match(std::string& out, const Shown& shown, const Pattern& pattern, const OpenCatalogue& catalogue,
                       const DiskSection& disk, const EntryFields& entry, bool by_name, bool by_description) {
    append_disk_prefix(out, shown, catalogue, disk.label, disk.number);
    out.append(": ");
    if (!shown.colour) {
        append_shown(out, shown, entry.text);
    } else {
        // The name begins the entry's text, the description ends it.
        const std::string_view text = entry.text;
        const std::size_t name_end = entry.name.size();
        const std::size_t description_start =
            entry.described ? static_cast<std::size_t>(entry.description.data() - text.data()) : text.size();
        append_highlighted(out, shown, entry.name, by_name ? name_match_span(pattern, entry.name) : Span{});
        append_shown(out, shown, text.substr(name_end, description_start - name_end));
        if (entry.described) {
            append_highlighted(out, shown, entry.description,
                               by_description ? within_match_span(pattern, entry.description) : Span{});
        }
    }
    out += '\n';
}

// The fields that stay the same from row to row, written once: the
// catalogue's, and the disk's while its section lasts.
struct RowStart {
    std::string catalogue;
    std::string disk;
    std::uint64_t section = 0;  // the ordinal of the section `disk` is for
};

void append_csv_match(std::string& out, RowStart& start, std::uint64_t line, const DiskSection& disk,
                      const EntryFields& entry) {
    if (start.section != disk.ordinal) {
        start.disk.clear();
        start.disk += ',';
        append_csv_field(start.disk, disk.label);
        start.disk += ',';
        append_decimal(start.disk, static_cast<std::int64_t>(disk.number));
        start.disk += ',';
        start.section = disk.ordinal;
    }
    RowWriter row(out, start.catalogue.size() + start.disk.size() + 2 * entry.text.size() + 96);
    row.put(start.catalogue);
    row.decimal(line);
    row.put(start.disk);
    row.csv(entry.name);
    row.put(',');
    row.decimal(entry.size);
    row.put(',');
    // A date no calendar holds is no date: the field is empty, and the
    // last one keeps it as the catalogue writes it.
    if (is_calendar_date(entry.date)) row.iso_date(entry.date);
    row.put(',');
    row.csv(entry.description);
    row.put(entry.described ? std::string_view(",true,") : std::string_view(",false,"));
    row.at = write_catalogue_date(row.at, entry.date);
    row.put("\r\n");
}

void append_json_match(std::string& out, RowStart& start, std::uint64_t line, const DiskSection& disk,
                       const EntryFields& entry) {
    if (start.section != disk.ordinal) {
        start.disk = ",\"label\":";
        append_json_string(start.disk, disk.label);
        start.disk.append(",\"disk\":");
        append_decimal(start.disk, static_cast<std::int64_t>(disk.number));
        start.disk.append(",\"name\":");
        start.section = disk.ordinal;
    }
    RowWriter row(out, start.catalogue.size() + start.disk.size() + 8 * entry.text.size() + 160);
    row.put(start.catalogue);
    row.decimal(line);
    row.put(start.disk);
    // JSON cannot hold bytes that are not UTF-8: the name's own are kept
    // beside it, so that the file can still be found by them.
    if (!row.json(entry.name)) {
        row.put(",\"name_hex\":\"");
        row.hex(entry.name);
        row.put('"');
    }
    row.put(",\"size\":");
    row.decimal(entry.size);
    if (is_calendar_date(entry.date)) {
        row.put(",\"date\":\"");
        row.iso_date(entry.date);
        row.put('"');
    } else {
        row.put(",\"date\":null");
    }
    row.put(",\"date_text\":\"");
    row.at = write_catalogue_date(row.at, entry.date);
    row.put("\",\"description\":");
    if (!row.json(entry.description)) {
        row.put(",\"description_hex\":\"");
        row.hex(entry.description);
        row.put('"');
    }
    row.put(entry.described ? ",\"described\":true}\n" : ",\"described\":false}\n");
}

}  // namespace

void search_catalogue(const FindOptions& options, const Pattern& pattern, const PlaceScan* scan, const Shown& shown,
                      OpenCatalogue& catalogue, FindOutcome& outcome, Output& out) {
    CatalogueWalk& walk = catalogue.walk;
    std::uint64_t count = 0;
    // Rows name their line; text and counts need no line numbers, and the
    // scan then also stops at the headings and footers, so that the lines
    // passed over are not looked at at all.
    const bool numbered = options.format != OutputFormat::text && !options.count;
    PlaceScan unnumbered;
    if (scan != nullptr && !numbered) {
        unnumbered = *scan;
        unnumbered.headings_too = true;
        scan = &unnumbered;
    }
    RowStart start;
    if (options.format == OutputFormat::csv) {
        append_csv_field(start.catalogue, displayed_catalogue(catalogue));
        start.catalogue += ',';
    } else if (options.format == OutputFormat::json) {
        start.catalogue = "{\"catalogue\":";
        append_json_string(start.catalogue, displayed_catalogue(catalogue));
        start.catalogue.append(",\"line\":");
    }
    for (;;) {
        if (stopped(out)) break;
        // The lines that cannot hold a match are passed over unread, all
        // but the headings and footers among them.
        if (scan != nullptr) pass_over_lines(walk, next_place, scan, numbered);
        if (!walk_line(walk)) break;
        if (walk.kind != LineKind::entry) continue;
        const DiskSection& disk = walk.tracker.current;
        for (const EntryFields& entry : walk.entries) {
            // Here each entry is taken or left, by its name and description.
            const bool by_name = options.subject != MatchSubject::description && matches_name(pattern, entry.name);
            const bool by_description = options.subject != MatchSubject::name && entry.described &&
                                        matches_within(pattern, entry.description);
            if (!by_name && !by_description) continue;
            ++count;
            if (options.count) continue;
            switch (options.format) {
                case OutputFormat::text:
                    append_text_match(out.pending, shown, pattern, catalogue, disk, entry, by_name, by_description);
                    break;
                case OutputFormat::csv: append_csv_match(out.pending, start, walk.line.number, disk, entry); break;
                case OutputFormat::json: append_json_match(out.pending, start, walk.line.number, disk, entry); break;
            }
            emitted(out);
        }
    }
    if (options.count) {
        if (shown.several) {
            append_shown(out.pending, shown, displayed_catalogue(catalogue));
            out.pending.append(": ");
        }
        append_decimal(out.pending, count);
        out.pending += '\n';
        emitted(out);
    }
    if (count > 0) outcome.found = true;
}
