#include "description_list.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "../platform/platform.h"

namespace {

constexpr int loading_step = 30;

// Reads one record: characters up to 80, or up to and including a line
// feed, or up to the end of the stream. Returns the count taken.
std::size_t read_record(TextStream& stream, char* record) {
    std::size_t taken = 0;
    while (taken < record_text) {
        int c = next_char(stream);
        if (c < 0) break;
        record[taken++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return taken;
}

[[noreturn]] void cannot_open(const RunSettings& settings) {
    platform::console_write("\nCan't open input file  " + settings.description_list_path + "\n");
    platform::end_program(255);
}

}  // namespace

void store_records(DescriptionList& list, TextStream& stream, ProgressMark* mark) {
    for (;;) {
        // The first free record is zero before it is read into.
        std::size_t at = list.record_count * record_size;
        list.store.resize(at + record_size, '\0');
        std::size_t taken = read_record(stream, list.store.data() + at);
        if (mark != nullptr) tick(*mark, loading_step);
        if (taken == 0) break;
        ++list.record_count;
    }
    list.store.resize(list.record_count * record_size);
    list.store.shrink_to_fit();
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
    store_records(list, stream, &mark);
    reset(mark);
    erase(mark);
    platform::close(*file);
    if (stream.failed) cannot_open(settings);
}

std::optional<std::string_view> find_description(const DescriptionList& list,
                                                  std::string_view name, int column) {
    // A record holds 81 characters, the last always zero; no name longer than
    // that can equal a record's first characters.
    if (name.size() > record_size) return std::nullopt;
    for (std::size_t k = 0; k < list.record_count; ++k) {
        const char* record = list.store.data() + k * record_size;
        if (std::memcmp(record, name.data(), name.size()) != 0) continue;
        std::size_t from = static_cast<std::size_t>(std::clamp(column, 0, int(record_text)));
        const char* text = record + from;
        return std::string_view(text, std::strlen(text));
    }
    return std::nullopt;
}

void release_description_list(DescriptionList& list) { list = DescriptionList{}; }
