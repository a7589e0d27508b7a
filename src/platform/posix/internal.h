// Details shared by the platform layer's own files, not part of its interface.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "../platform.h"

namespace platform::internal {

// The signals that end the program by default and that a terminal can send
// from the keyboard or on hang-up: caught during the key read, so that the
// terminal's mode is restored before the program ends of them.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A path with a NUL byte would reach the system cut short and name another
// file; such a path names no file at all.
// The descriptor a handle holds on this host.
inline int fd_of(File file) { return static_cast<int>(file.handle); }

inline bool passable(const std::string& path) { return path.find('\0') == std::string::npos; }

// Every signal that a section's write holds off (see hold_signals).
sigset_t holdable_signals();

// Writes the notice that keep_notice keeps, if any, and keeps it no more:
// async-signal-safe, for the handlers of the signals that end the program.
void write_kept_notice();

// Sets the local date of a moment, in seconds since the epoch. A moment that
// the calendar functions cannot convert, or whose year does not fit, is far
// before or far after any date a catalogue can show, and is given a year
// that says which (-999999 or 999999), on 1 January.
void set_local_date(std::int64_t seconds, FoundFile& found);

// The local dates one search has met, by local day: each a span of moments
// that localtime gives one date for, so that a disk's files ask the
// calendar functions once per day their times fall on rather than once per
// file, with the very dates they would give. A day's span is proved at both
// of its ends: its first and last second (with the offset from UTC the
// same at both) where the zone keeps one offset all day; else the bounds
// that mktime gives for its midnights, each checked against the second
// before or after it (a day of a daylight-saving change is 23 or 25 hours,
// or 23.5 or 24.5, and may begin at another hour); else the moment's own
// second alone.
struct LocalDates {
    struct Span {
        std::int64_t from = 0;
        std::int32_t length = 0;  // seconds; 0 for none
        std::int32_t date = 0;    // (year + 1000000) * 512 + month * 32 + day
    };
    static constexpr std::size_t sets = 4096;  // by UTC day
    static constexpr std::size_t ways = 2;     // a UTC day meets two local days
    std::unique_ptr<Span[]> spans;             // sets * ways, made at first use
    Span last;
};

// set_local_date through the search's remembered days.
void set_local_date(LocalDates& dates, std::int64_t seconds, FoundFile& found);

// A date packed in 32 bits, (year + 1000000) * 512 + month * 32 + day,
// and back.
std::int32_t packed_date(const FoundFile& found);
void unpack_date(std::int32_t packed, int& year, int& month, int& day);

}  // namespace platform::internal
