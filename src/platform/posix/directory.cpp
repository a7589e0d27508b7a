// Directory search: the ordinary files of one directory, in byte order.
//
// The names come from one pass over the directory (getdents64); the
// details of each entry (kind, size, date) then take one call per name.
// Those calls start while the names are still being read: every batch of
// names read goes to a few reader threads, which ask for its details, turn
// its time into a local date and keep both beside the name, while the
// search reads on. Where the calls cost processor time (a local disk,
// warm), there are as many readers as cores the process may use, and none
// on one core; where they wait (a network share, a slow stick, a cold
// disk), the readers are widened to many more, so that the waits overlap
// instead of adding up.
//
// Once every entry's details are in, the listing is copied into parts:
// stretches of it in byte order of the names, each with its own memory,
// given back as soon as the part has been passed. Here the listing is
// sorted and copied in order; where readers run and the disk is large, they
// share that work (a sample sort: the names split by a sample of them into
// as many ranges as parts, each range copied into its part as read and put
// in order by whichever thread walks it), and then they work through the
// parts for the caller (work_on_parts). What the search yields depends
// only on the answers of the calls, never on their timing.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "../search_names.h"
#include "internal.h"
#include "../platform.h"

namespace platform {
namespace {

// The listing is kept in blocks of this size that never move, so that the
// readers can use a block while the search adds to the next one.
constexpr std::size_t block_size = 256 * 1024;
// A batch: what one reader takes on at a time.
constexpr std::uint32_t batch_entries = 128;

// Each entry of the listing is its name, a NUL and then its details in
// this form: the modification time, then the size, or, for an entry that
// is no regular file or whose call failed, the top bit and the call's errno
// (0 for a regular call on another kind of file).
constexpr std::size_t details_size = 16;
constexpr std::uint64_t not_a_file = std::uint64_t{1} << 63;

// One entry's details as one call gave them.
struct Details {
    int error = 0;  // the call's errno; 0 when it succeeded
    bool regular = false;
    std::uint64_t size = 0;
    // Seconds since the epoch as the call gave them, until they are turned
    // into the local date (as internal::packed_date packs it).
    std::int64_t modified = 0;
};

void store_details(char* at, const Details& d) {
    std::uint64_t word = d.error == 0 && d.regular ? d.size : not_a_file | static_cast<std::uint32_t>(d.error);
    std::memcpy(at, &d.modified, 8);
    std::memcpy(at + 8, &word, 8);
}

Details stored_details(const char* at) {
    Details d;
    std::uint64_t word;
    std::memcpy(&d.modified, at, 8);
    std::memcpy(&word, at + 8, 8);
    d.regular = (word & not_a_file) == 0;
    d.size = d.regular ? word : 0;
    d.error = d.regular ? 0 : static_cast<int>(static_cast<std::uint32_t>(word));
    return d;
}

// An entry that has gone since its name was read: removed, renamed, or a
// link whose target went or turned into a loop. It is no file of the disk.
bool gone(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The details of the named entry, links followed. A call that fails for
// any other reason (an I/O error, a share that timed out) is made once more
// before its failure counts.
Details details_of(int dir_fd, const char* name) {
    Details details;
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st;
        if (::fstatat(dir_fd, name, &st, 0) == 0) {
            details.error = 0;
            details.regular = S_ISREG(st.st_mode);
            details.size = static_cast<std::uint64_t>(st.st_size);
            details.modified = st.st_mtim.tv_sec;
            return details;
        }
        details.error = errno;
        if (gone(details.error)) break;
    }
    return details;
}

// Blocks of bytes that never move once made, each mapped from the system
// on its own, so that one given back returns its memory (and address
// space) at once, for the section that grows while the search passes on.
struct Block {
    char* bytes = nullptr;
    std::size_t length = 0;
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block(Block&& other) noexcept
        : bytes(std::exchange(other.bytes, nullptr)), length(std::exchange(other.length, 0)) {}
    Block& operator=(Block&& other) noexcept {
        std::swap(bytes, other.bytes);
        std::swap(length, other.length);
        return *this;
    }
    ~Block() { release(); }
    // Maps `size` bytes (more than 0); false when the system has no room.
    bool make(std::size_t size) {
        release();
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return false;
        bytes = static_cast<char*>(mapped);
        length = size;
        return true;
    }
    void release() {
        if (bytes != nullptr) ::munmap(bytes, length);
        bytes = nullptr;
        length = 0;
    }
};

struct Blocks {
    std::vector<Block> blocks;
    std::vector<std::size_t> filled;     // the bytes used in each block
    std::vector<std::uint32_t> counts;   // the entries in each, where kept

    // Room for `size` bytes (at most block_size), in the last block or in a
    // new one. Throws std::bad_alloc.
    char* room(std::size_t size) {
        if (blocks.empty() || block_size - filled.back() < size) {
            blocks.reserve(blocks.size() + 1);
            filled.reserve(filled.size() + 1);
            counts.reserve(counts.size() + 1);
            Block block;
            if (!block.make(block_size)) throw std::bad_alloc();
            blocks.push_back(std::move(block));
            filled.push_back(0);
            counts.push_back(0);
        }
        char* at = blocks.back().bytes + filled.back();
        filled.back() += size;
        return at;
    }
    bool fits(std::size_t size) const { return !blocks.empty() && block_size - filled.back() >= size; }
};

// A part of the listing: its entries one after another, each as in the
// listing (its name, a NUL, its details), either in byte order or, where
// the readers split the listing, in the order read, and then put in byte
// order by keys of their own once the part is walked.
struct Part {
    Block bytes;
    std::size_t used = 0;
    std::uint32_t count = 0;
    bool in_order = true;
    bool dated = true;  // its times are local dates already
    // Where not in_order, once walked: the names' keys in byte order, in
    // room kept for them after the entries, so that the part and its keys
    // are given back at once.
    names::Key* order = nullptr;
};

// Where a part's keys begin, after `used` bytes of entries.
std::size_t keys_at(std::size_t used) { return (used + alignof(names::Key) - 1) / alignof(names::Key) * alignof(names::Key); }

// A run of consecutive entries of one block: where the first begins.
struct Batch {
    char* first = nullptr;
    std::uint32_t count = 0;
};

// A call that takes longer than this waits on something (a server, a
// disk) rather than costing processor time; a warm local call takes a few
// microseconds. The readers are widened once most calls of a batch, or
// several calls in a row of the search's own, take longer: an interruption
// of a thread by others (a loaded machine, one core) slows one call of many,
// a share every one.
constexpr auto slow_call = std::chrono::microseconds(100);
constexpr std::uint32_t slow_calls_in_a_row = 4;
// What a reader takes on at a time once calls are slow.
constexpr std::uint32_t slow_piece = 8;

// Widened readers: a share serves more requests at once than a machine has
// cores, but past a few dozen it only queues them.
constexpr unsigned fewest_wide_readers = 8;
constexpr unsigned most_readers = 32;
constexpr unsigned wide_readers_per_core = 4;

// A reader's stack holds its loop and one call's buffer; a few pages do.
// (A run-time that refuses a stack this small, as ThreadSanitizer's does,
// gets the usual one: see start_readers.)
constexpr std::size_t reader_stack_size = 256 * 1024;

}  // namespace

// Work that the readers share once the listing is read: items 0 to
// count - 1, each taken by one thread.
struct Task {
    void (*work)(DetailReaders& readers, std::size_t item, void* context) = nullptr;
    void* context = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    // Items done; 32 bits, so that waiting on it is a plain futex.
    std::atomic<std::uint32_t> done{0};
};

// The search's listing and the threads that read its details.
struct DetailReaders {
    int dir_fd = -1;
    Blocks listed;                     // the entries in the order read
    std::vector<const char*> entries;  // each entry's name, as read
    Batch open_batch;                  // entries read and not yet handed out

    // Shared with the readers, under `lock`: the batches handed out, and
    // how many of them a reader (or the search) has taken on.
    std::mutex lock;
    std::condition_variable work;
    std::deque<Batch> batches;
    std::size_t claimed = 0;       // batches taken on whole
    std::uint32_t taken = 0;       // pieces taken on
    bool listing_done = false;
    bool stopping = false;
    // The task the readers share, if any (under `lock`): each reader takes
    // a task once, and counts itself in `task_users` while it works on it.
    Task* task = nullptr;
    std::uint64_t task_number = 0;
    unsigned task_users = 0;
    std::condition_variable idle;  // a reader has left the task
    // Pieces whose details are all in; 32 bits, so that waiting on it is a
    // plain futex.
    std::atomic<std::uint32_t> finished{0};
    std::atomic<bool> slow{false};  // a batch's calls measured slow

    std::vector<std::thread> threads;
    unsigned cores = 1;
    bool widened = false;
    bool no_more_threads = false;  // starting one failed

    // The local dates, found by one thread at a time (each call of the
    // calendar functions takes a lock of the C library's, which many
    // threads would only queue on): whoever finishes a piece's calls
    // queues it (`undated`, under `lock`), and whoever holds `dating` dates
    // every piece queued. A piece counts as finished once dated.
    std::mutex dating;
    internal::LocalDates dates;
    std::vector<Batch> undated;
    std::vector<Batch> read_here;  // pieces the search read itself, not dated yet
    // What the dating has seen (under `dating`): regular files, and entries
    // whose details could not be read.
    std::size_t regular_files = 0;
    std::size_t unreadable_entries = 0;

    // The listing in byte order, in parts; find_next walks them in turn,
    // giving each part back once passed.
    std::vector<Part> parts;
    PartWalk walk;
    bool walking = false;  // find_next has begun
};

namespace {

// Asks for one entry's details and keeps them beside its name; true when
// the call was slow. The entry after it begins at `at`'s new value.
bool read_entry(DetailReaders& r, char*& at) {
    auto started = std::chrono::steady_clock::now();
    std::size_t length = std::strlen(at);
    store_details(at + length + 1, details_of(r.dir_fd, at));
    at += length + 1 + details_size;
    return std::chrono::steady_clock::now() - started > slow_call;
}

void widen_if_slow(DetailReaders& r);

// Asks for the details of the batch's entries. Calls slow several in a row
// tell the search to widen the readers at once, and so do slow calls for
// most of the batch; the search itself (`by_search`) widens them then and
// there. Allocates nothing.
void read_batch(DetailReaders& r, const Batch& batch, bool by_search) {
    char* at = batch.first;
    std::uint32_t slow = 0;
    std::uint32_t slow_in_a_row = 0;
    for (std::uint32_t i = 0; i < batch.count; ++i) {
        bool was_slow = read_entry(r, at);
        slow += was_slow ? 1 : 0;
        slow_in_a_row = was_slow ? slow_in_a_row + 1 : 0;
        if (slow_in_a_row == slow_calls_in_a_row) {
            r.slow.store(true, std::memory_order_relaxed);
            if (by_search) widen_if_slow(r);
        }
    }
    if (slow >= slow_calls_in_a_row && slow * 2 >= batch.count) r.slow.store(true, std::memory_order_relaxed);
}

// Takes on the next entries nobody has (under the lock): the whole of the
// next batch, or, once calls measure slow, a few of its entries, so that no
// reader is left with a long batch of waits while the others have none.
// False when none is there now.
bool take(DetailReaders& r, Batch& piece) {
    if (r.claimed == r.batches.size()) return false;
    Batch& next = r.batches[r.claimed];
    piece.first = next.first;
    piece.count = r.slow.load(std::memory_order_relaxed) ? std::min(next.count, slow_piece) : next.count;
    if (piece.count == next.count) {
        ++r.claimed;
    } else {
        for (std::uint32_t i = 0; i < piece.count; ++i) next.first += std::strlen(next.first) + 1 + details_size;
        next.count -= piece.count;
    }
    ++r.taken;
    return true;
}

bool claim(DetailReaders& r, Batch& piece) {
    std::lock_guard<std::mutex> held(r.lock);
    return take(r, piece);
}

void finish(DetailReaders& r) {
    r.finished.fetch_add(1, std::memory_order_release);
    r.finished.notify_all();
}

// Counts a piece's regular files and the entries whose details could not
// be read, and, unless only counting, turns the times of its regular files
// into their local dates; the caller holds `dating`.
void date_piece(DetailReaders& r, const Batch& piece, bool counting = true, bool dating = true) {
    char* at = piece.first;
    for (std::uint32_t i = 0; i < piece.count; ++i) {
        char* details_at = at + std::strlen(at) + 1;
        Details details = stored_details(details_at);
        if (counting && details.error != 0 && !gone(details.error)) ++r.unreadable_entries;
        if (details.error == 0 && details.regular) {
            r.regular_files += counting ? 1 : 0;
            at = details_at + details_size;
            if (!dating) continue;
            FoundFile found;
            internal::set_local_date(r.dates, details.modified, found);
            details.modified = internal::packed_date(found);
            store_details(details_at, details);
            continue;
        }
        at = details_at + details_size;
    }
}

// A piece taken from the batches whose calls are all made: queued to be
// dated, and dated here with every other piece queued when no other thread
// dates now. A thread that finds another dating leaves its piece to that
// one, which looks again once it has let go. (The search's own reading of
// the open batch is dated at once.)
void piece_read(DetailReaders& r, const Batch& piece) {
    {
        std::lock_guard<std::mutex> held(r.lock);
        r.undated.push_back(piece);  // room made when the batch was handed out
    }
    for (;;) {
        std::unique_lock<std::mutex> dating(r.dating, std::try_to_lock);
        if (!dating.owns_lock()) return;
        for (;;) {
            Batch next;
            {
                std::lock_guard<std::mutex> held(r.lock);
                if (r.undated.empty()) break;
                next = r.undated.back();
                r.undated.pop_back();
            }
            date_piece(r, next);
            finish(r);
        }
        dating.unlock();
        std::lock_guard<std::mutex> held(r.lock);
        if (r.undated.empty()) return;
    }
}

// Works on the task's items until none is left.
void run_items(DetailReaders& r, Task& task) {
    for (std::size_t item; (item = task.next.fetch_add(1, std::memory_order_relaxed)) < task.count;) {
        task.work(r, item, task.context);
        if (task.done.fetch_add(1, std::memory_order_acq_rel) + 1 == task.count) task.done.notify_all();
    }
}

// A reader: takes on batches as they come, and the tasks the search hands
// out once the listing is read, until the search stops.
void read_details(DetailReaders& r) {
    std::uint64_t seen_task = 0;
    for (;;) {
        Batch batch;
        Task* task = nullptr;
        {
            std::unique_lock<std::mutex> held(r.lock);
            r.work.wait(held, [&] {
                return r.stopping || r.claimed < r.batches.size() || (r.task != nullptr && r.task_number != seen_task);
            });
            if (r.stopping) return;
            if (!take(r, batch)) {
                task = r.task;
                seen_task = r.task_number;
                ++r.task_users;
            }
        }
        if (task == nullptr) {
            read_batch(r, batch, false);
            piece_read(r, batch);
            continue;
        }
        run_items(r, *task);
        {
            std::lock_guard<std::mutex> held(r.lock);
            --r.task_users;
        }
        r.idle.notify_all();
    }
}

// Has the readers work through the task (start_task), the search's own
// thread with them when `helping`, and returns when every item is done and
// no reader works on it any longer (end_task).
void start_task(DetailReaders& r, Task& task) {
    {
        std::lock_guard<std::mutex> held(r.lock);
        r.task = &task;
        ++r.task_number;
    }
    r.work.notify_all();
}

void end_task(DetailReaders& r, Task& task, bool helping) {
    if (helping) run_items(r, task);
    for (std::uint32_t seen = task.done.load(std::memory_order_acquire); seen != task.count;
         seen = task.done.load(std::memory_order_acquire)) {
        task.done.wait(seen, std::memory_order_acquire);
    }
    std::unique_lock<std::mutex> held(r.lock);
    r.task = nullptr;
    r.idle.wait(held, [&] { return r.task_users == 0; });
}

void run_task(DetailReaders& r, Task& task, bool helping) {
    if (task.count == 0) return;
    start_task(r, task);
    end_task(r, task, helping);
}

// The CPU quota of the process's control group and of those above it
// (cgroup v2 cpu.max: "QUOTA PERIOD", or "max" for none), in whole cores
// rounded up; nothing where no quota is set or none can be read.
unsigned quota_cores() {
    auto read_small = [](const std::string& path, char* text, std::size_t size) -> std::size_t {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        ssize_t got = ::read(fd, text, size - 1);
        ::close(fd);
        text[got > 0 ? got : 0] = '\0';
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    };
    char text[4096];
    if (read_small("/proc/self/cgroup", text, sizeof text) == 0) return 0;
    const char* line = std::strstr(text, "0::");  // the v2 hierarchy's line
    if (line == nullptr || (line != text && line[-1] != '\n')) return 0;
    std::string group(line + 3, std::strcspn(line + 3, "\n"));
    unsigned fewest = 0;
    for (;;) {
        char limit[64];
        if (read_small("/sys/fs/cgroup" + group + "/cpu.max", limit, sizeof limit) > 0 &&
            std::strncmp(limit, "max", 3) != 0) {
            char* end = nullptr;
            long long quota = std::strtoll(limit, &end, 10);
            long long period = std::strtoll(end, nullptr, 10);
            if (quota > 0 && period > 0) {
                auto cores = static_cast<unsigned>(std::min<long long>((quota + period - 1) / period, UINT_MAX));
                fewest = fewest == 0 ? cores : std::min(fewest, cores);
            }
        }
        if (group.empty() || group == "/") break;
        group.erase(group.rfind('/'));
    }
    return fewest;
}

// The cores this process may use: those of its affinity mask (a container
// or `taskset` may allow fewer than the machine has), fewer where a CPU
// quota allows less.
unsigned cores_allowed() {
    unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        cores = static_cast<unsigned>(CPU_COUNT(&set));
    }
    unsigned quota = quota_cores();
    return quota != 0 ? std::min(cores, quota) : cores;
}

unsigned wanted_readers(const DetailReaders& r) {
    if (r.widened) return std::clamp(wide_readers_per_core * r.cores, fewest_wide_readers, most_readers);
    return r.cores > 1 ? std::min(r.cores, most_readers) : 0;
}

// Starts threads up to `count`; as many as can be started are.
void spawn_readers(DetailReaders& r, unsigned count) {
    try {
        r.threads.reserve(count);
        while (r.threads.size() < count) r.threads.emplace_back(read_details, std::ref(r));
    } catch (const std::system_error&) {
        // Fewer threads than wanted (or none): the ones running do the work,
        // and the search takes on what is left.
    } catch (const std::bad_alloc&) {
    }
}

// Starts the threads with every holdable signal blocked, so that while a
// section is written (when the program's own thread holds them) none of
// them can take one of those signals and end the program mid-write; and
// with small stacks, or the usual ones where small stacks are refused (a
// run-time that keeps its own records on each stack may want more).
void start_readers(DetailReaders& r, unsigned count) {
    if (r.threads.size() >= count || r.no_more_threads) return;
    sigset_t blocked = internal::holdable_signals();
    sigset_t mask_before;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &mask_before);
    const std::size_t before = r.threads.size();
#if defined(__GLIBC__)
    // The standard library's threads take the process's default attributes;
    // they are set for these threads only and put back at once.
    pthread_attr_t default_before;
    bool have_default = ::pthread_getattr_default_np(&default_before) == 0;
    bool stack_set = false;
    if (have_default) {
        pthread_attr_t small;
        if (::pthread_attr_init(&small) == 0) {
            std::size_t size = std::max<std::size_t>(reader_stack_size, PTHREAD_STACK_MIN);
            stack_set = ::pthread_attr_setstacksize(&small, size) == 0 && ::pthread_setattr_default_np(&small) == 0;
            ::pthread_attr_destroy(&small);
        }
    }
    spawn_readers(r, count);
    if (stack_set) {
        ::pthread_setattr_default_np(&default_before);
        if (r.threads.size() == before) spawn_readers(r, count);
    }
    if (have_default) ::pthread_attr_destroy(&default_before);
#else
    spawn_readers(r, count);
#endif
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    // Where the system refuses threads, the search does the work and asks
    // no more for this disk.
    r.no_more_threads = r.threads.size() < count;
}

// Widens the readers once calls have measured slow.
void widen_if_slow(DetailReaders& r) {
    if (r.widened || !r.slow.load(std::memory_order_relaxed)) return;
    r.widened = true;
    start_readers(r, wanted_readers(r));
}

// Hands the open batch to the readers.
void hand_out(DetailReaders& r) {
    if (r.open_batch.count == 0) return;
    {
        std::lock_guard<std::mutex> held(r.lock);
        // Room for every piece that may wait to be dated at once, so that
        // the readers never allocate: each batch, or each of its slow pieces.
        const std::size_t most = (r.batches.size() + 2) * (batch_entries / slow_piece);
        if (r.undated.capacity() < most) r.undated.reserve(2 * most);
        r.batches.push_back(r.open_batch);
    }
    r.work.notify_one();
    r.open_batch = Batch{};
}

// The open batch's details asked for by the search itself, as where no
// reader runs (one core, fast calls): each call timed, so that a disk whose
// calls wait gets readers, widened, for the rest of the batch and after.
void read_open_batch_here(DetailReaders& r) {
    Batch& batch = r.open_batch;
    Batch read{batch.first, 0};
    for (std::uint32_t slow_in_a_row = 0; batch.count > 0; ++read.count) {
        slow_in_a_row = read_entry(r, batch.first) ? slow_in_a_row + 1 : 0;
        --batch.count;
        if (slow_in_a_row == slow_calls_in_a_row && !r.widened) {
            r.slow.store(true, std::memory_order_relaxed);
            widen_if_slow(r);
            if (!r.threads.empty()) {
                ++read.count;
                break;
            }
        }
    }
    // Dated once the listing is read: where no reader ever runs, only once
    // it is in order and the listing as read given back, so that the
    // dates' record takes no room beside the sort's.
    if (read.count > 0) r.read_here.push_back(read);
    // What is left is the readers' (all of it, when nothing is).
    hand_out(r);
}

// A batch of entries is complete: to the readers where they run or should
// run, else read here.
void batch_complete(DetailReaders& r) {
    widen_if_slow(r);
    unsigned wanted = wanted_readers(r);
    if (wanted > 0) start_readers(r, wanted);
    if (r.threads.empty()) {
        read_open_batch_here(r);
    } else {
        hand_out(r);
    }
}

// Adds one entry to the listing, in the open batch unless it has to start
// a new block. Throws std::bad_alloc.
void add_entry(DetailReaders& r, const char* name) {
    std::size_t length = std::strlen(name);
    std::size_t size = length + 1 + details_size;
    // A batch lies within one block, so that a reader walks it entry by
    // entry.
    if (r.open_batch.count == batch_entries || (r.open_batch.count > 0 && !r.listed.fits(size))) {
        batch_complete(r);
    }
    char* at = r.listed.room(size);
    std::memcpy(at, name, length + 1);
    store_details(at + length + 1, Details{});
    r.entries.push_back(at);
    ++r.listed.counts.back();
    if (r.open_batch.count == 0) r.open_batch.first = at;
    ++r.open_batch.count;
}

// Reads every name of the directory except those that begin with a dot.
// False when the directory cannot be read. Throws std::bad_alloc.
bool read_names(DetailReaders& r) {
    constexpr std::size_t read_size = 64 * 1024;
    auto buffer = std::make_unique_for_overwrite<char[]>(read_size);
    for (;;) {
        ssize_t got = ::getdents64(r.dir_fd, buffer.get(), read_size);
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            if (entry->d_name[0] != '.') add_entry(r, entry->d_name);
        }
    }
}

// Waits until every entry's details are in, taking on what no reader has.
void await_details(DetailReaders& r) {
    // The last batch, or the only one of a small disk, which starts no
    // thread unless its calls measure slow.
    if (r.threads.empty()) {
        read_open_batch_here(r);
    } else {
        hand_out(r);
    }
    {
        std::lock_guard<std::mutex> held(r.lock);
        r.listing_done = true;
    }
    r.work.notify_all();
    for (Batch batch; widen_if_slow(r), claim(r, batch);) {
        read_batch(r, batch, true);
        piece_read(r, batch);
    }
    std::uint32_t all;
    {
        // Nothing is left to take on: every piece taken is being read.
        std::lock_guard<std::mutex> held(r.lock);
        all = r.taken;
    }
    for (std::uint32_t seen = r.finished.load(std::memory_order_acquire); seen != all;
         seen = r.finished.load(std::memory_order_acquire)) {
        r.finished.wait(seen, std::memory_order_acquire);
    }
    if (!r.threads.empty()) {
        // Readers ran, and dated their pieces: the search's own are dated
        // now, while the listing as read is still there.
        std::lock_guard<std::mutex> dating(r.dating);
        for (const Batch& piece : r.read_here) date_piece(r, piece);
        r.read_here = std::vector<Batch>();
    }
}

// Tells the readers to stop, without waiting for them.
void let_readers_go(DetailReaders& r) {
    {
        std::lock_guard<std::mutex> held(r.lock);
        r.stopping = true;
    }
    r.work.notify_all();
}

void stop_readers(DetailReaders& r) {
    let_readers_go(r);
    // One in a call finishes its batch first.
    for (std::thread& t : r.threads) t.join();
    r.threads.clear();
}

// An entry's size in the listing: its name, a NUL and its details.
std::size_t entry_size(const char* name) { return std::strlen(name) + 1 + details_size; }

// Gives back the listing as read, once it has been copied into parts.
void forget_listing(DetailReaders& r) {
    r.entries = std::vector<const char*>();
    r.listed = Blocks{};
}

// Sorts the listing here and copies it, in order, into parts of a block
// each. Throws std::bad_alloc.
void order_here(DetailReaders& r) {
    names::sort(r.entries);
    for (const char* name : r.entries) {
        std::size_t size = entry_size(name);
        if (r.parts.empty() || r.parts.back().bytes.length - r.parts.back().used < size) {
            r.parts.reserve(r.parts.size() + 1);
            Part part;
            if (!part.bytes.make(block_size)) throw std::bad_alloc();
            r.parts.push_back(std::move(part));
        }
        Part& part = r.parts.back();
        std::memcpy(part.bytes.bytes + part.used, name, size);
        part.used += size;
        ++part.count;
    }
    forget_listing(r);
}

// A large listing where readers run is split by the readers at once into
// ranges of names, by a sorted sample of them: each reader takes blocks of
// the listing as read, finds each name's range and counts the ranges'
// entries and bytes (classify), then copies each entry of its blocks into
// its range's part (scatter). Each part is put in byte order by itself
// when it is walked, by whichever thread walks it.
constexpr std::size_t split_by_readers_from = 16384;  // entries
constexpr std::size_t entries_per_range = 2048;
constexpr std::size_t ranges_per_reader = 16;
constexpr std::size_t most_ranges = 4096;
constexpr std::size_t samples_per_range = 16;

struct Split {
    std::size_t ranges = 0;
    std::vector<names::Key> splitters;          // ranges - 1: range k holds the names before splitter k
    std::vector<std::size_t> first_entry;       // each block's first entry, counted from the listing's first
    std::unique_ptr<std::uint16_t[]> range_of;  // each entry's range, in the order read
    // blocks * ranges: a range's entries and bytes in a block; then, for
    // bytes, where in its part the block's entries of it go.
    std::unique_ptr<std::uint32_t[]> counts;
    std::unique_ptr<std::size_t[]> bytes;
};

std::size_t range_for(const Split& split, const names::Key& key) {
    auto after = std::upper_bound(split.splitters.begin(), split.splitters.end(), key,
                                  [](const names::Key& a, const names::Key& b) { return names::comes_before(a, b); });
    return static_cast<std::size_t>(after - split.splitters.begin());
}

void classify(DetailReaders& r, std::size_t block, void* context) {
    Split& split = *static_cast<Split*>(context);
    std::uint32_t* count = &split.counts[block * split.ranges];
    std::size_t* bytes = &split.bytes[block * split.ranges];
    const char* at = r.listed.blocks[block].bytes;
    for (std::size_t i = 0; i < r.listed.counts[block]; ++i) {
        std::size_t range = range_for(split, names::key_of(at));
        std::size_t size = entry_size(at);
        split.range_of[split.first_entry[block] + i] = static_cast<std::uint16_t>(range);
        ++count[range];
        bytes[range] += size;
        at += size;
    }
}

void scatter(DetailReaders& r, std::size_t block, void* context) {
    Split& split = *static_cast<Split*>(context);
    std::size_t* next = &split.bytes[block * split.ranges];
    const char* at = r.listed.blocks[block].bytes;
    for (std::size_t i = 0; i < r.listed.counts[block]; ++i) {
        std::size_t range = split.range_of[split.first_entry[block] + i];
        std::size_t size = entry_size(at);
        std::memcpy(r.parts[range].bytes.bytes + next[range], at, size);
        next[range] += size;
        at += size;
    }
}

// Throws std::bad_alloc.
void split_by_readers(DetailReaders& r) {
    const std::size_t n = r.entries.size();
    const std::size_t blocks = r.listed.blocks.size();
    Split split;
    split.ranges = std::clamp(n / entries_per_range, ranges_per_reader * r.threads.size(), most_ranges);
    // The sample: names spread evenly over the listing as read, whose order
    // has nothing to do with the names'.
    {
        std::vector<names::Key> sample;
        const std::size_t samples = std::min(n, split.ranges * samples_per_range);
        sample.reserve(samples);
        for (std::size_t i = 0; i < samples; ++i) sample.push_back(names::key_of(r.entries[i * n / samples]));
        std::sort(sample.begin(), sample.end(),
                  [](const names::Key& a, const names::Key& b) { return names::comes_before(a, b); });
        split.splitters.reserve(split.ranges - 1);
        for (std::size_t k = 1; k < split.ranges; ++k) split.splitters.push_back(sample[k * samples / split.ranges]);
    }
    r.entries = std::vector<const char*>();
    split.first_entry.resize(blocks);
    for (std::size_t block = 0, first = 0; block < blocks; first += r.listed.counts[block++]) {
        split.first_entry[block] = first;
    }
    split.range_of.reset(new std::uint16_t[n]);
    split.counts.reset(new std::uint32_t[blocks * split.ranges]());
    split.bytes.reset(new std::size_t[blocks * split.ranges]());
    Task classifying;
    classifying.work = classify;
    classifying.context = &split;
    classifying.count = blocks;
    run_task(r, classifying, true);

    // Each range's part, and where each block's entries of it go there.
    r.parts.resize(split.ranges);
    for (std::size_t range = 0; range < split.ranges; ++range) {
        Part& part = r.parts[range];
        part.in_order = false;
        for (std::size_t block = 0; block < blocks; ++block) {
            part.count += split.counts[block * split.ranges + range];
            part.used += std::exchange(split.bytes[block * split.ranges + range], part.used);
        }
        if (part.used > 0 && !part.bytes.make(keys_at(part.used) + part.count * sizeof(names::Key))) {
            throw std::bad_alloc();
        }
    }
    split.counts.reset();
    Task scattering;
    scattering.work = scatter;
    scattering.context = &split;
    scattering.count = blocks;
    run_task(r, scattering, true);
    forget_listing(r);
}

// Puts a part read in ranges into byte order, by keys of its own (a
// comparison sort, which needs no room beside them: a part is small).
void put_in_order(Part& part) {
    if (part.in_order || part.order != nullptr || part.count == 0) return;
    auto* keys = reinterpret_cast<names::Key*>(part.bytes.bytes + keys_at(part.used));
    const char* at = part.bytes.bytes;
    for (std::size_t i = 0; i < part.count; ++i, at += entry_size(at)) keys[i] = names::key_of(at);
    std::sort(keys, keys + part.count, [](const names::Key& a, const names::Key& b) { return names::comes_before(a, b); });
    part.order = keys;
}

// Counts a part's files and failed entries, not dating them yet.
void count_entries(DetailReaders& r, const Part& part) {
    date_piece(r, Batch{part.bytes.bytes, part.count}, true, false);
}

// Dates a part not dated yet: only where no reader ran, so that nothing
// else dates meanwhile.
void date_part(DetailReaders& r, Part& part) {
    if (part.dated) return;
    std::lock_guard<std::mutex> dating(r.dating);
    date_piece(r, Batch{part.bytes.bytes, part.count}, false, true);
    part.dated = true;
}

// Gives part `part` back.
void release_part(DetailReaders& r, std::size_t part) {
    r.parts[part].bytes.release();
    r.parts[part].order = nullptr;
    r.parts[part].used = 0;
    r.parts[part].count = 0;
}

}  // namespace

void stop_detail_readers(DetailReaders* readers) {
    if (readers == nullptr) return;
    stop_readers(*readers);
    delete readers;
}

void internal::set_local_date(std::int64_t seconds, FoundFile& found) {
    // Years of four digits and well past them are converted; beyond these the
    // year, counted in an int, may not fit (tm_year + 1900 past INT_MAX).
    constexpr int latest_year = 999999;
    struct tm local;
    time_t moment = static_cast<time_t>(seconds);
    if (static_cast<std::int64_t>(moment) == seconds && ::localtime_r(&moment, &local) != nullptr &&
        local.tm_year >= -latest_year - 1900 && local.tm_year <= latest_year - 1900) {
        found.year = local.tm_year + 1900;
        found.month = local.tm_mon + 1;
        found.day = local.tm_mday;
    } else {
        found.year = seconds < 0 ? -latest_year : latest_year;
        found.month = 1;
        found.day = 1;
    }
}

namespace {

using Span = internal::LocalDates::Span;

std::int64_t utc_day(std::int64_t seconds) { return seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0); }

bool covers(const Span& span, std::int64_t seconds) {
    return seconds >= span.from && seconds - span.from < span.length;
}

void set_from_span(const Span& span, FoundFile& found) {
    found.year = span.date / 512 - 1000000;
    found.month = span.date / 32 % 16;
    found.day = span.date % 32;
}

bool local_at(std::int64_t seconds, struct tm& local) {
    auto moment = static_cast<time_t>(seconds);
    return static_cast<std::int64_t>(moment) == seconds && ::localtime_r(&moment, &local) != nullptr;
}

bool same_date(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// Whether the day [low, high) changes its offset from UTC once, from
// `first` to `last`, with the date the same on both sides of the change: a
// change back by more than the hours since midnight (as in Alaska in 1867,
// back by a day) would show the day before again within the span.
bool one_change_keeps_date(std::int64_t low, std::int64_t high, long first, long last, const struct tm& date) {
    struct tm local;
    if (first == last) return high - low == 86400;
    std::int64_t before = low;     // known to have the first offset
    std::int64_t change = high - 1;  // known to have another one
    while (change - before > 1) {
        std::int64_t middle = before + (change - before) / 2;
        if (!local_at(middle, local)) return false;
        (local.tm_gmtoff == first ? before : change) = middle;
    }
    struct tm after;
    return local_at(change, after) && after.tm_gmtoff == last && same_date(after, date) &&
           local_at(change - 1, local) && same_date(local, date);
}

// The local date of the moment and the span of its local day, proved at
// the span's ends; false where localtime cannot say, or the year is far.
bool local_day(std::int64_t seconds, Span& span) {
    struct tm local;
    if (!local_at(seconds, local) || local.tm_year < -999999 - 1900 || local.tm_year > 999999 - 1900) return false;
    span.date = (local.tm_year + 1900 + 1000000) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday;
    // The zone's one offset all day: the day's first and last second show
    // this date at 00:00:00 and 23:59:59, with the moment's offset.
    std::int64_t from = seconds - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    struct tm first;
    struct tm last;
    if (local.tm_sec < 60 && local_at(from, first) && local_at(from + 86399, last) && same_date(first, local) &&
        same_date(last, local) && first.tm_gmtoff == local.tm_gmtoff && last.tm_gmtoff == local.tm_gmtoff &&
        first.tm_hour + first.tm_min + first.tm_sec == 0 && last.tm_hour == 23 && last.tm_min == 59 &&
        last.tm_sec == 59) {
        span.from = from;
        span.length = 86400;
        return true;
    }
    // A day of a change: the bounds mktime gives for its midnight and the
    // next, each with a second of another date just outside it.
    struct tm start = {};
    start.tm_year = local.tm_year;
    start.tm_mon = local.tm_mon;
    start.tm_mday = local.tm_mday;
    start.tm_isdst = -1;
    struct tm end = start;
    ++end.tm_mday;
    const std::int64_t low = ::mktime(&start);
    const std::int64_t high = ::mktime(&end);
    struct tm at_low, before_low, at_high, before_high;
    if (low != -1 && high != -1 && low <= seconds && seconds < high && high - low <= 3 * 86400 &&
        local_at(low, at_low) && local_at(low - 1, before_low) && local_at(high, at_high) &&
        local_at(high - 1, before_high) && same_date(at_low, local) && !same_date(before_low, local) &&
        same_date(before_high, local) && !same_date(at_high, local) &&
        one_change_keeps_date(low, high, at_low.tm_gmtoff, before_high.tm_gmtoff, local)) {
        span.from = low;
        span.length = static_cast<std::int32_t>(high - low);
        return true;
    }
    span.from = seconds;  // the moment's own second
    span.length = 1;
    return true;
}

}  // namespace

namespace {

Span* set_of(Span* spans, std::int64_t day) {
    return &spans[static_cast<std::size_t>(day) % internal::LocalDates::sets * internal::LocalDates::ways];
}

bool look_up(const Span* set, std::int64_t seconds, Span& found) {
    for (std::size_t way = 0; way < internal::LocalDates::ways; ++way) {
        if (covers(set[way], seconds)) {
            found = set[way];
            return true;
        }
    }
    return false;
}

// Keeps the span first in the set, the others moved on by one.
void keep_in(Span* set, const Span& span) {
    std::copy_backward(set, set + internal::LocalDates::ways - 1, set + internal::LocalDates::ways);
    set[0] = span;
}

}  // namespace

void internal::set_local_date(LocalDates& dates, std::int64_t seconds, FoundFile& found) {
    if (covers(dates.last, seconds)) return set_from_span(dates.last, found);
    if (!dates.spans) {
        dates.spans.reset(new (std::nothrow) Span[LocalDates::sets * LocalDates::ways]);
        if (!dates.spans) return set_local_date(seconds, found);
    }
    if (look_up(set_of(dates.spans.get(), utc_day(seconds)), seconds, dates.last)) return set_from_span(dates.last, found);
    Span span;
    if (!local_day(seconds, span)) return set_local_date(seconds, found);
    // Kept under every UTC day the span meets, the newest first.
    for (std::int64_t day = utc_day(span.from); day <= utc_day(span.from + span.length - 1); ++day) {
        keep_in(set_of(dates.spans.get(), day), span);
    }
    dates.last = span;
    set_from_span(span, found);
}

std::int32_t internal::packed_date(const FoundFile& found) {
    return (found.year + 1000000) * 512 + found.month * 32 + found.day;
}

void internal::unpack_date(std::int32_t packed, int& year, int& month, int& day) {
    year = packed / 512 - 1000000;
    month = packed / 32 % 16;
    day = packed % 32;
}

namespace {

// Reads the names and their details into the search's listing, in byte
// order, in parts. False when the directory cannot be read. Throws
// std::bad_alloc.
bool read_listing(DirectorySearch& search) {
    search.readers.reset(new DetailReaders);
    DetailReaders& r = *search.readers;
    r.dir_fd = static_cast<int>(search.handle);
    r.cores = cores_allowed();
    if (!read_names(r)) return false;
    await_details(r);
    if (!r.threads.empty() && r.entries.size() >= split_by_readers_from) {
        split_by_readers(r);
    } else {
        order_here(r);
    }
    if (!r.read_here.empty()) {
        // No reader ran: every entry is in a part now, none dated; each part
        // is dated when it is walked, while it is fresh in the cache.
        r.read_here = std::vector<Batch>();
        for (Part& part : r.parts) {
            part.dated = false;
            count_entries(r, part);
        }
    }
    return true;
}

// The next entry of the walk's part, and its details; false at the part's
// end.
bool next_entry(const DetailReaders& r, PartWalk& walk, Details& details, const char*& name) {
    if (walk.left == 0) return false;
    const Part& part = r.parts[walk.part];
    name = part.order != nullptr ? part.order[walk.at].name : part.bytes.bytes + walk.at;
    const std::size_t length = std::strlen(name);
    details = stored_details(name + length + 1);
    walk.at += part.order != nullptr ? 1 : length + 1 + details_size;
    --walk.left;
    return true;
}

}  // namespace

bool list_directory(const std::string& directory, DirectorySearch& search) {
    close_search(search);
    search.out_of_memory = false;
    search.unreadable = false;
    if (directory.empty() || !internal::passable(directory)) return false;
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    search.handle = fd;
    bool listed = false;
    try {
        search.directory = directory;
        listed = read_listing(search);
    } catch (const std::bad_alloc&) {
        search.out_of_memory = true;
    }
    if (!listed) {
        // A directory of more names than memory holds is reported as such;
        // the names read so far are given back first.
        bool out_of_memory = search.out_of_memory;
        close_search(search);
        search.out_of_memory = out_of_memory;
    }
    return listed;
}

bool find_first(const std::string& directory, DirectorySearch& search, FoundFile& found) {
    return list_directory(directory, search) && find_next(search, found);
}

bool find_next(DirectorySearch& search, FoundFile& found) {
    try {
        DetailReaders* r = search.readers.get();
        if (r != nullptr && !r->walking) {
            r->walk = walk_part(search, 0);
            r->walking = true;
        }
        while (search.handle >= 0 && r != nullptr && r->walk.part < r->parts.size()) {
            if (r->walk.out_of_memory) throw std::bad_alloc();
            ListedFile file;
            if (next_in_part(search, r->walk, file)) {
                found.name = file.name;
                found.size = file.size;
                found.year = file.year;
                found.month = file.month;
                found.day = file.day;
                return true;
            }
            if (r->walk.unreadable) {
                search.unreadable = true;
                break;
            }
            release_part(*r, r->walk.part);
            r->walk = walk_part(search, r->walk.part + 1);
        }
    } catch (const std::bad_alloc&) {
        close_search(search);
        search.out_of_memory = true;
        return false;
    }
    close_search(search);
    return false;
}

bool yields_a_file(const DirectorySearch& search) {
    // Read once every piece is dated: nothing dates any longer.
    const DetailReaders* r = search.readers.get();
    return search.handle >= 0 && r != nullptr && r->regular_files > 0 && r->unreadable_entries == 0;
}

std::size_t part_count(const DirectorySearch& search) {
    return search.handle >= 0 && search.readers ? search.readers->parts.size() : 0;
}

std::size_t part_size(const DirectorySearch& search, std::size_t part) {
    return part < part_count(search) ? search.readers->parts[part].count : 0;
}

std::size_t part_name_bytes(const DirectorySearch& search, std::size_t part) {
    if (part >= part_count(search)) return 0;
    const Part& p = search.readers->parts[part];
    return p.used - p.count * (1 + details_size);  // each entry: its name, a NUL, its details
}

PartWalk walk_part(DirectorySearch& search, std::size_t part) {
    PartWalk walk;
    walk.part = part;
    if (part >= part_count(search)) return walk;
    date_part(*search.readers, search.readers->parts[part]);
    put_in_order(search.readers->parts[part]);
    walk.left = part_size(search, part);
    return walk;
}

bool next_in_part(const DirectorySearch& search, PartWalk& walk, ListedFile& file) {
    if (!search.readers) return false;
    Details details;
    const char* name = nullptr;
    while (next_entry(*search.readers, walk, details, name)) {
        if (details.error != 0) {
            if (gone(details.error)) continue;
            walk.unreadable = true;
            walk.left = 0;
            return false;
        }
        if (!details.regular) continue;
        file.name = name;
        file.size = details.size;
        internal::unpack_date(static_cast<std::int32_t>(details.modified), file.year, file.month, file.day);
        return true;
    }
    return false;
}

namespace {

// What the readers are given to work through the parts, and how far each
// part has come: 0, then 1 once its work has returned.
struct PartsWork {
    void* context = nullptr;
    void (*work)(void*, std::size_t) = nullptr;
    std::unique_ptr<std::atomic<std::uint32_t>[]> finished;
    std::atomic<bool> given_up{false};  // no part not yet begun is worked on
};

void work_on_part(DetailReaders& r, std::size_t part, void* context) {
    auto& w = *static_cast<PartsWork*>(context);
    if (!w.given_up.load(std::memory_order_relaxed)) w.work(w.context, part);
    release_part(r, part);
    w.finished[part].store(1, std::memory_order_release);
    w.finished[part].notify_one();
}

}  // namespace

void work_on_parts(DirectorySearch& search, void* context, void (*work)(void*, std::size_t),
                   bool (*done)(void*, std::size_t), void (*waiting)(void*)) {
    const std::size_t parts = part_count(search);
    DetailReaders* r = search.readers.get();
    PartsWork w;
    if (parts > 1 && !r->threads.empty() && !r->stopping) {
        w.finished.reset(new (std::nothrow) std::atomic<std::uint32_t>[parts]);
    }
    if (!w.finished) {
        // No reader runs (one core, a small disk), or no room to follow
        // them: the parts one after another, here.
        bool going_on = true;
        for (std::size_t part = 0; part < parts; ++part) {
            if (going_on) work(context, part);
            release_part(*r, part);
            going_on = going_on && done(context, part);
        }
        return;
    }
    for (std::size_t part = 0; part < parts; ++part) w.finished[part].store(0, std::memory_order_relaxed);
    w.context = context;
    w.work = work;
    Task task;
    task.work = work_on_part;
    task.context = &w;
    task.count = parts;
    start_task(*r, task);
    // This thread follows the parts in order, while the readers work.
    for (std::size_t part = 0; part < parts; ++part) {
        if (w.finished[part].load(std::memory_order_acquire) == 0 && waiting != nullptr) waiting(context);
        while (w.finished[part].load(std::memory_order_acquire) == 0) w.finished[part].wait(0, std::memory_order_acquire);
        if (!done(context, part)) {
            w.given_up.store(true, std::memory_order_relaxed);
            break;
        }
    }
    end_task(*r, task, true);
    // Every part has been given back: the readers have nothing left to do,
    // and end while the caller goes on (close_search waits for them).
    let_readers_go(*r);
}

void close_search(DirectorySearch& search) {
    search.readers.reset();  // before the directory they use is closed
    if (search.handle >= 0) ::close(static_cast<int>(search.handle));
    names::forget(search);
}

unsigned usable_cores() { return cores_allowed(); }

}  // namespace platform
