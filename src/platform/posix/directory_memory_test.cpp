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

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// When not 0, the next allocation of at least this many bytes fails once.
std::atomic<std::size_t> fail_at_least{0};

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "voldex-memory-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        fail_at_least = 0;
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
