// The sections walked by several threads against the walk of the whole file
// on one: the same sections, counts, line numbers and ordinals, however the
// file is cut, and whatever a reader thread cannot read on its own.
#include "catalogue/parallel_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "catalogue/entry_line.h"
#include "support/entry_line_text.h"
#include "support/temp_dir.h"

namespace {

struct TempFile {
    TestTempDir dir{"voldex-parallel"};
    std::filesystem::path path = dir / "catalogue.txt";
    platform::File file{};
    explicit TempFile(std::string_view bytes) {
        {
            std::ofstream out(path, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        file = *platform::open_for_reading(path.string());
    }
    ~TempFile() {
        platform::close(file);
    }
};

// What the disk list shows of a section, and where the walk says it is.
using Seen = std::tuple<std::string, int, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                        std::string, bool, std::uint64_t, std::string>;

Seen seen(const DiskSection& s) {
    return {s.label,
            s.number,
            s.ordinal,
            s.heading_line,
            s.heading_offset,
            s.entries,
            s.unreadable,
            decimal_text(s.entry_bytes),
            s.footer.has_value(),
            s.footer ? s.footer->files : 0,
            s.footer ? decimal_text(s.footer->bytes) : ""};
}

std::vector<Seen> walked_whole(platform::File file) {
    CatalogueWalk walk;
    start_source(walk.source, file, true);
    walk.entries_wanted = false;
    std::vector<Seen> got;
    while (walk_line(walk)) {
        if (walk.tracker.just_closed) got.push_back(seen(walk.tracker.closed));
        walk.tracker.just_closed = false;
    }
    end_of_catalogue(walk.tracker);
    if (walk.tracker.just_closed) got.push_back(seen(walk.tracker.closed));
    EXPECT_FALSE(walk.source.read_failed);
    return got;
}

struct Taken {
    std::vector<Seen> sections;
    std::size_t stop_after = SIZE_MAX;
};

bool take(void* context, const DiskSection& section) {
    auto& taken = *static_cast<Taken*>(context);
    taken.sections.push_back(seen(section));
    return taken.sections.size() < taken.stop_after;
}

std::vector<Seen> walked_in_pieces(platform::File file, const ParallelWalkLimits& limits, std::uint64_t* lines = nullptr) {
    CatalogueWalk walk;
    start_source(walk.source, file, true);
    Taken taken;
    walk_sections_in_parallel(walk.source, limits, take, &taken);
    EXPECT_FALSE(walk.source.read_failed);
    if (lines != nullptr) *lines = walk.source.line_number;
    return taken.sections;
}

// Sections of every kind the reader meets: lines that read two ways and
// the footers that decide them, names that hold a size, sections without
// a footer, notes between sections and lines that begin as a heading but
// are none, cut lines, LF and CR LF, sections of one line and sections
// larger than a reader thread holds (with a line their footer decides),
// runs of empty sections, and a last line without its line end.
std::string crafted_catalogue() {
    std::mt19937_64 random(2026);
    std::string out = "my disks\n";
    auto entries = [&](std::string& to, int count, const std::string& eol, std::uint64_t& files,
                       std::uint64_t& bytes, bool plain) {
        for (int i = 0; i < count; ++i) {
            const auto size = random() % 100000;
            switch (plain ? 9 : random() % 9) {
                case 0:
                    to += line_of("A.TXT", size, "") + line_of("B.TXT", 5, "second") + eol;
                    files += 2;
                    bytes += size + 5;
                    break;
                case 1:
                    to += line_of("Scans 2019 1234567 01-01-99  x.zip", size, "d") + eol;
                    files += 1;
                    bytes += size;
                    break;
                case 2:
                    to += "**********>  not a heading" + eol;
                    break;
                default:
                    to += line_of("GAME" + std::to_string(i) + ".ZIP", size, "a game") + eol;
                    files += 1;
                    bytes += size;
            }
        }
    };
    for (int disk = 1; disk <= 400; ++disk) {
        const std::string eol = disk % 3 == 0 ? "\n" : "\r\n";
        out += "**********>  ARCHIVE " + std::to_string(disk) + "  <**********" + eol + eol;
        std::uint64_t files = 0, bytes = 0;
        // A large section of plain lines and one that its footer splits:
        // met first (the footer is read ahead from there) or last (the
        // section's start is let go before).
        const bool large = disk % 97 == 0;
        const bool split_first = disk % 2 == 0;
        const std::string joined = line_of("A.TXT", 1234, "") + line_of("B.TXT", 5, "second") + eol;
        if (large && split_first) out += joined;
        const int count = large ? 9000 : disk % 50 < 20 ? 0 : static_cast<int>(random() % 60);
        entries(out, count, eol, files, bytes, large);
        if (large && !split_first) out += joined;
        if (large) {
            files += 2;
            bytes += 1239;
        }
        if (disk % 41 == 0) out += std::string(longest_line + 5, 'c') + eol;
        if (disk % 13 == 0) files += 1;  // a footer that disagrees
        if (disk % 7 != 0) {
            out += eol + "Number of files:  " + std::to_string(files) + "   Total size: " + std::to_string(bytes) +
                   " bytes" + eol;
        }
        if (disk % 11 == 0) out += "lent to Tim: GAME.ZIP          1 01-01-80  x" + eol;
    }
    out += "**********>  LAST 1  <**********\r\n" + line_of("TORN.TXT", 1, "torn");
    return out;
}

}  // namespace

TEST(ParallelWalk, GivesTheSectionsOfTheWholeWalkHoweverTheFileIsCut) {
    const std::string text = crafted_catalogue();
    ASSERT_GT(text.size(), 2u * 1024 * 1024);
    TempFile file(text);
    const std::vector<Seen> whole = walked_whole(file.file);
    ASSERT_EQ(whole.size(), 401u);
    struct Limits {
        const char* what;
        ParallelWalkLimits limits;
    } cases[] = {
        {"pieces chosen by length", {4, 0}},
        {"many small pieces", {3, 10000}},
        {"a piece per section or so", {8, 300}},
        {"one thread", {1, 50000}},
        // A reader that holds less than a large section: those sections
        // are read again on the caller's thread, from their headings.
        {"readers that hold little", {4, 40000, 2 * longest_line + 2}},
        // Readers that keep only a few sections of a piece for the caller.
        {"readers that keep little", {2, 200000, 1024 * 1024, 600}},
        // Cuts where no heading follows soon: the pieces grow.
        {"headings looked for only nearby", {4, 20000, 1024 * 1024, 128 * 1024, 50}},
    };
    std::uint64_t lines_whole = 0;
    for (char c : text) lines_whole += c == '\n' ? 1 : 0;
    for (const Limits& c : cases) {
        std::uint64_t lines = 0;
        const std::vector<Seen> pieces = walked_in_pieces(file.file, c.limits, &lines);
        ASSERT_EQ(pieces.size(), whole.size()) << c.what;
        for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(pieces[i], whole[i]) << c.what << ", section " << i;
        EXPECT_EQ(lines, lines_whole + 1) << c.what << ": the last line has no line end";
    }
}

TEST(ParallelWalk, StopsWhenTheTakerSaysSo) {
    TempFile file(crafted_catalogue());
    CatalogueWalk walk;
    start_source(walk.source, file.file, true);
    Taken taken;
    taken.stop_after = 5;
    walk_sections_in_parallel(walk.source, ParallelWalkLimits{4, 5000}, take, &taken);
    EXPECT_EQ(taken.sections.size(), 5u);
    const std::vector<Seen> whole = walked_whole(file.file);
    EXPECT_TRUE(std::equal(taken.sections.begin(), taken.sections.end(), whole.begin()));
}

TEST(ParallelWalk, SmallFilesAndSingleCoresAreReadByOneThread) {
    EXPECT_EQ(parallel_readers(100 * 1024 * 1024, 1), 0u);
    EXPECT_EQ(parallel_readers(1024 * 1024, 16), 0u);
    EXPECT_EQ(parallel_readers(100 * 1024 * 1024, 2), 2u);
    EXPECT_EQ(parallel_readers(100 * 1024 * 1024, 64), 8u);
}

TEST(ParallelWalk, NextHeadingLineIsOnlyAWholeHeadingAfterALineEnd) {
    const std::string heading = "**********>  GAMES 7  <**********";
    const std::string far(70000, 'x');  // past the block read at a time
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t from;
        std::uint64_t want;  // no_offset: none
    } cases[] = {
        {"after an LF", "abc\n" + heading + "\r\n", 0, 4},
        {"LF ended", "abc\n" + heading + "\n", 0, 4},
        {"not at the start of the search", heading + "\n" + heading + "\n", 0, heading.size() + 1},
        {"a line that only begins as one", "a\n**********>  GAMES\n" + heading + "\n", 0, 21},
        {"the file's last line, without its LF", "a\n" + heading, 0, LineSource::no_offset},
        {"in a line, not at its start", "a " + heading + "\n", 0, LineSource::no_offset},
        {"far on, across blocks", far + "\n" + heading + "\n", 0, far.size() + 1},
        {"a heading line that crosses a block", std::string(65530, 'y') + "\n" + heading + "\n", 0, 65531},
        {"beyond the distance looked", far + "\n" + heading + "\n", 0, LineSource::no_offset},
        {"too long to be a heading",
         "a\n" + heading.substr(0, 13) + std::string(longest_line, 'x') + heading.substr(13) + "\n", 0,
         LineSource::no_offset},
    };
    for (const Case& c : cases) {
        TempFile file(c.bytes);
        const std::uint64_t within = std::string_view(c.what) == "beyond the distance looked" ? 1000 : 1 << 20;
        EXPECT_EQ(next_heading_line(file.file, c.from, within), c.want) << c.what;
    }
}
