// Files: the description list read, the catalogue appended.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

std::optional<File> open_path(const std::string& path, int flags) {
    if (!internal::passable(path)) return std::nullopt;
    for (;;) {
        // The mode counts only when O_CREAT makes a new file, and the umask narrows it. O_CLOEXEC
        // keeps the descriptor from a program started by exec.
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd >= 0) return File{fd};
        if (errno != EINTR) return std::nullopt;
    }
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : internal::ending_signals) sigaddset(&set, sig);
    return set;
}

}  // namespace

bool is_directory(File file) {
    struct stat st;
    return ::fstat(file.fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory can be opened this way too; is_directory tells it apart.
std::optional<File> open_for_reading(const std::string& path) { return open_path(path, O_RDONLY); }

// May give fewer bytes than asked for; 0 is the end of the file and -1 an error.
long read_some(File file, char* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(file.fd, data, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

std::optional<File> open_for_appending(const std::string& path) {
    // With O_APPEND each write goes to the current end of the file, so after truncate_to the next
    // one starts at the new end.
    return open_path(path, O_WRONLY | O_APPEND | O_CREAT);
}

std::optional<std::uint64_t> regular_file_length(File file) {
    struct stat st;
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// On false, part of the pieces may already be in the file.
bool write_all(File file, const std::vector<std::string>& pieces) {
    std::size_t piece = 0;
    std::size_t offset = 0;  // bytes of pieces[piece] already written
    while (piece < pieces.size()) {
        constexpr int most = 1024;  // IOV_MAX on Linux: 256 MiB of pieces per call
        struct iovec vec[most];
        int count = 0;
        for (std::size_t p = piece; p < pieces.size() && count < most; ++p) {
            std::size_t skip = p == piece ? offset : 0;
            if (pieces[p].size() == skip) continue;
            vec[count].iov_base = const_cast<char*>(pieces[p].data() + skip);
            vec[count].iov_len = pieces[p].size() - skip;
            ++count;
        }
        // Reached when all the pieces are empty; a writev of nothing would give 0, which counts as
        // failure below.
        if (count == 0) return true;
        ssize_t n = ::writev(file.fd, vec, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        // Move past what was written.
        std::size_t left = static_cast<std::size_t>(n);
        // With pieces of 5, 0 and 8 bytes and 7 written, the first leaves 2, the empty one is
        // passed, and the third goes on from offset 2.
        while (piece < pieces.size() && left >= pieces[piece].size() - offset) {
            left -= pieces[piece].size() - offset;
            ++piece;
            offset = 0;
        }
        offset += left;
    }
    return true;
}

bool sync(File file) {
    for (;;) {
        if (::fsync(file.fd) == 0) return true;
        if (errno == EINTR) continue;
        // EINVAL and ENOTSUP: a pipe, terminal or device, with nothing to sync.
        return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
    }
}

// A length past the end makes the file longer, filled with zero bytes.
bool truncate_to(File file, std::uint64_t length) {
    for (;;) {
        if (::ftruncate(file.fd, static_cast<off_t>(length)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void close(File& file) {
    if (file.fd >= 0) ::close(file.fd);
    // Makes a second close of the same File do nothing, rather than close a descriptor since given
    // to another file.
    file.fd = -1;
}

// A signal that arrives meanwhile stays pending. Holds do not nest: one release undoes any number
// of them.
void hold_signals() {
    sigset_t set = ending_signals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_signals() {
    sigset_t set = ending_signals();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
