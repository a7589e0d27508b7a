/*
 * Tests the journal's text form by building journals, spoiling them and decoding them again. The
 * shared record takes its section length and checksum from the same section text that is appended
 * after the encoded header, so an untouched journal decodes as whole and a test needs to change
 * only one thing to see its effect. Decoding answers whole, torn (the header holds, the section
 * does not) or none. Further tests cover headers cut short by an interrupted write, checksums
 * continued over pieces, and the journal's file name.
 */
#include "catalogue/journal_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::string_view section_text = "\r\n\r\n\r\n**********>  GAMES 7\r\nA.DAT    10 01-02-94\r\n";

// The values sit at the edges of their fields: a name with a newline, a control byte and a byte
// above 127, a file identity of 2^64 - 1, a negative disk number and a label with an escape
// character. A form that wrote names raw or read numbers as signed would fail the round trip.
JournalRecord sample() {
    JournalRecord r;
    r.catalogue_name = std::string("cat \n\x01\xff.txt");
    r.identity = platform::FileIdentity{2049, 18446744073709551615ull};
    r.length_before = 123456789012ull;
    r.anchor_length = 4096;
    r.anchor_checksum = checksum_of("anchor");
    r.section_length = section_text.size();
    r.section_checksum = section_checksum_of(section_text);
    r.disk_number = -32768;
    r.disk_label = "GAMES \x1b[2J";
    return r;
}

// The section stays the default one even when a test alters the record, so a changed length no
// longer matches what follows the header.
std::string journal_of(const JournalRecord& r, std::string_view section = section_text) {
    return encode_journal_header(r) + std::string(section);
}

// A journal as version 1 wrote it: no catalogue name, no disk, no section.
std::string version_1(const JournalRecord& r) {
    // Sixteen hex digits and the terminating null that snprintf writes.
    char digits[17];
    auto hex = [&digits](std::uint64_t v) {
        // Zero padding keeps a checksum at 16 digits, whatever its value; the cast gives %llx the
        // type it expects on hosts where the 64-bit type is unsigned long.
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(v));
        return std::string(digits);
    };
    std::string text = "voldex journal 1\nidentity " + std::to_string(r.identity.device) + " " +
                       std::to_string(r.identity.file) + "\nlength-before " + std::to_string(r.length_before) +
                       "\nanchor " + std::to_string(r.anchor_length) + " " + hex(r.anchor_checksum) +
                       "\nsection-length " + std::to_string(r.section_length) + "\nsection-checksum " +
                       hex(r.section_checksum) + "\n";
    // The last line's checksum covers all the text before it, the preceding newline included.
    return text + "checksum " + hex(checksum_of(text)) + "\n";
}

}  // namespace

TEST(Journal, RoundTripsEveryFieldAndFindsItsSection) {
    const std::string text = journal_of(sample());
    DecodedJournal decoded = decode_journal(text);
    // Stops here on failure, since the record's fields mean something only for a whole journal.
    ASSERT_EQ(decoded.form, JournalForm::whole);
    const JournalRecord& r = decoded.record;
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(r.catalogue_name, sample().catalogue_name);
    EXPECT_EQ(r.identity, sample().identity);
    EXPECT_EQ(r.length_before, sample().length_before);
    EXPECT_EQ(r.anchor_length, sample().anchor_length);
    EXPECT_EQ(r.anchor_checksum, sample().anchor_checksum);
    EXPECT_EQ(r.section_length, sample().section_length);
    EXPECT_EQ(r.section_checksum, sample().section_checksum);
    EXPECT_EQ(r.disk_number, -32768);
    EXPECT_EQ(r.disk_label, sample().disk_label);
    // header_size is the offset of the section's first byte, so the rest of the text must be the
    // section exactly.
    EXPECT_EQ(text.substr(decoded.header_size), section_text);
}

TEST(Journal, ATornOrDamagedJournalIsNeverWhole) {
    const std::string text = journal_of(sample());
    const std::size_t header = encode_journal_header(sample()).size();
    // Torn at every length: a header cut short is no journal at all, a whole
    // header with part of its section is a torn one.
    for (std::size_t n = 0; n < text.size(); ++n) {
        // At n equal to the header's size the header is complete and the section empty, which
        // already counts as torn, not none.
        EXPECT_EQ(decode_journal(text.substr(0, n)).form, n < header ? JournalForm::none : JournalForm::torn)
            << "cut to " << n << " bytes";
    }
    // Any one byte changed, anywhere, is caught by a checksum or by the form.
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string damaged = text;
        // Flipping the lowest bit changes the byte whatever it was, and often leaves it plausible:
        // '0' becomes '1', still a digit, so the form alone could not catch it.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        EXPECT_NE(decode_journal(damaged).form, JournalForm::whole) << "byte " << i << " changed";
    }
    // A power cut's zeros over the section's last bytes.
    std::string zeroed = text;
    // The length stays right, so only the section's checksum can tell that "-94" and the line end
    // are gone.
    std::fill(zeroed.end() - 5, zeroed.end(), '\0');
    EXPECT_EQ(decode_journal(zeroed).form, JournalForm::torn);
    EXPECT_EQ(decode_journal(text + "x").form, JournalForm::torn) << "bytes after the section";
    EXPECT_EQ(decode_journal(std::string(text.size(), '\0')).form, JournalForm::none);
}

TEST(Journal, VersionOneJournalsAreStillRead) {
    const std::string text = version_1(sample());
    DecodedJournal decoded = decode_journal(text);
    // Whole although no section follows: in version 1 the section's length and checksum are only
    // recorded.
    ASSERT_EQ(decoded.form, JournalForm::whole);
    EXPECT_EQ(decoded.record.version, 1);
    EXPECT_EQ(decoded.record.length_before, sample().length_before);
    EXPECT_EQ(decoded.record.section_checksum, sample().section_checksum);
    EXPECT_EQ(decode_journal(text + "x").form, JournalForm::none) << "a version 1 journal holds no section";
    // Even the final newline is required.
    EXPECT_EQ(decode_journal(text.substr(0, text.size() - 1)).form, JournalForm::none);
}

TEST(Journal, OnlyWhatAWriteLeavesOfAHeaderCountsAsItsRemains) {
    // Every start of a header of either version, nothing at all included.
    for (const std::string& header : {encode_journal_header(sample()), version_1(sample())}) {
        for (std::size_t n = 0; n < header.size(); ++n) {
            EXPECT_TRUE(is_header_remains(header.substr(0, n))) << "a header cut to " << n << " bytes";
        }
        EXPECT_FALSE(is_header_remains(header)) << "a whole header is no part of one";
    }
    // `remains` is the expected answer; `what` is printed when a case fails.
    struct Case {
        std::string bytes;
        bool remains;
        const char* what;
    };
    const std::string header = encode_journal_header(sample());
    // Remains are either a plain start of a header or nothing but zeros, not a mix. The cases sit
    // close to each limit: header_most zeros pass and one more fails; "616" has an odd number of
    // hex digits; 21 sevens exceed the 20 digits of 2^64 - 1. The last case cuts just after "disk
    // -", where a sign still waits for its digits.
    const Case cases[] = {
        {std::string(header_most, '\0'), true, "zeros no longer than a header, as a power cut leaves them"},
        {std::string(header_most + 1, '\0'), false, "zeros longer than any header"},
        {std::string(17, '\0') + std::string(4200, 'x'), false, "a file of the user's that begins with zeros"},
        {std::string(4096, '\0') + "section bytes", false, "a first page of zeros and more after it"},
        {header.substr(0, 40) + std::string(10, '\0'), false, "zeros after a start of a header"},
        {"notes about the trip\n", false, "a file of the user's"},
        {"voldex journal 3\n", false, "some later version's"},
        {"voldex journal 2\ncatalogue 6g", false, "a letter that is no hex digit"},
        {"voldex journal 2\ncatalogue 616\n", false, "half a byte in hex"},
        {"voldex journal 1\nidentity 1 " + std::string(21, '7'), false, "a number wider than 64 bits"},
        {"voldex journal 2\ncatalogue 61\nidentity 1 2\nlength-before 3\nanchor 0 0123456789abcde\n", false,
         "a checksum of 15 digits"},
        {header.substr(0, header.find("disk ") + 6), true, "a disk number's sign"},
    };
    for (const Case& c : cases) EXPECT_EQ(is_header_remains(c.bytes), c.remains) << c.what;
}

TEST(Journal, LengthsNoJournalWritesAreDamage) {
    JournalRecord r = sample();
    r.anchor_length = r.length_before + 1;
    EXPECT_EQ(decode_journal(journal_of(r)).form, JournalForm::none) << "an anchor longer than what came before";
    // Starting again from the sample keeps the previous bad length out of the next case.
    r = sample();
    r.anchor_length = anchor_most + 1;
    EXPECT_EQ(decode_journal(journal_of(r)).form, JournalForm::none);
    r = sample();
    // Added to any nonzero length before it, 2^64 - 1 wraps around, so an unchecked sum would look
    // small.
    r.section_length = ~std::uint64_t{0};
    EXPECT_EQ(decode_journal(journal_of(r)).form, JournalForm::none) << "a section that would end past 2^64";
}

TEST(Journal, ChecksumsContinueAcrossPieces) {
    // The second argument is the sum so far, which lets a long text be summed piece by piece in
    // order.
    EXPECT_EQ(checksum_of("world", checksum_of("hello ")), checksum_of("hello world"));
    EXPECT_NE(checksum_of("ab"), checksum_of("ba"));
    // The section's sum is the same however the section is cut into pieces,
    // and tells apart what a torn or zeroed section holds.
    std::string text;
    // 37 is odd, so these 100 bytes are all different and only the first is zero.
    for (int i = 0; i < 100; ++i) text += static_cast<char>(i * 37);
    const std::uint64_t whole = section_checksum_of(text);
    for (std::size_t a = 0; a <= 20; ++a) {
        // The cuts fall at every offset within an 8-byte group, and b starting at a makes the
        // middle piece empty; a of 0 does the same for the first.
        for (std::size_t b = a; b <= 40; b += 3) {
            SectionChecksum sum;
            add_to(sum, std::string_view(text).substr(0, a));
            add_to(sum, std::string_view(text).substr(a, b - a));
            add_to(sum, std::string_view(text).substr(b));
            EXPECT_EQ(value_of(sum), whole) << a << " " << b;
        }
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string changed = text;
        changed[i] = '\0';
        // Zeroing a byte that is already zero changes nothing, so the sum would rightly stay the
        // same.
        if (text[i] != '\0') {
            EXPECT_NE(section_checksum_of(changed), whole) << "byte " << i << " zeroed";
        }
        EXPECT_NE(section_checksum_of(text.substr(0, i)), whole) << "cut to " << i;
    }
    EXPECT_EQ(section_checksum_of("abc"), checksum_of("abc")) << "fewer than 8 bytes: byte by byte";
}

TEST(JournalName, ANameTooLongForTheSuffixIsShortenedWithAHashOfTheWhole) {
    EXPECT_EQ(journal_path_for("dir/cat.txt"), "dir/cat.txt-journal");
    EXPECT_EQ(journal_path_for("cat.txt"), "cat.txt-journal");
    EXPECT_EQ(file_name_of("a/b\\c.txt"), "c.txt");
    // The longest name that fits: 247 bytes and the 8 of "-journal" make 255.
    const std::string fits(247, 'n');
    EXPECT_EQ(journal_path_for("dir/" + fits), "dir/" + fits + "-journal");
    // Two long names that differ only past the cut get names of their own,
    // each within a file name's 255 bytes.
    const std::string a = std::string(250, 'n') + "a";
    const std::string b = std::string(250, 'n') + "b";
    const std::string ja = journal_path_for("dir/" + a);
    const std::string jb = journal_path_for("dir/" + b);
    EXPECT_NE(ja, jb);
    EXPECT_EQ(ja.substr(0, 4), "dir/");
    // The limit applies to the file name alone; the directory is kept in full and not counted.
    EXPECT_EQ(file_name_of(ja).size(), 255u);
    EXPECT_EQ(ja.substr(ja.size() - 8), "-journal");
}
