#include "platform/platform.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <time.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <tuple>
#include <random>
#include <vector>
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "accounts.h"
#include "capture.h"
#include "platform/posix/internal.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    explicit TempDir(const fs::path& base = fs::temp_directory_path()) {
        std::string pattern = (base / "voldex-platform-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes at `path`, in the test's own directory, a character device that is
// the system's /dev/`device`, so that no test names one of the machine's
// own nodes as a file the code may write or change. False where no such
// node can be made or opened (not root; a file system mounted nodev).
bool device_node(const fs::path& path, const char* device) {
    struct stat system_node;
    if (::stat((std::string("/dev/") + device).c_str(), &system_node) != 0) return false;
    if (::mknod(path.c_str(), S_IFCHR | 0666, system_node.st_rdev) != 0) return false;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::vector<std::string> search_all(const fs::path& dir) {
    platform::DirectorySearch search;
    platform::FoundFile found;
    std::vector<std::string> names;
    for (bool more = platform::find_first(dir.string(), search, found); more;
         more = platform::find_next(search, found)) {
        names.push_back(found.name);
    }
    return names;
}

}  // namespace

TEST(CatalogueWrites, GatheredPiecesArriveWholeAndInOrder) {
    TempDir dir;
    fs::path file = dir.path / "cat";
    write_file(file, "old");
    auto f = platform::open_for_appending(file.string());
    ASSERT_TRUE(f);
    std::vector<std::string> pieces = {"", "a", std::string(300000, 'b'), "", "c"};
    for (int i = 0; i < 2500; ++i) pieces.push_back(i % 7 ? std::to_string(i) : "");  // several calls' worth
    std::string expected = "old";
    for (const auto& p : pieces) expected += p;
    EXPECT_TRUE(platform::write_all(*f, pieces));
    EXPECT_TRUE(platform::sync(*f));
    EXPECT_EQ(platform::regular_file_length(*f), expected.size());
    EXPECT_TRUE(platform::truncate_to(*f, 3));
    platform::close(*f);
    EXPECT_EQ(read_file(file), "old");
}

TEST(CatalogueWrites, DevicesAndPipesAreValidCatalogues) {
    TempDir dir;
    if (!device_node(dir.path / "null", "null") || !device_node(dir.path / "full", "full")) {
        GTEST_SKIP() << "cannot make device nodes of its own here (needs root, and devices allowed)";
    }
    auto null = platform::open_for_appending((dir.path / "null").string());
    ASSERT_TRUE(null);
    EXPECT_TRUE(platform::write_all(*null, {"x"}));
    EXPECT_TRUE(platform::sync(*null)) << "nothing to sync is not a failure";
    EXPECT_FALSE(platform::regular_file_length(*null));
    platform::close(*null);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    platform::File pipe_end{fds[1]};
    EXPECT_TRUE(platform::write_all(pipe_end, {"y"}));
    EXPECT_TRUE(platform::sync(pipe_end));
    platform::close(pipe_end);
    ::close(fds[0]);

    auto full = platform::open_for_appending((dir.path / "full").string());
    ASSERT_TRUE(full);
    EXPECT_FALSE(platform::write_all(*full, {"z"}));
    platform::close(*full);
}

TEST(Paths, ANulBytePathNamesNoFile) {
    TempDir dir;
    write_file(dir.path / "list", "x");
    std::string cut = (dir.path / "list").string() + std::string("\0.other", 7);
    EXPECT_FALSE(platform::open_for_reading(cut));
    EXPECT_FALSE(platform::open_for_appending(cut));
    EXPECT_FALSE(fs::exists(dir.path / "list.other"));
}

TEST(Paths, AQuotedPathAnswerKeepsItsQuotes) {
    // On POSIX a quote is an ordinary character of a name.
    std::string answer = "\"files.bbs\"";
    platform::path_from_answer(answer);
    EXPECT_EQ(answer, "\"files.bbs\"");
}

TEST(DirectorySearch, YieldsOrdinaryFilesInByteOrder) {
    TempDir dir;
    for (const char* name : {"b", "B", "a b", "\xe9t\xe9", "Z", "A.ZIP", "ctl\x01"}) write_file(dir.path / name, "x");
    write_file(dir.path / ".hidden", "x");
    fs::create_directory(dir.path / "sub");
    write_file(dir.path / "sub" / "inner", "x");
    fs::create_symlink("b", dir.path / "link-to-file");
    fs::create_symlink("missing", dir.path / "dangling");
    fs::create_symlink("sub", dir.path / "link-to-dir");
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_path = (dir.path / "sock").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(search_all(dir.path), (std::vector<std::string>{"A.ZIP", "B", "Z", "a b", "b", "ctl\x01",
                                                              "link-to-file", "\xe9t\xe9"}));
    ::close(sock);
}

TEST(DirectorySearch, FailsWithoutAnOrdinaryFile) {
    TempDir dir;
    EXPECT_TRUE(search_all(dir.path).empty());
    platform::DirectorySearch search;
    platform::FoundFile found;
    EXPECT_FALSE(platform::find_first(dir.path.string(), search, found)) << "empty directory";
    fs::create_directory(dir.path / "only-a-dir");
    write_file(dir.path / ".only-hidden", "x");
    EXPECT_FALSE(platform::find_first(dir.path.string(), search, found));
    EXPECT_FALSE(platform::find_first((dir.path / "missing").string(), search, found));
    EXPECT_FALSE(platform::find_first("", search, found));
}

TEST(DirectorySearch, KeepsAFileWhoseTimeNoCalendarHolds) {
    // tmpfs holds 64-bit times; most disk file systems cut them.
    TempDir dir(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    write_file(dir.path / "A", "1");
    write_file(dir.path / "B", "22");
    struct timespec far[2] = {{0, UTIME_OMIT}, {std::int64_t{1} << 62, 0}};
    if (::utimensat(AT_FDCWD, (dir.path / "B").c_str(), far, 0) != 0) {
        GTEST_SKIP() << "this file system cannot hold such a time";
    }
    struct stat st;
    ASSERT_EQ(::stat((dir.path / "B").c_str(), &st), 0);
    if (st.st_mtim.tv_sec != far[1].tv_sec) GTEST_SKIP() << "this file system cut the time";
    platform::DirectorySearch search;
    platform::FoundFile found;
    ASSERT_TRUE(platform::find_first(dir.path.string(), search, found));
    ASSERT_TRUE(platform::find_next(search, found));
    EXPECT_EQ(found.name, "B");
    EXPECT_GT(found.year, 2107) << "far in the future, shown as the latest date";
    platform::close_search(search);
}

TEST(DirectorySearch, GivesSizeAndLocalDate) {
    TempDir dir;
    fs::path file = dir.path / "F";
    write_file(file, "12345");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct timespec times[2] = {{669038400, 0}, {669038400, 0}};  // 1991-03-15 12:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    platform::DirectorySearch search;
    platform::FoundFile found;
    ASSERT_TRUE(platform::find_first(dir.path.string(), search, found));
    EXPECT_EQ(found.size, 5u);
    EXPECT_EQ(found.year, 1991);
    EXPECT_EQ(found.month, 3);
    EXPECT_EQ(found.day, 15);
    platform::close_search(search);
}

// Names alike in their first eight bytes, or ending within them, are put
// in byte order by the rest of their bytes, unsigned.
TEST(DirectorySearch, NamesAlikeInTheirFirstBytesComeInByteOrder) {
    TempDir dir;
    std::vector<std::string> names = {"ABCDEFGH", "ABCDEFGHI", "ABCDEFGH\xff", "ABCDEFG", "ABCDEFGHA",
                                      "ABCDEFGh", "\xff" "ABCDEFGH", "ABCDEFG\x01", "ABCDEFGH\x01", "A",
                                      "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO\x80", "ABCDEFGHIJKLMNOPQ", "AB"};
    for (const auto& name : names) write_file(dir.path / name, "x");
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    EXPECT_EQ(search_all(dir.path), expected);
}

// More entries than the readers' window holds several times over, with
// other kinds between the files, yield every file once, in byte order, each
// with its own details: the slots of the window are reused in turn.
TEST(DirectorySearch, ManyEntriesComeInByteOrderEachWithItsOwnDetails) {
    TempDir dir;
    constexpr int count = 5000;
    std::vector<std::string> expected;
    std::map<std::string, int> made_as;  // each file's number in the order of making
    for (int i = 0; i < count; ++i) {
        std::string name = "F" + std::to_string((i * 7919) % count);  // created out of order
        made_as[name] = i;
        if (i % 10 == 3) {
            fs::create_directory(dir.path / name);
        } else if (i % 10 == 7) {
            fs::create_symlink("nowhere", dir.path / name);
        } else {
            write_file(dir.path / name, std::string(static_cast<std::size_t>(i % 97), 'x'));
            std::int64_t when = 631152000 + std::int64_t{86400} * i;
            struct timespec times[2] = {{when, 0}, {when, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path / name).c_str(), times, 0), 0);
            expected.push_back(name);
        }
    }
    std::sort(expected.begin(), expected.end());
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::DirectorySearch search;
    platform::FoundFile found;
    std::size_t at = 0;
    for (bool more = platform::find_first(dir.path.string(), search, found); more;
         more = platform::find_next(search, found), ++at) {
        ASSERT_LT(at, expected.size());
        ASSERT_EQ(found.name, expected[at]);
        int i = made_as.at(found.name);
        EXPECT_EQ(found.size, static_cast<std::uint64_t>(i % 97)) << found.name;
        time_t when = 631152000 + time_t{86400} * i;
        struct tm utc;
        ::gmtime_r(&when, &utc);
        EXPECT_EQ(found.year, utc.tm_year + 1900) << found.name;
        EXPECT_EQ(found.month, utc.tm_mon + 1) << found.name;
        EXPECT_EQ(found.day, utc.tm_mday) << found.name;
    }
    EXPECT_EQ(at, expected.size());
    EXPECT_FALSE(search.unreadable);
    EXPECT_FALSE(search.out_of_memory);
}

namespace {

// What work_on_parts gave: each part's files, as its work saw them, and the
// parts in the order `done` was called for them.
struct PartsSeen {
    platform::DirectorySearch* search = nullptr;
    std::vector<std::vector<platform::FoundFile>> files;
    std::vector<char> unreadable;  // not vector<bool>: parts are seen by several threads at once
    std::vector<std::size_t> done_order;
    std::size_t stop_after = SIZE_MAX;  // `done` says no more after this part
};

void see_part(void* context, std::size_t part) {
    auto& seen = *static_cast<PartsSeen*>(context);
    platform::PartWalk walk = platform::walk_part(*seen.search, part);
    platform::ListedFile file;
    while (platform::next_in_part(*seen.search, walk, file)) {
        platform::FoundFile found;
        found.name = file.name;
        found.size = file.size;
        found.year = file.year;
        found.month = file.month;
        found.day = file.day;
        seen.files[part].push_back(found);
    }
    seen.unreadable[part] = walk.unreadable;
}

bool part_seen(void* context, std::size_t part) {
    auto& seen = *static_cast<PartsSeen*>(context);
    seen.done_order.push_back(part);
    return part < seen.stop_after;
}

}  // namespace

// A disk large enough for the readers to split it into ranges (where more
// than one core is usable): its parts, worked on at once, hold every file
// once, in byte order across the parts, each with its own size and date,
// as find_next yields them; the parts are done in order, and a `done` that
// says no more leaves the rest out.
TEST(DirectorySearch, PartsWorkedOnAtOnceHoldWhatTheSearchYields) {
    TempDir dir;
    constexpr int count = 20000;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
        // Many names alike in their first eight bytes, some not files.
        std::string name = (i % 3 == 0 ? "SAMEPREF" : i % 3 == 1 ? "F" : "g") + std::to_string((i * 7919) % count);
        if (i % 50 == 7) {
            fs::create_directory(dir.path / name);
            continue;
        }
        write_file(dir.path / name, std::string(static_cast<std::size_t>(i % 7), 'x'));
        std::int64_t when = 631152000 + std::int64_t{37813} * i;  // about a file every 10 hours
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path / name).c_str(), times, 0), 0);
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<platform::FoundFile> yielded;
    {
        platform::DirectorySearch search;
        platform::FoundFile found;
        for (bool more = platform::find_first(dir.path.string(), search, found); more;
             more = platform::find_next(search, found)) {
            yielded.push_back(found);
        }
    }
    ASSERT_EQ(yielded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(yielded[i].name, expected[i]);
    // Each file's own details, and the date localtime gives.
    for (const platform::FoundFile& f : {yielded.front(), yielded[yielded.size() / 2], yielded.back()}) {
        struct stat st;
        ASSERT_EQ(::stat((dir.path / f.name).c_str(), &st), 0);
        struct tm local;
        ::localtime_r(&st.st_mtim.tv_sec, &local);
        EXPECT_EQ(f.size, static_cast<std::uint64_t>(st.st_size)) << f.name;
        EXPECT_EQ(f.year, local.tm_year + 1900) << f.name;
        EXPECT_EQ(f.month, local.tm_mon + 1) << f.name;
        EXPECT_EQ(f.day, local.tm_mday) << f.name;
    }

    for (std::size_t stop_after : {SIZE_MAX, std::size_t{0}}) {
        SCOPED_TRACE(stop_after == SIZE_MAX ? "every part" : "no more after the first");
        platform::DirectorySearch search;
        ASSERT_TRUE(platform::list_directory(dir.path.string(), search));
        EXPECT_TRUE(platform::yields_a_file(search));
        PartsSeen seen;
        seen.search = &search;
        seen.stop_after = stop_after;
        const std::size_t parts = platform::part_count(search);
        ASSERT_GT(parts, 1u) << "the disk comes in several parts";
        seen.files.resize(parts);
        seen.unreadable.resize(parts);
        platform::work_on_parts(search, &seen, see_part, part_seen);
        std::vector<std::size_t> in_order(stop_after == SIZE_MAX ? parts : stop_after + 1);
        std::iota(in_order.begin(), in_order.end(), std::size_t{0});
        EXPECT_EQ(seen.done_order, in_order);
        std::vector<platform::FoundFile> all;
        for (std::size_t part = 0; part < seen.done_order.size(); ++part) {
            EXPECT_FALSE(seen.unreadable[part]);
            all.insert(all.end(), seen.files[part].begin(), seen.files[part].end());
        }
        if (stop_after == SIZE_MAX) {
            ASSERT_EQ(all.size(), yielded.size());
        } else {
            ASSERT_LT(all.size(), yielded.size());
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(all[i].name, yielded[i].name);
            ASSERT_EQ(all[i].size, yielded[i].size) << all[i].name;
            ASSERT_EQ(std::tie(all[i].year, all[i].month, all[i].day),
                      std::tie(yielded[i].year, yielded[i].month, yielded[i].day)) << all[i].name;
        }
        for (std::size_t part = 0; part < parts; ++part) {
            EXPECT_EQ(platform::part_size(search, part), 0u) << "every part given back, also those left out";
        }
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// A search given up early stops its readers, also those waiting for the
// window, and a new one on the same record starts afresh.
TEST(DirectorySearch, ASearchClosedEarlyStopsAndStartsAgain) {
    TempDir dir;
    for (int i = 0; i < 3000; ++i) write_file(dir.path / ("N" + std::to_string(10000 + i)), "x");
    platform::DirectorySearch search;
    platform::FoundFile found;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(platform::find_first(dir.path.string(), search, found));
        EXPECT_EQ(found.name, "N10000");
        for (int i = 0; i < 10 * round; ++i) ASSERT_TRUE(platform::find_next(search, found));
        EXPECT_EQ(found.name, "N" + std::to_string(10000 + 10 * round));
    }
    platform::close_search(search);
    EXPECT_EQ(search.readers, nullptr);
    EXPECT_EQ(search.handle, -1);
    ASSERT_TRUE(platform::find_first(dir.path.string(), search, found));
    // Started again and left to the record's end: its readers stop with it.
}

// The date of a moment: past what the calendar functions hold, or past a
// year that an int holds (where tm_year + 1900 would overflow), a far date
// of the right side, never one of the other side nor an overflow.
TEST(LocalDate, MomentsNoCalendarHoldsAreFarOnTheirOwnSide) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        std::int64_t seconds;
        int year, month, day;
    };
    const Case cases[] = {
        {0, 1970, 1, 1},
        {669038400, 1991, 3, 15},
        {4354819199, 2107, 12, 31},             // the last day a catalogue shows
        {-2208988800, 1900, 1, 1},
        {67767987341572560, 999999, 1, 1},      // its year is past INT_MAX - 1900
        {67768036191676799, 999999, 1, 1},      // the last moment of year INT_MAX
        {std::int64_t{1} << 62, 999999, 1, 1},  // no calendar holds it
        {INT64_MAX, 999999, 1, 1},
        {-67768040609740800, -999999, 1, 1},
        {INT64_MIN, -999999, 1, 1},
    };
    for (const Case& c : cases) {
        platform::FoundFile found;
        platform::internal::set_local_date(c.seconds, found);
        EXPECT_EQ(found.year, c.year) << c.seconds;
        EXPECT_EQ(found.month, c.month) << c.seconds;
        EXPECT_EQ(found.day, c.day) << c.seconds;
    }
}

// The dates remembered per local day are the very dates localtime gives,
// second by second around every change of offset and around the local
// midnights next to it, and at moments spread over the years around them,
// looked up in order and out of order: in zones whose changes fall at
// 02:00 and 03:00 (Berlin, New York), by half an hour (Lord Howe), at
// midnight (Sao Paulo, Havana), over a day that was skipped (Apia) and
// over a day that came twice (Sitka, 1867).
TEST(LocalDate, RememberedDaysGiveWhatLocaltimeGives) {
    struct Zone {
        const char* name;
        std::int64_t from, to;  // the span searched for changes, in UTC seconds
    } zones[] = {
        {"Europe/Berlin", 1609459200, 1640995200},        // 2021
        {"America/New_York", 1609459200, 1640995200},
        {"Australia/Lord_Howe", 1609459200, 1640995200},
        {"America/Sao_Paulo", 1514764800, 1546300800},    // 2018
        {"America/Havana", 1609459200, 1640995200},
        {"Pacific/Apia", 1324339200, 1325548800},         // late December 2011
        {"America/Sitka", -3226348800, -3224966400},      // October 1867
        {"UTC", 1609459200, 1612137600},
    };
    std::mt19937_64 random(30);
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.name);
        ::setenv("TZ", zone.name, 1);
        ::tzset();
        auto offset = [](std::int64_t t) {
            time_t moment = static_cast<time_t>(t);
            struct tm local;
            ::localtime_r(&moment, &local);
            return local.tm_gmtoff;
        };
        std::vector<std::int64_t> moments;
        auto around = [&](std::int64_t t, std::int64_t reach) {
            for (std::int64_t s = t - reach; s <= t + reach; ++s) moments.push_back(s);
        };
        int changes = 0;
        for (std::int64_t t = zone.from; t < zone.to; t += 1800) {
            if (offset(t) == offset(t + 1800)) continue;
            std::int64_t change = t;  // the first second of the new offset
            while (offset(change) == offset(t)) ++change;
            ++changes;
            around(change, 600);
            // The local midnights of the days before, of and after the change.
            for (std::int64_t t2 = change - 2 * 86400; t2 < change + 2 * 86400; t2 += 60) {
                platform::FoundFile a, b;
                platform::internal::set_local_date(t2, a);
                platform::internal::set_local_date(t2 + 60, b);
                if (a.day != b.day) around(t2 + 60, 90);
            }
        }
        EXPECT_TRUE(changes > 0 || std::string(zone.name) == "UTC");
        for (std::int64_t t = zone.from - 400 * 86400; t < zone.to + 400 * 86400; t += 1723) moments.push_back(t);
        // As found, in time order (a disk's files of one day in a row), and
        // shuffled.
        for (int order = 0; order < 3; ++order) {
            if (order == 1) std::sort(moments.begin(), moments.end());
            if (order == 2) std::shuffle(moments.begin(), moments.end(), random);
            platform::internal::LocalDates dates;
            for (std::int64_t t : moments) {
                platform::FoundFile expected, remembered;
                platform::internal::set_local_date(t, expected);
                platform::internal::set_local_date(dates, t, remembered);
                ASSERT_EQ(remembered.year, expected.year) << t;
                ASSERT_EQ(remembered.month, expected.month) << t;
                ASSERT_EQ(remembered.day, expected.day) << t;
            }
        }
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

namespace {

// Bytes that have arrived at the terminal and not been read yet.
int pending_input(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits up to a minute: the bytes arrive at once on an idle machine, yet a
// loaded one may stop this process for seconds.
bool wait_until_pending(int fd, int count) {
    for (int i = 0; i < 6000; ++i) {
        if (pending_input(fd) == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(KeyInput, OnATerminalOnlyAKeyTypedAfterTheQuestionCounts) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Character mode without echo from the start, so that one read takes
    // all that has arrived: keys typed ahead of the question then wait in
    // the reader's buffer, behind the answer line.
    struct termios mode;
    ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &mode), 0);
    int saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(terminal, STDIN_FILENO);

    ASSERT_EQ(::write(master, "7\nyy", 4), 4);
    ASSERT_TRUE(wait_until_pending(terminal, 4));
    platform::InputReader in;
    std::string line;
    ASSERT_TRUE(platform::read_line(in, line));
    EXPECT_EQ(line, "7");
    EXPECT_EQ(in.end - in.begin, 2u) << "the typed-ahead keys are in the reader's buffer";
    ASSERT_EQ(::write(master, "Y", 1), 1);  // typed ahead, not yet read by anyone
    ASSERT_TRUE(wait_until_pending(terminal, 1));

    // The real key comes once the typed-ahead one is gone from the terminal.
    std::atomic<bool> key_read{false};
    std::thread typist([&] {
        EXPECT_TRUE(wait_until_pending(terminal, 0));
        // Typed again whenever none is waiting, until the read has taken
        // one: a failed wait (the key flushed with the typed-ahead one)
        // fails the test and does not leave the read waiting for good.
        for (int i = 0; i < 600 && !key_read; ++i) {
            if (pending_input(terminal) == 0) (void)!::write(master, "n", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    int key;
    {
        StdoutCapture out;
        key = platform::read_key_with_echo(in);
        key_read = true;
        EXPECT_EQ(out.text(), std::string(1, static_cast<char>(key)));
    }
    typist.join();
    EXPECT_EQ(key, 'n');
    struct termios after;
    ASSERT_EQ(::tcgetattr(terminal, &after), 0);
    EXPECT_EQ(after.c_lflag, mode.c_lflag) << "the mode is as it was";

    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    ::close(terminal);
    ::close(master);
}

TEST(CrashSafety, ANewFileNeverTakesAnExistingNameNorFollowsALink) {
    TempDir dir;
    write_file(dir.path / "taken", "the user's");
    fs::create_symlink("target", dir.path / "planted");
    EXPECT_FALSE(platform::create_new_file((dir.path / "taken").string()));
    EXPECT_FALSE(platform::create_new_file((dir.path / "planted").string()));
    EXPECT_EQ(read_file(dir.path / "taken"), "the user's");
    EXPECT_FALSE(fs::exists(dir.path / "target")) << "the link was not followed";
    auto made = platform::create_new_file((dir.path / "new").string());
    ASSERT_TRUE(made);
    platform::close(*made);
    EXPECT_TRUE(platform::remove_file((dir.path / "new").string()));
    EXPECT_TRUE(platform::remove_file((dir.path / "new").string())) << "a missing name counts as removed";
}

TEST(CrashSafety, EveryNameOfAFileResolvesToOnePath) {
    TempDir dir;
    fs::create_directory(dir.path / "real");
    write_file(dir.path / "real" / "cat.lst", "x");
    fs::create_symlink("real/cat.lst", dir.path / "link.lst");
    fs::create_directory_symlink("real", dir.path / "alias");
    const std::string real = fs::canonical(dir.path / "real" / "cat.lst").string();
    EXPECT_EQ(platform::resolved_path((dir.path / "link.lst").string()), real);
    EXPECT_EQ(platform::resolved_path((dir.path / "alias" / "cat.lst").string()), real);
    EXPECT_EQ(platform::resolved_path((dir.path / "missing").string()), (dir.path / "missing").string())
        << "what cannot be resolved is kept as given";
}

TEST(CrashSafety, OnlyARegularFileIsOpenedAsOneOfTheProgramsOwn) {
    TempDir dir;
    write_file(dir.path / "journal", "text");
    ::mkfifo((dir.path / "fifo").c_str(), 0644);
    fs::create_directory(dir.path / "dir");
    fs::create_symlink("journal", dir.path / "link");
    const std::string too_long = (dir.path / std::string(300, 'n')).string();
    struct Case {
        std::string path;
        platform::NameHolds holds;
    } cases[] = {
        {(dir.path / "journal").string(), platform::NameHolds::regular_file},
        {(dir.path / "missing").string(), platform::NameHolds::nothing},
        {too_long, platform::NameHolds::nothing},
        {(dir.path / "journal" / "under").string(), platform::NameHolds::nothing},
        // Opening a FIFO for reading would wait for a writer: never opened.
        {(dir.path / "fifo").string(), platform::NameHolds::other_file},
        {(dir.path / "dir").string(), platform::NameHolds::other_file},
        {(dir.path / "link").string(), platform::NameHolds::other_file},
        {(dir.path / "null").string(), platform::NameHolds::other_file},  // a device
    };
    // Without root no device node of the test's own can be made: that case
    // alone is left out then.
    const bool device = device_node(dir.path / "null", "null");
    for (const Case& c : cases) {
        if (!device && c.path == (dir.path / "null").string()) continue;
        platform::File file;
        EXPECT_EQ(platform::open_own_file(c.path, file), c.holds) << c.path;
        EXPECT_EQ(file.handle != -1, c.holds == platform::NameHolds::regular_file) << c.path;
        if (file.handle != -1) {
            char data[8];
            EXPECT_EQ(platform::read_some(file, data, sizeof data), 4);
            platform::close(file);
        }
    }
}

TEST(CrashSafety, ANewFileLikeAnotherTakesItsModesLessWriteForOthers) {
    TempDir dir;
    write_file(dir.path / "cat", "x");
    const mode_t umask_before = ::umask(077);
    for (auto [mode, expected] : {std::pair{0666, 0664}, {0640, 0640}, {0604, 0604}, {0755, 0644}}) {
        ::chmod((dir.path / "cat").c_str(), static_cast<mode_t>(mode));
        auto model = platform::open_for_reading((dir.path / "cat").string());
        ASSERT_TRUE(model);
        auto made = platform::create_new_file_like((dir.path / "journal").string(), *model);
        ASSERT_TRUE(made);
        struct stat st;
        ASSERT_EQ(::fstat(static_cast<int>(made->handle), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(expected)) << std::oct << mode;
        auto owner = platform::owner_of(*made);
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->user, platform::running_user());
        EXPECT_EQ(owner->others_may_write, false);
        platform::close(*made);
        platform::close(*model);
        fs::remove(dir.path / "journal");
    }
    ::umask(umask_before);
    EXPECT_TRUE(platform::is_administrator("0"));
    EXPECT_FALSE(platform::is_administrator("1000"));
}

TEST(CrashSafety, GroupMembersAreThoseTheListsName) {
    // Every group the lists hold, and one they do not.
    std::vector<std::string> groups{"0", "3100000002"};
    // A user named in a group's entry: a member by the group list alone.
    std::optional<std::pair<std::string, std::string>> listed;
    ::setgrent();
    while (const group* entry = ::getgrent()) {
        groups.push_back(std::to_string(entry->gr_gid));
        if (!listed && entry->gr_mem[0] != nullptr) {
            if (const passwd* user = ::getpwnam(entry->gr_mem[0]); user && user->pw_gid != entry->gr_gid) {
                listed = {std::to_string(user->pw_uid), std::to_string(entry->gr_gid)};
            }
        }
    }
    ::endgrent();
    const std::string stranger = accounts::unknown_user();
    ASSERT_FALSE(stranger.empty());
    std::vector<std::string> claimed;
    for (const std::string& g : groups) {
        if (platform::is_group_member(stranger, g)) claimed.push_back(g);
    }
    EXPECT_EQ(claimed, std::vector<std::string>{}) << "groups of a user the lists do not know";
    for (const char* user : {"", "root", "0x0", "-1", " 0"}) {
        EXPECT_FALSE(platform::is_group_member(user, "0")) << "not a user number: " << user;
    }
    EXPECT_FALSE(platform::is_group_member("0", "root"));
    if (listed) {
        EXPECT_TRUE(platform::is_group_member(listed->first, listed->second)) << "named in the group's entry";
    }

    const auto member = accounts::member_and_group();
    if (!member) GTEST_SKIP() << "the host's lists hold no user but the administrator and the running user";
    EXPECT_TRUE(platform::is_group_member(member->first, member->second)) << "a user's own group";
    EXPECT_FALSE(platform::is_group_member(member->first, "3100000002"));
}

TEST(CrashSafety, RenamingNeverTakesAnExistingName) {
    TempDir dir;
    write_file(dir.path / "journal", "mine");
    write_file(dir.path / "kept", "other");
    EXPECT_FALSE(platform::rename_to_new((dir.path / "journal").string(), (dir.path / "kept").string()));
    EXPECT_EQ(read_file(dir.path / "kept"), "other");
    EXPECT_TRUE(platform::rename_to_new((dir.path / "journal").string(), (dir.path / "kept-2").string()));
    EXPECT_EQ(read_file(dir.path / "kept-2"), "mine");
    EXPECT_FALSE(fs::exists(dir.path / "journal"));
    auto file = platform::open_for_reading((dir.path / "kept-2").string());
    ASSERT_TRUE(file);
    EXPECT_EQ(platform::identity_at((dir.path / "kept-2").string()), platform::identity_of(*file));
    EXPECT_FALSE(platform::identity_at((dir.path / "journal").string()));
    // A directory that may be written and searched but not read: the name
    // still reaches the device. (Root reads every directory; the flush
    // through the file system is checked end to end as another user.)
    EXPECT_TRUE(platform::sync_name((dir.path / "kept-2").string(), *file));
    platform::close(*file);
}
