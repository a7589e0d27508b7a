#include "find/options.h"

#include <gtest/gtest.h>

TEST(FindOptions, ReadsTheCommandLine) {
    std::string error;
    auto o = parse_options({"-dc", "--format=json", "chess", "a.lst", "--color=never", "-", "--", "-s"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->task, FindTask::search);
    EXPECT_EQ(o->subject, MatchSubject::description);
    EXPECT_TRUE(o->count);
    EXPECT_FALSE(o->case_sensitive) << "after -- it is a catalogue";
    EXPECT_EQ(o->format, OutputFormat::json);
    EXPECT_EQ(o->colour, ColourWhen::never);
    EXPECT_EQ(o->pattern, "chess");
    EXPECT_EQ(o->catalogues, (std::vector<std::string>{"a.lst", "-", "-s"}));

    o = parse_options({"--disks", "a.lst", "b.lst"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->task, FindTask::disks);
    EXPECT_EQ(o->catalogues.size(), 2u) << "no PATTERN with --disks";

    o = parse_options({"-sa", "--colour", "--duplicates", "x"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->task, FindTask::duplicates);
    EXPECT_TRUE(o->case_sensitive);
    EXPECT_EQ(o->subject, MatchSubject::either);
    EXPECT_EQ(o->colour, ColourWhen::automatic);
    EXPECT_EQ(parse_options({"--help", "--bogus-is-not-read"}, error).has_value(), false);
    EXPECT_EQ(parse_options({"x", "--help"}, error)->task, FindTask::help);
    EXPECT_EQ(parse_options({"--version"}, error)->task, FindTask::version);
}

TEST(FindOptions, BadCommandLines) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{}, "no PATTERN given"},
        {{"chess"}, "no CATALOGUE given"},
        {{"--disks"}, "no CATALOGUE given"},
        {{"-x", "p", "c"}, "unknown option '-x'"},
        {{"--bogus", "p", "c"}, "unknown option '--bogus'"},
        {{"--format=xml", "p", "c"}, "--format takes text, csv or json, not 'xml'"},
        {{"--color=sometimes", "p", "c"}, "--color takes auto, always or never, not 'sometimes'"},
        {{"--disks", "--duplicates", "c"}, "--disks and --duplicates cannot be asked for together"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_options(c.arguments, error));
        EXPECT_EQ(error, c.error);
    }
}
