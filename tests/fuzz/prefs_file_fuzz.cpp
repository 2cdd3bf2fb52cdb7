// prefs.xml read at start: arbitrary bytes in place of it.
#include "prefs/CPreferences.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

// The settings stores live as long as the process, on purpose: plug-ins may
// use them until the end.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:halvane::settings::SettingsStore::forRoot\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = [] {
        char name[] = "/dev/shm/prefs-fuzz-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        static std::string made = name;
        std::atexit([] { std::filesystem::remove_all(made); });
        ::setenv("HALVANE_CONFIG_DIR", name, 1);
        return std::string(name);
    }();
    const std::string file = folder + "/prefs.xml";
    ::unlink((file + ".unreadable").c_str());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
    CPreferences prefs;
    std::vector<std::string> notes;
    prefs.Load(file, &notes);
    if (prefs.m_loggingLevel < 0 || prefs.m_loggingLevel > 7 || prefs.m_chartHistory < 2 ||
        !(prefs.m_minDiskSpace >= 0.0f))
        std::abort();
    // What it saves it reads back as it was.
    if (!prefs.Save(file))
        return 0;
    CPreferences again;
    again.Load(file);
    if (again.m_loggingLevel != prefs.m_loggingLevel || again.m_chartHistory != prefs.m_chartHistory ||
        again.m_baseDir != prefs.m_baseDir || again.m_msgBox != prefs.m_msgBox)
        std::abort();
    return 0;
}
