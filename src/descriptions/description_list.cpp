#include "description_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "../common/shown_text.h"
#include "../platform/platform.h"

namespace {

constexpr int loading_step = 30;

// Reads one record: characters up to 80, or up to and including a line
// feed, or up to the end of the stream. Returns the count taken.
std::size_t read_record(TextStream& stream, char* record) {
    std::size_t taken = 0;
    while (taken < record_text) {
        // Most of a line comes as it is, many characters at a time.
        if (std::size_t plain = take_plain(stream, record + taken, record_text - taken); plain > 0) {
            taken += plain;
            if (record[taken - 1] == '\n') break;
            continue;
        }
        int c = next_char(stream);
        if (c < 0) break;
        record[taken++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return taken;
}

const char* record_at(const DescriptionList& list, std::uint32_t k) {
    return list.store.data() + std::size_t{k} * record_size;
}

// Orders a record against a name by the record's first name.size()
// characters, as unsigned bytes.
int compare_prefix(const char* record, std::string_view name) {
    // An empty view may carry no pointer at all, which memcmp must not see.
    return name.empty() ? 0 : std::memcmp(record, name.data(), name.size());
}

void build_index(DescriptionList& list) {
    const std::size_t n = list.record_count;
    list.sorted.resize(n);
    for (std::size_t k = 0; k < n; ++k) list.sorted[k] = static_cast<std::uint32_t>(k);
    std::stable_sort(list.sorted.begin(), list.sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::memcmp(record_at(list, a), record_at(list, b), record_size) < 0;
    });
    list.first_in_range.assign(2 * n, 0);
    std::copy(list.sorted.begin(), list.sorted.end(), list.first_in_range.begin() + std::ptrdiff_t(n));
    for (std::size_t i = n; i-- > 1;) {
        list.first_in_range[i] = std::min(list.first_in_range[2 * i], list.first_in_range[2 * i + 1]);
    }
}

// The smallest record number among sorted positions [from, to), to > from.
std::uint32_t first_record_between(const DescriptionList& list, std::size_t from, std::size_t to) {
    std::uint32_t best = UINT32_MAX;
    for (from += list.sorted.size(), to += list.sorted.size(); from < to; from /= 2, to /= 2) {
        if (from & 1) best = std::min(best, list.first_in_range[from++]);
        if (to & 1) best = std::min(best, list.first_in_range[--to]);
    }
    return best;
}

[[noreturn]] void cannot_open(const RunSettings& settings) {
    // The path may hold anything typed or set, a terminal sequence included.
    platform::console_write("\nCan't open input file  " + shown_name(settings.description_list_path) + "\n");
    platform::end_program(255);
}

}  // namespace

bool store_records(DescriptionList& list, TextStream& stream, ProgressMark* mark) try {
    for (;;) {
        // Read aside first: the store grows only for a record that came, so
        // the final read, which finds the end, never makes it reallocate.
        char record[record_size] = {};
        std::size_t taken = read_record(stream, record);
        if (mark != nullptr) tick(*mark, loading_step);
        if (taken == 0) break;
        list.store.insert(list.store.end(), record, record + record_size);
        ++list.record_count;
    }
    list.store.shrink_to_fit();
    build_index(list);
    return true;
} catch (const std::bad_alloc&) {
    list = DescriptionList{};
    return false;
}

void load_description_list(const RunSettings& settings, ProgressMark& mark, DescriptionList& list) {
    list = DescriptionList{};
    auto file = platform::open_for_reading(settings.description_list_path);
    if (!file) cannot_open(settings);
    if (platform::is_directory(*file)) {
        platform::close(*file);
        cannot_open(settings);
    }
    platform::console_write("Reading input file:  ");
    TextStream stream = text_stream_over(*file);
    stream.mark = &mark;
    bool stored = store_records(list, stream, &mark);
    reset(mark);
    erase(mark);
    platform::close(*file);
    if (stream.failed) cannot_open(settings);
    if (!stored) {
        // A list that never ends (a device) or one larger than memory.
        platform::console_write("\nOut of memory loading the description list\n");
        platform::end_program(255);
    }
}

std::optional<std::string_view> find_description(const DescriptionList& list,
                                                  std::string_view name, int column) {
    DescriptionCursor from_start;
    return find_description(list, name, column, from_start);
}

std::optional<std::string_view> find_description(const DescriptionList& list, std::string_view name,
                                                  int column, DescriptionCursor& cursor) {
    // A record holds 81 characters, the last always zero; no name longer than
    // that can equal a record's first characters.
    if (name.size() > record_size) return std::nullopt;
    const std::size_t n = list.sorted.size();
    // Ordered against the name, the sorted records give negative values
    // first, then zeros (those that begin with it), then positive ones.
    auto order = [&](std::size_t k) { return compare_prefix(record_at(list, list.sorted[k]), name); };
    auto before = [&](std::uint32_t k) { return compare_prefix(record_at(list, k), name) < 0; };
    const auto first = list.sorted.begin();
    std::size_t low = std::min(cursor.low, n);
    if (low > 0 && order(low - 1) >= 0) {
        // The name comes before the last one: its place is earlier.
        low = std::size_t(std::partition_point(first, first + std::ptrdiff_t(low), before) - first);
    } else {
        // Everything before `low` orders before the name: stride on until a
        // record does not, then search the last stride.
        std::size_t high = low;
        for (std::size_t stride = 1; high < n && order(high) < 0; stride *= 2) {
            low = high + 1;
            high = low + stride;
        }
        high = std::min(high, n);
        low = std::size_t(std::partition_point(first + std::ptrdiff_t(low), first + std::ptrdiff_t(high), before) - first);
    }
    cursor.low = low;
    if (low == n || order(low) != 0) return std::nullopt;
    std::size_t high = low + 1;
    if (high < n && order(high) == 0) {
        std::size_t stride = 1;
        while (high < n && order(high) == 0) {
            low = high;  // the last one known to begin with the name
            high += stride;
            stride *= 2;
        }
        high = std::min(high, n);
        auto after = std::partition_point(first + std::ptrdiff_t(low), first + std::ptrdiff_t(high),
                                          [&](std::uint32_t k) { return compare_prefix(record_at(list, k), name) == 0; });
        high = std::size_t(after - first);
        low = cursor.low;
    }
    const std::uint32_t number = high == low + 1 ? list.sorted[low] : first_record_between(list, low, high);
    std::size_t from = static_cast<std::size_t>(std::clamp(column, 0, int(record_text)));
    const char* text = record_at(list, number) + from;
    return std::string_view(text, std::strlen(text));
}

void release_description_list(DescriptionList& list) { list = DescriptionList{}; }
