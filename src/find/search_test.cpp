// The search's pass over lines that cannot match against the walk that
// reads every line: the same entries found, at the same lines and disks,
// on crafted catalogues large enough that the read buffer moves and grows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "catalogue/catalogue_reader.h"
#include "catalogue/entry_line.h"
#include "catalogue/parallel_walk.h"
#include "find/pattern.h"
#include "find/scan.h"
#include "support/entry_line_text.h"
#include "support/temp_dir.h"

namespace {

// A catalogue of crafted sections: entries run together and names holding
// sizes (decided by their footers), notes that look like entries, cut
// lines, LF and CR LF line ends, one section larger than what a source
// keeps, and the benchmark's kind of names.
std::string crafted_catalogue() {
    std::mt19937_64 random(26);
    std::string out;
    const char* const names[] = {"README.TXT", "GAME0001.ZIP", "A_X.DOC", "\xe2\x84\xaa" "ELVIN.TXT", "stra\xc3\x9f" "e.zip",
                                 "caf\xc3\xa9.txt", "Cafe\xcc\x81.DOC", "word word 12.txt", "B.TXT"};
    auto entry = [&](std::string& to, const std::string& eol) {
        const std::string name = names[random() % std::size(names)];
        const auto size = random() % 100000;
        switch (random() % 8) {
            case 0:  // run together with the next, a short description
                to += line_of(name, size, "") + line_of("B.TXT", 5, "second") + eol;
                return std::pair<std::uint64_t, std::uint64_t>{2, size + 5};
            case 1:  // run together, a piece of 80
                to += line_of(name, size, std::string(80, 'p')) + line_of("x.zip", 7, "readme too") + eol;
                return std::pair<std::uint64_t, std::uint64_t>{2, size + 7};
            case 2:  // a name holding a size and a date
                to += line_of("Scans 2019 1234567 01-01-99  x.zip", 9, "desc") + eol;
                return std::pair<std::uint64_t, std::uint64_t>{1, 9};
            default:
                to += line_of(name, size, "some readme text") + eol;
                return std::pair<std::uint64_t, std::uint64_t>{1, size};
        }
    };
    for (int disk = 1; disk <= 60; ++disk) {
        const std::string eol = disk % 3 == 0 ? "\n" : "\r\n";
        out += "note: README.TXT          1 01-01-80  before the heading" + eol;
        out += "**********>  ARCHIVE " + std::to_string(disk) + "  <**********" + eol + eol;
        std::uint64_t files = 0, bytes = 0;
        const int count = disk == 30 ? 110000 : disk % 10 == 0 ? 8000 : 100;
        for (int i = 0; i < count; ++i) {
            const auto [n, b] = entry(out, eol);
            files += n;
            bytes += b;
            if (i % 5000 == 7) out += std::string(longest_line + 10, 'r') + "README" + eol;  // cut
        }
        if (disk % 7 != 0) {
            out += eol + "Number of files:  " + std::to_string(files) + "   Total size: " + std::to_string(bytes) +
                   " bytes" + eol;
        }
        out += "after the footer: README.TXT          1 01-01-80  x" + eol;
    }
    return out;
}

using Found = std::tuple<std::uint64_t, std::uint64_t, std::string, std::string, std::uint64_t>;

// The matches of a walk; with `scan`, passing over lines, numbered or not
// (then the line numbers are left out).
std::vector<Found> search(const std::string& path, const Pattern& pattern, const PlaceScan* scan, bool numbered = true) {
    CatalogueWalk walk;
    auto file = platform::open_for_reading(path);
    EXPECT_TRUE(file);
    start_source(walk.source, *file, true);
    std::vector<Found> found;
    for (;;) {
        if (scan != nullptr) pass_over_lines(walk, next_place, scan, numbered);
        if (!walk_line(walk)) break;
        if (walk.kind != LineKind::entry) continue;
        for (const EntryFields& e : walk.entries) {
            if (matches_name(pattern, e.name) || (e.described && matches_within(pattern, e.description))) {
                found.emplace_back(numbered ? walk.line.number : 0, walk.tracker.current.ordinal, std::string(e.name),
                                   std::string(e.description), e.size);
            }
        }
    }
    platform::close(walk.source.file);
    return found;
}

struct CountOf {
    const Pattern& pattern;
    const PlaceScan* scan;
};

void pass_over(const void* context, CatalogueWalk& walk) {
    const auto& c = *static_cast<const CountOf*>(context);
    if (c.scan != nullptr) pass_over_lines(walk, next_place, c.scan, false);
}

std::uint64_t count_line(const void* context, const CatalogueWalk& walk) {
    const auto& c = *static_cast<const CountOf*>(context);
    std::uint64_t n = 0;
    if (walk.kind != LineKind::entry) return 0;
    for (const EntryFields& e : walk.entries) {
        if (matches_name(c.pattern, e.name) || (e.described && matches_within(c.pattern, e.description))) ++n;
    }
    return n;
}

std::uint64_t count_in_pieces(const std::string& path, const Pattern& pattern, const PlaceScan* scan,
                              const ParallelWalkLimits& limits) {
    CatalogueWalk walk;
    auto file = platform::open_for_reading(path);
    EXPECT_TRUE(file);
    start_source(walk.source, *file, true);
    const CountOf context{pattern, scan};
    PieceCounting counting;
    counting.context = &context;
    counting.before_line = pass_over;
    counting.count_line = count_line;
    const std::uint64_t n = count_in_parallel(walk.source, limits, counting);
    EXPECT_FALSE(walk.source.read_failed);
    platform::close(walk.source.file);
    return n;
}

}  // namespace

TEST(Search, PassingOverLinesFindsWhatReadingEveryLineFinds) {
    const TestTempDir dir("voldex-search");
    const auto path = dir / "catalogue.txt";
    {
        std::ofstream out(path, std::ios::binary);
        const std::string text = crafted_catalogue();
        ASSERT_GT(text.size(), longest_kept + (1u << 20));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    for (const char* text : {"readme", "*.zip", "_x", "k", "ss", "Scans 2019"}) {
        for (bool case_sensitive : {false, true}) {
            if (case_sensitive && text[0] != 'r' && text[0] != 'k') continue;
            std::string error;
            const auto pattern = compile_pattern(text, case_sensitive, error);
            ASSERT_TRUE(pattern) << text;
            PlaceScan scan;
            ASSERT_TRUE(plan_scan(*pattern, scan)) << text;
            const std::vector<Found> every = search(path.string(), *pattern, nullptr);
            const std::vector<Found> passed = search(path.string(), *pattern, &scan);
            EXPECT_EQ(passed.size(), every.size()) << text << " " << case_sensitive;
            EXPECT_TRUE(passed == every) << text << " " << case_sensitive;
            // Without line numbers: the scan stops at headings and footers too.
            PlaceScan headings = scan;
            headings.headings_too = true;
            std::vector<Found> unnumbered = every;
            for (Found& f : unnumbered) std::get<0>(f) = 0;
            EXPECT_TRUE(search(path.string(), *pattern, &headings, false) == unnumbered) << text << " " << case_sensitive;
            if (!case_sensitive) {
                EXPECT_GT(every.size(), 0u) << text;
            }
        }
    }
}

TEST(Search, CountsReadInPiecesByThreadsAreTheWholeWalks) {
    const TestTempDir dir("voldex-count");
    const auto path = dir / "catalogue.txt";
    {
        std::ofstream out(path, std::ios::binary);
        const std::string text = crafted_catalogue();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Pieces of every size down to a section or two, and readers that hold
    // less than the sections whose footer decides their lines.
    const ParallelWalkLimits limits[] = {{4, 0}, {3, 20000}, {8, 1 << 20, 2 * longest_line + 2}, {2, 3 << 20}};
    for (const char* text : {"readme", "*.zip", "b.txt", "Scans 2019", "k", "*"}) {
        std::string error;
        const auto pattern = compile_pattern(text, false, error);
        ASSERT_TRUE(pattern) << text;
        const std::uint64_t whole = search(path.string(), *pattern, nullptr).size();
        EXPECT_GT(whole, 0u) << text;
        PlaceScan scan;
        const bool scans = plan_scan(*pattern, scan);
        scan.headings_too = true;
        for (const ParallelWalkLimits& l : limits) {
            EXPECT_EQ(count_in_pieces(path.string(), *pattern, nullptr, l), whole) << text << " " << l.piece_bytes;
            if (scans) {
                EXPECT_EQ(count_in_pieces(path.string(), *pattern, &scan, l), whole) << text << " " << l.piece_bytes;
            }
        }
    }
}
