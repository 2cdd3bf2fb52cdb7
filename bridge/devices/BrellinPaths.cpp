/*
 * Works out where the program keeps its files and its instance socket, from environment variables
 * with fallbacks. Both XML files hang off configFolder, so moving that folder moves them together.
 * prepareInstanceFolder has to succeed before the socket is used, as the path functions create
 * nothing.
 */
#include "devices/BrellinPaths.h"

#include "PrivateFolder.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
const char* env(const char* name)
{
    // A variable that is set but empty counts as unset, so the next fallback applies.
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}
const char kInstanceName[] = "1666C2A0-F9EE-41e8-8099-2C2C79E21C77";
} // namespace

namespace brellin
{
fs::path configFolder()
{
    // With the variable set to /t, the device list is /t/Brellin/Devices.xml.
    if (auto d = env("HALVANE_CONFIG_DIR"))
        return fs::path(d) / "Brellin";
    if (auto d = env("XDG_CONFIG_HOME"))
        return fs::path(d) / "Tessivo" / "Brellin";
    if (auto h = env("HOME"))
        return fs::path(h) / ".config" / "Tessivo" / "Brellin";
    return fs::path("/tmp") / ("Tessivo-" + std::to_string(::getuid())) / "Brellin";
}

fs::path devicesFile()
{
    return configFolder() / "Devices.xml";
}

fs::path settingsFile()
{
    return configFolder() / "Settings.xml";
}

fs::path instanceSocket()
{
    // Tests move the configuration folder and so get an instance of their own.
    if (env("HALVANE_CONFIG_DIR"))
        return configFolder() / "instance.sock";
    if (auto d = env("XDG_RUNTIME_DIR"))
        return fs::path(d) / (std::string("Brellin-") + kInstanceName + ".sock");
    return fallbackInstanceFolder() / (std::string(kInstanceName) + ".sock");
}

fs::path fallbackInstanceFolder()
{
    return halvane::sharedTempFolder() / ("Brellin-" + std::to_string(::getuid()));
}

std::string prepareInstanceFolder()
{
    fs::path socket = instanceSocket();
    // Only the fallback lies in a folder shared with other users, so it gets the stricter check;
    // elsewhere creating the folder is enough, and an existing one is no error.
    if (socket.parent_path() == fallbackInstanceFolder())
        return halvane::ensurePrivateFolder(socket.parent_path());
    std::error_code ec;
    fs::create_directories(socket.parent_path(), ec);
    if (ec)
        return "the folder " + socket.parent_path().string() + " cannot be created: " + ec.message();
    return {};
}
} // namespace brellin
