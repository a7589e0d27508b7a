// voldex-find's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class FindTask { search, disks, duplicates, help, version };
enum class MatchSubject { name, description, either };
enum class OutputFormat { text, csv, json };
enum class ColourWhen { automatic, always, never };

struct FindOptions {
    FindTask task = FindTask::search;
    MatchSubject subject = MatchSubject::name;
    OutputFormat format = OutputFormat::text;
    ColourWhen colour = ColourWhen::automatic;
    bool case_sensitive = false;
    bool count = false;
    std::string pattern;
    std::vector<std::string> catalogues;  // "-" is standard input
};

// Reads the arguments after the program's name, in the manner of grep:
// options anywhere before "--", short ones also run together ("-dc"). On a
// bad command line, nothing, and `error` says what is wrong.
std::optional<FindOptions> parse_options(const std::vector<std::string>& arguments, std::string& error);

// The text of --help.
extern const char* const find_usage;
