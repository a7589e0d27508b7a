// The catalogue's journal as bytes: its name, its header's encoding and
// decoding, and its checksums. What a journal proves, and what is done with
// it, is journal.h's.
//
// The journal is a header of LF-ended text lines followed by the section's
// bytes:
//
//     voldex journal 2
//     catalogue HEX                 the catalogue's own file name, in hex
//     identity DEVICE FILE          the catalogue's FileIdentity
//     length-before N               its length before the section
//     anchor N HHHH...              FNV-1a of the N bytes (at most 4096) just
//                                   before that length; N is 0 when there
//                                   are none or they could not be read
//     section-length N              the section's length in bytes
//     section-checksum HHHH...      the section's SectionChecksum, in hex
//     disk NUMBER HEX               the disk's number and label (hex), for
//                                   the line that tells of a completion
//     checksum HHHH...              FNV-1a of all the lines above
//     ...the section's bytes...
//
// A journal is written whole and flushed, with its name, before the first
// byte of its section goes to the catalogue: one whose header or section
// does not hold together was torn while it was written, so the catalogue
// had not been touched.
//
// Version 1 journals (the same lines up to section-checksum, whose sum is
// plain FNV-1a, then checksum, and no section) are still settled: they can
// only cut a part-written section back, when the catalogue's identity and
// anchor match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../platform/platform.h"

struct JournalRecord {
    int version = 2;
    std::string catalogue_name;  // version 2
    platform::FileIdentity identity;
    std::uint64_t length_before = 0;
    std::uint64_t anchor_length = 0;
    std::uint64_t anchor_checksum = 0;
    std::uint64_t section_length = 0;
    std::uint64_t section_checksum = 0;
    int disk_number = 0;     // version 2
    std::string disk_label;  // version 2
};

// The journal's path beside the catalogue's own (links resolved): its name
// with "-journal" added, or, where that would pass a file name's 255 bytes,
// the name shortened and a hash of the whole of it put in ("NAME~HASH-journal").
std::string journal_path_for(const std::string& catalogue_path);
// The catalogue's own file name, as its journal records it.
std::string file_name_of(const std::string& path);

// FNV-1a over `bytes`, continuing from `hash`; start with checksum_start.
constexpr std::uint64_t checksum_start = 14695981039346656037ull;
std::uint64_t checksum_of(std::string_view bytes, std::uint64_t hash = checksum_start);

// The checksum of a version 2 journal's section, fed piece by piece: FNV-1a
// taken over 8 bytes at a time (little-endian words, each product folded
// down by 29 bits), then over the last 0 to 7 bytes one by one. Eight bytes
// a step keep it cheap over a section of megabytes.
struct SectionChecksum {
    std::uint64_t hash = checksum_start;
    unsigned char carry[8] = {};
    std::size_t carried = 0;  // bytes in `carry`, fewer than 8
};
void add_to(SectionChecksum& sum, std::string_view bytes);
std::uint64_t value_of(const SectionChecksum& sum);
std::uint64_t section_checksum_of(std::string_view bytes);

// The longest anchor a journal records.
constexpr std::uint64_t anchor_most = 4096;
// The longest label a journal keeps: it is only shown.
constexpr std::size_t label_most = 512;
// The longest header this program writes, line by line: a catalogue name
// of 255 UTF-16 units as UTF-8 (765 bytes), the longest label, and every
// number at its widest. Well within the first 4 KiB of the file.
constexpr std::size_t header_most = 17 + (10 + 2 * 765 + 1) + (9 + 20 + 1 + 20 + 1) + (14 + 20 + 1) +
                                    (7 + 4 + 1 + 16 + 1) + (15 + 20 + 1) + (17 + 16 + 1) +
                                    (5 + 6 + 1 + 2 * label_most + 1) + (9 + 16 + 1);

// The header of a version 2 journal; the section follows it.
std::string encode_journal_header(const JournalRecord& record);

enum class JournalForm {
    none,   // no whole header that holds together
    torn,   // a whole header whose section is short or damaged
    whole,  // header and section (version 2), or all of a version 1 journal
};
struct DecodedJournal {
    JournalForm form = JournalForm::none;
    JournalRecord record;
    std::size_t header_size = 0;  // where the section begins
};
DecodedJournal decode_journal(std::string_view bytes);

// Whether bytes that hold no whole header are what a journal's write leaves
// when torn before its header was whole: the start of a header of either
// version (nothing at all included), or zeros no longer than a header, as a
// power cut can leave of it. Nothing else is proven a journal's remains.
bool is_header_remains(std::string_view bytes);
