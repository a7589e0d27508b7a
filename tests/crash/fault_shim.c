/* A library preloaded into voldex by the crash tests: it logs the file
 * system calls that keep the catalogue whole, and can stop the program at
 * one chosen call as a crash or a power cut would.
 *
 *   VOLDEX_SHIM_ROOT   only files below this directory are watched; they are
 *                      named relative to it ("cat.lst", "." for itself)
 *   VOLDEX_SHIM_LOG    a file that gets one line per watched call:
 *                      "CALL NAME" (writev, write, fsync, fdatasync, unlink,
 *                      ftruncate, flock)
 *   VOLDEX_SHIM_FAULT  "CALL NAME N MODE": at the N-th watched CALL on NAME,
 *                      before   die of SIGKILL instead of making the call
 *                      half     write half of the bytes, then die of SIGKILL
 *                      after    make the call, then die of SIGKILL
 *                      fail     fail the call with EPERM
 *                      delay    log "delay NAME", wait, then make the call
 *                      split    (writev) write half of the bytes, log
 *                               "split NAME", wait, then write the rest
 *                      full     (writev) write half of the bytes, and fail
 *                               every later write to NAME with ENOSPC, as a
 *                               device that fills up does
 *   VOLDEX_SHIM_FAULT_2 a second fault of the same form, counted apart
 *   VOLDEX_SHIM_WAIT_MS how long delay and split wait (default 500)
 *
 * A fault may also name fchmod, which is not logged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int fault_count;

/* The name of a path below the root, or 0 for any other path. */
static int watched_name(const char* path, char* name, size_t size) {
    const char* root = getenv("VOLDEX_SHIM_ROOT");
    if (root == NULL || path == NULL) return 0;
    size_t n = strlen(root);
    if (strncmp(path, root, n) != 0) return 0;
    if (path[n] == '\0') {
        snprintf(name, size, ".");
        return 1;
    }
    if (path[n] != '/') return 0;
    snprintf(name, size, "%s", path + n + 1);
    return 1;
}

static int watched_fd(int fd, char* name, size_t size) {
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return watched_name(path, name, size);
}

static int watched_path(const char* path, char* name, size_t size) {
    char full[2 * PATH_MAX + 2];
    if (path[0] == '/') return watched_name(path, name, size);
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) return 0;
    snprintf(full, sizeof full, "%s/%s", cwd, path);
    return watched_name(full, name, size);
}

static void log_line(const char* call, const char* name) {
    const char* log = getenv("VOLDEX_SHIM_LOG");
    if (log == NULL) return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[PATH_MAX + 32];
    int n = snprintf(line, sizeof line, "%s %s\n", call, name);
    if (n > 0) syscall(SYS_write, fd, line, (size_t)n);
    syscall(SYS_close, fd);
}

enum mode { none, before, half, after, fail, delay, split, full };

/* The name that a "full" fault filled up, if any. */
static char full_name[PATH_MAX];

static void wait_a_while(void) {
    const char* text = getenv("VOLDEX_SHIM_WAIT_MS");
    long ms = text != NULL ? atol(text) : 500;
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&wait, NULL);
}

/* What one fault variable asks of this call; its count is its own. */
static enum mode fault_of(const char* variable, int* count, const char* call, const char* name) {
    const char* fault = getenv(variable);
    if (fault == NULL) return none;
    char want_call[32], want_name[PATH_MAX], mode[16];
    int nth;
    if (sscanf(fault, "%31s %4095s %d %15s", want_call, want_name, &nth, mode) != 4) return none;
    if (strcmp(call, want_call) != 0 || strcmp(name, want_name) != 0) return none;
    if (++*count != nth) return none;
    if (strcmp(mode, "before") == 0) return before;
    if (strcmp(mode, "half") == 0) return half;
    if (strcmp(mode, "after") == 0) return after;
    if (strcmp(mode, "fail") == 0) return fail;
    if (strcmp(mode, "split") == 0) return split;
    if (strcmp(mode, "full") == 0) {
        snprintf(full_name, sizeof full_name, "%s", name);
        return full;
    }
    if (strcmp(mode, "delay") == 0) {
        log_line("delay", name);
        wait_a_while();
    }
    return none;
}

/* What the faults ask of the call. */
static enum mode faults(const char* call, const char* name) {
    static int second_count;
    enum mode m = fault_of("VOLDEX_SHIM_FAULT", &fault_count, call, name);
    return m != none ? m : fault_of("VOLDEX_SHIM_FAULT_2", &second_count, call, name);
}

/* Logs the call and tells what the faults ask of it. */
static enum mode watch(const char* call, const char* name) {
    log_line(call, name);
    return faults(call, name);
}

static void die(void) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
}

/* The next definition of a call, the one this library stands in front of.
 * A union carries dlsym's object pointer over to a function pointer. */
#define DEFINE_REAL(name)                                  \
    static __typeof__(&name) real_##name(void) {           \
        union {                                            \
            void* object;                                  \
            __typeof__(&name) function;                    \
        } symbol;                                          \
        symbol.object = dlsym(RTLD_NEXT, #name);           \
        return symbol.function;                            \
    }
#define REAL(name) real_##name()

DEFINE_REAL(write)
DEFINE_REAL(writev)
DEFINE_REAL(fsync)
DEFINE_REAL(fdatasync)
DEFINE_REAL(ftruncate)
DEFINE_REAL(flock)
DEFINE_REAL(unlink)
DEFINE_REAL(fchmod)

ssize_t writev(int fd, const struct iovec* iov, int count) {
    char name[PATH_MAX];
    enum mode m = watched_fd(fd, name, sizeof name) ? watch("writev", name) : none;
    if (m == before) die();
    if (m == none && full_name[0] != '\0' && watched_fd(fd, name, sizeof name) && strcmp(name, full_name) == 0) {
        errno = ENOSPC;
        return -1;
    }
    if (m == full) {
        size_t total = 0;
        for (int i = 0; i < count; ++i) total += iov[i].iov_len;
        size_t want = total / 2, done = 0;
        for (int i = 0; i < count && done < want; ++i) {
            size_t n = iov[i].iov_len < want - done ? iov[i].iov_len : want - done;
            ssize_t w = REAL(write)(fd, iov[i].iov_base, n);
            if (w != (ssize_t)n) break;
            done += n;
        }
        return (ssize_t)done;
    }
    if (m == fail) {
        errno = EPERM;
        return -1;
    }
    if (m == half || m == split) {
        size_t total = 0;
        for (int i = 0; i < count; ++i) total += iov[i].iov_len;
        /* Byte by byte through the pieces: the first half, then (split) the rest. */
        size_t from = 0, to = total / 2, done = 0;
        for (int pass = 0; pass < (m == half ? 1 : 2); ++pass) {
            size_t at = 0;
            for (int i = 0; i < count; ++i) {
                size_t lo = at > from ? at : from, hi = at + iov[i].iov_len < to ? at + iov[i].iov_len : to;
                if (lo < hi) {
                    ssize_t n = REAL(write)(fd, (const char*)iov[i].iov_base + (lo - at), hi - lo);
                    if (n != (ssize_t)(hi - lo)) return n < 0 && done == 0 ? -1 : (ssize_t)done;
                    done += hi - lo;
                }
                at += iov[i].iov_len;
            }
            if (pass > 0) break;
            if (m == half) die();
            log_line("split", name);
            wait_a_while();
            from = to;
            to = total;
        }
        return (ssize_t)done;
    }
    ssize_t result = REAL(writev)(fd, iov, count);
    if (m == after) die();
    return result;
}

ssize_t write(int fd, const void* data, size_t size) {
    char name[PATH_MAX];
    enum mode m = watched_fd(fd, name, sizeof name) ? watch("write", name) : none;
    if (m == before) die();
    if (m == fail) {
        errno = EPERM;
        return -1;
    }
    if (m == half) {
        ssize_t written = REAL(write)(fd, data, size / 2);
        (void)written;  /* the program dies either way */
        die();
    }
    ssize_t result = REAL(write)(fd, data, size);
    if (m == after) die();
    return result;
}

#define FD_CALL(call, decl, args)                                          \
    int call decl {                                                        \
        char name[PATH_MAX];                                               \
        enum mode m = watched_fd(fd, name, sizeof name) ? watch(#call, name) : none; \
        if (m == before || m == half) die();                               \
        if (m == fail) {                                                   \
            errno = EPERM;                                                 \
            return -1;                                                     \
        }                                                                  \
        int result = REAL(call) args;                                      \
        if (m == after) die();                                             \
        return result;                                                     \
    }

FD_CALL(fsync, (int fd), (fd))
FD_CALL(fdatasync, (int fd), (fd))
FD_CALL(ftruncate, (int fd, off_t length), (fd, length))
FD_CALL(flock, (int fd, int operation), (fd, operation))

int unlink(const char* path) {
    char name[PATH_MAX];
    enum mode m = watched_path(path, name, sizeof name) ? watch("unlink", name) : none;
    if (m == before || m == half) die();
    if (m == fail) {
        errno = EPERM;
        return -1;
    }
    int result = REAL(unlink)(path);
    if (m == after) die();
    return result;
}

/* Not logged, as it does not keep the catalogue whole; a fault can name it
 * (before, fail, delay), to act while a new file has its first mode. */
int fchmod(int fd, mode_t mode) {
    char name[PATH_MAX];
    enum mode m = watched_fd(fd, name, sizeof name) ? faults("fchmod", name) : none;
    if (m == before) die();
    if (m == fail) {
        errno = EPERM;
        return -1;
    }
    return REAL(fchmod)(fd, mode);
}
