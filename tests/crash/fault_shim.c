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
 *   VOLDEX_SHIM_RELEASE a file whose coming into being ends the wait of a
 *                      delay or split instead (at most five minutes): a test
 *                      that acts during the wait makes it once it has acted,
 *                      so that a loaded machine can never end the wait first
 *   VOLDEX_SHIM_READS  a file that gets "NAME COUNT" for every read(2) of a
 *                      watched file that gave COUNT bytes
 *   VOLDEX_SHIM_TRACE  a file that gets, for the crash-state model, one line
 *                      per call below the root that changes what a file or
 *                      directory holds or makes it durable, with what a
 *                      replay needs (see the trace block below), and a line
 *                      "finished" whenever the program reports a disk done
 *
 * A fault may also name fchmod, which is not logged, and open (of a path
 * below the root, by open or openat), which is not logged either:
 *                      fifo     put a FIFO at the name, then make the call,
 *                               as a file swapped in between a look at a
 *                               name and its open would be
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

enum mode { none, before, half, after, fail, delay, split, full, fifo };

/* The name that a "full" fault filled up, if any. */
static char full_name[PATH_MAX];

static void wait_a_while(void) {
    const char* release = getenv("VOLDEX_SHIM_RELEASE");
    if (release != NULL) {
        struct timespec poll = {0, 2000000L};
        for (long waited = 0; waited < 150000 && access(release, F_OK) != 0; ++waited) nanosleep(&poll, NULL);
        return;
    }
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
    if (strcmp(mode, "fifo") == 0) return fifo;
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

/* ---- The trace for the crash-state model (VOLDEX_SHIM_TRACE) ----------
 *
 * One line per call that succeeded, in the order made:
 *   open FD FLAGS INO NAME   a watched file or directory opened (FLAGS in
 *                            hex as given; INO its file number)
 *   write INO OFFSET HEX     bytes that reached a watched file, at OFFSET
 *   truncate INO LENGTH      ftruncate
 *   fsync INO                fsync or fdatasync of a watched file
 *   fsyncdir NAME            fsync or fdatasync of a watched directory
 *   syncfs                   syncfs or sync: everything made durable
 *   unlink NAME, rmdir NAME, mkdir NAME, rename OLD NEW
 *   link OLD NEW             a hard link made
 *   finished                 the program reported a disk done on its output
 * Names are relative to the root, as in the call log. */

#include <sys/stat.h>

static void trace_text(const char* text, size_t n) {
    const char* path = getenv("VOLDEX_SHIM_TRACE");
    if (path == NULL) return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    while (n > 0) {
        long w = syscall(SYS_write, fd, text, n);
        if (w <= 0) break;
        text += w;
        n -= (size_t)w;
    }
    syscall(SYS_close, fd);
}

static void trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
#include <stdarg.h>
static void trace_line(const char* format, ...) {
    if (getenv("VOLDEX_SHIM_TRACE") == NULL) return;
    char line[2 * PATH_MAX + 96];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) trace_text(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

static unsigned long long inode_of(int fd, int* directory) {
    struct stat st;
    if (syscall(SYS_fstat, fd, &st) != 0) return 0;
    if (directory != NULL) *directory = S_ISDIR(st.st_mode);
    return (unsigned long long)st.st_ino;
}

/* `result` bytes of the pieces went to fd at `offset` (-1: at the file's
 * position, which the call moved past them). */
static void trace_written(int fd, const struct iovec* iov, int count, ssize_t result, off_t offset) {
    if (result <= 0 || getenv("VOLDEX_SHIM_TRACE") == NULL) return;
    char name[PATH_MAX];
    if (fd == STDOUT_FILENO && !watched_fd(fd, name, sizeof name)) {
        for (int i = 0; i < count; ++i) {
            if (memmem(iov[i].iov_base, iov[i].iov_len, "Finished!", 9) != NULL) {
                trace_line("finished\n");
                break;
            }
        }
        return;
    }
    if (!watched_fd(fd, name, sizeof name)) return;
    if (offset < 0) offset = (off_t)syscall(SYS_lseek, fd, 0, SEEK_CUR) - (off_t)result;
    trace_line("write %llu %lld ", inode_of(fd, NULL), (long long)offset);
    static const char digits[] = "0123456789abcdef";
    char chunk[8192];
    size_t used = 0, left = (size_t)result;
    for (int i = 0; i < count && left > 0; ++i) {
        const unsigned char* bytes = iov[i].iov_base;
        size_t n = iov[i].iov_len < left ? iov[i].iov_len : left;
        for (size_t k = 0; k < n; ++k) {
            chunk[used++] = digits[bytes[k] >> 4];
            chunk[used++] = digits[bytes[k] & 15];
            if (used == sizeof chunk) {
                trace_text(chunk, used);
                used = 0;
            }
        }
        left -= n;
    }
    chunk[used++] = '\n';
    trace_text(chunk, used);
}

static void trace_synced(int fd) {
    char name[PATH_MAX];
    if (!watched_fd(fd, name, sizeof name)) return;
    int directory = 0;
    unsigned long long inode = inode_of(fd, &directory);
    if (directory) {
        trace_line("fsyncdir %s\n", name);
    } else {
        trace_line("fsync %llu\n", inode);
    }
}

static void trace_fsync(int fd) { trace_synced(fd); }
static void trace_fdatasync(int fd) { trace_synced(fd); }
static void trace_flock(int fd, int operation) {
    (void)fd;
    (void)operation;
}
static void trace_ftruncate(int fd, off_t length) {
    char name[PATH_MAX];
    if (watched_fd(fd, name, sizeof name)) trace_line("truncate %llu %lld\n", inode_of(fd, NULL), (long long)length);
}

static void trace_name(const char* call, const char* path) {
    char name[PATH_MAX];
    if (watched_path(path, name, sizeof name)) trace_line("%s %s\n", call, name);
}

/* ---- end of the trace's core ------------------------------------------ */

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
    trace_written(fd, iov, count, result, -1);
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
    struct iovec one = {(void*)data, size};
    trace_written(fd, &one, 1, result, -1);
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
        if (result == 0) trace_##call args;                               \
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
    if (result == 0) trace_name("unlink", path);
    if (m == after) die();
    return result;
}

/* ---- Calls watched only for the trace (VOLDEX_SHIM_TRACE) -------------- */

/* The path of `path` taken from directory fd `dir`, as an absolute path. */
static int watched_at(int dir, const char* path, char* name, size_t size) {
    if (path[0] == '/' || dir == AT_FDCWD) return watched_path(path, name, size);
    char link[64], base[PATH_MAX], full[2 * PATH_MAX + 2];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return 0;
    base[n] = '\0';
    snprintf(full, sizeof full, "%s/%s", base, path);
    return watched_name(full, name, size);
}

static void trace_opened(int fd, int flags) {
    char name[PATH_MAX];
    if (fd >= 0 && watched_fd(fd, name, sizeof name)) {
        trace_line("open %d %x %llu %s\n", fd, (unsigned)flags, inode_of(fd, NULL), name);
    }
}

static void trace_name_at(const char* call, int dir, const char* path) {
    char name[PATH_MAX];
    if (watched_at(dir, path, name, sizeof name)) trace_line("%s %s\n", call, name);
}

static void trace_two_names(const char* call, int old_dir, const char* old_path, int new_dir, const char* new_path) {
    char old_name[PATH_MAX], new_name[PATH_MAX];
    int old_watched = watched_at(old_dir, old_path, old_name, sizeof old_name);
    int new_watched = watched_at(new_dir, new_path, new_name, sizeof new_name);
    if (old_watched || new_watched) {
        trace_line("%s %s %s\n", call, old_watched ? old_name : "-", new_watched ? new_name : "-");
    }
}

/* The mode argument that a call with O_CREAT or O_TMPFILE carries. */
#define MODE_OF(flags, last)                                   \
    mode_t mode = 0;                                           \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                     \
        va_list args;                                          \
        va_start(args, last);                                  \
        mode = (mode_t)va_arg(args, int);                      \
        va_end(args);                                          \
    }

/* A fault on the open of a watched path: a FIFO put at its name. */
static void open_fault(int dir, const char* path) {
    char name[PATH_MAX];
    if (getenv("VOLDEX_SHIM_FAULT") == NULL || !watched_at(dir, path, name, sizeof name)) return;
    if (faults("open", name) == fifo) {
        syscall(SYS_unlinkat, dir, path, 0);
        syscall(SYS_mknodat, dir, path, S_IFIFO | 0600, 0);
    }
}

#define DEFINE_OPEN(name)                                             \
    int name(const char* path, int flags, ...) {                      \
        MODE_OF(flags, flags)                                         \
        open_fault(AT_FDCWD, path);                                   \
        int fd = (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode); \
        if (fd < 0) return -1;                                        \
        trace_opened(fd, flags);                                      \
        return fd;                                                    \
    }
#define DEFINE_OPENAT(name)                                           \
    int name(int dir, const char* path, int flags, ...) {             \
        MODE_OF(flags, flags)                                         \
        open_fault(dir, path);                                        \
        int fd = (int)syscall(SYS_openat, dir, path, flags, mode);    \
        if (fd < 0) return -1;                                        \
        trace_opened(fd, flags);                                      \
        return fd;                                                    \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open(path, flags); }
int __openat_2(int dir, const char* path, int flags) { return openat(dir, path, flags); }
int __openat64_2(int dir, const char* path, int flags) { return openat(dir, path, flags); }
int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

DEFINE_REAL(pwrite)
DEFINE_REAL(pwritev)
DEFINE_REAL(syncfs)
DEFINE_REAL(sync)
DEFINE_REAL(unlinkat)
DEFINE_REAL(rename)
DEFINE_REAL(renameat)
DEFINE_REAL(renameat2)
DEFINE_REAL(link)
DEFINE_REAL(linkat)
DEFINE_REAL(mkdir)
DEFINE_REAL(mkdirat)
DEFINE_REAL(rmdir)

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    ssize_t result = REAL(pwrite)(fd, data, size, offset);
    struct iovec one = {(void*)data, size};
    trace_written(fd, &one, 1, result, offset);
    return result;
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) { return pwrite(fd, data, size, offset); }

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    ssize_t result = REAL(pwritev)(fd, iov, count, offset);
    trace_written(fd, iov, count, result, offset);
    return result;
}
ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t offset) {
    return pwritev(fd, iov, count, offset);
}

int syncfs(int fd) {
    int result = REAL(syncfs)(fd);
    if (result == 0) trace_line("syncfs\n");
    return result;
}
void sync(void) {
    REAL(sync)();
    trace_line("syncfs\n");
}

int unlinkat(int dir, const char* path, int flags) {
    int result = REAL(unlinkat)(dir, path, flags);
    if (result == 0) trace_name_at(flags & AT_REMOVEDIR ? "rmdir" : "unlink", dir, path);
    return result;
}
int rmdir(const char* path) {
    int result = REAL(rmdir)(path);
    if (result == 0) trace_name("rmdir", path);
    return result;
}
int mkdir(const char* path, mode_t mode) {
    int result = REAL(mkdir)(path, mode);
    if (result == 0) trace_name("mkdir", path);
    return result;
}
int mkdirat(int dir, const char* path, mode_t mode) {
    int result = REAL(mkdirat)(dir, path, mode);
    if (result == 0) trace_name_at("mkdir", dir, path);
    return result;
}
int rename(const char* old_path, const char* new_path) {
    int result = REAL(rename)(old_path, new_path);
    if (result == 0) trace_two_names("rename", AT_FDCWD, old_path, AT_FDCWD, new_path);
    return result;
}
int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) {
    int result = REAL(renameat)(old_dir, old_path, new_dir, new_path);
    if (result == 0) trace_two_names("rename", old_dir, old_path, new_dir, new_path);
    return result;
}
int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned flags) {
    int result = REAL(renameat2)(old_dir, old_path, new_dir, new_path, flags);
    if (result == 0) trace_two_names(flags & RENAME_EXCHANGE ? "exchange" : "rename", old_dir, old_path, new_dir, new_path);
    return result;
}
int link(const char* old_path, const char* new_path) {
    int result = REAL(link)(old_path, new_path);
    if (result == 0) trace_two_names("link", AT_FDCWD, old_path, AT_FDCWD, new_path);
    return result;
}
int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags) {
    int result = REAL(linkat)(old_dir, old_path, new_dir, new_path, flags);
    if (result == 0) trace_two_names("link", old_dir, old_path, new_dir, new_path);
    return result;
}

DEFINE_REAL(read)

ssize_t read(int fd, void* data, size_t size) {
    ssize_t result = REAL(read)(fd, data, size);
    const char* log = getenv("VOLDEX_SHIM_READS");
    char name[PATH_MAX];
    if (log != NULL && result > 0 && watched_fd(fd, name, sizeof name)) {
        int out = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (out >= 0) {
            char line[PATH_MAX + 32];
            int n = snprintf(line, sizeof line, "%s %lld\n", name, (long long)result);
            if (n > 0) syscall(SYS_write, out, line, (size_t)n);
            syscall(SYS_close, out);
        }
    }
    return result;
}

/* ---- end of the calls watched only for the trace ----------------------- */

/* ---- File details and threads ---------------------------------------------
 * A block of its own: fstatat failed or slowed on chosen names, and the
 * start of threads watched or refused.
 *
 *   VOLDEX_SHIM_STAT_FAIL   "NAME ERRNO COUNT[;NAME ERRNO COUNT...]" (at most
 *                           16): the first COUNT fstatat calls on NAME (the
 *                           name as passed, relative to the directory) fail
 *                           with errno ERRNO, a number; later ones are made
 *   VOLDEX_SHIM_STAT_DELAY_US  every fstatat waits this long before its call
 *   VOLDEX_SHIM_STAT_THREADS   set: the first fstatat of each thread is logged
 *                           as "fstatat-thread TID" in VOLDEX_SHIM_LOG, so that
 *                           a test can tell a thread at work from one that is
 *                           still starting (whose signal mask the thread
 *                           library has not yet set)
 *   VOLDEX_SHIM_THREADS     "log": every pthread_create is logged as
 *                           "pthread_create -" in VOLDEX_SHIM_LOG, then made;
 *                           "fail": logged, then failed with EAGAIN
 */
#include <pthread.h>
#include <sys/stat.h>

DEFINE_REAL(fstatat)
DEFINE_REAL(pthread_create)

#define STAT_FAULTS 16
static int stat_fault_calls[STAT_FAULTS]; /* calls failed so far, per fault */

/* The errno that this call on `name` is to fail with, or 0. */
static int stat_fault(const char* name) {
    const char* faults = getenv("VOLDEX_SHIM_STAT_FAIL");
    for (int i = 0; faults != NULL && *faults != '\0' && i < STAT_FAULTS; ++i) {
        char want[PATH_MAX];
        int error, count, used;
        if (sscanf(faults, "%4095s %d %d%n", want, &error, &count, &used) != 3) return 0;
        if (strcmp(want, name) == 0) {
            /* Threads call this at once: each failure is counted once. */
            int before = __atomic_fetch_add(&stat_fault_calls[i], 1, __ATOMIC_SEQ_CST);
            return before < count ? error : 0;
        }
        faults += used;
        while (*faults == ';' || *faults == ' ') ++faults;
    }
    return 0;
}

static __thread int thread_logged; /* this thread's first fstatat is logged */

int fstatat(int dir_fd, const char* name, struct stat* st, int flags) {
    if (!thread_logged && getenv("VOLDEX_SHIM_STAT_THREADS") != NULL) {
        thread_logged = 1;
        char tid[32];
        snprintf(tid, sizeof tid, "%ld", (long)syscall(SYS_gettid));
        log_line("fstatat-thread", tid);
    }
    const char* delay = getenv("VOLDEX_SHIM_STAT_DELAY_US");
    if (delay != NULL) {
        long us = atol(delay);
        struct timespec wait = {us / 1000000, (us % 1000000) * 1000L};
        nanosleep(&wait, NULL);
    }
    int error = stat_fault(name);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return REAL(fstatat)(dir_fd, name, st, flags);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    const char* mode = getenv("VOLDEX_SHIM_THREADS");
    if (mode != NULL) log_line("pthread_create", "-");
    if (mode != NULL && strcmp(mode, "fail") == 0) return EAGAIN;
    return REAL(pthread_create)(thread, attr, start, arg);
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
