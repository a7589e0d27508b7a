/*
 * Checks the Windows platform calls against real files, pipes, environment variables and threads,
 * and the console decisions as plain functions of made-up inputs, since they need no console. A
 * test that needs files makes them in a TempDir of its own, names them to the platform calls in
 * UTF-8, and mostly looks at the result through the standard library, so that the calls do not
 * vouch for themselves. Handles are closed by hand before the directory goes. The control event
 * test starts this same program again, with an environment variable that tells the child to play
 * the interrupted run.
 */
#include "platform/platform.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "capture.h"
#include "platform/windows/internal.h"

namespace fs = std::filesystem;

namespace {

// A directory for one test, removed with its contents when the test's scope ends. It is declared
// before the handles and searches that use it.
struct TempDir {
    fs::path path;
    TempDir() {
        // Two test processes running at once start from different numbers: process 1234 tries
        // 1234000, then 1234001. A name already there, such as one left by an earlier run, makes
        // create_directory return false and the loop goes on; a real failure throws, so the loop
        // cannot spin on it.
        for (unsigned n = ::GetCurrentProcessId() * 1000;; ++n) {
            path = fs::temp_directory_path() / ("voldex-platform-" + std::to_string(n));
            if (fs::create_directory(path)) break;
        }
    }
    ~TempDir() {
        // With an error code remove_all does not throw; an exception leaving a destructor would
        // end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Converts from the wide form, which is a path's own form on Windows, so no character is lost
    // to a code page. An empty name gives the directory itself with a separator at its end.
    std::string utf8(const fs::path& name) const { return platform::internal::utf8((path / name).wstring()); }
};

// Binary mode keeps line ends as given. The stream is a temporary, so the file is written and
// closed before the next statement; an existing file is replaced.
void write_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects the names in the order the search yields them, which the callers compare. A search that
// fails at once gives an empty list, the same as a directory without ordinary files.
std::vector<std::string> search_all(const std::string& dir) {
    platform::DirectorySearch search;
    platform::FoundFile found;
    std::vector<std::string> names;
    for (bool more = platform::find_first(dir, search, found); more; more = platform::find_next(search, found)) {
        names.push_back(found.name);
    }
    return names;
}

}  // namespace

// Two handles on one file, each with its own position. Were writes made at those positions, the
// first would start at 0 and overwrite "old"; write_all gives WriteFile an offset of all ones
// instead, which means the end of the file at that moment.
TEST(CatalogueWrites, AppendAtTheEndWhoeverWroteLastAndCutBack) {
    TempDir dir;
    fs::path file = dir.path / "cat";
    write_file(file, "old");
    auto f = platform::open_for_appending(dir.utf8("cat"));
    auto other = platform::open_for_appending(dir.utf8("cat"));
    ASSERT_TRUE(f && other);
    // The empty pieces must be skipped without a system call: write_whole takes a write of 0 bytes
    // for a failure. The long piece makes a write far larger than the others.
    std::vector<std::string> pieces = {"", "a", std::string(300000, 'b'), "", "c"};
    EXPECT_TRUE(platform::write_all(*f, pieces));
    EXPECT_TRUE(platform::write_all(*other, {"-other-"}));
    EXPECT_TRUE(platform::write_all(*f, {"d"}));
    EXPECT_TRUE(platform::sync(*f));
    // The parts add up to 3 + 1 + 300000 + 1 + 7 + 1 = 300013 bytes, in the order of the calls and
    // not of the handles.
    std::string expected = "olda" + std::string(300000, 'b') + "c-other-d";
    EXPECT_EQ(platform::regular_file_length(*f), expected.size());
    EXPECT_EQ(read_file(file), expected);
    // Leaves "old". The next write lands at offset 3, with no gap of zero bytes up to the former
    // length.
    EXPECT_TRUE(platform::truncate_to(*f, 3));
    EXPECT_TRUE(platform::write_all(*f, {"e"})) << "after a cut, writes go on at the new end";
    platform::close(*f);
    platform::close(*other);
    EXPECT_EQ(read_file(file), "olde");
}

TEST(CatalogueWrites, DevicesAndPipesAreValidCatalogues) {
    // The null device opens but is no disk file, so write_all passes no offset, sync returns
    // before the flush, and the length is nothing rather than 0.
    auto null = platform::open_for_appending("NUL");
    ASSERT_TRUE(null);
    EXPECT_TRUE(platform::write_all(*null, {"x"}));
    EXPECT_TRUE(platform::sync(*null)) << "nothing to sync is not a failure";
    EXPECT_FALSE(platform::regular_file_length(*null));
    platform::close(*null);

    HANDLE read_end;
    HANDLE write_end;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    // The read end stays open during the write, as a pipe without a reader refuses data. One byte
    // fits the pipe's buffer, so the write does not wait for this same thread to read it.
    platform::File pipe_end{reinterpret_cast<std::intptr_t>(write_end)};
    EXPECT_TRUE(platform::write_all(pipe_end, {"y"}));
    EXPECT_TRUE(platform::sync(pipe_end)) << "a pipe is not flushed: that would wait for its reader";
    EXPECT_FALSE(platform::regular_file_length(pipe_end));
    platform::close(pipe_end);
    char c = 0;
    DWORD n = 0;
    EXPECT_TRUE(::ReadFile(read_end, &c, 1, &n, nullptr) && n == 1 && c == 'y');
    ::CloseHandle(read_end);
}

TEST(Paths, PathsThatCannotReachTheSystemWholeNameNoFile) {
    TempDir dir;
    write_file(dir.path / "list", "x");
    EXPECT_TRUE(platform::open_for_reading(dir.utf8("list")));
    // The first name is built with an explicit length of 7, the NUL and ".other", because a plain
    // literal would end at the NUL. The second ends in a byte that UTF-8 never uses, and the third
    // is empty.
    for (const std::string& path : {dir.utf8("list") + std::string("\0.other", 7), dir.utf8("list") + "\xff",
                                    std::string()}) {
        EXPECT_FALSE(platform::open_for_reading(path));
        // Opening for append creates a missing file, so a path that was altered instead of refused
        // could leave a new file behind.
        EXPECT_FALSE(platform::open_for_appending(path));
    }
    // Looks for the name that dropping the NUL, rather than cutting there, would have made.
    EXPECT_FALSE(fs::exists(dir.path / "list.other"));
}

TEST(DirectorySearch, YieldsOrdinaryFilesInByteOrderOfTheirUtf8Names) {
    TempDir dir;
    for (const wchar_t* name : {L"b", L"a b", L"\u00e9t\u00e9", L"Z", L"A.ZIP", L"\U0001F600", L"\u20ac"}) {
        write_file(dir.path / name, "x");
    }
    write_file(dir.path / "HIDDEN", "x");
    write_file(dir.path / "SYSTEM", "x");
    // The attributes are set after the content is written, since Windows refuses to recreate a
    // hidden or system file that is opened without them.
    ASSERT_TRUE(::SetFileAttributesW((dir.path / "HIDDEN").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW((dir.path / "SYSTEM").c_str(), FILE_ATTRIBUTE_SYSTEM));
    fs::create_directory(dir.path / "sub");
    // Must not turn up in the result: neither the directory nor what lies inside it is listed.
    write_file(dir.path / "sub" / "inner", "x");
    // é is C3 A9, € E2 82 AC, the emoji F0 9F 98 80: byte order, not the
    // order of UTF-16 units (where the emoji's D83D would come before €).
    EXPECT_EQ(search_all(dir.utf8("")),
              (std::vector<std::string>{"A.ZIP", "Z", "a b", "b", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac",
                                        "\xf0\x9f\x98\x80"}));
    // The plain form already ends in a separator, so this path ends in two.
    EXPECT_EQ(search_all(dir.utf8("") + "\\"), search_all(dir.utf8(""))) << "a separator at the end";
}

// Names that only the long form of a path ("\\?\") reaches: past the old
// length limit, ending in a dot or a blank, or named like a device.
TEST(DirectorySearch, ExaminesEveryNameItsListingGives) {
    TempDir dir;
    // The prefix turns off the system's rewriting of names, which would strip a final dot or
    // blank. It works only with a full path, hence the absolute form. The search below gets the
    // path without these four characters and has to cope by itself.
    std::wstring deep = L"\\\\?\\" + fs::absolute(dir.path).wstring();
    for (int i = 0; i < 6; ++i) {
        // Every level adds 41 units, a separator and 40 equal letters, so six levels add 246 to
        // the temporary directory's own path.
        deep += L"\\" + std::wstring(40, static_cast<wchar_t>(L'a' + i));
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
    }
    // Guards the test's premise: with a shorter path the search would succeed without ever meeting
    // the limit.
    ASSERT_GT(deep.size(), std::size_t{MAX_PATH});
    for (const wchar_t* name : {L"LONG.TXT", L"trail.", L"blank ", L"aux.txt"}) {
        HANDLE h = ::CreateFileW((deep + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << platform::internal::utf8(name);
        ::CloseHandle(h);
    }
    // Named the ordinary way, as a user would.
    EXPECT_EQ(search_all(platform::internal::utf8(deep.substr(4))),
              (std::vector<std::string>{"LONG.TXT", "aux.txt", "blank ", "trail."}));
}

TEST(DirectorySearch, FailsWithoutAnOrdinaryFile) {
    TempDir dir;
    platform::DirectorySearch search;
    platform::FoundFile found;
    EXPECT_FALSE(platform::find_first(dir.utf8(""), search, found)) << "empty directory";
    fs::create_directory(dir.path / "only-a-dir");
    write_file(dir.path / "only-hidden", "x");
    ASSERT_TRUE(::SetFileAttributesW((dir.path / "only-hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_FALSE(platform::find_first(dir.utf8(""), search, found));
    EXPECT_FALSE(platform::find_first(dir.utf8("missing"), search, found));
    EXPECT_FALSE(platform::find_first("", search, found));
    // The same search object went through all four failures, so none of them may leave an open
    // handle in it.
    EXPECT_EQ(search.handle, -1) << "a failed search is closed";
}

TEST(DirectorySearch, GivesSizeAndTheLocalDateOfTheLastWrite) {
    TempDir dir;
    fs::path file = dir.path / "F";
    write_file(file, "12345");
    // 1991-03-15 12:00 UTC: the 15th in every time zone from -12 to +11.
    SYSTEMTIME noon = {1991, 3, 5, 15, 12, 0, 0, 0};
    // The numbers above are year, month, weekday and day, in that order; the conversion ignores
    // the weekday.
    FILETIME written;
    ASSERT_TRUE(::SystemTimeToFileTime(&noon, &written));
    HANDLE h = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Only the last write time changes. The creation time stays at the moment of the test, so a
    // search that reported it would give the wrong year.
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &written));
    ::CloseHandle(h);
    platform::DirectorySearch search;
    platform::FoundFile found;
    ASSERT_TRUE(platform::find_first(dir.utf8(""), search, found));
    EXPECT_EQ(found.size, 5u);
    EXPECT_EQ(found.year, 1991);
    EXPECT_EQ(found.month, 3);
    EXPECT_EQ(found.day, 15);
    // The search stops after its first file, so its handle is still open and must be closed before
    // the directory can be cleared away.
    platform::close_search(search);
}

TEST(CrashSafety, TheLockLeavesTheContentReadableAndWritableButIsExclusive) {
    TempDir dir;
    write_file(dir.path / "cat", "0123456789");
    // A Windows lock belongs to the handle that took it, so the reader and the writer count as
    // strangers to the holder although they share its process.
    auto holder = platform::open_for_appending(dir.utf8("cat"));
    auto reader = platform::open_for_reading(dir.utf8("cat"));
    auto writer = platform::open_for_appending(dir.utf8("cat"));
    ASSERT_TRUE(holder && reader && writer);
    EXPECT_EQ(platform::identity_of(*holder), platform::identity_of(*reader));
    ASSERT_TRUE(platform::lock_exclusive(*holder));
    char data[16] = {};
    EXPECT_EQ(platform::read_at(*reader, 2, data, 4), 4);
    EXPECT_EQ(std::string(data, 4), "2345");
    // The content grows to the 12 bytes "0123456789ab" through a handle without the lock, and the
    // holder then cuts it to 11, which leaves the "a" checked at the end.
    EXPECT_TRUE(platform::write_all(*writer, {"ab"}));
    EXPECT_TRUE(platform::truncate_to(*holder, 11));

    // Atomic because the second thread sets it while this one reads it.
    std::atomic<bool> second_has_it = false;
    // Opens a handle of its own and then blocks inside lock_exclusive, which asks for no immediate
    // failure and so waits for the holder.
    std::thread second([&] {
        auto other = platform::open_for_appending(dir.utf8("cat"));
        if (other && platform::lock_exclusive(*other)) {
            second_has_it = true;
            platform::unlock(*other);
        }
        if (other) platform::close(*other);
    });
    ::Sleep(300);
    EXPECT_FALSE(second_has_it) << "a second lock waits while the first is held";
    // The unlock has to come before the join: the second thread ends only once it gets the lock,
    // so the other order would hang.
    platform::unlock(*holder);
    second.join();
    EXPECT_TRUE(second_has_it);
    // Takes addresses so that close resets the handles in the optionals themselves and not in
    // copies.
    for (auto* f : {&*holder, &*reader, &*writer}) platform::close(*f);
    EXPECT_EQ(read_file(dir.path / "cat"), "0123456789a");
}

TEST(CrashSafety, ReadAtLeavesTheHandlesPosition) {
    TempDir dir;
    write_file(dir.path / "f", "abcdefgh");
    auto f = platform::open_for_reading(dir.utf8("f"));
    ASSERT_TRUE(f);
    char data[8] = {};
    ASSERT_EQ(platform::read_some(*f, data, 2), 2);
    // Asks for 8 bytes at offset 5 of 8 and gets the 3 that are there; a short read is no error.
    EXPECT_EQ(platform::read_at(*f, 5, data, 8), 3);
    EXPECT_EQ(std::string(data, 3), "fgh");
    EXPECT_EQ(platform::read_at(*f, 100, data, 8), 0) << "past the end";
    // The handle stood at 2 after its first read. Had read_at not put the position back, this
    // would not give "cd".
    ASSERT_EQ(platform::read_some(*f, data, 2), 2);
    EXPECT_EQ(std::string(data, 2), "cd");
    platform::close(*f);
}

TEST(CrashSafety, CreatingNeverTakesAnExistingNameAndRemovingForgets) {
    TempDir dir;
    write_file(dir.path / "journal", "stale");
    EXPECT_FALSE(platform::create_new_file(dir.utf8("journal"))) << "an existing name is not taken";
    EXPECT_EQ(read_file(dir.path / "journal"), "stale");
    // An open handle does not block the removal because the platform opens files with delete
    // sharing. The name may last until the handle closes, so its absence is checked only after
    // that.
    auto before = platform::open_for_reading(dir.utf8("journal"));
    ASSERT_TRUE(before);
    EXPECT_TRUE(platform::remove_file(dir.utf8("journal"))) << "removed while still open";
    platform::close(*before);
    EXPECT_FALSE(fs::exists(dir.path / "journal"));
    EXPECT_TRUE(platform::remove_file(dir.utf8("journal"))) << "a missing name counts as removed";
    // Here the directory is missing too, which Windows reports with a different error than a
    // missing file; remove_file accepts both.
    EXPECT_TRUE(platform::remove_file(dir.utf8("no-such-dir\\journal")));
    // Names the directory itself. DeleteFileW does not remove directories, and that failure must
    // not pass for a missing name.
    EXPECT_FALSE(platform::remove_file(dir.utf8("")));
    auto made = platform::create_new_file(dir.utf8("new"));
    ASSERT_TRUE(made);
    platform::close(*made);
    EXPECT_TRUE(fs::exists(dir.path / "new"));
    EXPECT_EQ(platform::resolved_path("C:\\dir\\cat.lst"), "C:\\dir\\cat.lst");
}

TEST(Environment, AnEmptyValueIsSetAndValuesComeAsUtf8) {
    // An empty string sets the variable to an empty value, whereas a null pointer, as for the
    // unset one, removes it.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOLDEX_TEST_EMPTY", L""));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOLDEX_TEST_WIDE", L"E:\\\u00e9t\u00e9"));
    ::SetEnvironmentVariableW(L"VOLDEX_TEST_UNSET", nullptr);
    // Longer than the lookup's first buffer of 64 units. The first call returns 5001, the value
    // and its NUL; the buffer grows to that, and the second call returns 5000, which is below the
    // size and so counts as a fit.
    std::wstring long_value(5000, L'x');
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOLDEX_TEST_LONG", long_value.c_str()));
    EXPECT_EQ(platform::environment_value("VOLDEX_TEST_EMPTY"), "");
    EXPECT_EQ(platform::environment_value("VOLDEX_TEST_WIDE"), "E:\\\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(platform::environment_value("VOLDEX_TEST_UNSET"), std::nullopt);
    EXPECT_EQ(platform::environment_value("VOLDEX_TEST_LONG"), std::string(5000, 'x'));
}

TEST(ConsoleOutput, LineEndsAreExactlyCrLfAndNoHomeOffTheConsole) {
    StdoutCapture out;
    platform::console_write("a\nb\r\n\033[2J");
    // Each "\n" gets a "\r" whatever stands before it, so "\r\n" becomes "\r\r\n".
    EXPECT_EQ(out.text(), "a\r\nb\r\r\n\033[2J") << "a pipe is no console: no cursor-home after the erase";
}

// The key read's console calls need a real console, which wine does not give
// a test; what decides them is shown here.
TEST(KeyRead, TakesTheKeyFromTheConsoleOnlyWhenNothingElseAnswersIt) {
    platform::InputReader empty;
    platform::InputReader buffered;
    // One byte waits in this reader's buffer, as if read earlier.
    buffered.end = 1;
    platform::InputReader ended;
    ended.at_end = true;
    platform::InputReader other;
    // An invented handle value; it is compared with that of standard input and never used for a
    // call.
    other.source = platform::File{12345};
    platform::InputReader none;
    // A default File holds -1, no handle at all. It must be turned down even if standard input has
    // none either and the two compare equal.
    none.source = platform::File{};
    EXPECT_TRUE(platform::internal::key_from_console(empty, true));
    EXPECT_FALSE(platform::internal::key_from_console(empty, false)) << "a pipe gives its next byte";
    EXPECT_TRUE(platform::internal::key_from_console(buffered, true))
        << "bytes already read from the console were typed before the question";
    EXPECT_FALSE(platform::internal::key_from_console(buffered, false)) << "over a pipe they are the key";
    EXPECT_FALSE(platform::internal::key_from_console(ended, true));
    EXPECT_FALSE(platform::internal::key_from_console(other, true));
    EXPECT_FALSE(platform::internal::key_from_console(none, true));
}

TEST(KeyRead, ConsoleModeHasNoLineEditingNoEchoAndKeepsCtrlCAnEvent) {
    const DWORD line = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_INSERT_MODE;
    const DWORD key = platform::internal::key_read_mode(line);
    EXPECT_EQ(key & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
    EXPECT_NE(key & ENABLE_PROCESSED_INPUT, 0u);
    EXPECT_NE(key & ENABLE_VIRTUAL_TERMINAL_INPUT, 0u) << "cursor keys come as escape sequences";
    // The mode is derived from the current one by clearing two bits and setting one, so the Ctrl-C
    // bit passes through as it was.
    EXPECT_EQ(platform::internal::key_read_mode(ENABLE_LINE_INPUT) & ENABLE_PROCESSED_INPUT, 0u)
        << "a console without Ctrl-C processing keeps it off";
}

TEST(KeyRead, TheKeyIsItsFirstCharacterWhole) {
    // The console's units, the UTF-8 key expected from them, and whether more units may follow.
    // For the pair D83D DE00, first_key computes 10000 + (3D << 10) + 200 = 1F600 in hexadecimal,
    // which encodes as F0 9F 98 80.
    struct Case {
        std::wstring units;
        std::string key;
        bool rest_discarded;
    } cases[] = {
        {L"y", "y", false},
        {L"yn", "y", false},
        {L"\x1b[A", "\x1b", true},                     // a cursor key
        {L"\u00e9", "\xc3\xa9", true},                  // é
        {L"\u20ac", "\xe2\x82\xac", true},              // €
        {L"\U0001F600", "\xf0\x9f\x98\x80", true},       // a surrogate pair is one character
        {std::wstring(1, wchar_t(0xD83D)), "\xef\xbf\xbd", true},  // a lone half is U+FFFD
        {std::wstring(1, wchar_t(0xDE00)) + L"y", "\xef\xbf\xbd", true},
        {L"\r", "\n", false},                           // Enter, as on a POSIX terminal
        {L"", "", false},
    };
    for (const Case& c : cases) {
        std::string key = platform::internal::first_key(c.units);
        EXPECT_EQ(key, c.key) << c.units.size();
        // The cast matters where char is signed: the byte C3 would be -61 and fail the test for 80
        // and above. An empty key has no first byte to look at.
        EXPECT_EQ(!key.empty() && platform::internal::key_continues(static_cast<unsigned char>(key[0])),
                  c.rest_discarded)
            << key;
    }
}

// A control event during a section's write ends the run only once the
// section is whole, and then at once, as a held signal does on POSIX. The
// run under test is this same test program, started again to play it.
TEST(ControlEvents, EndTheRunOnlyAfterTheSectionIsWhole) {
    // The child's part. The parent sets the variable only further down, so it does not enter this
    // branch itself.
    if (auto child_dir = platform::environment_value("VOLDEX_EVENT_CHILD")) {
        platform::hold_signals();
        // The handler runs in a thread of its own, as the system would run it, and waits there
        // while signals are held. It ends the process, so nobody can join it.
        std::thread([] { platform::internal::on_console_event(CTRL_C_EVENT); }).detach();
        ::Sleep(300);  // the event has come and waits
        write_file(fs::path(*child_dir) / "during", "x");
        platform::release_signals();
        // Reached only if the run goes on past the release, so this file is the proof of a
        // failure.
        write_file(fs::path(*child_dir) / "after", "x");
        return;
    }
    TempDir dir;
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The quotes keep a program path with blanks in one piece, and the filter limits the child to
    // this one test.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=ControlEvents.*";
    // The child inherits this environment, as CreateProcessW is given none of its own. The
    // variable is taken out again right after the start, before any assertion can leave the test.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOLDEX_EVENT_CHILD", dir.path.c_str()));
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION child;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    bool started = ::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &child);
    ::SetEnvironmentVariableW(L"VOLDEX_EVENT_CHILD", nullptr);
    ASSERT_TRUE(started);
    // The limit of a minute turns a child that never ends into a failure instead of a hang.
    ASSERT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = 0;
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(child.hThread);
    EXPECT_EQ(status, 0xC000013Au) << "ended as the system ends a program on Ctrl-C";
    EXPECT_TRUE(fs::exists(dir.path / "during")) << "the held section was finished";
    EXPECT_FALSE(fs::exists(dir.path / "after")) << "the run ended at the release";
}

TEST(Paths, OnePairOfQuotesAroundAPathAnswerIsTakenOff) {
    // A single quote mark is both first and last character of its answer, so only the length check
    // of 2 keeps it whole. The same check keeps the empty answer from being asked for its first
    // character.
    struct Case {
        std::string answer;
        std::string path;
    } cases[] = {
        {"\"C:\\My Disks\\files.bbs\"", "C:\\My Disks\\files.bbs"},  // Explorer's "Copy as path"
        {"C:\\files.bbs", "C:\\files.bbs"},
        {"\"\"C:\\x\"\"", "\"C:\\x\""},  // one pair only
        {"\"\"", ""},
        {"\"", "\""},
        {"\"C:\\x", "\"C:\\x"},
        {"C:\\x\"", "C:\\x\""},
        {" \"C:\\x\"", " \"C:\\x\""},  // not around the whole answer
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string answer = c.answer;
        platform::path_from_answer(answer);
        EXPECT_EQ(answer, c.path) << c.answer;
    }
}

// The console calls of the end need a console of voldex's own, which only
// the tmux test under wine gives; what decides them is shown here.
TEST(EndOfRun, WaitsForAKeyOnlyOnAConsoleMadeForTheRunAlone) {
    const DWORD self = 40;
    struct Case {
        std::vector<DWORD> attached;
        // Kept apart from the list's length because GetConsoleProcessList returns the number it
        // needs, without filling the list, when there are more processes than room.
        DWORD count;
        bool input_is_console;
        bool output_is_console;
        bool waits;
    } cases[] = {
        {{40}, 1, true, true, true},            // started in a window of its own
        {{40, 12}, 2, true, true, false},       // started from a shell's console
        {{0, 0}, 3, true, true, false},         // more processes than the list held
        {{}, 0, false, false, false},           // no console at all
        {{12}, 1, true, true, false},           // another process's console
        {{40}, 1, false, true, false},          // answers from a pipe or a file
        {{40}, 1, true, false, false},          // output to a pipe or a file
    };
    for (const Case& c : cases) {
        // Two zeroed entries hold the longest list above; shorter ones are padded with 0, which is
        // not the process's own number.
        DWORD attached[2] = {};
        std::copy(c.attached.begin(), c.attached.end(), attached);
        EXPECT_EQ(platform::internal::wait_before_closing(attached, c.count, self, c.input_is_console,
                                                          c.output_is_console),
                  c.waits)
            << c.count << " " << c.input_is_console << c.output_is_console;
    }
}

TEST(Conversions, SizesBeyondWhatTheSystemTakesAreRefused) {
    EXPECT_EQ(platform::internal::conversion_size(0), 0);
    EXPECT_EQ(platform::internal::conversion_size(0x7FFFFFFF), 0x7FFFFFFF);
    // One more than an int holds; converted without the check it would turn negative.
    EXPECT_EQ(platform::internal::conversion_size(0x80000000u), std::nullopt);
    EXPECT_EQ(platform::internal::conversion_size(std::size_t{1} << 32 | 5), std::nullopt) << "not 5";
    EXPECT_EQ(platform::internal::conversion_size(SIZE_MAX), std::nullopt);
}

// A path of 2^32 + 5 bytes whose first five are a real name: cut to an int,
// its size would be 5 and it would name that file. The address space is
// only reserved; the refusal reads none of it.
TEST(Conversions, AnOverLongPathNamesNoFile) {
    // Needs a size_t of 64 bits.
    const std::size_t size = (std::size_t{1} << 32) + 5;
    char* text = static_cast<char*>(::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(text, nullptr);
    // Only the first page gets memory. Reading beyond it would crash the test, so the refusal has
    // to come from the size before the text is touched.
    ASSERT_NE(::VirtualAlloc(text, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    std::memcpy(text, "a.txt", 5);
    // Shows that the name itself converts, so that the refusal below is due to the size alone.
    EXPECT_EQ(platform::internal::wide(std::string_view(text, 5)), std::wstring(L"a.txt"));
    EXPECT_EQ(platform::internal::wide(std::string_view(text, size)), std::nullopt);
    ::VirtualFree(text, 0, MEM_RELEASE);
}

TEST(Conversions, Utf8ComesWholeInPiecesThatNeverSplitAPair) {
    // Nine units: three single ones and three pairs.
    const std::wstring text = L"a\U0001F600b\u00e9\U0001F601\U0001F602";
    // The literal is split before the "b", which would otherwise be read as another digit of the
    // hexadecimal escape.
    const std::string whole = "a\xf0\x9f\x98\x80" "b\xc3\xa9\xf0\x9f\x98\x81\xf0\x9f\x98\x82";
    EXPECT_EQ(platform::internal::utf8(text), whole);
    // Starts at 2, since a limit of 1 leaves no way to keep a pair together, and ends one above
    // the text's length, where a single piece takes everything.
    for (std::size_t limit = 2; limit <= text.size() + 1; ++limit) {
        EXPECT_EQ(platform::internal::utf8_in_pieces(text, limit), whole) << limit;
    }
    // The second unit is the first half of a pair, so the piece stops after the "a".
    EXPECT_EQ(platform::internal::utf8_piece_length(text, 2), 1u) << "the pair goes to the next piece";
    EXPECT_EQ(platform::internal::utf8_piece_length(text, 3), 3u);
    EXPECT_EQ(platform::internal::utf8_piece_length(text, 100), text.size());
    EXPECT_EQ(platform::internal::utf8(std::wstring(1, wchar_t(0xD83D))), "\xef\xbf\xbd") << "a lone half";
    EXPECT_EQ(platform::internal::utf8(L""), "");
}

TEST(CrashSafety, OnlyARegularFileIsOpenedAsOneOfTheProgramsOwnAndItsOwnerIsTheRunningUser) {
    TempDir dir;
    write_file(dir.path / "journal", "text");
    fs::create_directory(dir.path / "dir");
    platform::File file;
    EXPECT_EQ(platform::open_own_file(dir.utf8("missing"), file), platform::NameHolds::nothing);
    EXPECT_EQ(platform::open_own_file(dir.utf8("dir"), file), platform::NameHolds::other_file);
    EXPECT_EQ(platform::open_own_file("NUL", file), platform::NameHolds::other_file);
    // None of the refusals may touch the caller's File; it is set only when a regular file is
    // returned.
    EXPECT_EQ(file.handle, -1);
    ASSERT_EQ(platform::open_own_file(dir.utf8("journal"), file), platform::NameHolds::regular_file);
    char data[8];
    EXPECT_EQ(platform::read_some(file, data, sizeof data), 4);
    // A file the program made is its user's (or, elevated, the
    // administrators'): its own journal is trusted.
    auto owner = platform::owner_of(file);
    // A file system that records no owner, such as FAT, gives nothing, and the check is then left
    // out.
    if (owner) {
        EXPECT_TRUE(owner->user == platform::running_user() || platform::is_administrator(owner->user))
            << owner->user << " / " << platform::running_user();
    }
    platform::close(file);
}

TEST(CrashSafety, RenamingNeverTakesAnExistingName) {
    TempDir dir;
    write_file(dir.path / "journal", "mine");
    write_file(dir.path / "kept", "other");
    // The move is made without leave to replace, so a taken name fails and both files stay as they
    // were.
    EXPECT_FALSE(platform::rename_to_new(dir.utf8("journal"), dir.utf8("kept")));
    EXPECT_EQ(read_file(dir.path / "kept"), "other");
    EXPECT_TRUE(platform::rename_to_new(dir.utf8("journal"), dir.utf8("kept-2")));
    EXPECT_EQ(read_file(dir.path / "kept-2"), "mine");
    auto file = platform::open_for_reading(dir.utf8("kept-2"));
    ASSERT_TRUE(file);
    // By name and by handle the identity must agree: the volume's serial number and the file's
    // index on it.
    EXPECT_EQ(platform::identity_at(dir.utf8("kept-2")), platform::identity_of(*file));
    EXPECT_FALSE(platform::identity_at(dir.utf8("journal")));
    platform::close(*file);
}
