#include "catalogue/journal.h"

#include <gtest/gtest.h>

namespace {

JournalRecord sample() {
    JournalRecord r;
    r.identity = platform::FileIdentity{2049, 18446744073709551615ull};
    r.length_before = 123456789012ull;
    r.section_length = 1048576;
    r.section_checksum = checksum_of("section");
    return r;
}

}  // namespace

TEST(Journal, RoundTripsEveryField) {
    auto decoded = decode_journal(encode_journal(sample()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->identity, sample().identity);
    EXPECT_EQ(decoded->length_before, sample().length_before);
    EXPECT_EQ(decoded->section_length, sample().section_length);
    EXPECT_EQ(decoded->section_checksum, sample().section_checksum);
}

TEST(Journal, ATornOrDamagedJournalIsNoJournal) {
    const std::string text = encode_journal(sample());
    // Torn at every length: a journal is trusted only when it is whole.
    for (std::size_t n = 0; n < text.size(); ++n) {
        EXPECT_FALSE(decode_journal(text.substr(0, n))) << "cut to " << n << " bytes";
    }
    // Any one byte changed, anywhere, is caught by the journal's checksum
    // or by its form.
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string damaged = text;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        EXPECT_FALSE(decode_journal(damaged)) << "byte " << i << " changed";
    }
    EXPECT_FALSE(decode_journal(text + "x")) << "bytes after the last line";
    EXPECT_FALSE(decode_journal(std::string(text.size(), '\0'))) << "zeros, as a power cut can leave";
}

TEST(Journal, ChecksumContinuesAcrossPieces) {
    EXPECT_EQ(checksum_of("world", checksum_of("hello ")), checksum_of("hello world"));
    EXPECT_NE(checksum_of("ab"), checksum_of("ba"));
    EXPECT_EQ(journal_path_for("dir/cat.txt"), "dir/cat.txt-journal");
}
