// The directory search when memory runs out at a chosen allocation. This
// program has an allocator of its own for that, so it is a test program of
// its own: no other test runs with it.
#include "platform/platform.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>
#include <algorithm>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// When not 0, the next allocation of at least this many bytes fails once.
std::atomic<std::size_t> fail_at_least{0};
// When not 0, the `fail_which`-th allocation of exactly this many bytes
// from now on fails once.
std::atomic<std::size_t> fail_exactly{0};
std::atomic<int> fail_which{0};

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "voldex-memory-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        fail_at_least = 0;
        fail_exactly = 0;
        if (!path.empty()) fs::remove_all(path);
    }
};

}  // namespace

// GCC takes these free() calls for a mismatch with operator new, which they
// are the other half of.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    std::size_t armed = fail_at_least.load();
    if (armed != 0 && size >= armed && fail_at_least.compare_exchange_strong(armed, 0)) {
        throw std::bad_alloc();
    }
    if (size == fail_exactly.load() && fail_which.fetch_sub(1) == 1) {
        fail_exactly = 0;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(DirectorySearchMemory, RunningOutWhileANameIsCopiedEndsTheSearchAsOutOfMemory) {
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path& dir = temp.path;
    const std::string long_name = "B" + std::string(200, 'x');
    std::ofstream(dir / "A") << "a";
    std::ofstream(dir / long_name) << "b";

    platform::DirectorySearch search;
    platform::FoundFile found;
    ASSERT_TRUE(platform::find_first(dir.string(), search, found));
    ASSERT_EQ(found.name, "A");
    // The next file's name does not fit where the last one was: copying it
    // into `found` is the search's one allocation of that size.
    fail_at_least = long_name.size();
    bool more = platform::find_next(search, found);
    ASSERT_EQ(fail_at_least, 0u) << "no allocation of the name's size was made";
    EXPECT_FALSE(more);
    EXPECT_TRUE(search.out_of_memory);
    EXPECT_EQ(search.handle, -1) << "the search is closed";
    EXPECT_TRUE(search.names.empty());
}

// Where the sort's keys, or the room it sorts them through, cannot be had,
// the names are put in order all the same: byte order as unsigned bytes,
// so that bytes from 0x80 up come after every ASCII one, also in the middle
// of a name and against a name that ends there.
TEST(DirectorySearchMemory, TheSortWithoutItsKeysStillGivesByteOrder) {
    const std::vector<std::string> names = {"a", "\x7f", "\x80", "\xe9t\xe9", "\xff", "z", "A\x80", "A\x7f",
                                            "A", "ABCDEFGH\x80", "ABCDEFGH\x01", "ABCDEFGH"};
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());  // std::string compares bytes as unsigned
    for (int which : {1, 2}) {  // the keys themselves, then the sort's spare room
        SCOPED_TRACE(which == 1 ? "no keys" : "no spare room for them");
        TempDir temp;
        ASSERT_FALSE(temp.path.empty());
        for (const std::string& name : names) std::ofstream(temp.path / name) << "x";
        // A key is a number and a pointer: both come as one allocation of
        // this size, keys first.
        fail_exactly = names.size() * (sizeof(std::uint64_t) + sizeof(const char*));
        fail_which = which;
        std::vector<std::string> found_names;
        platform::DirectorySearch search;
        platform::FoundFile found;
        for (bool more = platform::find_first(temp.path.string(), search, found); more;
             more = platform::find_next(search, found)) {
            found_names.push_back(found.name);
        }
        EXPECT_EQ(fail_exactly, 0u) << "the sort made no allocation of its keys' size";
        EXPECT_FALSE(search.out_of_memory);
        EXPECT_EQ(found_names, expected);
    }
}
