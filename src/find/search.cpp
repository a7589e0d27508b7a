#include "search.h"

#include <algorithm>
#include <cstring>

#include "../catalogue/parallel_walk.h"
#include "../common/shown_text.h"
#include "../platform/platform.h"
#include "filters.h"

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
void append_text_match(std::string& out, const Shown& shown, Matcher& matcher, const OpenCatalogue& catalogue,
                       const DiskSection& disk, const EntryFields& entry, const EntryMatch& where) {
    if (!shown.colour || (!where.by_name && !where.by_description)) {
        append_entry_line(out, shown, catalogue, disk, entry);
        return;
    }
    append_disk_prefix(out, shown, catalogue, disk.label, disk.number);
    out.append(": ");
    // The name begins the entry's text, the description ends it.
    const std::string_view text = entry.text;
    const std::size_t name_end = entry.name.size();
    const std::size_t description_start =
        entry.described ? static_cast<std::size_t>(entry.description.data() - text.data()) : text.size();
    append_highlighted(out, shown, entry.name, where.by_name ? name_span(matcher, entry.name) : Span{});
    append_shown(out, shown, text.substr(name_end, description_start - name_end));
    if (entry.described) {
        append_highlighted(out, shown, entry.description,
                           where.by_description ? description_span(matcher, entry.description) : Span{});
    }
    out += '\n';
}

// A CSV row (RFC 4180, CR LF ended), or with `tsv` the same fields apart by
// tabs, the line ended by LF.
void append_delimited_match(std::string& out, RowStart& start, std::uint64_t line, const DiskSection& disk,
                            const EntryFields& entry, bool tsv) {
    const char apart = tsv ? '\t' : ',';
    auto field = [&](RowWriter& row, std::string_view text) { tsv ? row.tsv(text) : row.csv(text); };
    if (start.section != disk.ordinal) {
        start.disk.clear();
        start.disk += apart;
        tsv ? append_tsv_field(start.disk, disk.label) : append_csv_field(start.disk, disk.label);
        start.disk += apart;
        append_decimal(start.disk, static_cast<std::int64_t>(disk.number));
        start.disk += apart;
        start.section = disk.ordinal;
    }
    RowWriter row(out, start.catalogue.size() + start.disk.size() + 2 * entry.text.size() + 96);
    row.put(start.catalogue);
    row.decimal(start.line, line);
    row.put(start.disk);
    field(row, entry.name);
    row.put(apart);
    row.decimal(entry.size);
    row.put(apart);
    // A date no calendar holds is no date: the field is empty, and the
    // last one keeps it as the catalogue writes it.
    if (is_calendar_date(entry.date)) row.iso_date(entry.date);
    row.put(apart);
    field(row, entry.description);
    row.put(apart);
    row.put(entry.described ? std::string_view("true") : std::string_view("false"));
    row.put(apart);
    row.at = write_catalogue_date(row.at, entry.date);
    row.put(tsv ? std::string_view("\n") : std::string_view("\r\n"));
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
    row.decimal(start.line, line);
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

// The first place in [from, to) where a line begins with "**", as every
// heading does (`from` begins a line); `to` when there is none. For
// pass_over_lines, to pass over a section's lines.
const char* next_heading(const void*, const char* from, const char* to) {
    // A '*' is rare elsewhere in a catalogue: looked for many bytes at a time.
    for (const char* at = from; at + 1 < to;) {
        const auto* star = static_cast<const char*>(std::memchr(at, '*', static_cast<std::size_t>(to - at - 1)));
        if (star == nullptr) break;
        if (star[1] == '*' && (star == from || star[-1] == '\n')) return star;
        at = star + 1;
    }
    return to;
}

// "catalogue,line,label,disk" and the like: one disk of -l.
void append_disk_row(std::string& out, const Shown& shown, const OpenCatalogue& catalogue, const DiskSection& disk) {
    const std::string_view name = displayed_catalogue(catalogue);
    switch (shown.format) {
        case OutputFormat::text:
            append_disk_prefix(out, shown, catalogue, disk.label, disk.number);
            out += '\n';
            break;
        case OutputFormat::csv:
        case OutputFormat::tsv: {
            const bool csv = shown.format == OutputFormat::csv;
            const char apart = csv ? ',' : '\t';
            csv ? append_csv_field(out, name) : append_tsv_field(out, name);
            out += apart;
            append_decimal(out, disk.heading_line);
            out += apart;
            csv ? append_csv_field(out, disk.label) : append_tsv_field(out, disk.label);
            out += apart;
            append_decimal(out, static_cast<std::int64_t>(disk.number));
            out.append(csv ? "\r\n" : "\n");
            break;
        }
        case OutputFormat::json:
            out.append("{\"catalogue\":");
            append_json_string(out, name);
            out.append(",\"line\":");
            append_decimal(out, disk.heading_line);
            out.append(",\"label\":");
            append_json_string(out, disk.label);
            out.append(",\"disk\":");
            append_decimal(out, static_cast<std::int64_t>(disk.number));
            out.append("}\n");
            break;
    }
}

void append_count_row(std::string& out, const Shown& shown, const OpenCatalogue& catalogue, std::uint64_t count) {
    const std::string_view name = displayed_catalogue(catalogue);
    switch (shown.format) {
        case OutputFormat::text:
            if (shown.several) {
                append_shown(out, shown, name);
                out.append(": ");
            }
            append_decimal(out, count);
            out += '\n';
            break;
        case OutputFormat::csv:
            append_csv_field(out, name);
            out += ',';
            append_decimal(out, count);
            out.append("\r\n");
            break;
        case OutputFormat::tsv:
            append_tsv_field(out, name);
            out += '\t';
            append_decimal(out, count);
            out += '\n';
            break;
        case OutputFormat::json:
            out.append("{\"catalogue\":");
            append_json_string(out, name);
            out.append(",\"count\":");
            append_decimal(out, count);
            out.append("}\n");
            break;
    }
}

// The key of --sort for one entry.
void set_sort_key(SortedRow& row, SortKey key, bool case_sensitive, const DiskSection& disk, const EntryFields& entry) {
    switch (key) {
        case SortKey::name: row.text_key = case_sensitive ? std::string(entry.name) : folded_text(entry.name); break;
        case SortKey::size: row.number_key = entry.size; break;
        case SortKey::date:
            // As the catalogue holds it: a date no calendar holds sorts by
            // its numbers too.
            row.number_key = static_cast<std::uint64_t>(1900 + entry.date.year_number) * 10000 +
                             static_cast<std::uint64_t>(entry.date.month * 100 + entry.date.day);
            break;
        case SortKey::disk:
            row.text_key = disk.label;
            row.disk_number = disk.number;
            break;
        case SortKey::none: break;
    }
}

// Whether the entry is taken, by the filters, its name and its
// description: the one place that decides, for the count read by threads
// as for every other search. `where`: where it matched, for the highlight.
Verdict decide_entry(const FindOptions& o, Matcher& matcher, bool by_entry, const EntryFields& entry,
                     EntryMatch& where) {
    if (by_entry && !entry_passes(o.filter, entry)) return Verdict::left;
    where = EntryMatch{true, false};
    return matcher.every_entry ? Verdict::taken : match_entry(matcher, entry, where);
}

// A count made by several threads, each reading pieces of the file. The
// matcher then holds wildcard patterns alone, which matching only reads;
// a regular expression's match data is its own, and is never shared.
struct Counting {
    const FindOptions& options;
    Matcher& matcher;
    const PlaceScan* scan;
    bool by_entry = false;
    bool by_disk = false;
    bool every_entry = false;  // every entry of every line counts
};

bool disk_wanted(const Counting& c, const SectionTracker& tracker) {
    if (!c.by_disk) return true;
    return tracker.open && disk_passes(c.options.filter, tracker.current.label, tracker.current.number);
}

// As the walk below passes over lines: a section that --disk leaves whole,
// else the lines that cannot hold a match.
void pass_over_unmatched(const void* context, CatalogueWalk& walk) {
    const auto& c = *static_cast<const Counting*>(context);
    if (!disk_wanted(c, walk.tracker)) {
        pass_over_lines(walk, next_heading, nullptr, true);
    } else if (c.scan != nullptr) {
        pass_over_lines(walk, next_place, c.scan, false);
    }
}

std::uint64_t matches_in_line(const void* context, const CatalogueWalk& walk) {
    const auto& c = *static_cast<const Counting*>(context);
    if (walk.kind != LineKind::entry || !disk_wanted(c, walk.tracker)) return 0;
    if (c.every_entry) return walk.entries.size();
    std::uint64_t found = 0;
    for (const EntryFields& entry : walk.entries) {
        EntryMatch where;
        if (decide_entry(c.options, c.matcher, c.by_entry, entry, where) == Verdict::taken) ++found;
    }
    return found;
}

}  // namespace

std::string_view entry_rows_header(OutputFormat format) {
    switch (format) {
        case OutputFormat::csv: return "catalogue,line,label,disk,name,size,date,description,described,date_text\r\n";
        case OutputFormat::tsv: return "catalogue\tline\tlabel\tdisk\tname\tsize\tdate\tdescription\tdescribed\tdate_text\n";
        default: return {};
    }
}

void start_rows(RowStart& start, OutputFormat format, const OpenCatalogue& catalogue) {
    start = RowStart{};
    switch (format) {
        case OutputFormat::csv:
            append_csv_field(start.catalogue, displayed_catalogue(catalogue));
            start.catalogue += ',';
            break;
        case OutputFormat::tsv:
            append_tsv_field(start.catalogue, displayed_catalogue(catalogue));
            start.catalogue += '\t';
            break;
        case OutputFormat::json:
            start.catalogue = "{\"catalogue\":";
            append_json_string(start.catalogue, displayed_catalogue(catalogue));
            start.catalogue.append(",\"line\":");
            break;
        case OutputFormat::text: break;
    }
}

void append_entry_row(std::string& out, OutputFormat format, RowStart& start, std::uint64_t line,
                      const DiskSection& disk, const EntryFields& entry) {
    switch (format) {
        case OutputFormat::csv: append_delimited_match(out, start, line, disk, entry, false); break;
        case OutputFormat::tsv: append_delimited_match(out, start, line, disk, entry, true); break;
        case OutputFormat::json: append_json_match(out, start, line, disk, entry); break;
        case OutputFormat::text: break;
    }
}

void append_entry_line(std::string& out, const Shown& shown, const OpenCatalogue& catalogue, const DiskSection& disk,
                       const EntryFields& entry) {
    append_disk_prefix(out, shown, catalogue, disk.label, disk.number);
    out.append(": ");
    append_shown(out, shown, entry.text);
    out += '\n';
}

void start_search(SearchRun& run, Output& out) {
    const FindOptions& o = *run.options;
    run.sorted.key = o.sort;
    run.sorted.reverse = o.reverse;
    if (o.sort != SortKey::none) run.sorted.most = o.max_count;
    if (o.max_count && *o.max_count == 0 && o.sort == SortKey::none) run.done = true;
    const bool csv = o.format == OutputFormat::csv;
    if (!csv && o.format != OutputFormat::tsv) return;
    switch (o.shows) {
        case SearchShows::entries: emit(out, entry_rows_header(o.format)); break;
        case SearchShows::count: emit(out, csv ? "catalogue,count\r\n" : "catalogue\tcount\n"); break;
        case SearchShows::disks:
            emit(out, csv ? "catalogue,line,label,disk\r\n" : "catalogue\tline\tlabel\tdisk\n");
            break;
    }
}

void search_catalogue(SearchRun& run, OpenCatalogue& catalogue, FindOutcome& outcome, Output& out) {
    const FindOptions& o = *run.options;
    const Shown& shown = *run.shown;
    Matcher& matcher = *run.matcher;
    CatalogueWalk& walk = catalogue.walk;
    const PlaceScan* scan = run.scan;
    std::uint64_t count = 0;
    // Rows name their line (or, with -l, their heading's); text and counts
    // need no line numbers, and the scan then also stops at the headings
    // and footers, so that the lines passed over are not looked at at all.
    const bool numbered = o.format != OutputFormat::text && o.shows != SearchShows::count;
    PlaceScan unnumbered;
    if (scan != nullptr && !numbered) {
        unnumbered = *scan;
        unnumbered.headings_too = true;
        scan = &unnumbered;
    }
    const bool sorting = o.sort != SortKey::none;
    const bool by_entry = filters_entries(o.filter);
    const bool by_disk = !o.filter.disks.empty();
    const bool listing = o.shows == SearchShows::disks;
    // -c '*': every entry of every line counts.
    const bool counts_every_entry = matcher.every_entry && !by_entry && o.shows == SearchShows::count;
    // -l: the disks listed from this catalogue, each once.
    std::set<std::pair<std::string, int>> listed;
    std::uint64_t listed_section = 0;
    auto section_done = [&] {
        const DiskSection& d = walk.tracker.current;
        if (!walk.tracker.open) return by_disk;
        if (by_disk && !disk_passes(o.filter, d.label, d.number)) return true;
        return listing && (listed_section == d.ordinal || listed.count({d.label, d.number}) > 0);
    };
    RowStart start;
    start_rows(start, o.format, catalogue);
    // A count of a named file of some size: read in pieces by threads,
    // unless a regular expression is among the patterns (each has match
    // data of its own, which one thread at a time may use).
    ParallelWalkLimits limits;
    limits.threads = 0;
    if (o.shows == SearchShows::count && !run.done && matcher.regexes.empty() && walk.source.by_offset) {
        const std::uint64_t length = platform::regular_file_length(walk.source.file).value_or(0);
        limits.threads = parallel_readers(length, platform::usable_cores());
    }
    if (limits.threads > 0) {
        const Counting counting{o, matcher, scan, by_entry, by_disk, counts_every_entry};
        PieceCounting pieces;
        pieces.context = &counting;
        pieces.before_line = pass_over_unmatched;
        pieces.count_line = matches_in_line;
        count = count_in_parallel(walk.source, limits, pieces);
    }
    while (limits.threads == 0 && !run.done && !stopped(out)) {
        // The lines that cannot hold a match are passed over unread, all
        // but the headings and footers among them; a section that the
        // filters or -l have no more use for is passed over whole.
        if ((by_disk || listing) && section_done()) {
            pass_over_lines(walk, next_heading, nullptr, true);
        } else if (scan != nullptr) {
            pass_over_lines(walk, next_place, scan, numbered);
        }
        if (!walk_line(walk)) break;
        if (walk.kind != LineKind::entry) continue;
        // The scan above may have passed over a heading into a section that
        // the filters or -l have no use for (one listed before): asked
        // again for the section this line is in.
        if ((by_disk || listing) && section_done()) continue;
        const DiskSection& disk = walk.tracker.current;
        if (counts_every_entry) {
            count += walk.entries.size();
            continue;
        }
        for (const EntryFields& entry : walk.entries) {
            // Here each entry is taken or left.
            EntryMatch where;
            const Verdict verdict = decide_entry(o, matcher, by_entry, entry, where);
            if (verdict == Verdict::left) continue;
            if (verdict == Verdict::limit) {
                // (Without rows, lines passed over are not counted: no line is named.)
                tell_error(shown_name(displayed_catalogue(catalogue)) +
                           (numbered ? ", line " + std::to_string(walk.line.number) : std::string()) +
                           ": the regular expression met its limits (steps, depth or memory) on an entry");
                outcome.error = true;
                run.done = true;
                break;
            }
            ++count;
            if (o.shows == SearchShows::count) continue;
            if (listing) {
                listed.emplace(disk.label, disk.number);
                listed_section = disk.ordinal;
                append_disk_row(out.pending, shown, catalogue, disk);
                emitted(out);
                if (o.max_count && ++run.taken >= *o.max_count) run.done = true;
                break;
            }
            if (sorting) {
                SortedRow row;
                set_sort_key(row, o.sort, o.case_sensitive, disk, entry);
                row.order = run.found++;
                if (!would_keep(run.sorted, row)) continue;
                if (o.format == OutputFormat::text) {
                    append_text_match(row.text, shown, matcher, catalogue, disk, entry, where);
                } else {
                    RowStart own;
                    start_rows(own, o.format, catalogue);
                    append_entry_row(row.text, o.format, own, walk.line.number, disk, entry);
                }
                keep_row(run.sorted, std::move(row));
                continue;
            }
            if (o.format == OutputFormat::text) {
                append_text_match(out.pending, shown, matcher, catalogue, disk, entry, where);
            } else {
                append_entry_row(out.pending, o.format, start, walk.line.number, disk, entry);
            }
            emitted(out);
            if (o.max_count && ++run.taken >= *o.max_count) {
                run.done = true;
                break;
            }
        }
    }
    if (o.shows == SearchShows::count) {
        append_count_row(out.pending, shown, catalogue, count);
        emitted(out);
    }
    // Sorted, what was found is what is kept to the end.
    if (count > 0 && !sorting) outcome.found = true;
}

void end_search(SearchRun& run, FindOutcome& outcome, Output& out) {
    if (run.options->sort == SortKey::none) return;
    if (!run.sorted.rows.empty()) outcome.found = true;
    emit_sorted(run.sorted, out);
}
