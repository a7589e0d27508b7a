// The catalogue's rollback journal: a small file beside the catalogue that
// records, before a section is appended, what is needed to take the section
// out again if the program dies before the section is whole on the device.
//
// The journal is a text file of seven LF-ended lines:
//
//     voldex journal 1
//     identity DEVICE FILE          the catalogue's FileIdentity
//     length-before N               its length before the section
//     anchor N HHHH...              FNV-1a of the N bytes (at most 4096) just
//                                   before that length; N is 0 when they
//                                   could not be read
//     section-length N              the section's length in bytes
//     section-checksum HHHH...      FNV-1a (64 bits) of the section, in hex
//     checksum HHHH...              FNV-1a of all the lines above
//
// A journal that is short, malformed or fails its own checksum was being
// written when the program died, so no byte of its section had been written.
// The anchor tells the catalogue from another file that took over its file
// number (a restored copy, say) after the program died.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../platform/platform.h"

struct JournalRecord {
    platform::FileIdentity identity;
    std::uint64_t length_before = 0;
    std::uint64_t anchor_length = 0;
    std::uint64_t anchor_checksum = 0;
    std::uint64_t section_length = 0;
    std::uint64_t section_checksum = 0;
};

// The journal's path: the catalogue's own path with this suffix.
constexpr std::string_view journal_suffix = "-journal";
std::string journal_path_for(const std::string& catalogue_path);

// FNV-1a over `bytes`, continuing from `hash`; start with checksum_start.
constexpr std::uint64_t checksum_start = 14695981039346656037ull;
std::uint64_t checksum_of(std::string_view bytes, std::uint64_t hash = checksum_start);

std::string encode_journal(const JournalRecord& record);
// Nothing for a torn or damaged journal.
std::optional<JournalRecord> decode_journal(std::string_view bytes);

// The longest anchor a journal records.
constexpr std::uint64_t anchor_most = 4096;

// Whether undecodable bytes are what a journal of this program leaves when
// torn (nothing, zeros from a power cut, or the start of a journal), so that
// they may be removed; anything else is some other file of that name.
bool looks_like_journal(std::string_view bytes);
