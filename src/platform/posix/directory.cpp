// Directory search: the ordinary files of one directory, in byte order.
//
// The names come from one pass over the directory; the details of each
// entry (kind, size, date) then take one call per name. Where that call
// waits (a network share, a slow stick, a cold disk), the waits would add up
// one after another, so a few threads ask for the details ahead of the
// search, each one entry at a time, through a window of entries that keeps
// them at most a set number of entries ahead. The search still takes the
// entries one by one in byte order, and every entry is judged as one call's
// answer, so what it yields does not depend on the timing.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../search_names.h"
#include "internal.h"
#include "../platform.h"

namespace platform {
namespace {

// Reads every name of the directory except those that begin with a dot.
// False when the directory cannot be read, or when its names do not fit in
// memory (`out_of_memory` set).
bool read_names(int dir_fd, DirectorySearch& search) {
    int fd = ::dup(dir_fd);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    try {
        for (;;) {
            errno = 0;
            struct dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                ok = errno == 0;
                break;
            }
            if (entry->d_name[0] == '.') continue;
            search.sorted.push_back(search.names.size());
            search.names += entry->d_name;
            search.names += '\0';
        }
    } catch (const std::bad_alloc&) {
        search.out_of_memory = true;
        ok = false;
    }
    ::closedir(dir);
    return ok;
}

// One entry's details as one call gave them.
struct Details {
    int error = 0;  // the call's errno; 0 when it succeeded
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since the epoch
};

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

}  // namespace

// ---- The threads that read the details ahead of the search ----------------

// How far the readers may run ahead of the search, in entries. Their
// answers wait in a ring of this many slots, so that the memory they hold
// is the same for a disk of any size.
constexpr std::uint32_t window_size = 4096;
constexpr std::uint32_t wake_step = window_size / 4;

// A share serves more requests at once than a machine has cores, but past
// a few dozen it only queues them; on a local disk with a warm cache the
// calls cost processor time, and more threads than that only take turns.
constexpr unsigned fewest_readers = 8;
constexpr unsigned most_readers = 32;
constexpr unsigned readers_per_core = 4;

// A reader's stack holds its loop and one call's buffer; a few pages do.
// (A run-time that refuses a stack this small, as ThreadSanitizer's does,
// gets the usual one: see start_readers.)
constexpr std::size_t reader_stack_size = 256 * 1024;

// One slot of the ring: the answer for the entry whose number (counted
// from 1, modulo 2^32) `ready` holds. Each slot has a cache line of its own,
// since different readers fill neighbouring slots at the same time.
struct alignas(64) Slot {
    std::atomic<std::uint32_t> ready{0};
    Details details;
};

struct DetailReaders {
    int dir_fd = -1;
    const char* names = nullptr;          // the search's, unchanged while the readers run
    const std::size_t* sorted = nullptr;  // likewise
    std::size_t count = 0;                // entries in `sorted`
    std::unique_ptr<Slot[]> window;
    std::atomic<std::size_t> claimed{0};  // the next entry that a reader takes on
    // Entries the search has taken (modulo 2^32): the window begins there.
    // A reader is never more than the window and the readers' count ahead of
    // it, far below 2^32.
    std::atomic<std::uint32_t> taken{0};
    // Raised each time the window has moved on by a quarter, and on stop:
    // what a reader waits on for the window. Waiting on `taken` itself would
    // wake it at every entry the search takes, each time to find the window
    // still full. 32 bits, so that waiting on it is a plain futex.
    std::atomic<std::uint32_t> moves{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

namespace {

// A reader: takes on the next entry nobody has, waits until the window
// reaches it, asks for its details and hands them to the search through its
// slot. Allocates nothing.
void read_details(DetailReaders& r) {
    for (;;) {
        std::size_t entry = r.claimed.fetch_add(1, std::memory_order_relaxed);
        if (entry >= r.count) return;
        auto number = static_cast<std::uint32_t>(entry);
        std::uint32_t moved = r.moves.load(std::memory_order_acquire);
        std::uint32_t base = r.taken.load(std::memory_order_acquire);
        while (number - base >= window_size) {
            if (r.stopping.load(std::memory_order_acquire)) return;
            r.moves.wait(moved, std::memory_order_acquire);
            moved = r.moves.load(std::memory_order_acquire);
            base = r.taken.load(std::memory_order_acquire);
        }
        if (r.stopping.load(std::memory_order_acquire)) return;
        Slot& slot = r.window[entry % window_size];
        slot.details = details_of(r.dir_fd, r.names + r.sorted[entry]);
        slot.ready.store(number + 1, std::memory_order_release);
        slot.ready.notify_one();
    }
}

// The cores this process may run on: those of its affinity mask (a
// container or `taskset` may allow fewer than the machine has).
unsigned usable_cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

unsigned reader_count(std::size_t entries) {
    // A disk of one entry (or none) gains nothing from a thread.
    if (entries < 2) return 0;
    unsigned cores = usable_cores();
    unsigned wanted = std::clamp(readers_per_core * std::min(cores, most_readers), fewest_readers, most_readers);
    return static_cast<unsigned>(std::min<std::size_t>(wanted, entries));
}

// Starts up to `count` threads; as many as can be started are.
void spawn_readers(DetailReaders& r, unsigned count) {
    try {
        r.threads.reserve(count);
        while (r.threads.size() < count) r.threads.emplace_back(read_details, std::ref(r));
    } catch (const std::system_error&) {
        // Fewer threads than wanted (or none): the ones running do the work.
    } catch (const std::bad_alloc&) {
    }
}

// Starts the threads with every holdable signal blocked, so that while a
// section is written (when the program's own thread holds them) none of
// them can take one of those signals and end the program mid-write; and
// with small stacks, or the usual ones where small stacks are refused (a
// run-time that keeps its own records on each stack may want more). When
// none can be started, the search reads the details itself.
void start_readers(DetailReaders& r, unsigned count) {
    sigset_t blocked = internal::holdable_signals();
    sigset_t mask_before;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &mask_before);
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
        if (r.threads.empty()) spawn_readers(r, count);
    }
    if (have_default) ::pthread_attr_destroy(&default_before);
#else
    spawn_readers(r, count);
#endif
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
}

// Readers for the search's entries, or none (the search then reads each
// entry's details itself when it reaches it): for a disk of one entry or
// none, or when no thread could be started or memory ran short for them.
void start_search_readers(DirectorySearch& search) {
    unsigned count = reader_count(search.sorted.size());
    if (count == 0) return;
    try {
        search.readers.reset(new DetailReaders);
        DetailReaders& r = *search.readers;
        r.dir_fd = static_cast<int>(search.handle);
        r.names = search.names.data();
        r.sorted = search.sorted.data();
        r.count = search.sorted.size();
        r.window.reset(new Slot[window_size]);
        start_readers(r, count);
        if (r.threads.empty()) search.readers.reset();
    } catch (const std::bad_alloc&) {
        search.readers.reset();
    }
}

// The details of the search's next entry: from its slot, waiting for the
// reader that has it, when readers run; asked for here otherwise.
Details next_details(DirectorySearch& search) {
    std::size_t entry = search.next++;
    DetailReaders* r = search.readers.get();
    if (r == nullptr) return details_of(static_cast<int>(search.handle), search.names.data() + search.sorted[entry]);
    Slot& slot = r->window[entry % window_size];
    auto number = static_cast<std::uint32_t>(entry) + 1;
    for (std::uint32_t seen = slot.ready.load(std::memory_order_acquire); seen != number;
         seen = slot.ready.load(std::memory_order_acquire)) {
        slot.ready.wait(seen, std::memory_order_acquire);
    }
    Details details = slot.details;
    r->taken.store(number, std::memory_order_release);  // the slot is free again
    // The readers that wait for the window are woken once it has moved on
    // by a quarter, not at every entry: each entry lets only one of them on,
    // and waking them all for it costs more than their calls. They are never
    // needed sooner, since the window holds three quarters more.
    if (number % wake_step == 0) {
        r->moves.fetch_add(1, std::memory_order_acq_rel);
        r->moves.notify_all();
    }
    return details;
}

}  // namespace

void stop_detail_readers(DetailReaders* readers) {
    if (readers == nullptr) return;
    readers->stopping.store(true, std::memory_order_release);
    // Every reader waiting for the window wakes, and sees that it is to
    // stop. One in a call finishes the call first.
    readers->moves.fetch_add(1, std::memory_order_acq_rel);
    readers->moves.notify_all();
    for (std::thread& t : readers->threads) t.join();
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

// Fills `found` when the details are those of a regular file. False for any
// other entry; for one whose details could not be read, also `unreadable`.
bool examine(DirectorySearch& search, const Details& details, const char* name, FoundFile& found) {
    if (details.error != 0) {
        if (!gone(details.error)) search.unreadable = true;
        return false;
    }
    if (!details.regular) return false;
    found.name = name;
    found.size = details.size;
    internal::set_local_date(details.modified, found);
    return true;
}

}  // namespace

bool find_first(const std::string& directory, DirectorySearch& search, FoundFile& found) {
    close_search(search);
    search.out_of_memory = false;
    search.unreadable = false;
    if (directory.empty() || !internal::passable(directory)) return false;
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    search.handle = fd;
    try {
        search.directory = directory;
    } catch (const std::bad_alloc&) {
        search.out_of_memory = true;
    }
    if (search.out_of_memory || !read_names(fd, search)) {
        // A directory of more names than memory holds is reported as such;
        // the names read so far are given back first.
        bool out_of_memory = search.out_of_memory;
        close_search(search);
        search.out_of_memory = out_of_memory;
        return false;
    }
    names::sort(search);
    start_search_readers(search);
    return find_next(search, found);
}

bool find_next(DirectorySearch& search, FoundFile& found) {
    try {
        while (search.handle >= 0 && search.next < search.sorted.size()) {
            const char* name = search.names.data() + search.sorted[search.next];
            if (examine(search, next_details(search), name, found)) return true;
            if (search.unreadable) break;
        }
    } catch (const std::bad_alloc&) {
        close_search(search);
        search.out_of_memory = true;
        return false;
    }
    close_search(search);
    return false;
}

void close_search(DirectorySearch& search) {
    search.readers.reset();  // before the directory and the names they use go
    if (search.handle >= 0) ::close(static_cast<int>(search.handle));
    names::forget(search);
}

}  // namespace platform
