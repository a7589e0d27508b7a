// Program start and end, and the notice kept for any end of the run.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/random.h>
#include <unistd.h>

#include "internal.h"
#include "../platform.h"

namespace platform {
namespace {

// The kept notice, as the bytes a terminal gets, with every '\n' as CR LF.
// A signal handler can see nothing but what lies here: this is the layer's
// one other state of that kind besides the terminal's modes (key.cpp). It
// is changed only with every signal blocked on the program's own thread,
// and the detail readers' threads take none, so no handler ever sees it
// half changed.
std::string kept;
std::atomic<bool> keeping{false};

// The signals caught while a notice is kept: every one whose default
// action ends the program, and that can be caught.
struct Caught {
    int number;
    struct sigaction previous;
    bool replaced;
};

constexpr int named_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
                                 SIGSTKFLT,
#endif
};
constexpr int named_count = sizeof named_signals / sizeof named_signals[0];
constexpr int caught_most = named_count + 64;  // the real-time ones besides
Caught caught[caught_most];
int caught_count = 0;

extern "C" void end_with_notice(int sig) {
    internal::write_kept_notice();
    ::signal(sig, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);
}

void catch_ending_signals() {
    caught_count = 0;
    auto catch_one = [](int sig) {
        if (caught_count >= caught_most) return;
        Caught& c = caught[caught_count];
        if (::sigaction(sig, nullptr, &c.previous) != 0) return;
        // One ignored (nohup) or caught by someone else stays as it is.
        c.replaced = c.previous.sa_handler == SIG_DFL && (c.previous.sa_flags & SA_SIGINFO) == 0;
        if (c.replaced) {
            struct sigaction action = {};
            action.sa_handler = end_with_notice;
            sigfillset(&action.sa_mask);
            c.replaced = ::sigaction(sig, &action, nullptr) == 0;
        }
        c.number = sig;
        ++caught_count;
    };
    for (int sig : named_signals) catch_one(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_one(sig);
}

void put_back_signals() {
    for (int i = 0; i < caught_count; ++i) {
        if (caught[i].replaced) ::sigaction(caught[i].number, &caught[i].previous, nullptr);
    }
    caught_count = 0;
}

}  // namespace

void internal::write_kept_notice() {
    if (!keeping.load()) return;
    // One write, which nothing else may split; what a closed output refuses
    // is lost with it.
    while (::write(STDOUT_FILENO, kept.data(), kept.size()) < 0 && errno == EINTR) {
    }
    keeping.store(false);
}

void keep_notice(std::string_view text) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    const bool was_keeping = keeping.load();
    keeping.store(false);
    try {
        kept.clear();
        for (char c : text) {
            if (c == '\n') kept += '\r';
            kept += c;
        }
        keeping.store(!kept.empty());
    } catch (const std::bad_alloc&) {
        // Without memory for it, the screen alone tells.
    }
    if (keeping.load() && !was_keeping) catch_ending_signals();
    if (!keeping.load() && was_keeping) put_back_signals();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void start_program() {
    // A closed standard stream would let the next file opened take its
    // number, and console output would then land in the catalogue.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            // The lowest free number is fd itself; any other is not wanted.
            if (null >= 0 && null != fd) ::close(null);
        }
    }
    // A catalogue on a pipe whose reader has gone, or one past the file-size
    // limit, must fail its write and be reported, not end the run unseen.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

bool random_bytes(void* data, std::size_t size) {
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::getrandom(at, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void keep_own_window_at_end() {}

void end_program(int status) {
    internal::write_kept_notice();
    std::exit(status & 0xFF);
}

}  // namespace platform
