// Details shared by the Windows platform files, not part of the interface.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "../platform.h"

namespace platform::internal {

// Handles cross the interface as integers (see platform.h).
inline HANDLE handle_of(File file) {
    return reinterpret_cast<HANDLE>(file.handle);  // NOLINT(performance-no-int-to-ptr)
}
inline File file_of(HANDLE handle) { return File{reinterpret_cast<std::intptr_t>(handle)}; }

// A path with a NUL byte would reach the system cut short and name another
// file; such a path names no file at all.
inline bool passable(const std::string& path) { return path.find('\0') == std::string::npos; }

// UTF-8 as the system's wide characters; nothing for bytes that are not
// UTF-8, which can name no file on Windows, and for a text longer than the
// system's conversion takes at once (2^31 - 1 bytes; no path is that long).
std::optional<std::wstring> wide(std::string_view utf8);
// Wide characters as UTF-8, whatever their number: converted in pieces that
// the system's conversion takes, never cut. A lone surrogate becomes U+FFFD.
std::string utf8(std::wstring_view wide);

// The size as the int that the system's conversions take; nothing for a
// size an int cannot hold.
std::optional<int> conversion_size(std::size_t size);
// The most units converted to UTF-8 at once: their UTF-8 (three bytes at
// most for each) still has a size an int holds.
constexpr std::size_t max_utf8_piece = 0x7FFFFFFF / 3;
// How many of the units the next piece of at most `limit` takes: a pair is
// not split between pieces (unless `limit` is 1).
std::size_t utf8_piece_length(std::wstring_view wide, std::size_t limit);
// utf8 with pieces of at most `limit` units.
std::string utf8_in_pieces(std::wstring_view wide, std::size_t limit);

// True when the handle is a console (its mode can be read).
bool is_console(HANDLE handle);

// The console's code pages and modes as they were before the run, set for
// it by set_up_console and put back by restore_console. Restoring is safe
// from any thread, any number of times. restore_console_for_good, for the
// control handler, also keeps the modes from changing again until the end;
// set_input_mode is how the key read changes the input mode meanwhile.
void set_up_console();
void restore_console();
void restore_console_for_good();
bool set_input_mode(HANDLE handle, DWORD mode);

// ---- The key read's decisions, apart from the console calls ---------------

// Whether the key read takes its key from the console itself: only when the
// reader reads standard input, has not seen its end, and standard input is a
// console (whatever the reader holds from it was typed before the question,
// and is dropped). Otherwise the key is the next byte.
bool key_from_console(const InputReader& in, bool stdin_is_console);

// The console input mode for the key read: no line editing, no echo, and
// keys without a character of their own (cursor and function keys) coming
// as escape sequences, as on a POSIX terminal. Ctrl-C stays a control event.
DWORD key_read_mode(DWORD line_mode);

// The key's first character in UTF-8 from the units the console gave (a
// surrogate pair is one character; a lone surrogate counts as U+FFFD, Enter
// is "\n"), or nothing when there are none.
std::string first_key(std::wstring_view units);

// Whether more units of the same key may follow its first byte: an escape
// sequence or a character beyond ASCII, whose rest is discarded.
inline bool key_continues(int first_byte) { return first_byte == 27 || first_byte >= 0x80; }

// Reads one key press from the console input `h` in the key read's mode,
// everything typed before dropped, the line mode put back afterwards. The
// key's first character, unechoed, or nothing when the console cannot be
// read.
std::string read_console_key(HANDLE h);

// ---- The end of the run ----------------------------------------------------

// Whether the run ends by waiting for a key: only when its console was made
// for it alone (`attached`, the processes that GetConsoleProcessList lists,
// is this process and no other, as when Explorer starts it in a window of
// its own that closes with it), and standard input and output are that
// console. A console shared with a shell stays open anyway, and a run whose
// input or output another program holds is not kept waiting.
bool wait_before_closing(const DWORD* attached, DWORD count, DWORD self, bool input_is_console,
                         bool output_is_console);

// What a console control event does: restore the console and end the
// program as the system's default handler would, but only once no section
// is being written (see hold_signals). The program's own handler.
BOOL WINAPI on_console_event(DWORD event);

}  // namespace platform::internal
