// The description list: every line of the list file, held in memory as
// fixed records of 81 characters, and the look-up of a file's description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "../common/progress_mark.h"
#include "../common/settings.h"
#include "text_stream.h"

constexpr std::size_t record_size = 81;   // 80 characters and a terminator
constexpr std::size_t record_text = 80;

struct DescriptionList {
    // Record k occupies store[81k] to store[81k + 80]: the text taken by one
    // read of the list, then zeros up to the end of the record.
    std::vector<char> store;
    std::size_t record_count = 0;
    // The look-up's index, built once the list is loaded: the record numbers
    // sorted by their 81 characters (equal records in file order), and a
    // tree of range minima over that order, leaves from `sorted.size()` on.
    std::vector<std::uint32_t> sorted;
    std::vector<std::uint32_t> first_in_range;
};

// Loads the list named by the settings, turning the mark once for every read.
// Ends the program with status 255 when the file cannot be opened or read,
// or when it does not fit in memory.
void load_description_list(const RunSettings& settings, ProgressMark& mark, DescriptionList& list);

// Fills the list from the stream, one record per read, until a read takes
// nothing. Each read, the last one that finds the end included, ticks the
// mark (step 30) when one is given. False when memory ran out (a list that
// never ends, such as a device); the list is then empty.
bool store_records(DescriptionList& list, TextStream& stream, ProgressMark* mark);

// The description of the first record, in file order, whose first
// characters equal `name`: the record's text from `column` (clamped into 0
// to 80) up to its first zero character. Nothing when no record matches.
// The records that begin with a name lie together in sorted order, so the
// look-up is a search of the index and, where several records begin with
// the name, one range minimum, whatever the list's length.
std::optional<std::string_view> find_description(const DescriptionList& list,
                                                  std::string_view name, int column);

// Where a series of look-ups left off in the list's sorted index. A disk's
// names come in byte order, and the records that begin with each lie at or
// after those of the name before, so each look-up starts where the last one
// ended and steps on, in strides that double, to its place: a merge of the
// names with the index, which costs a comparison or two per name. A name
// that comes before the last one is looked up from the start, with the
// same result.
struct DescriptionCursor {
    std::size_t low = 0;
};

// find_description, starting from where the cursor stands and moving it to
// the name's place.
std::optional<std::string_view> find_description(const DescriptionList& list, std::string_view name,
                                                  int column, DescriptionCursor& cursor);

// Gives the store back.
void release_description_list(DescriptionList& list);
