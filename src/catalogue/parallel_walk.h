// The sections of a catalogue that is a regular file, walked by several
// threads at once, for the work that wants only each section's counts (the
// disk list) or a count over its entries (a search's count).
//
// The file is cut into pieces where a heading line begins: a heading opens
// a section whatever comes before it, and a section's reading (the footer's
// word on its lines that read more than one way) looks no further than the
// next heading, so each piece reads on its own exactly as the whole walk
// reads it. The pieces are read by as many threads and their sections given
// in the file's order, with the line numbers and ordinals of the whole
// walk. Where a thread cannot read a piece as the whole walk would (a
// section whose reading needs more bytes held than a thread holds, or more
// sections than a thread keeps for the caller), the rest of that piece is
// read by the caller's thread as the whole walk reads it.
#pragma once

#include <cstdint>

#include "catalogue_reader.h"

struct ParallelWalkLimits {
    unsigned threads = 1;           // readers besides the caller's thread
    std::uint64_t piece_bytes = 0;  // 0: chosen from the file's length and the threads
    std::size_t room = 256 * 1024;  // the bytes a reader holds at once (see LineSource::most_kept)
    std::size_t kept_bytes = 64 * 1024;  // the sections a reader keeps of one piece, in bytes
    // How far past a planned cut a heading is looked for; where there is
    // none, the piece before goes on.
    std::uint64_t look_for_heading = 1024 * 1024;
};

// The threads worth using for a walk of `length` bytes with `cores` cores:
// none for a small file or one core.
unsigned parallel_readers(std::uint64_t length, unsigned cores);

// Receives each section as the walk closes it; false stops the walk.
using SectionTaker = bool (*)(void* context, const DiskSection& section);

// Walks the file of `source` (started by start_source on a named regular
// file, not yet read) from its start to its end, giving every section, in
// order, to `take`, as walk_line and end_of_catalogue over the whole file
// would close them with `entries_wanted` false. A read error ends the walk
// where the whole walk would have met it first, with `source.read_failed`
// set. The source is left at the file's end.
void walk_sections_in_parallel(LineSource& source, const ParallelWalkLimits& limits, SectionTaker take,
                               void* context);

// A count over a catalogue's entry lines, made piece by piece: each
// function is called on the thread that reads the piece, so that all it
// reads through `context` must be safe to read from several threads.
struct PieceCounting {
    const void* context = nullptr;
    // Called before each line is read; may pass over lines (pass_over_lines
    // without line numbers, whose `find` stops at every heading and footer).
    void (*before_line)(const void* context, CatalogueWalk& walk) = nullptr;
    // What the line just read adds to the count.
    std::uint64_t (*count_line)(const void* context, const CatalogueWalk& walk) = nullptr;
    bool entries_wanted = true;
};

// Reads the file of `source` as walk_sections_in_parallel does and gives
// the sum of what count_line gives for every line, as a walk of the whole
// file on one thread would count it.
std::uint64_t count_in_parallel(LineSource& source, const ParallelWalkLimits& limits, const PieceCounting& counting);

// The file offset of the first heading line that begins after `from` and
// before `from + within` (a line that read_disk_heading reads, ended by its
// LF), or LineSource::no_offset. A read error counts as none.
std::uint64_t next_heading_line(platform::File file, std::uint64_t from, std::uint64_t within);
