#include "parallel_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "entry_line.h"

namespace {

// What a reader found in one piece.
struct PieceResult {
    std::vector<DiskSection> sections;  // line numbers and ordinals from the piece's start
    std::uint64_t count = 0;            // what the counting found, in the sections before `resume`
    // Where the caller's thread must read on, to the piece's end (no_offset:
    // nowhere), and the piece's lines before that place.
    std::uint64_t resume = LineSource::no_offset;
    std::uint64_t lines = 0;
    bool read_failed = false;
    bool out_of_memory = false;  // the reader could not hold what it read
    bool done = false;
};

struct Piece {
    std::uint64_t from = 0;
    std::uint64_t to = LineSource::no_offset;  // the next piece's heading, or the file's end
};

// The places where the pieces begin: the file's start, then a heading line
// at or past each planned cut.
std::vector<Piece> plan_pieces(platform::File file, std::uint64_t length, const ParallelWalkLimits& limits) {
    std::uint64_t piece = limits.piece_bytes;
    if (piece == 0) {
        const std::uint64_t share = length / (std::uint64_t{std::max(1U, limits.threads)} * 8);
        piece = std::clamp<std::uint64_t>(share, 1024 * 1024, 64 * 1024 * 1024);
    }
    std::vector<Piece> pieces(1);
    for (std::uint64_t cut = piece; cut < length; cut += piece) {
        if (cut <= pieces.back().from) continue;
        const std::uint64_t heading = next_heading_line(file, cut - 1, limits.look_for_heading);
        if (heading == LineSource::no_offset || heading <= pieces.back().from || heading >= length) continue;
        pieces.back().to = heading;
        pieces.push_back(Piece{heading, LineSource::no_offset});
    }
    return pieces;
}

// What the pieces are read for: their sections, or a count.
struct Work {
    const PieceCounting* counting = nullptr;  // none: the sections are kept
};

// The next line of a piece's walk, and what the counting finds in it.
bool next_counted(CatalogueWalk& walk, const Work& work, std::uint64_t& count) {
    if (work.counting != nullptr && work.counting->before_line != nullptr) {
        work.counting->before_line(work.counting->context, walk);
    }
    if (!walk_line(walk)) return false;
    if (work.counting != nullptr) count += work.counting->count_line(work.counting->context, walk);
    return true;
}

void start_walk(CatalogueWalk& walk, platform::File file, std::uint64_t from, std::uint64_t to, std::size_t room,
                const Work& work) {
    start_source_at(walk.source, file, from, to, room);
    walk.tracker = SectionTracker{};
    walk.entries_wanted = work.counting != nullptr && work.counting->entries_wanted;
}

// Reads one piece with a reader's walk, as far as it can read it as the
// whole walk would.
void read_piece(CatalogueWalk& walk, platform::File file, const Piece& piece, const ParallelWalkLimits& limits,
                const Work& work, PieceResult& result) {
    start_walk(walk, file, piece.from, piece.to, limits.room, work);
    std::size_t kept = 0;
    auto keep_closed = [&] {
        if (!walk.tracker.just_closed) return;
        walk.tracker.just_closed = false;
        if (work.counting != nullptr) return;
        kept += sizeof(DiskSection) + walk.tracker.closed.label.size();
        result.sections.push_back(std::move(walk.tracker.closed));
    };
    // The count before the open section began: what stands if that section
    // is read again.
    std::uint64_t count = 0, before_section = 0, ordinal = 0;
    while (next_counted(walk, work, count)) {
        if (walk.tracker.current.ordinal != ordinal) {
            ordinal = walk.tracker.current.ordinal;
            before_section = count;
        }
        keep_closed();
        if (walk.source.wanted_more_room) {
            // This section is read again by the caller, from its heading.
            result.resume = walk.tracker.current.heading_offset;
            result.lines = walk.tracker.current.heading_line - 1;
            result.count = before_section;
            return;
        }
        if (walk.kind == LineKind::heading && kept > limits.kept_bytes) {
            result.resume = walk.line.offset;
            result.lines = walk.line.number - 1;
            result.count = before_section;
            return;
        }
    }
    result.read_failed = walk.source.read_failed;
    end_of_catalogue(walk.tracker);
    keep_closed();
    result.lines = walk.source.line_number;
    result.count = count;
}

struct Shared {
    platform::File file;
    const ParallelWalkLimits* limits = nullptr;
    Work work;
    std::vector<Piece> pieces;
    std::vector<PieceResult> results;
    std::mutex lock;
    std::condition_variable piece_done;
    std::condition_variable room;
    std::size_t next_piece = 0;  // the first piece no thread has taken
    std::size_t merged = 0;      // pieces the caller has given out
    std::size_t ahead = 0;       // how many pieces past `merged` may be read
    bool stopping = false;
};

void reader(Shared& shared) {
    CatalogueWalk walk;
    for (;;) {
        std::size_t k = 0;
        {
            std::unique_lock<std::mutex> held(shared.lock);
            shared.room.wait(held, [&] {
                return shared.stopping || shared.next_piece >= shared.pieces.size() ||
                       shared.next_piece < shared.merged + shared.ahead;
            });
            if (shared.stopping || shared.next_piece >= shared.pieces.size()) return;
            k = shared.next_piece++;
        }
        PieceResult result;
        try {
            read_piece(walk, shared.file, shared.pieces[k], *shared.limits, shared.work, result);
        } catch (const std::bad_alloc&) {
            // Told to the caller's thread, which stops the readers and
            // fails as it would have failed reading the piece itself.
            result = PieceResult{};
            result.out_of_memory = true;
        }
        {
            const std::lock_guard<std::mutex> held(shared.lock);
            shared.results[k] = std::move(result);
            shared.results[k].done = true;
        }
        shared.piece_done.notify_all();
    }
}

// Where the caller stands in the whole walk's numbering.
struct Merge {
    SectionTaker take = nullptr;
    void* context = nullptr;
    const Work* work = nullptr;
    std::uint64_t lines = 0;     // the lines before the piece being given out
    std::uint64_t sections = 0;  // the sections given out
    std::uint64_t count = 0;     // what the counting found so far
};

bool give(Merge& merge, DiskSection& section, std::uint64_t lines_before) {
    section.heading_line += lines_before;
    section.ordinal = ++merge.sections;
    return merge.take(merge.context, section);
}

// Reads [from, to) on the caller's thread, with a source of the whole
// walk's size, giving its sections as they close. False when stopped or
// at a read error.
bool read_here(LineSource& source, platform::File file, std::uint64_t from, std::uint64_t to, Merge& merge) {
    CatalogueWalk walk;
    walk.source.buffer = std::move(source.buffer);
    start_walk(walk, file, from, to, longest_kept, *merge.work);
    const bool counting = merge.work->counting != nullptr;
    bool going = true;
    auto give_closed = [&] {
        if (!walk.tracker.just_closed) return;
        walk.tracker.just_closed = false;
        if (going && !counting) going = give(merge, walk.tracker.closed, merge.lines);
    };
    while (going && next_counted(walk, *merge.work, merge.count)) give_closed();
    if (going) {
        end_of_catalogue(walk.tracker);
        give_closed();
    }
    merge.lines += walk.source.line_number;
    const bool failed = walk.source.read_failed;
    if (failed) source.read_failed = true;
    source.buffer = std::move(walk.source.buffer);
    return going && !failed;
}

}  // namespace

unsigned parallel_readers(std::uint64_t length, unsigned cores) {
    constexpr std::uint64_t smallest = 4 * 1024 * 1024;
    constexpr unsigned most = 8;
    if (cores <= 1 || length < smallest) return 0;
    return std::min(cores, most);
}

std::uint64_t next_heading_line(platform::File file, std::uint64_t from, std::uint64_t within) {
    constexpr std::size_t block = 64 * 1024;
    std::vector<char> bytes(block);
    std::vector<char> whole;
    const std::uint64_t limit = from + within;
    for (std::uint64_t at = from; at < limit;) {
        const long n = platform::read_at(file, at, bytes.data(), block);
        if (n <= 0) return LineSource::no_offset;
        const auto have = static_cast<std::size_t>(n);
        for (std::size_t i = 0; i < have; ++i) {
            const auto* lf = static_cast<const char*>(std::memchr(bytes.data() + i, '\n', have - i));
            if (lf == nullptr) break;
            i = static_cast<std::size_t>(lf - bytes.data());
            const std::uint64_t start = at + i + 1;
            if (start >= limit) return LineSource::no_offset;
            // The line that begins there, whole: from this block, or read
            // on its own when it runs past it.
            std::string_view rest(bytes.data() + i + 1, have - i - 1);
            if (rest.size() >= heading_opening.size() && !rest.starts_with(heading_opening)) continue;
            const std::size_t end = rest.find('\n');
            if (end == std::string_view::npos) {
                whole.resize(longest_line + 2);
                const long m = platform::read_at(file, start, whole.data(), whole.size());
                if (m <= 0) return LineSource::no_offset;
                rest = std::string_view(whole.data(), static_cast<std::size_t>(m));
                if (!rest.starts_with(heading_opening)) continue;
            }
            const std::size_t length = rest.find('\n');
            if (length == std::string_view::npos) continue;  // cut, or the file's last line: no heading
            std::string_view text = rest.substr(0, length);
            if (text.ends_with('\r')) text.remove_suffix(1);
            if (text.size() <= longest_line && read_disk_heading(text)) return start;
        }
        at += have;
    }
    return LineSource::no_offset;
}

void read_in_pieces(LineSource& source, const ParallelWalkLimits& limits, const Work& work, Merge& merge) {
    Shared shared;
    shared.file = source.file;
    shared.limits = &limits;
    shared.work = work;
    merge.work = &work;
    const std::uint64_t length = platform::regular_file_length(source.file).value_or(0);
    shared.pieces = plan_pieces(source.file, length, limits);
    shared.results.resize(shared.pieces.size());
    shared.ahead = std::max(1U, limits.threads) + 2;
    std::vector<std::thread> threads;
    if (shared.pieces.size() > 1) {
        threads.reserve(limits.threads);
        for (unsigned i = 0; i < limits.threads; ++i) {
            try {
                threads.emplace_back(reader, std::ref(shared));
            } catch (const std::system_error&) {
                break;  // as many as can be started; the caller's thread reads the rest
            } catch (const std::bad_alloc&) {
                break;
            }
        }
    }
    auto stop_readers = [&] {
        {
            const std::lock_guard<std::mutex> held(shared.lock);
            shared.stopping = true;
        }
        shared.room.notify_all();
        for (std::thread& t : threads) t.join();
    };
    // Out of memory, here or in a reader: no thread is left running when
    // the caller's thread ends the walk.
    try {
        bool going = true;
        for (std::size_t k = 0; going && k < shared.pieces.size(); ++k) {
            PieceResult result;
            bool mine = false;
            {
                std::unique_lock<std::mutex> held(shared.lock);
                if (shared.next_piece == k) {
                    // No reader has taken it: read here, at once.
                    ++shared.next_piece;
                    mine = true;
                } else {
                    shared.piece_done.wait(held, [&] { return shared.results[k].done; });
                    result = std::move(shared.results[k]);
                }
                shared.merged = k + 1;
            }
            shared.room.notify_all();
            const Piece& piece = shared.pieces[k];
            if (mine) {
                going = read_here(source, shared.file, piece.from, piece.to, merge);
                continue;
            }
            if (result.out_of_memory) throw std::bad_alloc();
            const std::uint64_t lines_before = merge.lines;
            for (DiskSection& section : result.sections) {
                if (!give(merge, section, lines_before)) {
                    going = false;
                    break;
                }
            }
            if (!going) break;
            if (result.read_failed) {
                source.read_failed = true;
                break;
            }
            merge.lines += result.lines;
            merge.count += result.count;
            if (result.resume != LineSource::no_offset) going = read_here(source, shared.file, result.resume, piece.to, merge);
        }
    } catch (const std::bad_alloc&) {
        stop_readers();
        throw;
    }
    stop_readers();
    // The walk is over: the source stands at the file's end.
    source.at_end = true;
    source.begin = source.end;
    source.line_number = merge.lines;
}

void walk_sections_in_parallel(LineSource& source, const ParallelWalkLimits& limits, SectionTaker take,
                               void* context) {
    Merge merge;
    merge.take = take;
    merge.context = context;
    read_in_pieces(source, limits, Work{}, merge);
}

std::uint64_t count_in_parallel(LineSource& source, const ParallelWalkLimits& limits, const PieceCounting& counting) {
    Merge merge;
    read_in_pieces(source, limits, Work{&counting}, merge);
    return merge.count;
}
