// Directory search: the ordinary files of one directory, in byte order of
// their UTF-8 names. Ordinary follows the DOS rule: not a directory, not a
// device, not marked hidden or system.
#include <algorithm>
#include <cstring>

#include <new>

#include "../search_names.h"
#include "internal.h"

namespace platform {
namespace {

constexpr DWORD not_ordinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
constexpr DWORD hidden = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The directory's full name with a separator to put a file name after, in
// the form ("\\?\") that reaches every name the directory's listing gives:
// paths past the old length limit, names ending in a dot or a blank, names
// such as AUX that are devices elsewhere. The name as given where it has no
// full name.
std::wstring prefix_of(const std::wstring& directory) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(directory.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = ::GetFullPathNameW(directory.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size()) {
        wchar_t last = directory.back();
        if (last == L'\\' || last == L'/' || last == L':') return directory;
        return directory + L'\\';
    }
    full.resize(n);
    if (full.back() != L'\\') full += L'\\';
    if (full.rfind(L"\\\\?\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool read_names(HANDLE find, WIN32_FIND_DATAW& data, DirectorySearch& search) {
    do {
        std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        search.sorted.push_back(search.names.size());
        search.names += internal::utf8(name);
        search.names += '\0';
    } while (::FindNextFileW(find, &data));
    return ::GetLastError() == ERROR_NO_MORE_FILES;
}

// The time zone's rules as one search's dates need them. Each read of them
// goes to the registry, which would cost more than the rest of a file's
// examination, so they are read once per search and per year; a zone changed
// during a run counts from the next disk on. Only the search, on the main
// thread, uses them.
struct YearRules {
    int year = 0;
    bool known = false;  // false: the system has no rules for that year
    TIME_ZONE_INFORMATION rules{};
};
struct ZoneRules {
    bool read = false;  // `zone` and `dynamic` are this search's
    bool dynamic = false;
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    std::vector<YearRules> years;
};
ZoneRules zone_rules;

void forget_zone_rules() {
    zone_rules.read = false;
    zone_rules.years.clear();
}

// The rules of the year, or nothing where the current rules stand for it.
const TIME_ZONE_INFORMATION* rules_of_year(int year) {
    if (!zone_rules.read) {
        zone_rules.dynamic = ::GetDynamicTimeZoneInformation(&zone_rules.zone) != TIME_ZONE_ID_INVALID &&
                             !zone_rules.zone.DynamicDaylightTimeDisabled;
        zone_rules.read = true;
    }
    if (!zone_rules.dynamic) return nullptr;
    for (const YearRules& y : zone_rules.years) {
        if (y.year == year) return y.known ? &y.rules : nullptr;
    }
    YearRules y;
    y.year = year;
    y.known = ::GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone_rules.zone, &y.rules) != 0;
    zone_rules.years.push_back(y);
    return y.known ? &zone_rules.years.back().rules : nullptr;
}

// The local time of a moment under the time zone's rules for the year it
// falls in: the year's own daylight-saving dates where the system keeps a
// history of them, not today's rules for every year. The current rules
// where it keeps none, or where the user has turned automatic daylight
// saving off.
bool local_time_of(const SYSTEMTIME& utc, SYSTEMTIME& local) {
    return ::SystemTimeToTzSpecificLocalTime(rules_of_year(utc.wYear), &utc, &local) != 0;
}

void set_date(const FILETIME& written, FoundFile& found) {
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (::FileTimeToSystemTime(&written, &utc) && local_time_of(utc, local)) {
        found.year = local.wYear;
        found.month = local.wMonth;
        found.day = local.wDay;
    } else {
        // A time beyond what the calendar functions hold is far after any
        // date a catalogue can show; the file still counts.
        found.year = 999999;
        found.month = 1;
        found.day = 1;
    }
}

// Fills `found` when the named file is ordinary. A link is followed to what
// it names, except that a link marked hidden stays hidden.
bool examine(const std::wstring& prefix, const char* name, FoundFile& found) {
    auto wide_name = internal::wide(name);
    if (!wide_name) return false;
    std::wstring path = prefix + *wide_name;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    DWORD attributes = data.dwFileAttributes;
    if (attributes & hidden) return false;
    FILETIME written = data.ftLastWriteTime;
    std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        HANDLE target = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (target == INVALID_HANDLE_VALUE) return false;  // a link to nothing
        BY_HANDLE_FILE_INFORMATION info;
        bool known = ::GetFileInformationByHandle(target, &info) != 0;
        ::CloseHandle(target);
        if (!known) return false;
        attributes = info.dwFileAttributes;
        written = info.ftLastWriteTime;
        size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    }
    if (attributes & not_ordinary) return false;
    found.name = name;
    found.size = size;
    set_date(written, found);
    return true;
}

// The search proper: its names read and sorted; memory running out is met
// by the caller.
bool start_search(const std::string& directory, DirectorySearch& search);

}  // namespace

// The listing itself carries every entry's details here: nothing reads them
// ahead of the search.
struct DetailReaders {};
void stop_detail_readers(DetailReaders* readers) { delete readers; }

bool list_directory(const std::string& directory, DirectorySearch& search) {
    close_search(search);
    search.out_of_memory = false;
    search.unreadable = false;
    try {
        return start_search(directory, search);
    } catch (const std::bad_alloc&) {
        close_search(search);
        search.out_of_memory = true;
        return false;
    }
}

bool find_first(const std::string& directory, DirectorySearch& search, FoundFile& found) {
    close_search(search);
    search.out_of_memory = false;
    search.unreadable = false;
    try {
        return start_search(directory, search) && find_next(search, found);
    } catch (const std::bad_alloc&) {
        // A directory of more names than memory holds is reported as such;
        // the names read so far are given back first.
        close_search(search);
        search.out_of_memory = true;
        return false;
    }
}

namespace {

bool start_search(const std::string& directory, DirectorySearch& search) {
    forget_zone_rules();
    if (directory.empty() || !internal::passable(directory)) return false;
    auto wide_directory = internal::wide(directory);
    if (!wide_directory) return false;
    std::wstring pattern = prefix_of(*wide_directory) + L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    // An empty root directory has no entry at all and fails here too: it
    // holds no ordinary file either way.
    if (find == INVALID_HANDLE_VALUE) return false;
    search.handle = reinterpret_cast<std::intptr_t>(find);
    search.directory = directory;
    if (!read_names(find, data, search)) {
        close_search(search);
        return false;
    }
    names::sort(search);
    return true;
}

}  // namespace

bool find_next(DirectorySearch& search, FoundFile& found) {
    try {
        if (search.handle != -1) {
            auto wide_directory = internal::wide(search.directory);
            std::wstring prefix = wide_directory ? prefix_of(*wide_directory) : std::wstring();
            while (search.next < search.sorted.size()) {
                if (examine(prefix, search.names.data() + search.sorted[search.next++], found)) return true;
            }
        }
    } catch (const std::bad_alloc&) {
        close_search(search);
        search.out_of_memory = true;
        return false;
    }
    close_search(search);
    return false;
}

// The listing is one part here, its files examined as the walk reaches
// them, on the calling thread.
// Nothing is known of the files before they are examined.
bool yields_a_file(const DirectorySearch&) { return false; }

std::size_t part_count(const DirectorySearch& search) { return search.handle != -1 ? 1 : 0; }

std::size_t part_size(const DirectorySearch& search, std::size_t part) {
    return part < part_count(search) ? search.sorted.size() : 0;
}

std::size_t part_name_bytes(const DirectorySearch& search, std::size_t part) {
    return part < part_count(search) ? search.names.size() - search.sorted.size() : 0;  // less the NULs
}

PartWalk walk_part(DirectorySearch& search, std::size_t part) {
    PartWalk walk;
    walk.part = part;
    walk.left = part_size(search, part);
    return walk;
}

bool next_in_part(const DirectorySearch& search, PartWalk& walk, ListedFile& file) {
    if (walk.left == 0) return false;
    auto wide_directory = internal::wide(search.directory);
    std::wstring prefix = wide_directory ? prefix_of(*wide_directory) : std::wstring();
    while (walk.left > 0) {
        const char* name = search.names.data() + search.sorted[walk.at++];
        --walk.left;
        if (examine(prefix, name, walk.found)) {
            file.name = walk.found.name;
            file.size = walk.found.size;
            file.year = walk.found.year;
            file.month = walk.found.month;
            file.day = walk.found.day;
            return true;
        }
    }
    return false;
}

void work_on_parts(DirectorySearch& search, void* context, void (*work)(void*, std::size_t),
                   bool (*done)(void*, std::size_t), void (*)(void*)) {
    // Each part's work is done here, at once: nothing is waited for.
    for (std::size_t part = 0; part < part_count(search); ++part) {
        work(context, part);
        if (!done(context, part)) break;
    }
}

void close_search(DirectorySearch& search) {
    if (search.handle != -1) ::FindClose(reinterpret_cast<HANDLE>(search.handle));  // NOLINT(performance-no-int-to-ptr)
    names::forget(search);
}

}  // namespace platform
