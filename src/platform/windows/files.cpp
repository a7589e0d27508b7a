// Files: the description list read, the catalogue appended, and the pieces
// of the crash-proof catalogue (journal, lock).
//
// Every file is opened with all three sharing modes, so that the journal can
// be removed and the catalogue read while another handle has it open.
#include "internal.h"

namespace platform {

using internal::handle_of;

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The byte that the catalogue's lock covers: far past any data, since a
// Windows lock is mandatory for its range and the content must stay
// readable and writable through other handles while it is held.
constexpr std::uint64_t lock_offset = (std::uint64_t{1} << 63) - 2;

std::optional<File> open_path(const std::string& path, DWORD access, DWORD disposition,
                              DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    if (!internal::passable(path)) return std::nullopt;
    auto wide_path = internal::wide(path);
    if (!wide_path || wide_path->empty()) return std::nullopt;
    HANDLE h = ::CreateFileW(wide_path->c_str(), access, share_all, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    return internal::file_of(h);
}

bool is_disk_file(HANDLE h) { return ::GetFileType(h) == FILE_TYPE_DISK; }

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED o = {};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

DWORD clamp_size(std::size_t size) { return size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size); }

}  // namespace

bool is_directory(File file) {
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(handle_of(file), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A directory opens too (only with backup semantics does Windows open one),
// as it does on POSIX, so that is_directory can tell the caller what it is.
std::optional<File> open_for_reading(const std::string& path) {
    return open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS);
}

long read_some(File file, char* data, std::size_t size) {
    DWORD n = 0;
    if (::ReadFile(handle_of(file), data, clamp_size(size), &n, nullptr)) return static_cast<long>(n);
    DWORD error = ::GetLastError();
    // The writer of a pipe has closed its end: that is the end of input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return -1;
}

// Write access (not only append access) so that the same handle can cut a
// failed section back and take the lock; every write goes to the end.
std::optional<File> open_for_appending(const std::string& path) {
    return open_path(path, GENERIC_WRITE, OPEN_ALWAYS);
}

std::optional<std::uint64_t> regular_file_length(File file) {
    HANDLE h = handle_of(file);
    BY_HANDLE_FILE_INFORMATION info;
    if (!is_disk_file(h) || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::nullopt;
    }
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

bool write_all(File file, const std::vector<std::string>& pieces) {
    HANDLE h = handle_of(file);
    // On a disk file each write goes to the end of the file, as with
    // O_APPEND; pipes, consoles and devices take no offset.
    const bool to_end = is_disk_file(h);
    for (const std::string& piece : pieces) {
        const char* data = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            OVERLAPPED end = at_offset(~std::uint64_t{0});
            DWORD n = 0;
            if (!::WriteFile(h, data, clamp_size(left), &n, to_end ? &end : nullptr) || n == 0) return false;
            data += n;
            left -= n;
        }
    }
    return true;
}

bool sync(File file) {
    HANDLE h = handle_of(file);
    // Only a disk file has anything to flush; on a pipe the flush would wait
    // for the reader.
    if (!is_disk_file(h)) return true;
    return ::FlushFileBuffers(h) != 0;
}

bool truncate_to(File file, std::uint64_t length) {
    HANDLE h = handle_of(file);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}

void close(File& file) {
    if (file.handle != -1) ::CloseHandle(handle_of(file));
    file.handle = -1;
}

std::optional<FileIdentity> identity_of(File file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle_of(file), &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool lock_exclusive(File file) {
    OVERLAPPED o = at_offset(lock_offset);
    return ::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &o) != 0;
}

void unlock(File file) {
    OVERLAPPED o = at_offset(lock_offset);
    ::UnlockFileEx(handle_of(file), 0, 1, 0, &o);
}

long read_at(File file, std::uint64_t offset, char* data, std::size_t size) {
    HANDLE h = handle_of(file);
    // A read at an offset moves a synchronous handle's position; it is put
    // back, so that the handle reads on where it was.
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(h, zero, &position, FILE_CURRENT)) return -1;
    OVERLAPPED o = at_offset(offset);
    DWORD n = 0;
    bool read = ::ReadFile(h, data, clamp_size(size), &n, &o) != 0;
    DWORD error = ::GetLastError();
    ::SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
    if (read) return static_cast<long>(n);
    return error == ERROR_HANDLE_EOF ? 0 : -1;
}

std::optional<File> create_new_file(const std::string& path) {
    return open_path(path, GENERIC_WRITE, CREATE_NEW);
}

// Links need rights that ordinary users lack on Windows, so a catalogue is
// met by the name it was given.
std::string resolved_path(const std::string& path) { return path; }

bool remove_file(const std::string& path) {
    if (!internal::passable(path)) return false;
    auto wide_path = internal::wide(path);
    if (!wide_path || wide_path->empty()) return false;
    if (::DeleteFileW(wide_path->c_str())) return true;
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool name_exists(const std::string& path) {
    if (!internal::passable(path)) return false;
    auto wide_path = internal::wide(path);
    return wide_path && !wide_path->empty() && ::GetFileAttributesW(wide_path->c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A name created or removed is on the device once the file system's own
// journal has it; Windows has no flush of a directory.
bool sync_directory_of(const std::string& path) { return internal::passable(path); }

}  // namespace platform
