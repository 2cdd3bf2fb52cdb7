/*
 * Turns starting at login on or off by writing or deleting one desktop file under the user's
 * configuration folder. The path is worked out from the environment afresh on each call, and the
 * file itself is the only record of the choice. File errors come back as text rather than as
 * exceptions.
 */
#include "app/Autostart.h"

#include "util/AtomicFile.h"

#include <cstdlib>
#include <system_error>

namespace brellin
{

namespace
{
std::filesystem::path configHome()
{
    // A relative XDG_CONFIG_HOME is ignored and HOME is used instead; with neither, the result is
    // /.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config";
}

// The desktop's Exec key quotes an argument with a space or a special character.
std::string execArgument(const std::string& path)
{
    if (path.find_first_of(" \t\"'\\$`") == std::string::npos)
        return path;
    std::string quoted = "\"";
    for (char c : path)
    {
        // The value is unescaped twice, first as a desktop file string and then as a quoted
        // argument, so two backslashes are written to leave one: /opt/a$b becomes "/opt/a\\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\";
        quoted += c;
    }
    return quoted + "\"";
}
} // namespace

std::filesystem::path autostartEntry()
{
    return configHome() / "autostart" / "Brellin.desktop";
}

bool AutostartEnabled()
{
    std::error_code ec;
    return std::filesystem::is_regular_file(autostartEntry(), ec);
}

std::string SetAutostart(bool on, const std::filesystem::path& program)
{
    const std::filesystem::path entry = autostartEntry();
    std::error_code ec;
    if (!on)
    {
        // remove() also returns false for a file that was not there, but then leaves ec clear, so
        // turning off twice succeeds.
        if (!std::filesystem::remove(entry, ec) && ec)
            return "cannot remove " + entry.string() + ": " + ec.message();
        return {};
    }
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec)
        return "cannot make " + entry.parent_path().string() + ": " + ec.message();
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Brellin\n"
                                "Comment=Reach networked aggregators through virtual serial ports\n"
                                "Exec=" +
                                execArgument(program.string()) +
                                "\n"
                                "Icon=brellin\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    return halvane::tryWriteFileAtomically(entry, content);
}

} // namespace brellin
