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
    for (const auto& texts : appends) {
        Section section;
        std::string expected;
        for (const std::string& text : texts) {
            append_text(section, text);
            expected += with_crlf(text);
        }
        EXPECT_EQ(joined(section), expected);
        for (const std::string& piece : section.pieces) {
            EXPECT_LE(piece.size(), piece_size);
            EXPECT_LE(piece.capacity(), piece_size) << "a piece was copied to grow";
            EXPECT_NE(piece.back(), '\r') << "a CR LF is never split between pieces";
        }
    }
}
