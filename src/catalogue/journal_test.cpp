/*
 * Tests a journal that is a single checksummed text with no section after it. A record is encoded,
 * cut or altered, and decoded; the decoder gives a record only for the complete text and nothing
 * otherwise. A separate, looser check tells whether a file that does not decode may still be what
 * an interrupted write left.
 */
#include "catalogue/journal.h"

#include <gtest/gtest.h>

namespace {

// The checksums are of stand-alone words: decoding compares no section or anchor with them, so
// they need not match the lengths.
JournalRecord sample() {
    JournalRecord r;
    r.identity = platform::FileIdentity{2049, 18446744073709551615ull};
    r.length_before = 123456789012ull;
    r.anchor_length = 4096;
    r.anchor_checksum = checksum_of("anchor");
    r.section_length = 1048576;
    r.section_checksum = checksum_of("section");
    return r;
}

}  // namespace

TEST(Journal, RoundTripsEveryField) {
    auto decoded = decode_journal(encode_journal(sample()));
    // Must hold before the lines below dereference the result.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->identity, sample().identity);
    EXPECT_EQ(decoded->length_before, sample().length_before);
    EXPECT_EQ(decoded->anchor_length, sample().anchor_length);
    EXPECT_EQ(decoded->anchor_checksum, sample().anchor_checksum);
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
        // The flip can turn one digit into another, so the checksum has to catch what the form
        // allows.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        EXPECT_FALSE(decode_journal(damaged)) << "byte " << i << " changed";
    }
    EXPECT_FALSE(decode_journal(text + "x")) << "bytes after the last line";
    EXPECT_FALSE(decode_journal(std::string(text.size(), '\0'))) << "zeros, as a power cut can leave";
}

TEST(Journal, OnlyWhatAJournalLeavesCountsAsATornOne) {
    const std::string text = encode_journal(sample());
    // The cuts fall before the first byte, inside the first word, right after the 17-byte opening
    // line, further on, and just before the last byte.
    for (std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{17}, std::size_t{40}, text.size() - 1}) {
        EXPECT_TRUE(looks_like_journal(text.substr(0, n))) << "a journal cut to " << n << " bytes";
    }
    EXPECT_TRUE(looks_like_journal(std::string(4096, '\0'))) << "zeros, as a power cut can leave";
    EXPECT_FALSE(looks_like_journal("notes about the trip\n")) << "a file of the user's";
    EXPECT_FALSE(looks_like_journal("voldex journal 2\n")) << "some other version's";
}

TEST(Journal, LengthsNoJournalWritesAreDamage) {
    JournalRecord r = sample();
    r.anchor_length = r.length_before + 1;
    EXPECT_FALSE(decode_journal(encode_journal(r))) << "an anchor longer than what came before";
    // A fresh sample, so that only one length is wrong at a time.
    r = sample();
    r.anchor_length = anchor_most + 1;
    EXPECT_FALSE(decode_journal(encode_journal(r)));
    r = sample();
    // Added to the length before it, this passes 2^64 and would wrap to a small number.
    r.section_length = ~std::uint64_t{0};
    EXPECT_FALSE(decode_journal(encode_journal(r))) << "a section that would end past 2^64";
}

TEST(Journal, ChecksumContinuesAcrossPieces) {
    EXPECT_EQ(checksum_of("world", checksum_of("hello ")), checksum_of("hello world"));
    EXPECT_NE(checksum_of("ab"), checksum_of("ba"));
    EXPECT_EQ(journal_path_for("dir/cat.txt"), "dir/cat.txt-journal");
}
