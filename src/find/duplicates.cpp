#include "duplicates.h"

#include <algorithm>
#include <map>
#include <new>

#include "../common/byte_total.h"
#include "../common/shown_text.h"
#include "../platform/platform.h"
#include "filters.h"
#include "pattern.h"
#include "search.h"

namespace {

std::uint64_t rotate(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1, v1 = rotate(v1, 13), v1 ^= v0, v0 = rotate(v0, 32);
        v2 += v3, v3 = rotate(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotate(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotate(v1, 17), v1 ^= v2, v2 = rotate(v2, 32);
    }
    void word(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// The low bits of a first-pass word hold its disk; the rest, the top of
// the fingerprint. Past this many disks the low bits can no longer tell
// disks apart, and every fingerprint met twice counts as met on two.
constexpr int disk_bits = 20;
constexpr std::uint64_t disk_mask = (std::uint64_t{1} << disk_bits) - 1;

std::uint64_t print_of(std::uint64_t word) { return word >> disk_bits; }

// A disk: a label and number, in whatever catalogue and section.
struct Disk {
    std::string label;
    int number = 0;
};

// One entry kept for the exact comparison: a copy, or a file that may be
// one.
struct Copy {
    std::uint64_t size = 0;
    std::uint64_t line = 0;
    std::uint64_t name_at = 0;  // in Gathered::names
    std::uint32_t name_length = 0;
    std::uint32_t key_length = 0;  // the folded name follows the name, with --fold
    std::uint32_t disk = 0;        // index into Gathered::disks
    std::uint32_t catalogue = 0;
    std::uint32_t on_line = 0;     // the how-manyth entry of its line, from 0
    bool passes = false;           // the filters keep it
};

// An entry of a catalogue that cannot be read again, kept whole for the
// single copies' output.
struct KeptEntry {
    std::string text;  // the entry's own part of its line
    std::size_t name_length = 0;
    std::size_t description_at = 0;
    std::uint64_t size = 0;
    CalendarDate date{};
    bool described = false;
    std::uint64_t line = 0;
    std::uint32_t on_line = 0;
    std::uint32_t disk = 0;
    std::uint64_t section = 0;  // its section's ordinal
};

struct Gathered {
    bool fold = false;
    std::array<std::uint64_t, 2> key{};
    std::map<std::pair<std::string, int>, std::uint32_t> disk_ids;
    std::vector<Disk> disks;
    std::vector<std::uint64_t> words;     // first pass: one per entry
    std::vector<std::uint64_t> repeated;  // fingerprints' tops to keep exactly, sorted
    std::string names;
    std::vector<Copy> copies;
    std::vector<std::vector<KeptEntry>> kept;  // per catalogue read once
    // Per catalogue: the lines the first pass read whole. The later passes
    // read no further, so that what is added meanwhile is not half counted.
    std::vector<std::uint64_t> lines;
    std::string folded;                        // scratch
};

std::uint32_t disk_id(Gathered& all, const DiskSection& section) {
    const auto [at, added] =
        all.disk_ids.try_emplace({section.label, section.number}, static_cast<std::uint32_t>(all.disks.size()));
    if (added) all.disks.push_back({section.label, section.number});
    return at->second;
}

// The name as the copies compare it.
std::string_view key_of(Gathered& all, std::string_view name) {
    if (!all.fold) return name;
    all.folded = folded_text(name);
    return all.folded;
}

std::string_view name_of(const Gathered& all, const Copy& copy) {
    return std::string_view(all.names).substr(copy.name_at, copy.name_length);
}

std::string_view copy_key(const Gathered& all, const Copy& copy) {
    if (!all.fold) return name_of(all, copy);
    return std::string_view(all.names).substr(copy.name_at + copy.name_length, copy.key_length);
}

void keep_copy(Gathered& all, const EntryFields& entry, std::string_view key, std::uint64_t line,
               std::uint32_t on_line, std::uint32_t disk, std::uint32_t catalogue, bool passes) {
    Copy copy;
    copy.size = entry.size;
    copy.line = line;
    copy.name_at = all.names.size();
    copy.name_length = static_cast<std::uint32_t>(entry.name.size());
    copy.disk = disk;
    copy.catalogue = catalogue;
    copy.on_line = on_line;
    copy.passes = passes;
    all.names.append(entry.name);
    if (all.fold) {
        copy.key_length = static_cast<std::uint32_t>(key.size());
        all.names.append(key);
    }
    all.copies.push_back(copy);
}

bool entry_kept_by_filters(const EntryFilter& filter, const DiskSection& disk, const EntryFields& entry) {
    return disk_passes(filter, disk.label, disk.number) && entry_passes(filter, entry);
}

// The first pass over one catalogue; `read_once` for one that cannot be
// read again, whose entries are kept.
void fingerprint_catalogue(const FindOptions& options, OpenCatalogue& catalogue, std::uint32_t index, Gathered& all,
                           bool read_once) {
    CatalogueWalk& walk = catalogue.walk;
    std::uint32_t disk = 0;
    const bool single = options.task == FindTask::single_copy;
    while (walk_line(walk)) {
        if (walk.kind != LineKind::partial) all.lines[index] = walk.line.number;
        if (walk.kind == LineKind::heading) {
            disk = disk_id(all, walk.tracker.current);
        } else if (walk.kind == LineKind::entry) {
            std::uint32_t on_line = 0;
            for (const EntryFields& entry : walk.entries) {
                const std::string_view key = key_of(all, entry.name);
                all.words.push_back((file_fingerprint(all.key, key, entry.size) & ~disk_mask) | (disk & disk_mask));
                if (read_once) {
                    const bool passes = entry_kept_by_filters(options.filter, walk.tracker.current, entry);
                    keep_copy(all, entry, key, walk.line.number, on_line, disk, index, passes);
                    if (single) {
                        KeptEntry k;
                        k.text = entry.text;
                        k.name_length = entry.name.size();
                        k.description_at = entry.described
                                               ? static_cast<std::size_t>(entry.description.data() - entry.text.data())
                                               : entry.text.size();
                        k.size = entry.size;
                        k.date = entry.date;
                        k.described = entry.described;
                        k.line = walk.line.number;
                        k.on_line = on_line;
                        k.disk = disk;
                        k.section = walk.tracker.current.ordinal;
                        all.kept[index].push_back(std::move(k));
                    }
                }
                ++on_line;
            }
        }
    }
}

bool is_repeated(const Gathered& all, std::uint64_t fingerprint) {
    return std::binary_search(all.repeated.begin(), all.repeated.end(), fingerprint >> disk_bits);
}

// The second pass: the entries whose fingerprint is among the repeated.
void gather_copies(const FindOptions& options, OpenCatalogue& catalogue, std::uint32_t index, Gathered& all) {
    CatalogueWalk& walk = catalogue.walk;
    walk.tracker = SectionTracker{};
    std::uint32_t disk = 0;
    while (walk_line(walk) && walk.line.number <= all.lines[index]) {
        if (walk.kind == LineKind::heading) {
            disk = disk_id(all, walk.tracker.current);
        } else if (walk.kind == LineKind::entry) {
            std::uint32_t on_line = 0;
            for (const EntryFields& entry : walk.entries) {
                const std::string_view key = key_of(all, entry.name);
                if (is_repeated(all, file_fingerprint(all.key, key, entry.size))) {
                    const bool passes = entry_kept_by_filters(options.filter, walk.tracker.current, entry);
                    keep_copy(all, entry, key, walk.line.number, on_line, disk, index, passes);
                }
                ++on_line;
            }
        }
    }
}

// The copies in groups of one key and size, in byte order of the keys,
// then by size; in a group by catalogue and line, as read.
void sort_copies(Gathered& all) {
    std::sort(all.copies.begin(), all.copies.end(), [&](const Copy& a, const Copy& b) {
        const int order = copy_key(all, a).compare(copy_key(all, b));
        if (order != 0) return order < 0;
        if (a.size != b.size) return a.size < b.size;
        if (a.catalogue != b.catalogue) return a.catalogue < b.catalogue;
        if (a.line != b.line) return a.line < b.line;
        return a.on_line < b.on_line;
    });
}

// Calls `group(first, last)` for each group of copies of one key and size.
template <typename Group>
void for_each_group(const Gathered& all, Group group) {
    for (std::size_t i = 0; i < all.copies.size();) {
        std::size_t j = i + 1;
        while (j < all.copies.size() && all.copies[j].size == all.copies[i].size &&
               copy_key(all, all.copies[j]) == copy_key(all, all.copies[i])) {
            ++j;
        }
        group(i, j);
        i = j;
    }
}

void append_field(std::string& out, OutputFormat format, std::string_view text) {
    format == OutputFormat::csv ? append_csv_field(out, text) : append_tsv_field(out, text);
}

void report_duplicates(const FindOptions& options, const Shown& shown, const std::vector<OpenCatalogue>& catalogues,
                       Gathered& all, FindOutcome& outcome, Output& out) {
    sort_copies(all);
    std::vector<const Copy*> held;
    std::uint64_t files = 0, extra = 0;
    ByteTotal extra_bytes;
    // Per disk: the group that last held it, so that each group takes a
    // disk once in time linear in its copies.
    std::vector<std::size_t> in_group(all.disks.size(), ~std::size_t{0});
    for_each_group(all, [&](std::size_t from, std::size_t to) {
        if (stopped(out)) return;
        // Each disk once, at its first copy.
        held.clear();
        bool passes = false;
        for (std::size_t k = from; k < to; ++k) {
            const Copy& c = all.copies[k];
            passes = passes || c.passes;
            if (in_group[c.disk] != from) held.push_back(&c);
            in_group[c.disk] = from;
        }
        if (held.size() < 2 || !passes) return;
        outcome.found = true;
        const Copy& first = *held[0];
        const std::string_view name = name_of(all, first);
        ByteTotal group_extra;
        for (std::size_t k = 1; k < held.size(); ++k) add(group_extra, first.size);
        ++files;
        extra += held.size() - 1;
        add(extra_bytes, group_extra);
        std::string& text = out.pending;
        if (shown.format == OutputFormat::csv || shown.format == OutputFormat::tsv) {
            const char apart = shown.format == OutputFormat::csv ? ',' : '\t';
            for (const Copy* c : held) {
                const Disk& d = all.disks[c->disk];
                append_field(text, shown.format, name_of(all, *c));
                text += apart;
                append_decimal(text, first.size);
                text += apart;
                append_decimal(text, static_cast<std::uint64_t>(held.size()));
                text += apart;
                append_field(text, shown.format, displayed_catalogue(catalogues[c->catalogue]));
                text += apart;
                append_decimal(text, c->line);
                text += apart;
                append_field(text, shown.format, d.label);
                text += apart;
                append_decimal(text, static_cast<std::int64_t>(d.number));
                text += apart;
                text += decimal_text(group_extra);
                text.append(shown.format == OutputFormat::csv ? "\r\n" : "\n");
            }
        } else if (shown.format == OutputFormat::json) {
            auto json_name = [&](std::string_view n) {
                text.append("\"name\":");
                if (!append_json_string(text, n)) {
                    text.append(",\"name_hex\":\"");
                    append_hex_bytes(text, n);
                    text += '"';
                }
            };
            text += '{';
            json_name(name);
            text.append(",\"size\":");
            append_decimal(text, first.size);
            text.append(",\"extra_bytes\":");
            text += decimal_text(group_extra);
            text.append(",\"disks\":[");
            for (std::size_t k = 0; k < held.size(); ++k) {
                const Disk& d = all.disks[held[k]->disk];
                text.append(k ? ",{\"catalogue\":" : "{\"catalogue\":");
                append_json_string(text, displayed_catalogue(catalogues[held[k]->catalogue]));
                text.append(",\"line\":");
                append_decimal(text, held[k]->line);
                text.append(",\"label\":");
                append_json_string(text, d.label);
                text.append(",\"disk\":");
                append_decimal(text, static_cast<std::int64_t>(d.number));
                // Folded, a disk's own name may differ from the group's.
                if (options.fold) {
                    text += ',';
                    json_name(name_of(all, *held[k]));
                }
                text += '}';
            }
            text.append("]}\n");
        } else {
            append_shown(text, shown, name);
            text.append("  ");
            append_decimal(text, first.size);
            text.append(" bytes, on ");
            append_decimal(text, static_cast<std::uint64_t>(held.size()));
            text.append(" disks:\n");
            for (const Copy* c : held) {
                const Disk& d = all.disks[c->disk];
                text.append("    ");
                append_disk_prefix(text, shown, catalogues[c->catalogue], d.label, d.number);
                if (name_of(all, *c) != name) {
                    text.append(" as ");
                    append_shown(text, shown, name_of(all, *c));
                }
                text += '\n';
            }
        }
        emitted(out);
    });
    if (files > 0 && shown.format == OutputFormat::text && !stopped(out)) {
        std::string& text = out.pending;
        append_decimal(text, files);
        text.append(files == 1 ? " file on more than one disk: " : " files on more than one disk: ");
        append_decimal(text, extra);
        text.append(extra == 1 ? " extra copy, " : " extra copies, ");
        text += decimal_text(extra_bytes);
        text.append(" bytes\n");
        emitted(out);
    }
}

// Where a single copy that was kept for the exact comparison is given out:
// its first entry.
struct Place {
    std::uint32_t catalogue = 0;
    std::uint64_t line = 0;
    std::uint32_t on_line = 0;
    auto operator<=>(const Place&) const = default;
};

std::vector<Place> single_places(Gathered& all) {
    sort_copies(all);
    std::vector<Place> places;
    for_each_group(all, [&](std::size_t from, std::size_t to) {
        const std::uint32_t disk = all.copies[from].disk;
        for (std::size_t k = from + 1; k < to; ++k) {
            if (all.copies[k].disk != disk) return;
        }
        const Copy& c = all.copies[from];
        if (c.passes) places.push_back({c.catalogue, c.line, c.on_line});
    });
    std::sort(places.begin(), places.end());
    return places;
}

// The single copies' output, one entry as a search gives it out.
struct SingleOutput {
    const Shown& shown;
    RowStart start;
    OpenCatalogue* catalogue = nullptr;
};

void give_single(SingleOutput& s, const DiskSection& disk, const EntryFields& entry, std::uint64_t line,
                 FindOutcome& outcome, Output& out) {
    outcome.found = true;
    if (s.shown.format == OutputFormat::text) {
        append_entry_line(out.pending, s.shown, *s.catalogue, disk, entry);
    } else {
        append_entry_row(out.pending, s.shown.format, s.start, line, disk, entry);
    }
    emitted(out);
}

// The third pass over one catalogue: its single copies in order.
void report_single(const FindOptions& options, OpenCatalogue& catalogue, std::uint32_t index, Gathered& all,
                   const std::vector<Place>& places, SingleOutput& s, FindOutcome& outcome, Output& out) {
    s.catalogue = &catalogue;
    start_rows(s.start, s.shown.format, catalogue);
    auto single = [&](std::string_view key, std::uint64_t size, std::uint64_t line, std::uint32_t on_line) {
        if (!is_repeated(all, file_fingerprint(all.key, key, size))) return true;
        return std::binary_search(places.begin(), places.end(), Place{index, line, on_line});
    };
    if (!catalogue.walk.source.by_offset) {
        // Read once: the entries kept from the first pass.
        DiskSection section;
        for (const KeptEntry& k : all.kept[index]) {
            if (stopped(out)) return;
            EntryFields entry;
            entry.text = k.text;
            entry.name = std::string_view(k.text).substr(0, k.name_length);
            entry.description = k.described ? std::string_view(k.text).substr(k.description_at) : std::string_view();
            entry.described = k.described;
            entry.size = k.size;
            entry.date = k.date;
            if (!single(key_of(all, entry.name), entry.size, k.line, k.on_line)) continue;
            section.label = all.disks[k.disk].label;
            section.number = all.disks[k.disk].number;
            section.ordinal = k.section;
            if (!entry_kept_by_filters(options.filter, section, entry)) continue;
            give_single(s, section, entry, k.line, outcome, out);
        }
        return;
    }
    if (!restart_source(catalogue.walk.source)) return;
    CatalogueWalk& walk = catalogue.walk;
    walk.tracker = SectionTracker{};
    while (!stopped(out) && walk_line(walk) && walk.line.number <= all.lines[index]) {
        if (walk.kind != LineKind::entry) continue;
        const DiskSection& disk = walk.tracker.current;
        std::uint32_t on_line = 0;
        for (const EntryFields& entry : walk.entries) {
            const std::uint32_t here = on_line++;
            if (!entry_kept_by_filters(options.filter, disk, entry)) continue;
            if (!single(key_of(all, entry.name), entry.size, walk.line.number, here)) continue;
            give_single(s, disk, entry, walk.line.number, outcome, out);
        }
    }
}

}  // namespace

std::uint64_t file_fingerprint(const std::array<std::uint64_t, 2>& key, std::string_view name, std::uint64_t size) {
    Sip s{key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull, key[0] ^ 0x6c7967656e657261ull,
          key[1] ^ 0x7465646279746573ull};
    // The name's bytes, then its size: eight bytes to a word, the last
    // word holding the length in its top byte.
    std::uint64_t word = 0;
    std::size_t filled = 0;
    auto put = [&](unsigned char b) {
        word |= std::uint64_t{b} << (8 * filled);
        if (++filled == 8) {
            s.word(word);
            word = 0;
            filled = 0;
        }
    };
    for (char c : name) put(static_cast<unsigned char>(c));
    for (int i = 0; i < 8; ++i) put(static_cast<unsigned char>(size >> (8 * i)));
    s.word(word | (std::uint64_t{(name.size() + 8) & 0xFF} << 56));
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void sort_fingerprints(std::vector<std::uint64_t>& prints) {
    // In place by the top 16 bits, then each bucket (of a few hundred at
    // most, the fingerprints being uniform) sorted on its own.
    constexpr std::size_t buckets = 1 << 16;
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::uint64_t p : prints) ++start[(p >> 48) + 1];
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t b = 0; b < buckets; ++b) {
        while (next[b] < start[b + 1]) {
            std::uint64_t p = prints[next[b]];
            std::size_t home = p >> 48;
            while (home != b) {
                std::swap(p, prints[next[home]++]);
                home = p >> 48;
            }
            prints[next[b]++] = p;
        }
    }
    for (std::size_t b = 0; b < buckets; ++b) {
        std::sort(prints.begin() + static_cast<std::ptrdiff_t>(start[b]),
                  prints.begin() + static_cast<std::ptrdiff_t>(start[b + 1]));
    }
}

void find_copies(const FindOptions& options, const Shown& shown, std::vector<OpenCatalogue>& catalogues,
                 FindOutcome& outcome, Output& out) try {
    const std::vector<std::string>& names = options.catalogues;
    const bool single = options.task == FindTask::single_copy;
    Gathered all;
    all.fold = options.fold;
    if (!platform::random_bytes(all.key.data(), sizeof all.key)) {
        tell_error("no random source for the fingerprints' key");
        outcome.error = true;
        return;
    }
    all.kept.resize(single ? names.size() : 0);
    all.lines.assign(names.size(), 0);
    // opened: to be read again; once: read once, its entries kept.
    std::vector<bool> opened(names.size(), false), again(names.size(), false), once(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!open_catalogue_file(names[i], catalogues[i], outcome)) continue;
        opened[i] = true;
        again[i] = catalogues[i].walk.source.by_offset;
        once[i] = !again[i];
        fingerprint_catalogue(options, catalogues[i], static_cast<std::uint32_t>(i), all, !again[i]);
        if (!again[i] || catalogues[i].walk.source.read_failed) {
            close_catalogue_file(catalogues[i], outcome);
            opened[i] = false;
        }
    }
    // The fingerprints to compare exactly: for the duplicates, those on two
    // disks or more; for the single copies, those met twice or more (on one
    // disk or on several: only their exact names tell).
    sort_fingerprints(all.words);
    const bool disks_apart = all.disks.size() <= disk_mask + 1;
    for (std::size_t i = 0; i < all.words.size();) {
        std::size_t j = i + 1, disks = 1;
        while (j < all.words.size() && print_of(all.words[j]) == print_of(all.words[i])) {
            if (all.words[j] != all.words[j - 1]) ++disks;
            ++j;
        }
        const bool keep = single || !disks_apart ? j - i > 1 : disks > 1;
        if (keep) all.repeated.push_back(print_of(all.words[i]));
        i = j;
    }
    all.words = std::vector<std::uint64_t>();
    // What a catalogue read once kept: only the entries to compare exactly.
    std::erase_if(all.copies, [&](const Copy& c) {
        return !is_repeated(all, file_fingerprint(all.key, copy_key(all, c), c.size));
    });
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!opened[i]) continue;
        if (restart_source(catalogues[i].walk.source)) gather_copies(options, catalogues[i], static_cast<std::uint32_t>(i), all);
        if (!single) close_catalogue_file(catalogues[i], outcome);
    }
    if (!single) {
        if (shown.format == OutputFormat::csv) emit(out, "name,size,copies,catalogue,line,label,disk,extra_bytes\r\n");
        if (shown.format == OutputFormat::tsv) emit(out, "name\tsize\tcopies\tcatalogue\tline\tlabel\tdisk\textra_bytes\n");
        report_duplicates(options, shown, catalogues, all, outcome, out);
        return;
    }
    const std::vector<Place> places = single_places(all);
    all.copies = std::vector<Copy>();
    all.names = std::string();
    if (shown.format == OutputFormat::csv || shown.format == OutputFormat::tsv) {
        emit(out, entry_rows_header(shown.format));
    }
    SingleOutput s{shown, RowStart{}, nullptr};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A catalogue that could not be opened, or read again, has none.
        if (!opened[i] && !once[i]) continue;
        report_single(options, catalogues[i], static_cast<std::uint32_t>(i), all, places, s, outcome, out);
        if (opened[i]) close_catalogue_file(catalogues[i], outcome);
        flush(out);
    }
} catch (const std::bad_alloc&) {
    tell_error(options.task == FindTask::single_copy ? "out of memory keeping the files for --single-copy"
                                                     : "out of memory keeping the files for --duplicates");
    outcome.error = true;
}
