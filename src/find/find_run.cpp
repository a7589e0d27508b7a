#include "find_run.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "../catalogue/catalogue_reader.h"
#include "../platform/platform.h"
#include "pattern.h"

namespace {

constexpr std::string_view match_colour = "\033[1;31m";
constexpr std::string_view disk_colour = "\033[36m";
constexpr std::string_view catalogue_colour = "\033[35m";
constexpr std::string_view colour_end = "\033[m";

void tell_error(std::string_view message) {
    platform::write_standard_error("voldex-find: " + std::string(message) + "\n");
}

// How the run shows what it finds.
struct Shown {
    OutputFormat format = OutputFormat::text;
    bool colour = false;
    bool safe = false;        // control bytes as '?': on a terminal, or in colour
    bool several = false;     // several catalogues: each line names its own
};

// A catalogue opened for the walk.
struct OpenCatalogue {
    std::string name;  // as named on the command line
    LineSource source;
    bool standard_input = false;
};

bool open_catalogue_file(const std::string& name, OpenCatalogue& catalogue, FindOutcome& outcome) {
    catalogue.name = name;
    if (name == "-") {
        catalogue.source.file = platform::standard_input();
        catalogue.standard_input = true;
        return true;
    }
    auto file = platform::open_for_reading(name);
    if (!file) {
        tell_error(name + ": cannot be opened for reading");
        outcome.error = true;
        return false;
    }
    if (platform::is_directory(*file)) {
        platform::close(*file);
        tell_error(name + ": is a directory, not a catalogue");
        outcome.error = true;
        return false;
    }
    catalogue.source.file = *file;
    return true;
}

void close_catalogue_file(OpenCatalogue& catalogue, FindOutcome& outcome) {
    if (catalogue.source.read_failed) {
        tell_error(catalogue.name + ": read error");
        outcome.error = true;
    }
    if (!catalogue.standard_input) platform::close(catalogue.source.file);
}

std::string shown_text(const Shown& shown, std::string_view text) {
    return shown.safe ? terminal_safe(text) : std::string(text);
}

std::string coloured(const Shown& shown, std::string_view colour, const std::string& text) {
    return shown.colour ? std::string(colour) + text + std::string(colour_end) : text;
}

std::string displayed_catalogue(const OpenCatalogue& catalogue) {
    return catalogue.standard_input ? "(standard input)" : catalogue.name;
}

// "CATALOGUE: LABEL N: " (the catalogue's name only with several).
std::string text_prefix(const Shown& shown, const OpenCatalogue& catalogue, const DiskSection& disk) {
    std::string prefix;
    if (shown.several) {
        prefix += coloured(shown, catalogue_colour, shown_text(shown, displayed_catalogue(catalogue))) + ": ";
    }
    prefix += coloured(shown, disk_colour, shown_text(shown, disk.label) + " " + std::to_string(disk.number));
    return prefix + ": ";
}

// A piece of the line, with the part [first, second) highlighted.
std::string highlighted(const Shown& shown, std::string_view text, std::pair<std::size_t, std::size_t> span) {
    if (!shown.colour || span.first >= span.second) return shown_text(shown, text);
    return shown_text(shown, text.substr(0, span.first)) + std::string(match_colour) +
           shown_text(shown, text.substr(span.first, span.second - span.first)) + std::string(colour_end) +
           shown_text(shown, text.substr(span.second));
}

std::string match_text_line(const Shown& shown, const Pattern& pattern, const OpenCatalogue& catalogue,
                            const DiskSection& disk, std::string_view line, const EntryFields& entry,
                            bool name_matched, bool description_matched) {
    std::string out = text_prefix(shown, catalogue, disk);
    if (!shown.colour) return out + shown_text(shown, line) + "\n";
    // The name begins the line, the description ends it.
    const std::size_t name_end = entry.name.size();
    const std::size_t description_start =
        entry.described ? static_cast<std::size_t>(entry.description.data() - line.data()) : line.size();
    out += name_matched ? highlighted(shown, entry.name, name_match_span(pattern, entry.name))
                        : shown_text(shown, entry.name);
    out += shown_text(shown, line.substr(name_end, description_start - name_end));
    if (entry.described) {
        out += description_matched ? highlighted(shown, entry.description, within_match_span(pattern, entry.description))
                                   : shown_text(shown, entry.description);
    }
    return out + "\n";
}

std::string csv_match_row(const OpenCatalogue& catalogue, std::uint64_t line, const DiskSection& disk,
                          const EntryFields& entry) {
    return csv_field(displayed_catalogue(catalogue)) + "," + std::to_string(line) + "," + csv_field(disk.label) +
           "," + std::to_string(disk.number) + "," + csv_field(entry.name) + "," + std::to_string(entry.size) + "," +
           iso_date(entry.date) + "," + csv_field(entry.description) + "," + (entry.described ? "true" : "false") +
           "\r\n";
}

std::string json_match_object(const OpenCatalogue& catalogue, std::uint64_t line, const DiskSection& disk,
                              const EntryFields& entry) {
    std::string out = "{\"catalogue\":" + json_string(displayed_catalogue(catalogue)) +
                      ",\"line\":" + std::to_string(line) + ",\"label\":" + json_string(disk.label) +
                      ",\"disk\":" + std::to_string(disk.number) + ",\"name\":" + json_string(entry.name);
    // JSON cannot hold bytes that are not UTF-8: the name's own are kept
    // beside it, so that the file can still be found by them.
    if (!is_utf8(entry.name)) out += ",\"name_hex\":\"" + hex_bytes(entry.name) + "\"";
    out += ",\"size\":" + std::to_string(entry.size) + ",\"date\":\"" + iso_date(entry.date) +
           "\",\"description\":" + json_string(entry.description);
    if (!is_utf8(entry.description)) out += ",\"description_hex\":\"" + hex_bytes(entry.description) + "\"";
    out += std::string(",\"described\":") + (entry.described ? "true" : "false") + "}\n";
    return out;
}

void search(const FindOptions& options, const Pattern& pattern, const Shown& shown, OpenCatalogue& catalogue,
            FindOutcome& outcome, Output& out) {
    SectionTracker tracker;
    SourceLine line;
    EntryFields entry;
    std::uint64_t count = 0;
    const bool fields = options.format != OutputFormat::text;
    CandidateScan scan;
    while (next_line(catalogue.source, line) && !out.reader_gone && !out.failed) {
        // Inside a section, a line that can hold no match and is neither
        // heading nor footer is passed over unread: most lines, when a
        // pattern is searched for.
        if (tracker.open && line.ended && !line.cut) {
            const std::string_view ahead = read_ahead(catalogue.source);
            if (!line_may_hold_match(pattern, scan, line.text.data(), line.text.data() + line.text.size(),
                                     ahead.data() + ahead.size(), catalogue.source.moves) &&
                !may_be_heading_or_footer(line.text)) {
                continue;
            }
        }
        const LineKind kind = take_line(tracker, line, entry);
        if (kind != LineKind::entry) continue;
        const bool by_name = options.subject != MatchSubject::description && matches_name(pattern, entry.name);
        const bool by_description = options.subject != MatchSubject::name && entry.described &&
                                    matches_within(pattern, entry.description);
        if (!by_name && !by_description) continue;
        ++count;
        if (options.count) continue;
        if (!fields) {
            emit(out, match_text_line(shown, pattern, catalogue, tracker.current, line.text, entry, by_name,
                                      by_description));
        } else if (options.format == OutputFormat::csv) {
            emit(out, csv_match_row(catalogue, line.number, tracker.current, entry));
        } else {
            emit(out, json_match_object(catalogue, line.number, tracker.current, entry));
        }
    }
    if (options.count) {
        emit(out, (shown.several ? shown_text(shown, displayed_catalogue(catalogue)) + ": " : "") +
                      std::to_string(count) + "\n");
    }
    if (count > 0) outcome.found = true;
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

void report_disk(const Shown& shown, const OpenCatalogue& catalogue, const DiskSection& disk, Output& out) {
    const std::string bytes = decimal_text(disk.entry_bytes);
    if (shown.format == OutputFormat::csv) {
        emit(out, csv_field(displayed_catalogue(catalogue)) + "," + std::to_string(disk.heading_line) + "," +
                      csv_field(disk.label) + "," + std::to_string(disk.number) + "," + std::to_string(disk.entries) +
                      "," + bytes + "," + (disk.footer ? std::to_string(disk.footer->files) : "") + "," +
                      (disk.footer ? decimal_text(disk.footer->bytes) : "") + "," + (disk.footer ? "true" : "false") +
                      "," + (footer_agrees(disk) ? "true" : "false") + "," + std::to_string(disk.unreadable) + "\r\n");
        return;
    }
    if (shown.format == OutputFormat::json) {
        emit(out, "{\"catalogue\":" + json_string(displayed_catalogue(catalogue)) +
                      ",\"line\":" + std::to_string(disk.heading_line) + ",\"label\":" + json_string(disk.label) +
                      ",\"disk\":" + std::to_string(disk.number) + ",\"files\":" + std::to_string(disk.entries) +
                      ",\"bytes\":" + bytes + ",\"footer_files\":" +
                      (disk.footer ? std::to_string(disk.footer->files) : "null") + ",\"footer_bytes\":" +
                      (disk.footer ? decimal_text(disk.footer->bytes) : "null") + ",\"complete\":" +
                      (disk.footer ? "true" : "false") + ",\"footer_agrees\":" +
                      (footer_agrees(disk) ? "true" : "false") + ",\"unreadable\":" +
                      std::to_string(disk.unreadable) + "}\n");
        return;
    }
    std::string text = text_prefix(shown, catalogue, disk) + plural(disk.entries, "file", "files") + ", " +
                       bytes + " bytes, ";
    if (!disk.footer) {
        text += "incomplete (no footer)";
    } else if (footer_agrees(disk)) {
        text += "footer agrees";
    } else {
        text += "footer says " + plural(disk.footer->files, "file", "files") + ", " +
                decimal_text(disk.footer->bytes) + " bytes";
    }
    if (disk.unreadable > 0) text += ", " + plural(disk.unreadable, "unreadable line", "unreadable lines");
    emit(out, text + "\n");
}

void list_disks(const Shown& shown, OpenCatalogue& catalogue, FindOutcome& outcome, Output& out) {
    SectionTracker tracker;
    SourceLine line;
    EntryFields entry;
    auto report_closed = [&] {
        if (!tracker.just_closed) return;
        report_disk(shown, catalogue, tracker.closed, out);
        tracker.just_closed = false;
        outcome.found = true;
    };
    while (next_line(catalogue.source, line) && !out.reader_gone && !out.failed) {
        take_line(tracker, line, entry);
        report_closed();
    }
    end_of_catalogue(tracker);
    report_closed();
}

// A disk that holds a file of a duplicate group.
struct DiskRef {
    std::size_t catalogue;  // index in the command line's list
    std::string label;
    int number = 0;
};

constexpr std::uint32_t no_index = ~std::uint32_t{0};

struct Holding {
    std::uint32_t disk = 0;  // index into the run's disks
    std::uint64_t line = 0;  // of the entry
};

// One distinct name and size, with the disks that hold it: the first in
// the record, any further ones chained in Duplicates::more. Kept small,
// since there is one for every distinct file of every catalogue.
struct FileRecord {
    std::uint64_t size = 0;
    std::uint64_t name_at = 0;  // in Duplicates::names
    std::uint32_t name_length = 0;
    std::uint32_t last_disk = 0;
    std::uint32_t more_first = no_index;
    std::uint32_t more_last = no_index;
    Holding first;
};

struct MoreHolding {
    Holding holding;
    std::uint32_t next = no_index;
};

struct Duplicates {
    std::vector<DiskRef> disks;
    std::string names;                 // every distinct name, one after another
    std::vector<FileRecord> files;
    std::vector<std::uint32_t> table;  // open addressing: an index into files, or no_index
    std::vector<MoreHolding> more;
};

std::string_view name_of(const Duplicates& all, const FileRecord& file) {
    return std::string_view(all.names).substr(file.name_at, file.name_length);
}

std::uint64_t file_hash(std::string_view name, std::uint64_t size) {
    std::uint64_t hash = 14695981039346656037ull ^ (size * 0x9E3779B97F4A7C15ull);
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash ^ (hash >> 29);
}

// The slot of the table that holds the file, or the empty one where it goes.
std::size_t slot_of(const Duplicates& all, std::string_view name, std::uint64_t size) {
    const std::size_t mask = all.table.size() - 1;
    for (std::size_t slot = file_hash(name, size) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t index = all.table[slot];
        if (index == no_index) return slot;
        const FileRecord& file = all.files[index];
        if (file.size == size && name_of(all, file) == name) return slot;
    }
}

void grow_table(Duplicates& all) {
    all.table.assign(std::max<std::size_t>(1024, all.table.size() * 2), no_index);
    for (std::uint32_t i = 0; i < all.files.size(); ++i) {
        all.table[slot_of(all, name_of(all, all.files[i]), all.files[i].size)] = i;
    }
}

void note_file(Duplicates& all, std::string_view name, std::uint64_t size, Holding holding) {
    if ((all.files.size() + 1) * 2 > all.table.size()) grow_table(all);
    const std::size_t slot = slot_of(all, name, size);
    if (all.table[slot] == no_index) {
        FileRecord file;
        file.size = size;
        file.name_at = all.names.size();
        file.name_length = static_cast<std::uint32_t>(name.size());
        file.last_disk = holding.disk;
        file.first = holding;
        all.names.append(name);
        all.table[slot] = static_cast<std::uint32_t>(all.files.size());
        all.files.push_back(file);
        return;
    }
    FileRecord& file = all.files[all.table[slot]];
    // One disk counts once, however often the name stands on it.
    if (file.last_disk == holding.disk) return;
    file.last_disk = holding.disk;
    const auto index = static_cast<std::uint32_t>(all.more.size());
    all.more.push_back({holding, no_index});
    if (file.more_last == no_index) {
        file.more_first = index;
    } else {
        all.more[file.more_last].next = index;
    }
    file.more_last = index;
}

// False when memory ran out; what was gathered is then not all.
bool gather_files(OpenCatalogue& catalogue, std::size_t index, Duplicates& all, Output& out) try {
    SectionTracker tracker;
    SourceLine line;
    EntryFields entry;
    std::uint32_t disk = 0;
    while (next_line(catalogue.source, line) && !out.reader_gone && !out.failed) {
        const LineKind kind = take_line(tracker, line, entry);
        if (kind == LineKind::heading) {
            disk = static_cast<std::uint32_t>(all.disks.size());
            all.disks.push_back({index, tracker.current.label, tracker.current.number});
        } else if (kind == LineKind::entry) {
            note_file(all, entry.name, entry.size, {disk, line.number});
        }
    }
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

std::vector<Holding> holdings_of(const Duplicates& all, const FileRecord& file) {
    std::vector<Holding> held{file.first};
    for (std::uint32_t i = file.more_first; i != no_index; i = all.more[i].next) held.push_back(all.more[i].holding);
    return held;
}

void report_duplicates(const Shown& shown, const std::vector<OpenCatalogue>& catalogues, const Duplicates& all,
                       FindOutcome& outcome, Output& out) {
    // The groups, in byte order of the names, then by size.
    std::vector<std::uint32_t> groups;
    for (std::uint32_t i = 0; i < all.files.size(); ++i) {
        if (all.files[i].more_first != no_index) groups.push_back(i);
    }
    std::sort(groups.begin(), groups.end(), [&](std::uint32_t a, std::uint32_t b) {
        const FileRecord& x = all.files[a];
        const FileRecord& y = all.files[b];
        const int order = name_of(all, x).compare(name_of(all, y));
        return order != 0 ? order < 0 : x.size < y.size;
    });
    for (std::uint32_t group : groups) {
        outcome.found = true;
        const FileRecord& file = all.files[group];
        const std::string_view name = name_of(all, file);
        const std::uint64_t size = file.size;
        const std::vector<Holding> held = holdings_of(all, file);
        if (shown.format == OutputFormat::csv) {
            for (const Holding& h : held) {
                const DiskRef& d = all.disks[h.disk];
                emit(out, csv_field(name) + "," + std::to_string(size) + "," + std::to_string(held.size()) + "," +
                              csv_field(displayed_catalogue(catalogues[d.catalogue])) + "," +
                              std::to_string(h.line) + "," + csv_field(d.label) + "," + std::to_string(d.number) +
                              "\r\n");
            }
        } else if (shown.format == OutputFormat::json) {
            std::string text = "{\"name\":" + json_string(name);
            if (!is_utf8(name)) text += ",\"name_hex\":\"" + hex_bytes(name) + "\"";
            text += ",\"size\":" + std::to_string(size) + ",\"disks\":[";
            for (std::size_t i = 0; i < held.size(); ++i) {
                const DiskRef& d = all.disks[held[i].disk];
                text += std::string(i ? "," : "") +
                        "{\"catalogue\":" + json_string(displayed_catalogue(catalogues[d.catalogue])) +
                        ",\"line\":" + std::to_string(held[i].line) + ",\"label\":" + json_string(d.label) +
                        ",\"disk\":" + std::to_string(d.number) + "}";
            }
            emit(out, text + "]}\n");
        } else {
            emit(out, shown_text(shown, name) + "  " + std::to_string(size) + " bytes, on " +
                          std::to_string(held.size()) + " disks:\n");
            for (const Holding& h : held) {
                const DiskRef& d = all.disks[h.disk];
                DiskSection section;
                section.label = d.label;
                section.number = d.number;
                std::string prefix = text_prefix(shown, catalogues[d.catalogue], section);
                prefix.resize(prefix.size() - 2);  // no ": " after the disk here
                emit(out, "    " + prefix + "\n");
            }
        }
    }
}

}  // namespace

FindOutcome run_find(const FindOptions& options, bool terminal, bool no_color, Output& out) {
    FindOutcome outcome;
    Shown shown;
    shown.format = options.format;
    shown.several = options.catalogues.size() > 1;
    const bool text = options.format == OutputFormat::text;
    shown.colour = text && (options.colour == ColourWhen::always ||
                            (options.colour == ColourWhen::automatic && terminal && !no_color));
    shown.safe = text && (terminal || shown.colour);
    out.line_by_line = terminal;

    std::optional<Pattern> pattern;
    if (options.task == FindTask::search) {
        std::string why;
        pattern = compile_pattern(options.pattern, options.case_sensitive, why);
        if (!pattern) {
            tell_error("bad pattern '" + options.pattern + "': " + why);
            outcome.error = true;
            return outcome;
        }
    }
    if (options.task == FindTask::search && options.format == OutputFormat::csv && !options.count) {
        emit(out, "catalogue,line,label,disk,name,size,date,description,described\r\n");
    } else if (options.task == FindTask::disks && options.format == OutputFormat::csv) {
        emit(out, "catalogue,line,label,disk,files,bytes,footer_files,footer_bytes,complete,footer_agrees,"
                  "unreadable\r\n");
    } else if (options.task == FindTask::duplicates && options.format == OutputFormat::csv) {
        emit(out, "name,size,copies,catalogue,line,label,disk\r\n");
    }

    std::vector<OpenCatalogue> catalogues(options.catalogues.size());
    Duplicates duplicates;
    for (std::size_t i = 0; i < options.catalogues.size() && !out.reader_gone && !out.failed; ++i) {
        OpenCatalogue& catalogue = catalogues[i];
        if (!open_catalogue_file(options.catalogues[i], catalogue, outcome)) {
            catalogue.name = options.catalogues[i];
            continue;
        }
        switch (options.task) {
            case FindTask::search: search(options, *pattern, shown, catalogue, outcome, out); break;
            case FindTask::disks: list_disks(shown, catalogue, outcome, out); break;
            case FindTask::duplicates:
                if (!gather_files(catalogue, i, duplicates, out)) {
                    tell_error(catalogue.name + ": out of memory keeping its files for --duplicates");
                    outcome.error = true;
                }
                break;
            default: break;
        }
        close_catalogue_file(catalogue, outcome);
        // What the catalogue's search found is out before the next is read.
        flush(out);
    }
    if (options.task == FindTask::duplicates) report_duplicates(shown, catalogues, duplicates, outcome, out);
    flush(out);
    if (out.failed) {
        tell_error("cannot write to standard output");
        outcome.error = true;
    }
    return outcome;
}

int exit_status(const FindOutcome& outcome) {
    if (outcome.error) return 2;
    return outcome.found ? 0 : 1;
}
