// Directory search: the ordinary files of one directory, in byte order.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "../search_names.h"
#include "internal.h"
#include "../platform.h"

namespace platform {
namespace {

// Reads every name of the directory except those that begin with a dot.
// False when the directory cannot be read, or when its names do not fit in
// memory (`out_of_memory` set).
bool read_names(int dir_fd, DirectorySearch& search) {
    int fd = ::dup(dir_fd);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    try {
        for (;;) {
            errno = 0;
            struct dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                ok = errno == 0;
                break;
            }
            if (entry->d_name[0] == '.') continue;
            search.sorted.push_back(search.names.size());
            search.names += entry->d_name;
            search.names += '\0';
        }
    } catch (const std::bad_alloc&) {
        search.out_of_memory = true;
        ok = false;
    }
    ::closedir(dir);
    return ok;
}

// Fills `found` when `name` is a regular file (links followed).
bool examine(int dir_fd, const char* name, FoundFile& found) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    found.name = name;
    found.size = static_cast<std::uint64_t>(st.st_size);
    struct tm local;
    time_t modified = st.st_mtim.tv_sec;
    if (::localtime_r(&modified, &local) != nullptr) {
        found.year = local.tm_year + 1900;
        found.month = local.tm_mon + 1;
        found.day = local.tm_mday;
    } else {
        // A time beyond what the calendar functions hold is far before or
        // far after any date a catalogue can show; the file still counts.
        found.year = modified < 0 ? -999999 : 999999;
        found.month = 1;
        found.day = 1;
    }
    return true;
}

}  // namespace

bool find_first(const std::string& directory, DirectorySearch& search, FoundFile& found) {
    close_search(search);
    search.out_of_memory = false;
    if (directory.empty() || !internal::passable(directory)) return false;
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    search.handle = fd;
    try {
        search.directory = directory;
    } catch (const std::bad_alloc&) {
        search.out_of_memory = true;
    }
    if (search.out_of_memory || !read_names(fd, search)) {
        // A directory of more names than memory holds is reported as such;
        // the names read so far are given back first.
        bool out_of_memory = search.out_of_memory;
        close_search(search);
        search.out_of_memory = out_of_memory;
        return false;
    }
    names::sort(search);
    return find_next(search, found);
}

bool find_next(DirectorySearch& search, FoundFile& found) {
    try {
        while (search.handle >= 0 && search.next < search.sorted.size()) {
            if (examine(static_cast<int>(search.handle), search.names.data() + search.sorted[search.next++], found)) return true;
        }
    } catch (const std::bad_alloc&) {
        close_search(search);
        search.out_of_memory = true;
        return false;
    }
    close_search(search);
    return false;
}

void close_search(DirectorySearch& search) {
    if (search.handle >= 0) ::close(static_cast<int>(search.handle));
    names::forget(search);
}

}  // namespace platform
