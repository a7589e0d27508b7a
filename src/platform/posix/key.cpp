// The terminal's raw reads: the single key read with echo, and the line
// editor of the answers. Both enter raw mode (no line mode, no echo) for
// their read and always leave it again, also when a terminating signal
// arrives meanwhile; after Ctrl-Z raw mode comes back only once the
// process is again in the terminal's foreground. For the key read only a
// key pressed after the read began counts: what was typed before it is
// discarded as raw mode is entered. The line editor keeps what was typed
// ahead.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "internal.h"
#include "../line_editor.h"
#include "../platform.h"

namespace platform {
namespace {

// The signal handlers need the modes to restore and to put back; this is
// the one place where the program keeps state outside the run, because a
// handler can see nothing else. `raw_wanted` holds during a raw read,
// `mode_changed` while the terminal is in raw mode.
struct termios saved_mode;
struct termios raw_mode;
volatile sig_atomic_t raw_wanted = 0;
volatile sig_atomic_t mode_changed = 0;
volatile sig_atomic_t resumed = 0;  // raw mode was put back after a stop

using internal::ending_signals;
constexpr int caught_count = sizeof ending_signals / sizeof ending_signals[0];

void restore_mode() {
    if (mode_changed) {
        while (::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode) != 0 && errno == EINTR) {
        }
        mode_changed = 0;
    }
}

// A handler that runs with every other signal held off, so that no two
// handlers ever see the mode half restored.
struct sigaction blocking_action(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    return action;
}

// Delivers `sig` with its default action, from inside its own handler.
void raise_default(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);
}

// Restores the terminal, tells what was kept for the end, then dies of the
// same signal as by default.
extern "C" void end_on_signal(int sig) {
    restore_mode();
    internal::write_kept_notice();
    raise_default(sig);
}

// Raw mode again for a raw read that a stop interrupted, but only in the
// terminal's foreground: a process sent on in the background (bg, kill
// -CONT) must leave the terminal to the shell. Its read then stops it as
// usual, and the SIGCONT that brings it back to the foreground comes here.
void resume_raw_mode() {
    if (!raw_wanted || mode_changed || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
    mode_changed = 1;  // before the change, so that no moment is unguarded
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode);
    resumed = 1;
}

// Ctrl-Z: give the shell a sane terminal while stopped. The SIGCONT that
// ends the stop is held off until this handler returns, and its own handler
// then puts raw mode back where it may.
extern "C" void stop_on_signal(int sig) {
    int saved_errno = errno;
    restore_mode();
    raise_default(sig);  // stops here until SIGCONT
    struct sigaction again = blocking_action(stop_on_signal);
    ::sigaction(sig, &again, nullptr);
    errno = saved_errno;
}

extern "C" void continue_on_signal(int) {
    int saved_errno = errno;
    resume_raw_mode();
    errno = saved_errno;
}

struct Handlers {
    struct sigaction previous[caught_count];
    struct sigaction previous_stop;
    struct sigaction previous_continue;
};

// Catches `sig` unless it was ignored when the program started (nohup, a
// background job), which must stay so.
void catch_signal(int sig, void (*handler)(int), struct sigaction& previous) {
    if (::sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    struct sigaction action = blocking_action(handler);
    ::sigaction(sig, &action, nullptr);
}

void install_handlers(Handlers& h) {
    for (int i = 0; i < caught_count; ++i) catch_signal(ending_signals[i], end_on_signal, h.previous[i]);
    catch_signal(SIGTSTP, stop_on_signal, h.previous_stop);
    catch_signal(SIGCONT, continue_on_signal, h.previous_continue);
}

void remove_handlers(const Handlers& h) {
    for (int i = 0; i < caught_count; ++i) ::sigaction(ending_signals[i], &h.previous[i], nullptr);
    ::sigaction(SIGTSTP, &h.previous_stop, nullptr);
    ::sigaction(SIGCONT, &h.previous_continue, nullptr);
}

// Reads one byte from the terminal, -1 at end or on error. A `question`
// is written again after a stop and a return to the foreground before or
// during the read (which interrupts it); the flag is looked at before every
// read, so that a return that came while raw mode was entered or the
// question written is not missed.
int read_terminal_byte(std::string_view question = {}) {
    for (;;) {
        if (!question.empty() && resumed) {
            resumed = 0;
            console_write(question);
        }
        unsigned char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

// The next byte of the terminal if one comes within `wait` milliseconds,
// taken; -1 otherwise.
int byte_within(int wait) {
    for (;;) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(p.revents & POLLIN)) return -1;
        return read_terminal_byte();
    }
}

// How long the rest of a key's bytes may take: they come in one write, but
// a slow link or a loaded machine may split them; short enough that a lone
// Escape is not felt.
constexpr int rest_of_key_wait = 100;

// Discards the rest of a multi-byte key, such as the bytes of an escape
// sequence after its ESC.
void discard_rest_of_key() {
    for (;;) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&p, 1, rest_of_key_wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(p.revents & POLLIN)) return;
        unsigned char junk[64];
        if (::read(STDIN_FILENO, junk, sizeof junk) <= 0) return;
    }
}

// One raw read: the handlers that restore the terminal, and the mode to
// restore.
struct RawRead {
    Handlers handlers = {};  // a failed query leaves the default to put back
    bool raw = false;        // the terminal went into raw mode
};

// Puts the terminal into raw mode for one read; `flush` drops the input not
// yet read. False, with nothing changed, when the terminal's mode cannot be
// read; `raw` says whether raw mode could be set.
bool enter_raw_mode(RawRead& read, bool flush) {
    struct termios mode;
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) return false;
    saved_mode = mode;
    raw_mode = mode;
    raw_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw_mode.c_cc[VMIN] = 1;
    raw_mode.c_cc[VTIME] = 0;
    install_handlers(read.handlers);
    raw_wanted = 1;
    mode_changed = 1;  // before the change: a signal in between restores an unchanged mode
    // A process started in the background is stopped here (SIGTTOU) until
    // fg, whose SIGCONT then interrupts the change: it is made again.
    int changed;
    while ((changed = ::tcsetattr(STDIN_FILENO, flush ? TCSAFLUSH : TCSANOW, &raw_mode)) != 0 &&
           errno == EINTR) {
    }
    read.raw = changed == 0;
    if (!read.raw) {
        raw_wanted = 0;
        mode_changed = 0;
    }
    return true;
}

void leave_raw_mode(RawRead& read) {
    raw_wanted = 0;
    restore_mode();
    remove_handlers(read.handlers);
}

// One key pressed at the terminal: its first character's bytes (a UTF-8
// character whole, however its bytes were split on the way), or nothing
// at the end of input.
std::string read_key_from_terminal(std::string_view question) {
    RawRead raw;
    resumed = 0;  // before the handlers that set it are put in place
    if (!enter_raw_mode(raw, true)) {
        const int key = read_terminal_byte();
        return key < 0 ? std::string() : std::string(1, static_cast<char>(key));
    }
    // TCSAFLUSH dropped the input not yet read: a y or an Enter typed before
    // the question, by habit or as the left-over of the last key, must not
    // answer it before the user has had the chance to swap the disk.
    std::string key;
    const int first = read_terminal_byte(question);
    if (first >= 0) key += static_cast<char>(first);
    if (raw.raw && first >= 0xC0 && first <= 0xF7) {
        // The lead byte of a UTF-8 character: its continuation bytes are
        // part of the key, and are echoed with it.
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        while (key.size() < length) {
            const int next = byte_within(rest_of_key_wait);
            if (next < 0 || (next & 0xC0) != 0x80) break;  // a byte that is not, is discarded below
            key += static_cast<char>(next);
        }
    }
    if (raw.raw && (first == 27 || first >= 0x80)) discard_rest_of_key();
    leave_raw_mode(raw);
    return key;
}

// The next byte of a key that is being read, if it follows within moments
// (a key's sequence cut in two would leave its tail in the answer).
int following_byte(InputReader& in) {
    if (in.begin < in.end) return peek_byte(in);
    for (;;) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&p, 1, rest_of_key_wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        return peek_byte(in);
    }
}

// Waits for the first byte of a key, reading more into the reader when it
// holds none. A stop interrupts the read (Ctrl-Z, or SIGTTIN for a read in
// the background), and once raw mode is back in the foreground the screen
// is to be drawn again: true then.
bool wait_for_key(InputReader& in) {
    while (!resumed && in.begin >= in.end && !in.at_end) {
        ssize_t n = ::read(internal::fd_of(in.source), in.buffer.data(), in.buffer.size());
        if (n > 0) {
            in.begin = 0;
            in.end = static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            in.at_end = true;  // as the reader itself takes them
        }
    }
    const bool redraw = resumed != 0;
    resumed = 0;
    return redraw;
}

// The terminal's width, where the editor's echo goes; 0 when it cannot be
// told.
std::size_t terminal_columns() {
    struct winsize size = {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool terminal_input(const InputReader& in) {
    return !in.at_end && internal::fd_of(in.source) == STDIN_FILENO && ::isatty(STDIN_FILENO) == 1;
}

}  // namespace

bool read_edited_line(InputReader& in, std::string& line, std::string_view screen, const AnswerBox& box) {
    RawRead raw;
    // The editor's echo goes to standard output: when that is not the
    // terminal (a file, a pipe) the user would type blind and the echo land
    // among the screens, so the terminal's line mode edits and echoes then.
    if (!terminal_input(in) || ::isatty(STDOUT_FILENO) != 1 || !enter_raw_mode(raw, false)) {
        return read_line(in, line);
    }
    if (!raw.raw) {
        // Still in line mode, the terminal edits and echoes the line itself.
        leave_raw_mode(raw);
        return read_line(in, line);
    }
    resumed = 0;
    const editing::Terminal terminal{following_byte, wait_for_key, terminal_columns, screen, box};
    bool read = editing::edit_line(in, line, terminal);
    leave_raw_mode(raw);
    return read;
}

int read_key_with_echo(InputReader& in, std::string_view question) {
    std::string key;
    if (!terminal_input(in)) {
        const int byte = next_byte(in);
        if (byte >= 0) key = static_cast<char>(byte);
    } else {
        // Bytes still in the reader's buffer came from the terminal before
        // the question was shown, so they are no answer to it either.
        in.begin = in.end;
        // The question goes again only where the screen is: output that is
        // a file or a pipe keeps what was written once.
        key = read_key_from_terminal(::isatty(STDOUT_FILENO) == 1 ? question : std::string_view{});
    }
    if (key.empty()) return -1;
    console_write(key);
    return static_cast<unsigned char>(key[0]);
}

}  // namespace platform
