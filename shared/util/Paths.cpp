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
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

std::filesystem::path xdg(const char* name, const char* fallback)
{
    std::filesystem::path base = fromEnv(name);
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

void ensureDir(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
}

} // namespace halvane
