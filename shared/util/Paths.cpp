/*
 * Works out folders from the environment and from where the executable lies. For settings and data
 * the program's own variable wins outright, then the XDG one, then a folder under the home
 * directory. Plug-ins and shipped files are found through the executable's folder, and one shared
 * test decides between the build and the installed layout for both. Apart from ensureDir, nothing
 * here changes the disk.
 */
#include "util/Paths.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace halvane
{

namespace
{

std::filesystem::path fromEnv(const char* name)
{
    const char* value = std::getenv(name);
    // An empty or relative XDG value is to be ignored, so treat both alike.
    if (value == nullptr || *value == '\0')
        return {};
    return value;
}

std::filesystem::path home()
{
    std::filesystem::path h = fromEnv("HOME");
    if (!h.empty())
        return h;
    // With HOME unset or empty the user database is asked, and /tmp is used when that has no entry
    // either.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

std::filesystem::path xdg(const char* name, const char* fallback)
{
    std::filesystem::path base = fromEnv(name);
    // A relative value would depend on the current folder, so it is dropped for the default under
    // the home directory.
    if (base.empty() || base.is_relative())
        base = home() / fallback;
    return base;
}

} // namespace

std::filesystem::path configDir()
{
    std::filesystem::path moved = fromEnv("HALVANE_CONFIG_DIR");
    if (!moved.empty())
        return moved;
    return xdg("XDG_CONFIG_HOME", ".config") / "Tessivo";
}

std::filesystem::path dataDir()
{
    std::filesystem::path moved = fromEnv("HALVANE_DATA_DIR");
    if (!moved.empty())
        return moved;
    return xdg("XDG_DATA_HOME", ".local/share") / "Tessivo" / "Halvane";
}

std::filesystem::path executableDir()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path();
    return exe.parent_path();
}

namespace
{
bool besideProgram(const std::filesystem::path& programFolder)
{
    std::error_code ec;
    // With an error code the test does not throw; a folder that cannot be examined counts as
    // having no plug-ins.
    return std::filesystem::is_directory(programFolder / "plugins", ec);
}
} // namespace

std::filesystem::path pluginDirOf(const std::filesystem::path& programFolder)
{
    if (besideProgram(programFolder))
        return programFolder / "plugins";
    // The ".." is folded in the text alone, without asking the disk: /opt/x/bin/../lib becomes
    // /opt/x/lib.
    return (programFolder / ".." / HALVANE_INSTALL_PRIVATE_LIBDIR / "plugins").lexically_normal();
}

std::filesystem::path shippedDataDirOf(const std::filesystem::path& programFolder)
{
    if (besideProgram(programFolder))
        return programFolder;
    return (programFolder / ".." / HALVANE_INSTALL_DATADIR).lexically_normal();
}

std::filesystem::path pluginDir()
{
    return pluginDirOf(executableDir());
}

std::filesystem::path shippedDataDir()
{
    return shippedDataDirOf(executableDir());
}

void ensureDir(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
}

} // namespace halvane
