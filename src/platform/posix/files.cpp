// Files: the description list read, the catalogue appended.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <new>
#include <pwd.h>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "../platform.h"

namespace platform {

using internal::fd_of;

namespace {

std::optional<File> open_path(const std::string& path, int flags, mode_t mode = 0666) {
    if (!internal::passable(path)) return std::nullopt;
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return File{fd};
        if (errno != EINTR) return std::nullopt;
    }
}

}  // namespace

// Every signal that can be held: all of them but those raised by a fault
// of the program itself, which must never be blocked. SIGKILL and SIGSTOP
// cannot be blocked and are left to the journal.
sigset_t internal::holdable_signals() {
    sigset_t set;
    sigfillset(&set);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, sig);
    return set;
}

bool is_directory(File file) {
    struct stat st;
    return ::fstat(fd_of(file), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<File> open_for_reading(const std::string& path) { return open_path(path, O_RDONLY); }

std::optional<File> open_for_reading(const std::string& path, std::string& why) {
    if (!internal::passable(path)) {
        why = "No such file or directory";
        return std::nullopt;
    }
    auto file = open_path(path, O_RDONLY);
    if (!file) why = std::generic_category().message(errno);
    return file;
}

std::optional<File> open_regular_for_reading(const std::string& path) {
    auto file = open_path(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (file && (::fstat(fd_of(*file), &st) != 0 || !S_ISREG(st.st_mode))) close(*file);
    return file && file->handle != -1 ? file : std::nullopt;
}

long read_some(File file, char* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_of(file), data, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

std::optional<File> open_for_appending(const std::string& path) {
    // A dangling link is followed and its target made.
    return open_path(path, O_WRONLY | O_APPEND | O_CREAT);
}

std::optional<std::uint64_t> regular_file_length(File file) {
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool write_all(File file, const std::vector<std::string>& pieces, std::string_view first) {
    // Part k is `first` for k = 0 and pieces[k - 1] after it.
    const std::size_t parts = pieces.size() + 1;
    auto part = [&](std::size_t k) { return k == 0 ? first : std::string_view(pieces[k - 1]); };
    std::size_t at = 0;      // the first part not yet written whole
    std::size_t offset = 0;  // bytes of that part already written
    for (;;) {
        constexpr int most = 1024;  // IOV_MAX on Linux: 256 MiB of pieces per call
        struct iovec vec[most];
        int count = 0;
        for (std::size_t k = at; k < parts && count < most; ++k) {
            const std::string_view rest = part(k).substr(k == at ? offset : 0);
            if (rest.empty()) continue;
            vec[count].iov_base = const_cast<char*>(rest.data());
            vec[count].iov_len = rest.size();
            ++count;
        }
        if (count == 0) return true;
        ssize_t n = ::writev(fd_of(file), vec, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        // Move past what was written.
        std::size_t left = static_cast<std::size_t>(n);
        while (at < parts && left >= part(at).size() - offset) {
            left -= part(at).size() - offset;
            ++at;
            offset = 0;
        }
        offset += left;
    }
}

bool sync(File file) {
    for (;;) {
        if (::fsync(fd_of(file)) == 0) return true;
        if (errno == EINTR) continue;
        // EINVAL and ENOTSUP: a pipe, terminal or device, with nothing to sync.
        return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
    }
}

bool truncate_to(File file, std::uint64_t length) {
    for (;;) {
        if (::ftruncate(fd_of(file), static_cast<off_t>(length)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void close(File& file) {
    if (fd_of(file) >= 0) ::close(fd_of(file));
    file.handle = -1;
}

// The signal mask from before the hold, put back on release, so that a
// signal the program was started with blocked stays blocked. A hold is never
// nested; this is the layer's only state for it.
sigset_t mask_before_hold;

void hold_signals() {
    sigset_t set = internal::holdable_signals();
    ::sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_signals() { ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

}  // namespace platform

namespace platform {

std::optional<FileIdentity> identity_of(File file) {
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// flock locks belong to the open file, not the process, so that no other
// descriptor the program opens on the same file (the journal's check reads
// it) can drop the lock by being closed, as it would with fcntl locks.
bool lock_exclusive(File file) {
    for (;;) {
        if (::flock(fd_of(file), LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void unlock(File file) { ::flock(fd_of(file), LOCK_UN); }

long read_at(File file, std::uint64_t offset, char* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::pread(fd_of(file), data, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

std::optional<File> create_new_file(const std::string& path) {
    return open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
}

NameHolds open_own_file(const std::string& path, File& file) {
    struct stat st;
    if (!internal::passable(path)) return NameHolds::other_file;
    if (::lstat(path.c_str(), &st) != 0) {
        // A name too long to be made, or under a file, cannot hold anything.
        return errno == ENOENT || errno == ENAMETOOLONG || errno == ENOTDIR ? NameHolds::nothing
                                                                             : NameHolds::unreadable;
    }
    if (!S_ISREG(st.st_mode)) return NameHolds::other_file;
    // The name may have changed since the look: the open neither follows a
    // link nor waits, and the type is checked again on what was opened.
    auto opened = open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!opened) {
        if (errno == ENOENT) return NameHolds::nothing;
        return errno == EACCES || errno == EPERM ? NameHolds::unreadable : NameHolds::other_file;
    }
    if (::fstat(fd_of(*opened), &st) != 0 || !S_ISREG(st.st_mode)) {
        close(*opened);
        return NameHolds::other_file;
    }
    file = *opened;
    return NameHolds::regular_file;
}

namespace {

FileOwner owner_from(const struct stat& st) {
    return FileOwner{std::to_string(st.st_uid), std::to_string(st.st_gid), static_cast<std::uint64_t>(st.st_nlink),
                     (st.st_mode & S_IWGRP) != 0, (st.st_mode & S_IWOTH) != 0};
}

// A number in FileOwner's form.
template <typename Number>
bool number_of(const std::string& text, Number& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A change of owner or mode that the file system cannot keep: FAT refuses
// it (ENOSYS through FUSE, EPERM from the kernel's driver), and so does a
// user who is no member of the group asked for.
bool unsupported(int error) { return error == ENOSYS || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

std::optional<FileOwner> owner_of(File file) {
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0) return std::nullopt;
    return owner_from(st);
}

std::optional<FileOwner> owner_at(const std::string& path) {
    struct stat st;
    if (!internal::passable(path) || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return owner_from(st);
}

std::string running_user() { return std::to_string(::geteuid()); }

bool is_administrator(const std::string& user) { return user == "0"; }

bool is_group_member(const std::string& user, const std::string& group) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!number_of(user, uid) || !number_of(group, gid)) return false;
    try {
        std::vector<char> text(16 * 1024);
        struct passwd entry;
        struct passwd* found = nullptr;
        int error;
        while ((error = ::getpwuid_r(uid, &entry, text.data(), text.size(), &found)) == ERANGE) {
            text.resize(2 * text.size());
        }
        if (error != 0 || found == nullptr) return false;
        std::vector<gid_t> groups(64);
        for (;;) {
            int count = static_cast<int>(groups.size());
            if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
                groups.resize(static_cast<std::size_t>(count));
                break;
            }
            // Too small: count is how many there are.
            groups.resize(std::max(2 * groups.size(), static_cast<std::size_t>(count)));
        }
        return std::find(groups.begin(), groups.end(), gid) != groups.end();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::optional<File> create_new_file_like(const std::string& path, File model) {
    struct stat st;
    if (::fstat(fd_of(model), &st) != 0) return std::nullopt;
    // Made for its owner alone, so that no other user can open it for
    // writing (and keep that descriptor) before its bits are set; they are
    // set after the creation, so that the umask takes nothing away: whoever
    // may read the model may read this file.
    auto file = open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) return std::nullopt;
    // The model's group, so that a group that shares the model shares this
    // file too; only its members may give it.
    bool made = ::fchown(fd_of(*file), static_cast<uid_t>(-1), st.st_gid) == 0 || unsupported(errno);
    struct stat own;
    made = made && ::fstat(fd_of(*file), &own) == 0;
    if (made) {
        mode_t mode = st.st_mode & 0664;
        if (own.st_gid != st.st_gid) mode &= static_cast<mode_t>(~S_IWGRP);
        made = ::fchmod(fd_of(*file), mode) == 0 || unsupported(errno);
    }
    if (!made) {
        close(*file);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return file;
}

bool rename_to_new(const std::string& from, const std::string& to) {
    if (!internal::passable(from) || !internal::passable(to)) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that rename: a second name, then the first
    // taken away; the link fails when `to` exists.
    if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()) == 0;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    // Nor links (FAT): the name is taken first by an empty file of the
    // program's own, which the rename then replaces, so that a file that
    // some other process puts there is never replaced.
    auto taken = open_path(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!taken) return false;
    close(*taken);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    ::unlink(to.c_str());
    return false;
}

std::optional<FileStamp> stamp_of(File file) {
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0) return std::nullopt;
    constexpr std::int64_t billion = 1000000000;
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * billion + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * billion + st.st_ctim.tv_nsec};
}

std::optional<FileIdentity> identity_at(const std::string& path) {
    struct stat st;
    if (!internal::passable(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string resolved_path(const std::string& path) {
    if (!internal::passable(path)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool remove_file(const std::string& path) {
    if (!internal::passable(path)) return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool name_exists(const std::string& path) {
    struct stat st;
    return internal::passable(path) && ::lstat(path.c_str(), &st) == 0;
}

namespace {

std::string directory_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool sync_directory_of(const std::string& path) {
    if (!internal::passable(path)) return false;
    auto dir = open_path(directory_of(path), O_RDONLY | O_DIRECTORY);
    if (!dir) return false;
    bool synced = sync(*dir);
    close(*dir);
    return synced;
}

bool sync_name(const std::string& path, File file) {
    if (!internal::passable(path)) return false;
    auto dir = open_path(directory_of(path), O_RDONLY | O_DIRECTORY);
    if (!dir) {
        // A directory the user may write and search but not read: the name
        // reaches the device with everything else of its file system.
        return (errno == EACCES || errno == EPERM) && ::syncfs(fd_of(file)) == 0;
    }
    bool synced = sync(*dir);
    close(*dir);
    return synced;
}

}  // namespace platform
