#include "duplicates.h"

#include <algorithm>
#include <new>

#include "../common/shown_text.h"
#include "../platform/platform.h"
#include "pattern.h"

const char* const duplicates_csv_header = "name,size,copies,catalogue,line,label,disk\r\n";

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

// A disk that holds files: its catalogue and its heading.
struct DiskRef {
    std::size_t catalogue;
    std::string label;
    int number = 0;
};

// One entry whose fingerprint is on two disks or more.
struct Copy {
    std::uint64_t size = 0;
    std::uint64_t line = 0;
    std::uint64_t name_at = 0;  // in Gathered::names
    std::uint32_t name_length = 0;
    std::uint32_t disk = 0;     // index into Gathered::disks
};

struct Gathered {
    std::array<std::uint64_t, 2> key{};
    std::vector<DiskRef> disks;
    std::vector<std::uint64_t> prints;    // first pass: one per name and size on each disk
    std::vector<std::uint64_t> repeated;  // those on two disks or more, sorted
    std::vector<std::size_t> first_disk;  // per catalogue: the index of its first disk
    std::vector<std::size_t> disk_count;  // per catalogue
    std::string names;
    std::vector<Copy> copies;
};

std::string_view name_of(const Gathered& all, const Copy& copy) {
    return std::string_view(all.names).substr(copy.name_at, copy.name_length);
}

void keep_copy(Gathered& all, const EntryFields& entry, std::uint64_t line, std::uint32_t disk) {
    Copy copy;
    copy.size = entry.size;
    copy.line = line;
    copy.name_at = all.names.size();
    copy.name_length = static_cast<std::uint32_t>(entry.name.size());
    copy.disk = disk;
    all.names.append(entry.name);
    all.copies.push_back(copy);
}

// A disk counts once for a name and size, however often it lists them.
void once_per_disk(std::vector<std::uint64_t>& prints, std::size_t from) {
    std::sort(prints.begin() + static_cast<std::ptrdiff_t>(from), prints.end());
    prints.erase(std::unique(prints.begin() + static_cast<std::ptrdiff_t>(from), prints.end()), prints.end());
}

// The first pass over one catalogue; `keep_all` for one that cannot be
// read again.
void fingerprint_catalogue(OpenCatalogue& catalogue, std::size_t index, Gathered& all, bool keep_all) {
    CatalogueWalk& walk = catalogue.walk;
    all.first_disk[index] = all.disks.size();
    std::size_t section_start = all.prints.size();
    std::uint32_t disk = 0;
    while (walk_line(walk)) {
        if (walk.kind == LineKind::heading) {
            once_per_disk(all.prints, section_start);
            section_start = all.prints.size();
            disk = static_cast<std::uint32_t>(all.disks.size());
            all.disks.push_back({index, walk.tracker.current.label, walk.tracker.current.number});
        } else if (walk.kind == LineKind::entry) {
            for (const EntryFields& entry : walk.entries) {
                all.prints.push_back(file_fingerprint(all.key, entry.name, entry.size));
                if (keep_all) keep_copy(all, entry, walk.line.number, disk);
            }
        }
    }
    once_per_disk(all.prints, section_start);
    all.disk_count[index] = all.disks.size() - all.first_disk[index];
}

bool is_repeated(const Gathered& all, std::uint64_t print) {
    return std::binary_search(all.repeated.begin(), all.repeated.end(), print);
}

// The second pass: the entries whose fingerprint is on two disks or more.
void gather_copies(OpenCatalogue& catalogue, std::size_t index, Gathered& all) {
    CatalogueWalk& walk = catalogue.walk;
    walk.tracker = SectionTracker{};
    std::size_t seen = 0;
    std::uint32_t disk = 0;
    while (walk_line(walk)) {
        if (walk.kind == LineKind::heading) {
            // Sections added since the first pass are not among its disks.
            if (seen == all.disk_count[index]) break;
            disk = static_cast<std::uint32_t>(all.first_disk[index] + seen++);
        } else if (walk.kind == LineKind::entry) {
            for (const EntryFields& entry : walk.entries) {
                if (is_repeated(all, file_fingerprint(all.key, entry.name, entry.size))) {
                    keep_copy(all, entry, walk.line.number, disk);
                }
            }
        }
    }
}

void report(const Shown& shown, const std::vector<OpenCatalogue>& catalogues, Gathered& all, FindOutcome& outcome,
            Output& out) {
    // The groups in byte order of the names, then by size; in a group the
    // disks in the order read, each once (at its first line).
    std::sort(all.copies.begin(), all.copies.end(), [&](const Copy& a, const Copy& b) {
        const int order = name_of(all, a).compare(name_of(all, b));
        if (order != 0) return order < 0;
        if (a.size != b.size) return a.size < b.size;
        if (a.disk != b.disk) return a.disk < b.disk;
        return a.line < b.line;
    });
    std::vector<const Copy*> held;
    for (std::size_t i = 0; i < all.copies.size() && !stopped(out);) {
        const Copy& first = all.copies[i];
        held.clear();
        std::size_t j = i;
        for (; j < all.copies.size() && all.copies[j].size == first.size &&
               name_of(all, all.copies[j]) == name_of(all, first);
             ++j) {
            if (held.empty() || held.back()->disk != all.copies[j].disk) held.push_back(&all.copies[j]);
        }
        i = j;
        if (held.size() < 2) continue;
        outcome.found = true;
        const std::string_view name = name_of(all, first);
        std::string& text = out.pending;
        if (shown.format == OutputFormat::csv) {
            for (const Copy* c : held) {
                const DiskRef& d = all.disks[c->disk];
                append_csv_field(text, name);
                text += ',';
                append_decimal(text, first.size);
                text += ',';
                append_decimal(text, static_cast<std::uint64_t>(held.size()));
                text += ',';
                append_csv_field(text, displayed_catalogue(catalogues[d.catalogue]));
                text += ',';
                append_decimal(text, c->line);
                text += ',';
                append_csv_field(text, d.label);
                text += ',';
                append_decimal(text, static_cast<std::int64_t>(d.number));
                text.append("\r\n");
            }
        } else if (shown.format == OutputFormat::json) {
            text.append("{\"name\":");
            if (!append_json_string(text, name)) {
                text.append(",\"name_hex\":\"");
                append_hex_bytes(text, name);
                text += '"';
            }
            text.append(",\"size\":");
            append_decimal(text, first.size);
            text.append(",\"disks\":[");
            for (std::size_t k = 0; k < held.size(); ++k) {
                const DiskRef& d = all.disks[held[k]->disk];
                text.append(k ? ",{\"catalogue\":" : "{\"catalogue\":");
                append_json_string(text, displayed_catalogue(catalogues[d.catalogue]));
                text.append(",\"line\":");
                append_decimal(text, held[k]->line);
                text.append(",\"label\":");
                append_json_string(text, d.label);
                text.append(",\"disk\":");
                append_decimal(text, static_cast<std::int64_t>(d.number));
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
                const DiskRef& d = all.disks[c->disk];
                text.append("    ");
                append_disk_prefix(text, shown, catalogues[d.catalogue], d.label, d.number);
                text += '\n';
            }
        }
        emitted(out);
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

void find_duplicates(const std::vector<std::string>& names, const Shown& shown, std::vector<OpenCatalogue>& catalogues,
                     FindOutcome& outcome, Output& out) try {
    Gathered all;
    if (!platform::random_bytes(all.key.data(), sizeof all.key)) {
        tell_error("no random source for the fingerprints' key");
        outcome.error = true;
        return;
    }
    all.first_disk.assign(names.size(), 0);
    all.disk_count.assign(names.size(), 0);
    std::vector<bool> opened(names.size(), false), again(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!open_catalogue_file(names[i], catalogues[i], outcome)) continue;
        opened[i] = true;
        again[i] = catalogues[i].walk.source.by_offset;
        fingerprint_catalogue(catalogues[i], i, all, !again[i]);
        if (!again[i] || catalogues[i].walk.source.read_failed) close_catalogue_file(catalogues[i], outcome), opened[i] = false;
    }
    sort_fingerprints(all.prints);
    for (std::size_t i = 0; i < all.prints.size();) {
        std::size_t j = i + 1;
        while (j < all.prints.size() && all.prints[j] == all.prints[i]) ++j;
        if (j - i > 1) all.repeated.push_back(all.prints[i]);
        i = j;
    }
    all.prints = std::vector<std::uint64_t>();
    // What a catalogue read once kept: only the copies that can be duplicates.
    std::erase_if(all.copies, [&](const Copy& c) { return !is_repeated(all, file_fingerprint(all.key, name_of(all, c), c.size)); });
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!opened[i]) continue;
        if (restart_source(catalogues[i].walk.source)) gather_copies(catalogues[i], i, all);
        close_catalogue_file(catalogues[i], outcome);
    }
    report(shown, catalogues, all, outcome, out);
} catch (const std::bad_alloc&) {
    tell_error("out of memory keeping the files for --duplicates");
    outcome.error = true;
}
