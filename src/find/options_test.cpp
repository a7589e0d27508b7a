/*
 * Checks parse_options by what it hands back: the FindOptions for good command lines and the exact
 * error text for bad ones. Good ones mostly go through the helper `parsed`, while tests of bad
 * ones call the parser directly and compare `error`. The larger tests run tables of cases in
 * loops, and the last one also crosses options with commands to check which pairs are accepted.
 */
#include "find/options.h"

#include <gtest/gtest.h>

namespace {

// A failed parse is recorded with the parser's own message, and default options come back instead,
// so that the caller's next checks do not read an empty optional.
FindOptions parsed(const std::vector<std::string>& arguments) {
    std::string error;
    auto o = parse_options(arguments, error);
    EXPECT_TRUE(o) << error;
    return o.value_or(FindOptions{});
}

}  // namespace

TEST(FindOptions, ReadsTheCommandLine) {
    // "-dc" is two switches in one word. "chess" is the first operand and so the pattern; "-" is
    // an operand although it starts with a dash, and "-s" is one because it follows "--".
    auto o = parsed({"-dc", "--format=json", "chess", "a.lst", "--color=never", "-", "--", "-s"});
    EXPECT_EQ(o.task, FindTask::search);
    EXPECT_EQ(o.subject, MatchSubject::description);
    EXPECT_EQ(o.shows, SearchShows::count);
    EXPECT_FALSE(o.case_sensitive) << "after -- it is a catalogue";
    EXPECT_EQ(o.format, OutputFormat::json);
    EXPECT_EQ(o.colour, ColourWhen::never);
    EXPECT_EQ(o.patterns, (std::vector<std::string>{"chess"}));
    EXPECT_EQ(o.catalogues, (std::vector<std::string>{"a.lst", "-", "-s"}));

    o = parsed({"--disks", "a.lst", "b.lst"});
    EXPECT_EQ(o.task, FindTask::disks);
    EXPECT_EQ(o.catalogues.size(), 2u) << "no PATTERN with --disks";

    // With -e every operand is a catalogue; values after the letter, as the
    // next word, after '=' or as the next word of a long option.
    o = parsed({"-vEe", "zip$", "-e-demo", "--pattern", "-x", "--pattern=y", "-m5", "--sort", "size", "-r", "a", "b"});
    // Patterns keep the order they were given in. "zip$" is the word after "-vEe", "-demo" the
    // rest of "-e-demo", "-x" the word after --pattern, and "y" what follows '='.
    EXPECT_EQ(o.patterns, (std::vector<std::string>{"zip$", "-demo", "-x", "y"}));
    EXPECT_TRUE(o.regex && o.invert && o.reverse);
    EXPECT_EQ(o.max_count, 5u);
    EXPECT_EQ(o.sort, SortKey::size);
    EXPECT_EQ(o.catalogues, (std::vector<std::string>{"a", "b"}));

    // --colour may go without a value and must not take the next word for one: --duplicates has to
    // be read as the command, and the colour stays automatic.
    o = parsed({"--colour", "--duplicates", "--fold", "x"});
    EXPECT_EQ(o.task, FindTask::duplicates);
    EXPECT_TRUE(o.fold);
    EXPECT_EQ(o.colour, ColourWhen::automatic);
    EXPECT_EQ(parsed({"--single-copy", "--disk=GAMES", "x"}).task, FindTask::single_copy);
    EXPECT_EQ(parsed({"-l", "x", "y"}).shows, SearchShows::disks);
    std::string error;
    // All words are read before --help is acted on, so an unknown option after it still makes the
    // parse fail.
    EXPECT_EQ(parse_options({"--help", "--bogus-is-not-read"}, error).has_value(), false);
    EXPECT_EQ(parse_options({"x", "--help"}, error)->task, FindTask::help);
    EXPECT_EQ(parse_options({"--version"}, error)->task, FindTask::version);
}

TEST(FindOptions, DescriptionAndAnyTogetherMeanEither) {
    // -a overwrites what -d set, and -d leaves the subject alone once -a has set it, so both
    // orders, in one word or two, have to end the same.
    for (const auto& words : {std::vector<std::string>{"-d", "-a"}, {"-a", "-d"}, {"-da"}, {"-ad"},
                              {"--any", "--description"}}) {
        auto arguments = words;
        arguments.insert(arguments.end(), {"p", "c"});
        EXPECT_EQ(parsed(arguments).subject, MatchSubject::either) << words[0];
    }
}

TEST(FindOptions, FilterValues) {
    // Covers the three kinds, each unit and 0. K and k are alike: 3 * 1024 = 3072. The shifts by
    // 20, 30 and 40 are 1024 to the second, third and fourth power.
    struct Case {
        std::string argument;
        SizeFilter::Kind kind;
        std::uint64_t bytes;
    } sizes[] = {
        {"--size=700", SizeFilter::Kind::exactly, 700},
        {"--size=+1k", SizeFilter::Kind::at_least, 1024},
        {"--size=-3K", SizeFilter::Kind::at_most, 3072},
        {"--size=+650M", SizeFilter::Kind::at_least, 650ull << 20},
        {"--size=4G", SizeFilter::Kind::exactly, 4ull << 30},
        {"--size=2T", SizeFilter::Kind::exactly, 2ull << 40},
        {"--size=0", SizeFilter::Kind::exactly, 0},
    };
    for (const Case& c : sizes) {
        const auto o = parsed({c.argument, "p", "c"});
        ASSERT_EQ(o.filter.sizes.size(), 1u) << c.argument;
        EXPECT_EQ(o.filter.sizes[0].kind, c.kind) << c.argument;
        EXPECT_EQ(o.filter.sizes[0].bytes, c.bytes) << c.argument;
    }
    // A date left short is the first day for --newer, the last for --older.
    struct Dates {
        // The February rows try the leap year rule: 2004 is a leap year and ends the month on the
        // 29th, while 2100 is a century that 400 does not divide and ends it on the 28th.
        std::string newer, older;
        int from, to;
    } dates[] = {
        {"2003", "2003", 20030101, 20031231},
        {"2004-02", "2004-02", 20040201, 20040229},
        {"1900-02", "2100-02", 19000201, 21000228},
        {"1991-03-15", "1991-03-15", 19910315, 19910315},
    };
    for (const Dates& d : dates) {
        const auto o = parsed({"--newer=" + d.newer, "--older", d.older, "p", "c"});
        EXPECT_EQ(o.filter.newer, d.from) << d.newer;
        EXPECT_EQ(o.filter.older, d.to) << d.older;
    }
    // Given again, the bounds narrow.
    const auto o = parsed({"--newer=2001", "--newer=1999", "--older=2005", "--older=2004-06", "--newer=2002-03", "p", "c"});
    // 2001 gives 20010101, 1999 is earlier and changes nothing, and 2002-03 moves the bound on to
    // 20020301. For --older the smaller date wins: 20051231, then 20040630.
    EXPECT_EQ(o.filter.newer, 20020301);
    EXPECT_EQ(o.filter.older, 20040630);
    // The label ends at the last ':' that only digits (and a '-') follow.
    struct Disk {
        // An empty `number` goes with a label that keeps the whole text, colon included, as in
        // "GAMES:" and "A:B".
        std::string value, label;
        std::optional<int> number;
    } disks[] = {
        {"GAMES:12", "GAMES", 12}, {"GAMES", "GAMES", std::nullopt}, {"C:GAMES:7", "C:GAMES", 7},
        {"A:B", "A:B", std::nullopt}, {"GAMES:-3", "GAMES", -3}, {"GAMES:", "GAMES:", std::nullopt},
        {":5", "", 5}, {"MY DISKS 2:1", "MY DISKS 2", 1},
    };
    for (const Disk& d : disks) {
        // The second --disk checks that selectors add up and do not replace each other; the one
        // under test stays at index 0.
        const auto o = parsed({"--disk=" + d.value, "--disk=X", "p", "c"});
        ASSERT_EQ(o.filter.disks.size(), 2u);
        EXPECT_EQ(o.filter.disks[0].label, d.label) << d.value;
        EXPECT_EQ(o.filter.disks[0].number, d.number) << d.value;
    }
}

TEST(FindOptions, BadCommandLines) {
    // "20000000T" is well formed but comes to about 2.2e19 bytes, past the 64-bit limit of about
    // 1.8e19. "2003-13" and "2003-02-30" have the right shape and fail on the calendar, while
    // "03-15-91" already fails on its first four characters, "03-1".
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{}, "no PATTERN given"},
        {{"chess"}, "no CATALOGUE given"},
        {{"-e", "chess"}, "no CATALOGUE given"},
        {{"--disks"}, "no CATALOGUE given"},
        {{"-x", "p", "c"}, "unknown option '-x'"},
        {{"--bogus", "p", "c"}, "unknown option '--bogus'"},
        {{"p", "c", "-e"}, "-e needs a value"},
        {{"p", "c", "--size"}, "--size needs a value"},
        {{"--fold=yes", "c"}, "--fold takes no value"},
        {{"--format=xml", "p", "c"}, "--format takes text, csv, tsv or json, not 'xml'"},
        {{"--color=sometimes", "p", "c"}, "--color takes auto, always or never, not 'sometimes'"},
        {{"--size=1.5M", "p", "c"}, "--size takes [+|-]N[k|M|G|T], not '1.5M'"},
        {{"--size=+", "p", "c"}, "--size takes [+|-]N[k|M|G|T], not '+'"},
        {{"--size=20000000T", "p", "c"}, "--size takes [+|-]N[k|M|G|T], not '20000000T'"},
        {{"--size=5m", "p", "c"}, "--size takes [+|-]N[k|M|G|T], not '5m'"},
        {{"--newer=2003-02-30", "p", "c"}, "--newer takes a date YYYY-MM-DD, YYYY-MM or YYYY, not '2003-02-30'"},
        {{"--older=03-15-91", "p", "c"}, "--older takes a date YYYY-MM-DD, YYYY-MM or YYYY, not '03-15-91'"},
        {{"--older=2003-13", "p", "c"}, "--older takes a date YYYY-MM-DD, YYYY-MM or YYYY, not '2003-13'"},
        {{"--disk=G:1234567890", "p", "c"},
         "--disk takes LABEL or LABEL:NUMBER, a number of at most nine digits, not 'G:1234567890'"},
        {{"--sort=colour", "p", "c"}, "--sort takes name, size, date or disk, not 'colour'"},
        {{"-m", "ten", "p", "c"}, "-m takes a number, not 'ten'"},
        {{"--max-count=-1", "p", "c"}, "--max-count takes a number, not '-1'"},
        {{"-m", "18446744073709551616", "p", "c"},
         "-m takes a number up to 18446744073709551615, not '18446744073709551616'"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_options(c.arguments, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// Every option against every command: each that does not apply is an
// error naming it, as it was written, and the command.
TEST(FindOptions, OptionsThatDoNotApply) {
    struct Command {
        std::vector<std::string> words;  // what chooses it, with its operands
        // How the error message names the command: as it was written, hence rows for both -c and
        // --count, or "a search" when no option chose one.
        std::string name;
    } commands[] = {
        {{"p", "c"}, "a search"},
        {{"-c", "p", "c"}, "-c"},
        {{"--count", "p", "c"}, "--count"},
        {{"-l", "p", "c"}, "-l"},
        {{"--disks", "c"}, "--disks"},
        {{"--duplicates", "c"}, "--duplicates"},
        {{"--single-copy", "c"}, "--single-copy"},
    };
    struct Option {
        std::vector<std::string> words;
        std::string spelled;
        // Compared with Command::name as text, so an entry that matches no name there counts for
        // nothing, and the test would then expect an error for that command.
        std::vector<std::string> applies;  // the commands' names
    } options[] = {
        {{"-s"}, "-s", {"a search", "-c", "--count", "-l"}},
        {{"--description"}, "--description", {"a search", "-c", "--count", "-l"}},
        {{"-a"}, "-a", {"a search", "-c", "--count", "-l"}},
        {{"-E"}, "-E", {"a search", "-c", "--count", "-l"}},
        {{"-v"}, "-v", {"a search", "-c", "--count", "-l"}},
        {{"-e", "q"}, "-e", {"a search", "-c", "--count", "-l"}},
        {{"--size=+1k"}, "--size", {"a search", "-c", "--count", "-l", "--duplicates", "--single-copy"}},
        {{"--newer", "2001"}, "--newer", {"a search", "-c", "--count", "-l", "--duplicates", "--single-copy"}},
        {{"--older=2001"}, "--older", {"a search", "-c", "--count", "-l", "--duplicates", "--single-copy"}},
        {{"--disk=G:1"}, "--disk", {"a search", "-c", "--count", "-l", "--disks", "--duplicates", "--single-copy"}},
        {{"--sort=name"}, "--sort", {"a search"}},
        {{"-m", "3"}, "-m", {"a search", "-l"}},
        {{"--fold"}, "--fold", {"--duplicates", "--single-copy"}},
        {{"--format=tsv"}, "--format", {"a search", "-c", "--count", "-l", "--disks", "--duplicates", "--single-copy"}},
        {{"--color=always"}, "--color", {"a search", "-c", "--count", "-l", "--disks", "--duplicates", "--single-copy"}},
    };
    for (const Option& option : options) {
        for (const Command& command : commands) {
            std::vector<std::string> arguments = option.words;
            // -e takes the place of the search's PATTERN.
            auto words = command.words;
            // "p" stands next to last in the commands that search. Left in beside -e, it would be
            // read as one more catalogue.
            if (option.spelled == "-e" && words.size() > 1 && words[words.size() - 2] == "p") {
                words.erase(words.end() - 2);
            }
            // The option goes in front, so that its own value, as in "-m 3", follows it directly
            // and the command's operands stay last.
            arguments.insert(arguments.end(), words.begin(), words.end());
            std::string error;
            const auto o = parse_options(arguments, error);
            const bool applies =
                std::find(option.applies.begin(), option.applies.end(), command.name) != option.applies.end();
            SCOPED_TRACE(option.spelled + " with " + command.name);
            EXPECT_EQ(o.has_value(), applies) << error;
            if (!applies) {
                EXPECT_EQ(error, option.spelled + " does not apply to " + command.name);
            }
        }
    }
    // Of two commands, the one written first is named first. In the last row neither -r nor --sort
    // applies to -l; --sort is named although it is written second, because the parser's table
    // lists it before --reverse.
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } together[] = {
        {{"--disks", "--duplicates", "c"}, "--disks and --duplicates cannot be asked for together"},
        {{"-l", "-c", "p", "c"}, "-l and -c cannot be asked for together"},
        {{"--single-copy", "--count", "c"}, "--single-copy and --count cannot be asked for together"},
        {{"-r", "p", "c"}, "-r needs --sort"},
        {{"--sort=size", "-c", "p", "c"}, "--sort does not apply to -c"},
        {{"-r", "--sort=size", "-l", "p", "c"}, "--sort does not apply to -l"},
    };
    for (const Case& c : together) {
        std::string error;
        EXPECT_FALSE(parse_options(c.arguments, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}
