#include "options.h"

#include <string_view>

const char* const find_usage =
    "Usage: voldex-find [OPTION]... PATTERN CATALOGUE...\n"
    "       voldex-find --disks [OPTION]... CATALOGUE...\n"
    "       voldex-find --duplicates [OPTION]... CATALOGUE...\n"
    "Find which disk holds a file, in catalogues that voldex wrote.\n"
    "\n"
    "PATTERN matches file names: with a wildcard (*, ?, [...]) the whole name,\n"
    "without one any part of it; blind to case and to Unicode normalisation.\n"
    "A CATALOGUE of - is standard input.\n"
    "\n"
    "  -s, --case-sensitive   compare bytes as they are\n"
    "  -d, --description      match descriptions (any part) instead of names\n"
    "  -a, --any              match names or descriptions\n"
    "  -c, --count            print only the number of matching entries\n"
    "      --format=FORMAT    text (the default), csv (with a header) or json\n"
    "                         (JSON Lines)\n"
    "      --color[=WHEN]     highlight matches: auto (the default), always or\n"
    "                         never; NO_COLOR set turns auto off\n"
    "      --disks            list the disk sections and check their footers\n"
    "      --duplicates       list files of one name and size on several disks\n"
    "      --help             show this help and end\n"
    "      --version          show the version and end\n"
    "\n"
    "Exit status: 0 when something was found, 1 when nothing was, 2 on an error.\n";

namespace {

bool take_value(std::string_view argument, std::string_view name, std::string_view& value) {
    if (!argument.starts_with(name) || argument.size() <= name.size() || argument[name.size()] != '=') {
        return false;
    }
    value = argument.substr(name.size() + 1);
    return true;
}

}  // namespace

std::optional<FindOptions> parse_options(const std::vector<std::string>& arguments, std::string& error) {
    FindOptions options;
    std::vector<std::string> operands;
    bool disks = false, duplicates = false, help = false, version = false;
    bool options_end = false;
    for (const std::string& argument : arguments) {
        std::string_view a = argument;
        std::string_view value;
        if (options_end || a == "-" || !a.starts_with('-')) {
            operands.push_back(argument);
        } else if (a == "--") {
            options_end = true;
        } else if (a.starts_with("--")) {
            if (a == "--case-sensitive") {
                options.case_sensitive = true;
            } else if (a == "--description") {
                options.subject = MatchSubject::description;
            } else if (a == "--any") {
                options.subject = MatchSubject::either;
            } else if (a == "--count") {
                options.count = true;
            } else if (a == "--disks") {
                disks = true;
            } else if (a == "--duplicates") {
                duplicates = true;
            } else if (a == "--help") {
                help = true;
            } else if (a == "--version") {
                version = true;
            } else if (a == "--color" || a == "--colour") {
                options.colour = ColourWhen::automatic;
            } else if (take_value(a, "--color", value) || take_value(a, "--colour", value)) {
                if (value == "auto") {
                    options.colour = ColourWhen::automatic;
                } else if (value == "always") {
                    options.colour = ColourWhen::always;
                } else if (value == "never") {
                    options.colour = ColourWhen::never;
                } else {
                    error = "--color takes auto, always or never, not '" + std::string(value) + "'";
                    return std::nullopt;
                }
            } else if (take_value(a, "--format", value)) {
                if (value == "text") {
                    options.format = OutputFormat::text;
                } else if (value == "csv") {
                    options.format = OutputFormat::csv;
                } else if (value == "json") {
                    options.format = OutputFormat::json;
                } else {
                    error = "--format takes text, csv or json, not '" + std::string(value) + "'";
                    return std::nullopt;
                }
            } else {
                error = "unknown option '" + argument + "'";
                return std::nullopt;
            }
        } else {
            for (char c : a.substr(1)) {
                switch (c) {
                    case 's': options.case_sensitive = true; break;
                    case 'd': options.subject = MatchSubject::description; break;
                    case 'a': options.subject = MatchSubject::either; break;
                    case 'c': options.count = true; break;
                    default:
                        error = "unknown option '-" + std::string(1, c) + "'";
                        return std::nullopt;
                }
            }
        }
    }
    if (help) {
        options.task = FindTask::help;
        return options;
    }
    if (version) {
        options.task = FindTask::version;
        return options;
    }
    if (disks && duplicates) {
        error = "--disks and --duplicates cannot be asked for together";
        return std::nullopt;
    }
    std::size_t first = 0;
    if (disks || duplicates) {
        options.task = disks ? FindTask::disks : FindTask::duplicates;
    } else {
        if (operands.empty()) {
            error = "no PATTERN given";
            return std::nullopt;
        }
        options.pattern = operands[0];
        first = 1;
    }
    options.catalogues.assign(operands.begin() + static_cast<std::ptrdiff_t>(first), operands.end());
    if (options.catalogues.empty()) {
        error = "no CATALOGUE given";
        return std::nullopt;
    }
    return options;
}
