// The single key read with echo: raw mode entered for one byte and always
// left again, also when a terminating signal arrives during the read. On a
// terminal only a key pressed after the read began counts: what was typed
// before it is discarded as raw mode is entered.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "internal.h"
#include "../platform.h"

namespace platform {
namespace {

// The signal handlers need the mode to restore; this is the one place where
// the program keeps state outside the run, because a handler can see nothing
// else. It is set only while the terminal is in raw mode.
struct termios saved_mode;
volatile sig_atomic_t mode_changed = 0;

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

// Restores the terminal, then dies of the same signal as by default.
extern "C" void end_on_signal(int sig) {
    restore_mode();
    raise_default(sig);
}

// Ctrl-Z: give the shell a sane terminal while stopped, raw again on return.
extern "C" void stop_on_signal(int sig) {
    int saved_errno = errno;
    struct termios raw;
    bool was_raw = mode_changed && ::tcgetattr(STDIN_FILENO, &raw) == 0;
    restore_mode();
    raise_default(sig);  // stops here until SIGCONT
    struct sigaction again = blocking_action(stop_on_signal);
    ::sigaction(sig, &again, nullptr);
    if (was_raw) {
        mode_changed = 1;  // before the change, so that no moment is unguarded
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    errno = saved_errno;
}

struct Handlers {
    struct sigaction previous[caught_count];
    struct sigaction previous_stop;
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
}

void remove_handlers(const Handlers& h) {
    for (int i = 0; i < caught_count; ++i) ::sigaction(ending_signals[i], &h.previous[i], nullptr);
    ::sigaction(SIGTSTP, &h.previous_stop, nullptr);
}

// Reads one byte from the terminal, -1 at end or on error.
int read_terminal_byte() {
    for (;;) {
        unsigned char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

// Discards the rest of a multi-byte key: the bytes of an escape sequence or
// of a multi-byte character arrive together, within a few milliseconds.
void discard_rest_of_key() {
    for (;;) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&p, 1, 30);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(p.revents & POLLIN)) return;
        unsigned char junk[64];
        if (::read(STDIN_FILENO, junk, sizeof junk) <= 0) return;
    }
}

int read_key_from_terminal() {
    struct termios mode;
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) return read_terminal_byte();
    Handlers handlers = {};  // a failed query leaves the default to put back
    saved_mode = mode;
    install_handlers(handlers);
    struct termios raw = mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    int key = -1;
    mode_changed = 1;  // before the change: a signal in between restores an unchanged mode
    // TCSAFLUSH drops the input not yet read: a y or an Enter typed before
    // the question, by habit or as the left-over of the last key, must not
    // answer it before the user has had the chance to swap the disk.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
        key = read_terminal_byte();
        if (key == 27 || key >= 0x80) discard_rest_of_key();
        restore_mode();
    } else {
        mode_changed = 0;
        key = read_terminal_byte();
    }
    remove_handlers(handlers);
    return key;
}

}  // namespace

int read_key_with_echo(InputReader& in) {
    int key;
    if (in.at_end || internal::fd_of(in.source) != STDIN_FILENO || ::isatty(STDIN_FILENO) != 1) {
        key = next_byte(in);
    } else {
        // Bytes still in the reader's buffer came from the terminal before
        // the question was shown, so they are no answer to it either.
        in.begin = in.end;
        key = read_key_from_terminal();
    }
    if (key >= 0) {
        char c = static_cast<char>(key);
        console_write(std::string_view(&c, 1));
    }
    return key;
}

}  // namespace platform
