/*
 * Sorts the arguments into switches, files and Qt's options in one pass from left to right, and
 * the first argument that settles the outcome ends it. Help, version or a refusal therefore
 * returns at once, and what follows is not looked at. Qt's options are stepped over without being
 * recorded. RefusalText turns the problem of a refused line into the message to print.
 */
#include "util/CommandLine.h"

#include <cstring>

namespace halvane
{

namespace
{
// Qt's options that take a value, and those that take none.
const std::set<std::string> kQtValued = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                         "-display",  "-geometry",           "-qwindowgeometry", "-qwindowicon",
                                         "-qwindowtitle", "-style",          "-stylesheet",    "-session",
                                         "-qmljsdebugger"};
const std::set<std::string> kQtFlags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
} // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv, const std::set<std::string>& switches,
                            std::size_t maxFiles)
{
    CommandLine line;
    bool optionsOver = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i] ? argv[i] : "";
        // A lone "-" is too short to be an option and counts as a file, as does everything after
        // "--".
        if (!optionsOver && arg.size() > 1 && arg[0] == '-')
        {
            if (arg == "--")
            {
                optionsOver = true;
                continue;
            }
            if (arg == "-h" || arg == "--help")
            {
                line.action = CommandLine::Action::Help;
                return line;
            }
            if (arg == "-v" || arg == "--version")
            {
                line.action = CommandLine::Action::Version;
                return line;
            }
            if (switches.count(arg))
            {
                line.switches.insert(arg);
                continue;
            }
            const std::string name = arg.substr(0, arg.find('='));
            // One dash or two are treated alike: "--style=fusion" is cut to "--style" and then to
            // "-style" before the lookup.
            const std::string single = name.rfind("--", 0) == 0 ? name.substr(1) : name;
            if (kQtFlags.count(single))
                continue;
            if (kQtValued.count(single))
            {
                // Without '=' the value is the next argument, which is skipped unexamined: in
                // "-style --help" the second word is the style, not a request for help.
                if (name.size() == arg.size())
                {
                    if (i + 1 >= argc)
                    {
                        line.action = CommandLine::Action::Refused;
                        line.problem = "option '" + arg + "' needs a value";
                        return line;
                    }
                    ++i;
                }
                continue;
            }
            line.action = CommandLine::Action::Refused;
            line.problem = "unknown option '" + arg + "'";
            return line;
        }
        // Checked before the file is stored, so the list never grows past maxFiles; with 0 the
        // first file is already refused.
        if (line.files.size() >= maxFiles)
        {
            line.action = CommandLine::Action::Refused;
            line.problem = maxFiles == 0 ? "no file argument is taken ('" + arg + "')"
                                         : "one file at most ('" + arg + "' is one too many)";
            return line;
        }
        line.files.push_back(arg);
    }
    return line;
}

std::string RefusalText(const std::string& program, const CommandLine& line)
{
    return program + ": " + line.problem + "\nTry '" + program + " --help'.\n";
}

} // namespace halvane
