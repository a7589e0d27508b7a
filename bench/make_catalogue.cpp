// Writes a large catalogue as voldex writes it, for voldex-find's benchmark:
//
//     voldex_make_catalogue PATH [MEGABYTES]      (default 1024)
//
// Disk sections of 500 to 2,500 files each, until the file holds about
// MEGABYTES MiB: names as on a file archive (mostly 8.3, such as
// GAME0123.ZIP; one in ten longer, with blanks; one in fifty in UTF-8, some
// decomposed; one in a thousand README.TXT, the benchmark's pattern), sizes
// from a few bytes to a few megabytes, every date voldex writes, three files
// in five described. The same arguments always give the same bytes. Every
// piece comes from voldex's own writer (entry_line.h) with its line ends
// (append_text), so that the file is one voldex could have written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/entry_line.h"

namespace {

const char* const stems[] = {"GAME", "UTIL", "DEMO", "MOD", "GIF", "PAS", "ASM", "BBS", "FONT", "CHESS",
                             "DOOM", "ANSI", "MIDI", "VGA", "SB", "NET", "DISK", "ZIP", "TP", "TOOL"};
const char* const extensions[] = {"ZIP", "ZIP", "ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF", "DOC", "COM"};
const char* const words[] = {"shareware", "utility", "game", "viewer", "editor", "demo", "driver",
                             "fonts", "archive", "player", "graphics", "sound", "version", "update",
                             "collection", "for", "the", "with", "and", "VGA", "EGA", "modem"};
const char* const unicode_names[] = {"caf\xc3\xa9 menu.txt", "Cafe\xcc\x81.DOC", "\xc3\x9c" "BERSICHT.TXT",
                                     "stra\xc3\x9f" "e.zip", "\xe6\x97\xa5\xe6\x9c\xac.TXT"};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH [MEGABYTES]\n", argv[0]);
        return 2;
    }
    const std::uint64_t target = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::mt19937_64 random(1993);
    std::uint64_t written = 0, entries = 0;
    for (int disk = 1; written < target; ++disk) {
        Section section;
        append_text(section, disk_heading("ARCHIVE", disk % 32768));
        const int files = 500 + static_cast<int>(random() % 2001);
        std::int64_t bytes = 0;
        for (int i = 0; i < files; ++i) {
            std::string name;
            const auto kind = random() % 1000;
            if (kind == 0) {
                name = "README.TXT";
            } else if (kind < 20) {
                name = unicode_names[random() % std::size(unicode_names)];
            } else if (kind < 120) {
                name = std::string(words[random() % std::size(words)]) + " " + words[random() % std::size(words)] +
                       " " + std::to_string(random() % 1000) + ".txt";
            } else {
                name = stems[random() % std::size(stems)];
                name += std::to_string(random() % 10000);
                name.resize(std::min<std::size_t>(name.size(), 8));
                name += std::string(".") + extensions[random() % std::size(extensions)];
            }
            const std::uint64_t size = random() % (std::uint64_t{1} << (4 + random() % 20));
            const auto date = static_cast<PackedDate>(random() % 65536);
            bytes += static_cast<std::int64_t>(size);
            if (random() % 5 < 3) {
                std::string description;
                const int count = 3 + static_cast<int>(random() % 6);
                for (int w = 0; w < count; ++w) {
                    description += std::string(w ? " " : "") + words[random() % std::size(words)];
                }
                append_text(section, described_line(name, size, date, description + "\n"));
            } else {
                append_text(section, undescribed_line(name, size, date));
            }
        }
        append_text(section, disk_footer(files, bytes));
        for (const std::string& piece : section.pieces) {
            if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
                std::perror(argv[1]);
                return 2;
            }
            written += piece.size();
        }
        entries += static_cast<std::uint64_t>(files);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    std::printf("%llu bytes, %llu entries\n", static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(entries));
    return 0;
}
