#include "catalogue/catalogue_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "catalogue/catalogue_file.h"
#include "catalogue/entry_line.h"

namespace {

// The line that the fields write again, with its line end.
std::string written_again(const EntryFields& e) {
    return e.described ? described_line(e.name, e.size, packed_date_of(e.date), e.description)
                       : undescribed_line(e.name, e.size, packed_date_of(e.date));
}

std::string without_line_end(std::string line) {
    EXPECT_EQ(line.back(), '\n');
    line.pop_back();
    return line;
}

// The name the reader gives back for a name written: as shown, with the
// padding of a short name (and any trailing blanks of its own) dropped.
std::string expected_name(std::string_view name) {
    std::string shown = shown_name(name);
    if (shown.size() <= name_width) shown.erase(shown.find_last_not_of(' ') + 1);
    if (shown.find_first_not_of(' ') == std::string::npos) shown.clear();
    return shown;
}

// A real file in a fresh temporary directory, removed at the end.
struct TempFile {
    std::filesystem::path path;
    explicit TempFile(std::string_view bytes) {
        static int serial = 0;
        path = std::filesystem::temp_directory_path() /
               ("voldex-reader-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + std::to_string(serial++));
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path); }
};

struct ReadSection {
    DiskSection section;
    std::vector<std::string> names;
};

struct ReadCatalogue {
    std::vector<ReadSection> sections;   // in file order, closed ones
    std::vector<LineKind> kinds;         // every line's kind
};

ReadCatalogue read_all(std::string_view bytes) {
    TempFile file(bytes);
    auto opened = platform::open_for_reading(file.path.string());
    EXPECT_TRUE(opened);
    CatalogueWalk walk;
    start_source(walk.source, *opened, true);
    ReadCatalogue got;
    std::vector<std::string> names;
    auto take_closed = [&] {
        if (!walk.tracker.just_closed) return;
        got.sections.push_back({std::move(walk.tracker.closed), std::move(names)});
        walk.tracker.just_closed = false;
        names.clear();
    };
    while (walk_line(walk)) {
        take_closed();
        got.kinds.push_back(walk.kind);
        if (walk.kind == LineKind::entry) {
            for (const EntryFields& entry : walk.entries) names.emplace_back(entry.name);
        }
    }
    EXPECT_FALSE(walk.source.read_failed);
    end_of_catalogue(walk.tracker);
    take_closed();
    platform::close(walk.source.file);
    return got;
}

// Text as the catalogue file holds it: every '\n' a CR LF.
std::string as_written(std::string_view text) {
    Section section;
    append_text(section, text);
    std::string all;
    for (const std::string& piece : section.pieces) all += piece;
    return all;
}

}  // namespace

TEST(EntryLineReading, EveryLineWrittenReadsBackToFieldsThatWriteItAgain) {
    std::mt19937_64 random(20261222);
    // Names of blanks, digits and letters (no '-', so that no name holds a
    // date of its own), UTF-8, control bytes, of every length around the
    // column's width and far past it.
    const std::string alphabet = std::string("AZaz09 .~_") + "\xc3\xa9" + "\x01\x7f" + "\xc2\x9b";
    const std::vector<std::uint64_t> sizes = {0, 1, 9, 10, 999999, 1000000, 9999999, 10000000,
                                              123456789012ull, UINT64_MAX};
    const std::vector<std::string> descriptions = {"", "Chess against the computer", " leading blank",
                                                   "  two leading", "d\r", "12 03-15-91  looks like a line",
                                                   "->>> NO DESCRIPTION FOUND <<<-x", "\xe9t\xe9 \x1b[2J"};
    int lines = 0;
    for (int date = 0; date <= 0xFFFF; date += 7) {
        std::string name;
        const std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i) name += alphabet[random() % alphabet.size()];
        const std::uint64_t size = random() % 3 == 0 ? random() : sizes[random() % sizes.size()];
        const auto packed = static_cast<PackedDate>(date);
        const bool described = random() % 4 != 0;
        const std::string& text = descriptions[random() % descriptions.size()];
        const std::string line =
            described ? described_line(name, size, packed, text) : undescribed_line(name, size, packed);
        const std::string read = without_line_end(line);  // the fields point into it
        auto fields = read_entry_line(read);
        ASSERT_TRUE(fields) << line;
        EXPECT_EQ(written_again(*fields), line);
        EXPECT_EQ(fields->name, expected_name(name)) << line;
        EXPECT_EQ(fields->size, size) << line;
        const CalendarDate want = decode_date(packed);
        EXPECT_EQ(std::tie(fields->date.month, fields->date.day, fields->date.year_number),
                  std::tie(want.month, want.day, want.year_number))
            << line;
        EXPECT_EQ(fields->described, described) << line;
        EXPECT_EQ(fields->description, described ? text : "") << line;
        ++lines;
    }
    EXPECT_GT(lines, 9000);
}

TEST(EntryLineReading, NamesThatLookLikeTheRestOfALine) {
    const PackedDate mar91 = pack_date(1991, 3, 15);
    struct Case {
        std::string name;
        std::string read_name;  // what the leftmost reading gives
    } cases[] = {
        {"LONGERNAME123 5 03-15-91  x", "LONGERNAME123 5 03-15-91  x"},  // blanks too few for a size
        {"LONGERNAME123XYZABC 5 03-15-91  x", "LONGERNAME123XYZABC 5 03-15-91  x"},
        {"LONG.NAME.WITH.TRAILING   ", "LONG.NAME.WITH.TRAILING   "},    // 13+ bytes keep their blanks
        {"THIRTEEN.BYTE", "THIRTEEN.BYTE"},
        {"SHORT  ", "SHORT"},                                            // padding and blanks are one
        // A whole line start in a name reads as an entry of its own, which
        // still writes the same line.
        {"A.TXT               1 03-15-91  x", "A.TXT"},
        {"12345678901234567890", "12345678901234567890"},
        {"", ""},
    };
    for (const Case& c : cases) {
        for (std::uint64_t size : {std::uint64_t{7}, std::uint64_t{12345678}}) {
            const std::string line = described_line(c.name, size, mar91, "desc");
            const std::string read = without_line_end(line);
            auto fields = read_entry_line(read);
            ASSERT_TRUE(fields) << line;
            EXPECT_EQ(written_again(*fields), line);
            EXPECT_EQ(fields->name, c.read_name) << line;
        }
    }
}

TEST(EntryLineReading, LinesThatAreNoEntry) {
    const std::string no_entry[] = {
        "",
        "A.TXT",
        "A.TXT            1234 03-15-91 Archive",           // one blank after the date
        "A.TXT            1234 03-15-9  Archive",           // one-digit year
        "A.TXT            1234 03-15-79  Archive",          // 1979 is never written
        "A.TXT            1234 03-15-208  Archive",         // nor 2108
        "A.TXT            1234 16-15-91  Archive",          // month 16
        "A.TXT            1234 03-32-91  Archive",          // day 32
        "A.TXT            01234 03-15-91  Archive",         // leading zero
        "A.TXT   1234 03-15-91  Archive",                   // size before byte 13
        "A.TXT         18446744073709551616 03-15-91  x",   // past 64 bits
        "A.TXT            1234 03-15-91",                   // no blanks after the date
        "**********>  GAMES 7  <**********",
        "Number of files:  2   Total size:    49237 bytes",
    };
    for (const std::string& line : no_entry) EXPECT_FALSE(read_entry_line(line)) << line;
    // Two entries run together on one line, as an earlier format wrote
    // them, read as the first with the second in its description; the file
    // walk below counts what cannot be read at all.
    auto two = read_entry_line("A.TXT            1234 03-15-91  AB.TXT              5 03-15-91  x");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->name, "A.TXT");
}

TEST(HeadingAndFooterReading, ReadWhatTheWriterWrites) {
    struct Heading {
        std::string label;
        int number;
    } headings[] = {{"GAMES", 7}, {"", 7}, {"TWO WORDS ", -32768}, {"7", 32767}, {"<**********", 0}};
    for (const Heading& h : headings) {
        const std::string text = disk_heading(h.label, h.number);
        const std::string read = text.substr(3, text.size() - 5);
        auto fields = read_disk_heading(read);
        ASSERT_TRUE(fields) << text;
        EXPECT_EQ(fields->label, h.label);
        EXPECT_EQ(fields->number, h.number);
    }
    for (std::string bad : {"**********>  GAMES  <**********", "**********>  GAMES x7  <**********",
                            "**********>  GAMES 7  <*********", "**********>  <**********",
                            "**********>  GAMES 1234567890  <**********"}) {
        EXPECT_FALSE(read_disk_heading(bad)) << bad;
    }
    struct Footer {
        std::int64_t files, bytes;
    } footers[] = {{1, 5}, {0, 0}, {40000, 123456789012}, {INT64_MAX, INT64_MAX}};
    for (const Footer& f : footers) {
        const std::string text = disk_footer(f.files, {0, static_cast<std::uint64_t>(f.bytes)});
        auto fields = read_disk_footer(text.substr(1, text.size() - 2));
        ASSERT_TRUE(fields) << text;
        EXPECT_EQ(fields->files, static_cast<std::uint64_t>(f.files));
        EXPECT_EQ(decimal_text(fields->bytes), std::to_string(f.bytes));
    }
    ByteTotal largest;
    for (char c : std::string("340282366920938463463374607431768211455")) ASSERT_TRUE(append_digit(largest, unsigned(c - '0')));
    EXPECT_EQ(decimal_text(largest), "340282366920938463463374607431768211455");
    EXPECT_FALSE(append_digit(largest, 0)) << "2^128 and beyond do not fit";
    for (std::string bad : {"Number of files:  2   Total size:    49237 bytes.", "Number of files:  2   Total size: bytes",
                            "Number of files: 2   Total size: 5 bytes"}) {
        EXPECT_FALSE(read_disk_footer(bad)) << bad;
    }
}

TEST(CatalogueWalk, SectionsAsVoldexWritesThem) {
    const PackedDate mar91 = pack_date(1991, 3, 15);
    std::string text = disk_heading("GAMES", 7) + described_line("CHESS.ZIP", 48213, mar91, "Chess\n") +
                       undescribed_line("README.TXT", 1024, mar91) + disk_footer(2, {0, 49237});
    text += disk_heading("GAMES", 7) + described_line("A LONG NAME WITH BLANKS.TXT", 1, mar91, "") +
            disk_footer(1, {0, 1});
    ReadCatalogue got = read_all(as_written(text));
    ASSERT_EQ(got.sections.size(), 2u) << "a label and number that appear twice are two disks";
    EXPECT_EQ(got.sections[0].names, (std::vector<std::string>{"CHESS.ZIP", "README.TXT"}));
    EXPECT_EQ(got.sections[1].names, (std::vector<std::string>{"A LONG NAME WITH BLANKS.TXT"}));
    for (std::size_t i = 0; i < 2; ++i) {
        const DiskSection& s = got.sections[i].section;
        EXPECT_EQ(s.label, "GAMES");
        EXPECT_EQ(s.number, 7);
        EXPECT_EQ(s.ordinal, i + 1);
        EXPECT_TRUE(footer_agrees(s));
        EXPECT_EQ(s.unreadable, 0u);
    }
    EXPECT_EQ(got.sections[0].section.heading_line, 4u);
    using K = LineKind;
    EXPECT_EQ(got.kinds, (std::vector<K>{K::blank, K::blank, K::blank, K::heading, K::blank, K::entry,
                                         K::entry, K::blank, K::footer, K::blank, K::blank, K::blank,
                                         K::heading, K::blank, K::entry, K::blank, K::footer}));
}

TEST(CatalogueWalk, WhatRealCataloguesHold) {
    const std::string heading = "**********>  GAMES 7  <**********";
    const std::string entry = "CHESS.ZIP       48213 03-15-91  Chess";
    const std::string footer = "Number of files:  1   Total size:    48213 bytes";
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t sections;
        std::size_t entries;     // of the last section
        std::size_t unreadable;  // of the last section
        bool complete;           // the last section has its footer
    } cases[] = {
        {"LF line ends", "\n" + heading + "\n\n" + entry + "\n\n" + footer + "\n", 1, 1, 0, true},
        {"notes between sections", "my disks\n" + heading + "\r\n" + entry + "\r\n" + footer +
                                       "\r\nlent to Tim: " + entry + "\r\n" + heading + "\r\n" + entry + "\r\n",
         2, 1, 0, false},
        {"torn: no footer", heading + "\r\n" + entry + "\r\n" + entry + "\r\n", 1, 2, 0, false},
        {"last line without its line end", heading + "\r\n" + entry + "\r\n" + entry, 1, 1, 0, false},
        {"footer without its line end", heading + "\r\n" + entry + "\r\n" + footer, 1, 1, 0, false},
        {"lines that are no entry", heading + "\r\n" + entry + "\r\nCHESS.ZIP 48213\r\n\x01\xff\r\n" + footer + "\r\n",
         1, 1, 2, true},
        {"a line too long to keep", heading + "\r\n" + std::string(200000, 'x') + entry + "\r\n" + entry +
                                        "\r\n" + footer + "\r\n",
         1, 1, 1, true},
        {"a heading before the footer", heading + "\r\n" + entry + "\r\n" + heading + "\r\n" + footer + "\r\n",
         2, 0, 0, true},
        {"nothing", "", 0, 0, 0, false},
        {"no section at all", entry + "\r\n" + footer + "\r\n", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        ReadCatalogue got = read_all(c.bytes);
        ASSERT_EQ(got.sections.size(), c.sections) << c.what;
        if (c.sections == 0) {
            for (LineKind k : got.kinds) EXPECT_TRUE(k == LineKind::note || k == LineKind::blank) << c.what;
            continue;
        }
        const DiskSection& last = got.sections.back().section;
        EXPECT_EQ(last.entries, c.entries) << c.what;
        EXPECT_EQ(last.unreadable, c.unreadable) << c.what;
        EXPECT_EQ(last.footer.has_value(), c.complete) << c.what;
        EXPECT_EQ(footer_agrees(last), c.complete && c.entries == 1) << c.what;
    }
}

TEST(CatalogueWalk, LinesAcrossTheReadBuffer) {
    // Lines of every length around the buffer's size, and the longest line
    // that is kept whole next to the shortest that is cut.
    std::string bytes;
    std::vector<std::string> lines;
    for (std::size_t i = 0; bytes.size() < 3 * 1024 * 1024; ++i) {
        lines.push_back(std::string(i % 997, static_cast<char>('a' + i % 26)));
        bytes += lines.back() + (i % 2 ? "\r\n" : "\n");
    }
    lines.push_back(std::string(longest_line, 'k'));
    lines.push_back(std::string(longest_line + 1, 'c'));
    lines.push_back("after");
    bytes += lines[lines.size() - 3] + "\r\n" + lines[lines.size() - 2] + "\r\n" + lines.back();
    TempFile file(bytes);
    LineSource source;
    start_source(source, *platform::open_for_reading(file.path.string()), true);
    SourceLine line;
    std::size_t i = 0;
    while (next_line(source, line)) {
        ASSERT_LT(i, lines.size());
        const bool cut = lines[i].size() > longest_line;
        EXPECT_EQ(line.cut, cut) << i;
        EXPECT_EQ(line.text, cut ? lines[i].substr(0, longest_line) : lines[i]) << i;
        EXPECT_EQ(line.ended, i + 1 < lines.size()) << i;
        EXPECT_EQ(line.number, i + 1);
        ++i;
    }
    EXPECT_EQ(i, lines.size());
    platform::close(source.file);
}
