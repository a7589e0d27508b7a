#include "catalogue/catalogue_file.h"

#include <gtest/gtest.h>

namespace {

constexpr std::size_t piece_size = 256 * 1024;

std::string joined(const Section& section) {
    std::string all;
    for (const std::string& piece : section.pieces) all += piece;
    return all;
}

std::string with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

TEST(SectionAssembly, LineEndsBecomeCrLfAndPiecesNeverGrowPastTheirSize) {
    // Line ends on and around a piece's last cells, in one text and in many.
    std::vector<std::vector<std::string>> appends;
    for (std::size_t before : {piece_size - 3, piece_size - 2, piece_size - 1, piece_size}) {
        appends.push_back({std::string(before, 'x') + "\nafter\n"});
        appends.push_back({std::string(before, 'x'), "\n", "y"});
        appends.push_back({std::string(before, '\n')});
    }
    appends.push_back({std::string(3 * piece_size + 5, 'z')});
    appends.push_back({"", "\n", "", "a\nb"});
    // A piece started smaller than usual (reserve_piece) is filled up to its
    // room and no further, also by a text much longer than that room.
    for (std::size_t room : {3, 4, 100}) {
        for (auto texts : {std::vector<std::string>{"ab\ncd\n", std::string(1000, 'q')},
                           std::vector<std::string>{std::string(room, '\n')}}) {
            texts.insert(texts.begin(), "room " + std::to_string(room));
            appends.push_back(texts);
        }
    }
    for (const auto& texts : appends) {
        Section section;
        std::string expected;
        for (const std::string& text : texts) {
            if (text.rfind("room ", 0) == 0) {
                reserve_piece(section, std::stoul(text.substr(5)));
                continue;
            }
            append_text(section, text);
            expected += with_crlf(text);
        }
        EXPECT_EQ(joined(section), expected);
        for (const std::string& piece : section.pieces) {
            EXPECT_LE(piece.size(), piece_size);
            EXPECT_LE(piece.capacity(), piece_size) << "a piece was copied to grow";
            if (!piece.empty()) {
                EXPECT_NE(piece.back(), '\r') << "a CR LF is never split between pieces";
            }
        }
    }
}

// The section's checksum, taken while its bytes come (after any append,
// after pieces moved in whole, or only at the end), is the checksum of all
// of its bytes.
TEST(SectionAssembly, TheChecksumTakenAsBytesComeIsThatOfTheWhole) {
    const std::vector<std::string> texts = {"heading\n", std::string(piece_size - 1, 'x'), "\n\n", "tail",
                                            std::string(2 * piece_size + 9, 'y'), "", "last line\n"};
    for (int summed_every : {0, 1, 2, 3}) {  // 0: only at the end
        Section section;
        int added = 0;
        for (const std::string& text : texts) {
            if (added % 3 == 2) {
                // A part built elsewhere, its pieces moved in.
                Section part;
                reserve_piece(part, 64);
                append_text(part, text);
                for (std::string& piece : part.pieces) section.pieces.push_back(std::move(piece));
            } else {
                append_text(section, text);
            }
            if (summed_every != 0 && ++added % summed_every == 0) sum_section(section);
        }
        EXPECT_EQ(sum_section(section), section_checksum_of(joined(section))) << summed_every;
        EXPECT_EQ(sum_section(section), section_checksum_of(joined(section))) << "summed twice";
    }
}
