#pragma once
// What a program's command line asks, read before Qt sees it: the usage and the version are printed and an unknown
// option refused with no window. Qt's own options (-platform, -style and the rest) pass through to Qt.
#include <set>
#include <string>
#include <vector>

namespace halvane
{

struct CommandLine
{
    enum class Action
    {
        Run,
        Help,
        Version,
        Refused, // `problem` says why; the program ends with 2
    };
    Action action = Action::Run;
    std::set<std::string> switches; // the program's own switches that were given, as written ("--quit-after-start")
    std::vector<std::string> files;
    std::string problem;
};

// `switches`: the program's own options, which take no value; `maxFiles`: how many file arguments it takes.
CommandLine ReadCommandLine(int argc, const char* const* argv, const std::set<std::string>& switches,
                            std::size_t maxFiles);

// "Try 'Halvane --help'." and the like, after the problem: what a refused line prints on standard error.
std::string RefusalText(const std::string& program, const CommandLine& line);

} // namespace halvane
