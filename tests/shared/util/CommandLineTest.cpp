/*
 * Runs the command line parser over a table of argument lists and compares the action, the files,
 * the switches and the problem text of the results. The read helper supplies the fixed setup, two
 * known switches and a limit of one file, so each row states just what a user would type.
 */
#include "util/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

using halvane::CommandLine;

namespace
{
struct LineCase
{
    const char* name;
    std::vector<const char*> args; // after the program's name
    CommandLine::Action action;
    std::vector<std::string> files;
    std::set<std::string> switches;
    std::string problem;
};

// Puts a program name first, since parsing begins after argv[0], and allows one file at most.
CommandLine read(const std::vector<const char*>& args)
{
    std::vector<const char*> argv{"Halvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    return halvane::ReadCommandLine(static_cast<int>(argv.size()), argv.data(),
                                    {"--quit-after-start", "--quit-after-profile"}, 1);
}
} // namespace

TEST(CommandLine, HelpVersionSwitchesFilesAndRefusals)
{
    using A = CommandLine::Action;
    // In the Qt row, -platform takes offscreen as its value while -style=fusion and --reverse
    // stand alone, so only f counts as a file; were offscreen counted too, the limit of one would
    // refuse the line.
    const LineCase cases[] = {
        {"nothing", {}, A::Run, {}, {}, ""},
        {"help", {"--help"}, A::Help, {}, {}, ""},
        {"short help", {"-h"}, A::Help, {}, {}, ""},
        {"help wins over what follows", {"--help", "--bogus"}, A::Help, {}, {}, ""},
        {"version", {"--version"}, A::Version, {}, {}, ""},
        {"short version", {"-v"}, A::Version, {}, {}, ""},
        {"own switch", {"--quit-after-start"}, A::Run, {}, {"--quit-after-start"}, ""},
        {"a file and a switch", {"data.csv", "--quit-after-profile"}, A::Run, {"data.csv"}, {"--quit-after-profile"}, ""},
        {"Qt's options pass", {"-platform", "offscreen", "-style=fusion", "--reverse", "f"}, A::Run, {"f"}, {}, ""},
        {"a dash alone is a file", {"-"}, A::Run, {"-"}, {}, ""},
        {"after -- an option is a file", {"--", "--help"}, A::Run, {"--help"}, {}, ""},
        {"unknown long", {"--bogus"}, A::Refused, {}, {}, "unknown option '--bogus'"},
        {"unknown short", {"-x"}, A::Refused, {}, {}, "unknown option '-x'"},
        {"a switch of ours takes no value", {"--quit-after-start=1"}, A::Refused, {}, {},
         "unknown option '--quit-after-start=1'"},
        {"Qt's option without its value", {"-platform"}, A::Refused, {}, {}, "option '-platform' needs a value"},
        {"two files", {"a", "b"}, A::Refused, {"a"}, {}, "one file at most ('b' is one too many)"},
    };
    for (const LineCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CommandLine line = read(c.args);
        EXPECT_EQ(line.action, c.action);
        // What a refused line had gathered before the problem is not compared; just its action and
        // problem text count.
        if (c.action != A::Refused)
        {
            EXPECT_EQ(line.files, c.files);
            EXPECT_EQ(line.switches, c.switches);
        }
        EXPECT_EQ(line.problem, c.problem);
    }
    EXPECT_EQ(halvane::RefusalText("Brellin", read({"-x"})), "Brellin: unknown option '-x'\nTry 'Brellin --help'.\n");
}
