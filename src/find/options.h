// voldex-find's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class FindTask { search, disks, duplicates, single_copy, help, version };
enum class MatchSubject { name, description, either };
enum class OutputFormat { text, csv, json, tsv };
enum class ColourWhen { automatic, always, never };
// What a search shows: the entries, their count (-c), or the disks that
// hold them (-l).
enum class SearchShows { entries, count, disks };
enum class SortKey { none, name, size, date, disk };

// --size: the entry's size exactly, at least or at most `bytes`.
struct SizeFilter {
    enum class Kind { exactly, at_least, at_most } kind = Kind::exactly;
    std::uint64_t bytes = 0;
};

// --disk: a label as the catalogue stores it, and a disk number or any.
struct DiskSelector {
    std::string label;
    std::optional<int> number;
};

// The filters on entries that every command that lists entries takes;
// dates as year * 10000 + month * 100 + day, both bounds inclusive. Given
// again, each narrows what is kept: every size filter must hold, the
// latest --newer and the earliest --older bound the dates.
struct EntryFilter {
    std::vector<SizeFilter> sizes;
    std::optional<int> newer;  // on or after
    std::optional<int> older;  // on or before
    std::vector<DiskSelector> disks;  // any of them; none: every disk
};

struct FindOptions {
    FindTask task = FindTask::search;
    SearchShows shows = SearchShows::entries;
    MatchSubject subject = MatchSubject::name;
    OutputFormat format = OutputFormat::text;
    ColourWhen colour = ColourWhen::automatic;
    bool case_sensitive = false;
    bool regex = false;   // -E: the patterns are regular expressions
    bool invert = false;  // -v: the entries that match none of them
    bool fold = false;    // --fold: copies' names compared as a search compares them
    std::vector<std::string> patterns;  // any of them matches
    EntryFilter filter;
    SortKey sort = SortKey::none;
    bool reverse = false;
    std::optional<std::uint64_t> max_count;
    std::vector<std::string> catalogues;  // "-" is standard input
};

// Reads the arguments after the program's name, in the manner of grep:
// options anywhere before "--", short ones also run together ("-dc"), a
// value after a short option's letter or as the next argument ("-m5",
// "-m 5"), after a long option's '=' or as the next argument. An option
// that does not apply to the command asked for is an error. On a bad
// command line, nothing, and `error` says what is wrong.
std::optional<FindOptions> parse_options(const std::vector<std::string>& arguments, std::string& error);

// The text of --help.
extern const char* const find_usage;
