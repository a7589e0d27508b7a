// Program start and end, and the control events (Ctrl-C, Ctrl-Break, the
// console window closed, log-off, shut-down), which here take the place of
// the POSIX signals that end a program.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "internal.h"

// RtlGenRandom, which advapi32.dll exports under this name.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace platform {

unsigned usable_cores() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned cores = 0;
        for (; process != 0; process &= process - 1) ++cores;
        return cores;
    }
    return 1;
}

bool random_bytes(void* data, std::size_t size) {
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ULONG piece = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
        if (!SystemFunction036(at, piece)) return false;
        at += piece;
        size -= piece;
    }
    return true;
}

namespace {

// Held by the main thread while a section is written; the control handler,
// which runs on a thread of its own, waits for it before it ends the run.
SRWLOCK section_lock = SRWLOCK_INIT;
// Set by the control handler when an event has come, so that the end of a
// section's write ends the run at once, as a held signal does on release.
volatile LONG event_came = 0;

// Set once at the start by a program that asks end_program to keep its own
// window open (keep_own_window_at_end); only the main thread reads it.
bool keep_window = false;

// What the system's default handler ends a program with on a control event.
constexpr UINT control_exit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// The kept notice (keep_notice), as the console gets it, and the lock
// under which it is changed and written, since the control handler runs on
// a thread of its own.
SRWLOCK kept_lock = SRWLOCK_INIT;
std::string kept;

// Writes the kept notice, if any, and keeps it no more.
void write_kept_notice() {
    ::AcquireSRWLockExclusive(&kept_lock);
    if (!kept.empty()) {
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), kept.data(), static_cast<DWORD>(kept.size()), &written,
                    nullptr);
        kept.clear();
    }
    ::ReleaseSRWLockExclusive(&kept_lock);
}

[[noreturn]] void end_of_event() {
    write_kept_notice();
    internal::restore_console_for_good();
    // Ended at once, without the run-time's exit handlers: the main thread
    // may be anywhere, and nothing of the program's is buffered.
    ::TerminateProcess(::GetCurrentProcess(), control_exit);
    ::ExitProcess(control_exit);
}

}  // namespace

namespace internal {

bool wait_before_closing(const DWORD* attached, DWORD count, DWORD self, bool input_is_console,
                         bool output_is_console) {
    // GetConsoleProcessList gives 0 without a console, and a count larger
    // than the list it was given when more processes are attached.
    return count == 1 && attached[0] == self && input_is_console && output_is_console;
}

BOOL WINAPI on_console_event(DWORD) {
    ::InterlockedExchange(&event_came, 1);
    ::AcquireSRWLockExclusive(&section_lock);
    end_of_event();
}

}  // namespace internal

void hold_signals() { ::AcquireSRWLockExclusive(&section_lock); }

void release_signals() {
    if (::InterlockedCompareExchange(&event_came, 0, 0) != 0) end_of_event();
    ::ReleaseSRWLockExclusive(&section_lock);
}

void start_program() {
    // A drive without a disk fails its search quietly instead of raising
    // the system's "no disk" dialogue box.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // The program writes through its own handles only, but any run-time
    // stream must not add a CR before the CR LF made by console_write.
    // (A stream without a handle is left alone: the run-time would take it
    // for a fault of the program.)
    const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        HANDLE h = ::GetStdHandle(streams[fd]);
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::_setmode(fd, _O_BINARY);
    }
    internal::set_up_console();
    ::SetConsoleCtrlHandler(internal::on_console_event, TRUE);
}

void keep_notice(std::string_view text) {
    ::AcquireSRWLockExclusive(&kept_lock);
    try {
        kept.clear();
        for (char c : text) {
            if (c == '\n') kept += '\r';
            kept += c;
        }
    } catch (const std::bad_alloc&) {
        kept.clear();  // without memory for it, the screen alone tells
    }
    ::ReleaseSRWLockExclusive(&kept_lock);
}

void keep_own_window_at_end() { keep_window = true; }

void end_program(int status) {
    write_kept_notice();
    // Started in a window of its own (a double-click), the run would take
    // its last message away with the window at once.
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD attached[2] = {};
    DWORD count = keep_window ? ::GetConsoleProcessList(attached, 2) : 0;
    if (internal::wait_before_closing(attached, count, ::GetCurrentProcessId(), internal::is_console(in),
                                      internal::is_console(::GetStdHandle(STD_OUTPUT_HANDLE)))) {
        console_write("Press any key to close this window.");
        internal::read_console_key(in);
        // The line ends, so that nothing written to the console after the
        // run (a shell's prompt) lands beside the request.
        console_write("\n");
    }
    internal::restore_console();
    std::exit(status & 0xFF);
}

}  // namespace platform
