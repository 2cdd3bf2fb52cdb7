// The settings store reading its file: arbitrary bytes in place of it, then
// the reads a start makes, and one write that must not make the file unreadable.
#include "settings/SettingsStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string file = [] {
        char folder[] = "/dev/shm/settings-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        static std::string made = folder;
        std::atexit([] { std::filesystem::remove_all(made); });
        return std::string(folder) + "/settings-user.xml";
    }();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
    halvane::settings::SettingsStore store(file);
    const bool readable = store.keyExists("");
    if (auto keys = store.subkeys(""))
        for (const auto& key : *keys)
            if (auto inner = store.subkeys(key))
                for (const auto& name : *inner)
                    store.value(key + "\\" + name, "Version");
    store.value("Software\\Tessivo\\Pravex", "AppLocation");
    if (readable)
    {
        if (!store.setValue("", "Fuzz", halvane::settings::Value::ofDword(1)))
            return 0;
        halvane::settings::SettingsStore again(file);
        if (!again.keyExists(""))
            std::abort(); // what the store wrote it cannot read back
    }
    return 0;
}
