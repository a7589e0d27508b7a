/*
 * Turns the words after the program's name into a FindOptions, or into one error message.
 * parse_options has read_words walk the words from left to right; each option is looked up in the
 * `names` table and handed to take, which checks its value and stores it, while other words gather
 * as operands. Parsed carries the state they share: the options so far, how each was first
 * spelled, and which of them chose a command. Checks that need the whole command line, such as
 * commands that clash or a missing pattern, wait until all words are read.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

const char* const find_usage =
    "Usage: voldex-find [OPTION]... PATTERN CATALOGUE...\n"
    "       voldex-find [OPTION]... -e PATTERN... CATALOGUE...\n"
    "       voldex-find --disks [OPTION]... CATALOGUE...\n"
    "       voldex-find --duplicates [OPTION]... CATALOGUE...\n"
    "       voldex-find --single-copy [OPTION]... CATALOGUE...\n"
    "Find which disk holds a file, in catalogues that voldex wrote.\n"
    "\n"
    "PATTERN matches file names: with a wildcard (*, ?, [...]) the whole name,\n"
    "without one any part of it; blind to case and to Unicode normalisation.\n"
    "A CATALOGUE of - is standard input.\n"
    "\n"
    "Patterns:\n"
    "  -e, --pattern=PATTERN  a pattern; repeated, an entry matching any is found\n"
    "  -E, --regexp           the patterns are regular expressions (PCRE2), any\n"
    "                         part of the text\n"
    "  -s, --case-sensitive   compare bytes as they are\n"
    "  -d, --description      match descriptions (any part) instead of names\n"
    "  -a, --any              match names or descriptions (also with -d)\n"
    "  -v, --invert-match     the entries that match no pattern\n"
    "Filters:\n"
    "      --size=[+|-]N[k|M|G|T]  the size exactly, at least (+) or at most (-)\n"
    "                         N bytes, k, M, G and T being 1024, 1024^2, ...\n"
    "      --newer=DATE       dated DATE or later (YYYY-MM-DD, YYYY-MM or YYYY)\n"
    "      --older=DATE       dated DATE or earlier\n"
    "      --disk=LABEL[:NUMBER]  on the disks of this label (and number);\n"
    "                         repeated, on any of them\n"
    "Output:\n"
    "  -c, --count            print only the number of matching entries\n"
    "  -l, --disks-with-matches  print only the disks that hold matches\n"
    "      --sort=KEY         order by name, size, date or disk\n"
    "  -r, --reverse          the reverse order (with --sort)\n"
    "  -m, --max-count=N      stop after N entries (with -l: N disks); with\n"
    "                         --sort, the first N of the order\n"
    "      --format=FORMAT    text (the default), csv (with a header), tsv\n"
    "                         (with a header) or json (JSON Lines)\n"
    "      --color[=WHEN]     highlight matches: auto (the default), always or\n"
    "                         never; NO_COLOR set turns auto off\n"
    "Other commands:\n"
    "      --disks            list the disk sections and check their footers\n"
    "      --duplicates       list files of one name and size on several disks,\n"
    "                         and the bytes their extra copies take\n"
    "      --single-copy      list the files found on one disk only\n"
    "      --fold             with those two: names compared blind to case and\n"
    "                         to Unicode normalisation\n"
    "      --help             show this help and end\n"
    "      --version          show the version and end\n"
    "\n"
    "Exit status: 0 when something was found, 1 when nothing was, 2 on an error.\n";

namespace {

// Every option, by what it sets.
enum class Opt {
    // The values index Parsed::spelled, so they have to stay consecutive from 0 with `version`
    // last, because option_count is taken from it. An option added after it would write past the
    // end of that array.
    case_sensitive, description, any, count, disks_with_matches, pattern, regexp, invert, size, newer, older,
    disk, sort, reverse, max_count, format, color, disks, duplicates, single_copy, fold, help, version,
};
constexpr std::size_t option_count = static_cast<std::size_t>(Opt::version) + 1;

// `value` may use up the next argument; `optional_value` reads one after '=' and leaves the next
// argument alone, so in "--colour --duplicates" the second word is still an option.
enum class Takes { nothing, value, optional_value };

struct OptionName {
    Opt opt;
    std::string_view long_name;
    char short_name;
    Takes takes;
};

// Two rows may share one Opt, as color and colour do, and then share one slot in Parsed::spelled.
// The order of the rows counts: parse_options goes through them to find an option that does not
// apply, and names the first in this order, not in the command line's.
constexpr OptionName names[] = {
    {Opt::case_sensitive, "case-sensitive", 's', Takes::nothing},
    {Opt::description, "description", 'd', Takes::nothing},
    {Opt::any, "any", 'a', Takes::nothing},
    {Opt::count, "count", 'c', Takes::nothing},
    {Opt::disks_with_matches, "disks-with-matches", 'l', Takes::nothing},
    {Opt::pattern, "pattern", 'e', Takes::value},
    {Opt::regexp, "regexp", 'E', Takes::nothing},
    {Opt::invert, "invert-match", 'v', Takes::nothing},
    {Opt::size, "size", 0, Takes::value},
    {Opt::newer, "newer", 0, Takes::value},
    {Opt::older, "older", 0, Takes::value},
    {Opt::disk, "disk", 0, Takes::value},
    {Opt::sort, "sort", 0, Takes::value},
    {Opt::reverse, "reverse", 'r', Takes::nothing},
    {Opt::max_count, "max-count", 'm', Takes::value},
    {Opt::format, "format", 0, Takes::value},
    {Opt::color, "color", 0, Takes::optional_value},
    {Opt::color, "colour", 0, Takes::optional_value},
    {Opt::disks, "disks", 0, Takes::nothing},
    {Opt::duplicates, "duplicates", 0, Takes::nothing},
    {Opt::single_copy, "single-copy", 0, Takes::nothing},
    {Opt::fold, "fold", 0, Takes::nothing},
    {Opt::help, "help", 0, Takes::nothing},
    {Opt::version, "version", 0, Takes::nothing},
};

// The commands, as bits, for the options that apply to them.
enum Mode : unsigned {
    // One bit each, so that applies_to can return a set of commands and parse_options can test its
    // one command with &. `every` is the sum, 1 + 2 + 4 + 8 + 16 + 32 = 63, and has to grow with a
    // new command.
    search = 1,
    count = 2,
    listing = 4,  // -l
    disk_list = 8,
    copies = 16,  // --duplicates
    single = 32,
    every = 63,
};

// The commands an option may go with, as Mode bits. --size gives 1 + 2 + 4 + 16 + 32 = 55, which
// lacks the 8 of disk_list, so --size with --disks is refused.
unsigned applies_to(Opt opt) {
    switch (opt) {
        case Opt::case_sensitive:
        case Opt::description:
        case Opt::any:
        case Opt::pattern:
        case Opt::regexp:
        case Opt::invert: return search | count | listing;
        case Opt::size:
        case Opt::newer:
        case Opt::older: return search | count | listing | copies | single;
        case Opt::sort:
        case Opt::reverse: return search;
        case Opt::max_count: return search | listing;
        case Opt::fold: return copies | single;
        // The options that choose a command land here too, as parse_options refuses two of them
        // together before it asks. A new option without a case of its own is accepted with every
        // command.
        default: return every;
    }
}

bool digits_only(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits are checked first because from_chars would take a '-' for a signed Number and would
// stop at the first other character. What can still fail after that is a number out of range for
// the type. Leading zeros are accepted: "02" reads as 2.
template <typename Number>
bool read_whole(std::string_view text, Number& value) {
    if (!digits_only(text)) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Takes the sign off the front and the unit off the end, so that digits alone should remain. "-3K"
// becomes at_most, power 1 and "3", so 3 * 1024 = 3072 bytes. Without a sign the kind stays as the
// caller set it. A bare "+" leaves an empty text, which read_whole refuses.
bool parse_size(std::string_view text, SizeFilter& size) {
    if (text.starts_with('+')) {
        size.kind = SizeFilter::Kind::at_least;
        text.remove_prefix(1);
    } else if (text.starts_with('-')) {
        size.kind = SizeFilter::Kind::at_most;
        text.remove_prefix(1);
    }
    int power = 0;
    if (!text.empty()) {
        constexpr std::string_view units = "kMGT";
        // A capital K counts as k; the other units are matched as written, so the 'm' of "5m"
        // stays in the text and makes read_whole fail.
        const char last = text.back() == 'K' ? 'k' : text.back();
        const std::size_t unit = units.find(last);
        if (unit != std::string_view::npos) {
            power = static_cast<int>(unit) + 1;
            text.remove_suffix(1);
        }
    }
    std::uint64_t n = 0;
    if (!read_whole(text, n)) return false;
    for (int i = 0; i < power; ++i) {
        // Tested before multiplying, since unsigned arithmetic would wrap around silently.
        // 20000000T passes three rounds and then stands at about 2.1e16, above the bound of about
        // 1.8e16, so the fourth is refused.
        if (n > UINT64_MAX / 1024) return false;
        n *= 1024;
    }
    size.bytes = n;
    return true;
}

// `month` must already be 1 to 12, as it indexes the table. A century year is a leap year when 400
// divides it: 2000 has a 29 February, 2100 has not.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// YYYY-MM-DD, YYYY-MM or YYYY: a date no calendar lacks. A part left out is
// the first (`earliest`) or the last of the year or month.
bool parse_date(std::string_view text, bool earliest, int& date) {
    // A month left out is settled here, but the day has to wait until year and month are known.
    // "2004-02" with `earliest` false gives month 2 and day 29, so 20040229.
    int year = 0, month = earliest ? 1 : 12, day = 0;
    if (text.size() < 4 || !read_whole(text.substr(0, 4), year)) return false;
    bool has_day = false;
    if (text.size() > 4) {
        if (text.size() < 7 || text[4] != '-' || !read_whole(text.substr(5, 2), month)) return false;
        if (text.size() > 7) {
            if (text.size() != 10 || text[7] != '-' || !read_whole(text.substr(8, 2), day)) return false;
            has_day = true;
        }
    }
    // Has to come before days_in_month, which would read outside its table for month 0 or 13.
    if (month < 1 || month > 12) return false;
    if (!has_day) day = earliest ? 1 : days_in_month(year, month);
    if (day < 1 || day > days_in_month(year, month)) return false;
    // Year, month and day fill separate decimal places, so comparing two such integers compares
    // the dates; take relies on this for its max and min.
    date = year * 10000 + month * 100 + day;
    return true;
}

// LABEL[:NUMBER]: the number after the last ':' that only digits, with an
// optional '-' before them, follow.
bool parse_disk(std::string_view text, DiskSelector& disk) {
    // Searching from the end lets a label hold colons itself: "C:GAMES:7" gives the label
    // "C:GAMES" and the number 7. When no number follows the last colon, as in "A:B" or "GAMES:",
    // the whole text is the label and `number` stays empty.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view number = text.substr(colon + 1);
        const bool negative = number.starts_with('-');
        if (negative) number.remove_prefix(1);
        // Once digits follow the colon the text counts as LABEL:NUMBER, so ten of them are an
        // error and not part of a label.
        if (digits_only(number)) {
            int value = 0;
            // A heading's number has at most nine digits.
            if (number.size() > 9 || !read_whole(number, value)) return false;
            disk.label = std::string(text.substr(0, colon));
            disk.number = negative ? -value : value;
            return true;
        }
    }
    disk.label = std::string(text);
    return true;
}

struct Parsed {
    FindOptions options;
    std::array<std::string, option_count> spelled;  // as first given; empty: not given
    std::vector<Opt> modes;                         // the options that choose the command, in order
    std::vector<std::string> operands;
};

std::string quoted(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    out.append(value);
    out += '\'';
    return out;
}

// Takes one option with its value (if it takes one); false, with `error`,
// when the value is bad.
bool take(Parsed& p, Opt opt, std::string_view spelling, std::optional<std::string_view> value, std::string& error) {
    FindOptions& o = p.options;
    std::string& spelled = p.spelled[static_cast<std::size_t>(opt)];
    // Keeps the first spelling for later messages; a slot that is not empty also tells
    // parse_options that the option was given.
    if (spelled.empty()) spelled = spelling;
    // Empty both when there is no value and when the value is empty; the colour case has to tell
    // the two apart and so looks at `value` itself.
    const std::string v = value ? std::string(*value) : std::string();
    switch (opt) {
        case Opt::case_sensitive: o.case_sensitive = true; break;
        case Opt::description:
            // -a, wherever it stands, means names or descriptions.
            if (o.subject != MatchSubject::either) o.subject = MatchSubject::description;
            break;
        case Opt::any: o.subject = MatchSubject::either; break;
        case Opt::regexp: o.regex = true; break;
        case Opt::invert: o.invert = true; break;
        case Opt::reverse: o.reverse = true; break;
        case Opt::fold: o.fold = true; break;
        case Opt::pattern: o.patterns.push_back(v); break;
        case Opt::size: {
            SizeFilter size;
            if (!parse_size(v, size)) {
                error = std::string(spelling) + " takes [+|-]N[k|M|G|T], not " + quoted(v);
                return false;
            }
            o.filter.sizes.push_back(size);
            break;
        }
        case Opt::newer:
        case Opt::older: {
            int date = 0;
            if (!parse_date(v, opt == Opt::newer, date)) {
                error = std::string(spelling) + " takes a date YYYY-MM-DD, YYYY-MM or YYYY, not " + quoted(v);
                return false;
            }
            std::optional<int>& bound = opt == Opt::newer ? o.filter.newer : o.filter.older;
            // The first date is taken as it is, and a later one replaces it if it narrows the
            // range. --newer with 2001, 1999 and 2002-03 gives 20010101, stays there, then becomes
            // 20020301.
            bound = !bound ? date : opt == Opt::newer ? std::max(*bound, date) : std::min(*bound, date);
            break;
        }
        case Opt::disk: {
            DiskSelector disk;
            if (!parse_disk(v, disk)) {
                error = std::string(spelling) + " takes LABEL or LABEL:NUMBER, a number of at most nine digits, not " +
                        quoted(v);
                return false;
            }
            o.filter.disks.push_back(std::move(disk));
            break;
        }
        case Opt::sort:
            if (v == "name") {
                o.sort = SortKey::name;
            } else if (v == "size") {
                o.sort = SortKey::size;
            } else if (v == "date") {
                o.sort = SortKey::date;
            } else if (v == "disk") {
                o.sort = SortKey::disk;
            } else {
                error = std::string(spelling) + " takes name, size, date or disk, not " + quoted(v);
                return false;
            }
            break;
        case Opt::max_count: {
            std::uint64_t n = 0;
            if (!read_whole(v, n)) {
                // Digits that are too many for 64 bits are told as such.
                error = std::string(spelling) + (digits_only(v) ? " takes a number up to 18446744073709551615, not "
                                                                : " takes a number, not ") +
                        quoted(v);
                return false;
            }
            o.max_count = n;
            break;
        }
        case Opt::format:
            if (v == "text") {
                o.format = OutputFormat::text;
            } else if (v == "csv") {
                o.format = OutputFormat::csv;
            } else if (v == "json") {
                o.format = OutputFormat::json;
            } else if (v == "tsv") {
                o.format = OutputFormat::tsv;
            } else {
                error = "--format takes text, csv, tsv or json, not " + quoted(v);
                return false;
            }
            break;
        case Opt::color:
            // "--color" alone means the same as "--color=auto", while "--color=" carries an empty
            // value and ends in the error.
            if (!value || v == "auto") {
                o.colour = ColourWhen::automatic;
            } else if (v == "always") {
                o.colour = ColourWhen::always;
            } else if (v == "never") {
                o.colour = ColourWhen::never;
            } else {
                error = "--color takes auto, always or never, not " + quoted(v);
                return false;
            }
            break;
        case Opt::count:
        case Opt::disks_with_matches:
        case Opt::disks:
        case Opt::duplicates:
        case Opt::single_copy:
            // Repeating a command, as in "-c --count", adds nothing, so two entries mean that two
            // different commands were asked for.
            if (std::find(p.modes.begin(), p.modes.end(), opt) == p.modes.end()) p.modes.push_back(opt);
            break;
        case Opt::help:
        case Opt::version: break;
    }
    return true;
}

const OptionName* by_long(std::string_view name) {
    for (const OptionName& n : names) {
        if (n.long_name == name) return &n;
    }
    return nullptr;
}

const OptionName* by_short(char c) {
    for (const OptionName& n : names) {
        if (n.short_name == c) return &n;
    }
    return nullptr;
}

// Reads the words of the command line; false, with `error`, on one that is
// no option, or a bad value.
bool read_words(const std::vector<std::string>& arguments, Parsed& p, std::string& error) {
    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view a = arguments[i];
        // A lone "-" is caught ahead of the option branches, so that it can stand for standard
        // input. After "--" even a second "--" is an operand.
        if (options_end || a == "-" || !a.starts_with('-')) {
            p.operands.push_back(arguments[i]);
        } else if (a == "--") {
            options_end = true;
        } else if (a.starts_with("--")) {
            const std::size_t equals = a.find('=');
            const std::string_view name = a.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
            const OptionName* option = by_long(name);
            if (option == nullptr) {
                error = "unknown option '" + std::string(a) + "'";
                return false;
            }
            const std::string spelling = "--" + std::string(name);
            std::optional<std::string_view> value;
            if (equals != std::string_view::npos) {
                if (option->takes == Takes::nothing) {
                    error = spelling + " takes no value";
                    return false;
                }
                value = a.substr(equals + 1);
            } else if (option->takes == Takes::value) {
                if (i + 1 == arguments.size()) {
                    error = spelling + " needs a value";
                    return false;
                }
                // The next word is taken whatever it looks like, so "--pattern -x" gives the
                // pattern "-x". Moving `i` on keeps the loop from reading that word again as an
                // option or operand.
                value = arguments[++i];
            }
            if (!take(p, option->opt, spelling, value, error)) return false;
        } else {
            // Letters run on until one takes a value: in "-vEe" v and E are switches, and e, with
            // nothing behind it, takes the next argument.
            for (std::size_t k = 1; k < a.size(); ++k) {
                const OptionName* option = by_short(a[k]);
                const std::string spelling = std::string("-") + a[k];
                if (option == nullptr) {
                    error = "unknown option '" + spelling + "'";
                    return false;
                }
                std::optional<std::string_view> value;
                if (option->takes == Takes::value) {
                    // The rest of the word, or the next argument.
                    if (k + 1 < a.size()) {
                        value = a.substr(k + 1);
                    } else if (i + 1 < arguments.size()) {
                        value = arguments[++i];
                    } else {
                        error = spelling + " needs a value";
                        return false;
                    }
                    // Ends the loop over the letters; otherwise the value's own characters, such
                    // as the 5 of "-m5", would be read as options.
                    k = a.size();
                }
                if (!take(p, option->opt, spelling, value, error)) return false;
            }
        }
    }
    return true;
}

}  // namespace

// The fixed order of the checks decides which message is given when several things are wrong: bad
// words come first, then two commands, options that do not apply, --reverse without --sort, and
// last the missing pattern or catalogue.
std::optional<FindOptions> parse_options(const std::vector<std::string>& arguments, std::string& error) {
    Parsed p;
    if (!read_words(arguments, p, error)) return std::nullopt;
    FindOptions& o = p.options;
    auto given = [&](Opt opt) -> const std::string& { return p.spelled[static_cast<std::size_t>(opt)]; };
    // Answered ahead of the checks below, so "x --help" works without a catalogue. The words have
    // all been read by now, so an unknown option beside --help is still an error.
    if (!given(Opt::help).empty()) {
        o.task = FindTask::help;
        return o;
    }
    if (!given(Opt::version).empty()) {
        o.task = FindTask::version;
        return o;
    }
    if (p.modes.size() > 1) {
        error = given(p.modes[0]) + " and " + given(p.modes[1]) + " cannot be asked for together";
        return std::nullopt;
    }
    // Holds when no option chooses a command. -c and -l change `mode` and `shows` but leave the
    // task a search, so they still need a pattern below.
    unsigned mode = search;
    std::string mode_name = "a search";
    if (!p.modes.empty()) {
        mode_name = given(p.modes[0]);
        switch (p.modes[0]) {
            case Opt::count: mode = count, o.shows = SearchShows::count; break;
            case Opt::disks_with_matches: mode = listing, o.shows = SearchShows::disks; break;
            case Opt::disks: mode = disk_list, o.task = FindTask::disks; break;
            case Opt::duplicates: mode = copies, o.task = FindTask::duplicates; break;
            default: mode = single, o.task = FindTask::single_copy; break;
        }
    }
    for (const OptionName& n : names) {
        if (!given(n.opt).empty() && (applies_to(n.opt) & mode) == 0) {
            error = given(n.opt) + " does not apply to " + mode_name;
            return std::nullopt;
        }
    }
    if (o.reverse && o.sort == SortKey::none) {
        error = given(Opt::reverse) + " needs --sort";
        return std::nullopt;
    }
    std::size_t first = 0;
    // Without -e the first operand is the pattern, and `first` skips it among the catalogues. With
    // -e, or with a command that takes no pattern, `first` stays 0 and all operands are
    // catalogues.
    if (o.task == FindTask::search && o.patterns.empty()) {
        if (p.operands.empty()) {
            error = "no PATTERN given";
            return std::nullopt;
        }
        o.patterns.push_back(p.operands[0]);
        first = 1;
    }
    o.catalogues.assign(p.operands.begin() + static_cast<std::ptrdiff_t>(first), p.operands.end());
    if (o.catalogues.empty()) {
        error = "no CATALOGUE given";
        return std::nullopt;
    }
    return o;
}
