// Files: the description list read, the catalogue appended, and the pieces
// of the crash-proof catalogue (journal, lock).
//
// Every file is opened with all three sharing modes, so that the journal can
// be removed and the catalogue read while another handle has it open.
#include "internal.h"

#include <aclapi.h>
#include <sddl.h>

#include <system_error>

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

std::optional<File> open_for_reading(const std::string& path, std::string& why) {
    ::SetLastError(ERROR_SUCCESS);
    auto file = open_for_reading(path);
    if (file) return file;
    // The common reasons in the words POSIX gives them, the rest in the
    // system's own.
    const DWORD error = ::GetLastError();
    switch (error) {
        case ERROR_SUCCESS:  // a name that is no valid UTF-8 or holds a NUL byte
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE: why = "No such file or directory"; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: why = "Permission denied"; break;
        default: {
            why = std::system_category().message(static_cast<int>(error));
            while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) why.pop_back();
        }
    }
    return file;
}

// No FIFO or device can be put at a file's name on Windows; a disk file is
// all that is kept.
std::optional<File> open_regular_for_reading(const std::string& path) {
    auto file = open_for_reading(path);
    if (file && !is_disk_file(handle_of(*file))) close(*file);
    return file && file->handle != -1 ? file : std::nullopt;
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

namespace {

bool write_whole(HANDLE h, bool to_end, std::string_view piece) {
    const char* data = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
        OVERLAPPED end = at_offset(~std::uint64_t{0});
        DWORD n = 0;
        if (!::WriteFile(h, data, clamp_size(left), &n, to_end ? &end : nullptr) || n == 0) return false;
        data += n;
        left -= n;
    }
    return true;
}

}  // namespace

bool write_all(File file, const std::vector<std::string>& pieces, std::string_view first) {
    HANDLE h = handle_of(file);
    // On a disk file each write goes to the end of the file, as with
    // O_APPEND; pipes, consoles and devices take no offset.
    const bool to_end = is_disk_file(h);
    if (!write_whole(h, to_end, first)) return false;
    for (const std::string& piece : pieces) {
        if (!write_whole(h, to_end, piece)) return false;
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

NameHolds open_own_file(const std::string& path, File& file) {
    if (!internal::passable(path)) return NameHolds::other_file;
    auto wide_path = internal::wide(path);
    if (!wide_path || wide_path->empty()) return NameHolds::other_file;
    DWORD attributes = ::GetFileAttributesW(wide_path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NameHolds::nothing;
        return NameHolds::unreadable;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return NameHolds::other_file;
    // A link is opened as itself, never followed.
    HANDLE h = ::CreateFileW(wide_path->c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NameHolds::nothing;
        return error == ERROR_ACCESS_DENIED ? NameHolds::unreadable : NameHolds::other_file;
    }
    if (!is_disk_file(h)) {
        ::CloseHandle(h);
        return NameHolds::other_file;
    }
    file = internal::file_of(h);
    return NameHolds::regular_file;
}

namespace {

// A SID in its string form ("S-1-5-21-..."); empty when it cannot be had.
std::string sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return {};
    std::string result = internal::utf8(text);
    ::LocalFree(text);
    return result;
}

}  // namespace

namespace {

// The owner that NTFS records, and the file's count of names; nothing on
// FAT, which records no owner. Whether others may write the file is a
// matter of its access list, which is not read here: Windows gives a new
// file in a user's own folders no write for others.
std::optional<FileOwner> owner_of_handle(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::string user = owner != nullptr ? sid_text(owner) : std::string();
    ::LocalFree(descriptor);
    if (user.empty()) return std::nullopt;
    FileOwner result;
    result.user = user;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(h, &info)) result.links = info.nNumberOfLinks;
    return result;
}

}  // namespace

std::optional<FileOwner> owner_of(File file) { return owner_of_handle(handle_of(file)); }

// Opened for its owner alone, never following a link, also where the file
// itself may not be read.
std::optional<FileOwner> owner_at(const std::string& path) {
    if (!internal::passable(path)) return std::nullopt;
    auto wide_path = internal::wide(path);
    if (!wide_path || wide_path->empty()) return std::nullopt;
    HANDLE h = ::CreateFileW(wide_path->c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share_all, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    auto owner = owner_of_handle(h);
    ::CloseHandle(h);
    return owner;
}

bool is_group_member(const std::string& /*user*/, const std::string& /*group*/) { return false; }

std::string running_user() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    char buffer[256];
    DWORD size = 0;
    std::string user;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        user = sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    }
    ::CloseHandle(token);
    return user;
}

bool is_administrator(const std::string& user) { return user == "S-1-5-32-544" || user == "S-1-5-18"; }

// A new file takes its folder's access list on Windows.
std::optional<File> create_new_file_like(const std::string& path, File /*model*/) { return create_new_file(path); }

bool rename_to_new(const std::string& from, const std::string& to) {
    if (!internal::passable(from) || !internal::passable(to)) return false;
    auto wide_from = internal::wide(from);
    auto wide_to = internal::wide(to);
    if (!wide_from || !wide_to || wide_from->empty() || wide_to->empty()) return false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    return ::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool sync_name(const std::string& path, File /*file*/) { return sync_directory_of(path); }

std::optional<FileIdentity> identity_at(const std::string& path) {
    if (!internal::passable(path)) return std::nullopt;
    auto wide_path = internal::wide(path);
    if (!wide_path || wide_path->empty()) return std::nullopt;
    HANDLE h = ::CreateFileW(wide_path->c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    File file = internal::file_of(h);
    auto identity = identity_of(file);
    close(file);
    return identity;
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

std::optional<FileStamp> stamp_of(File file) {
    FILE_BASIC_INFO basic;
    LARGE_INTEGER size;
    HANDLE h = handle_of(file);
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) || !::GetFileSizeEx(h, &size)) {
        return std::nullopt;
    }
    return FileStamp{static_cast<std::uint64_t>(size.QuadPart), basic.LastWriteTime.QuadPart,
                     basic.ChangeTime.QuadPart};
}

// A name created or removed is on the device once the file system's own
// journal has it; Windows has no flush of a directory.
bool sync_directory_of(const std::string& path) { return internal::passable(path); }

}  // namespace platform
