/*
 * Names a download's session folder and its trigger files after one UTC stamp form, and creates
 * the folder. CreateDownloadedTriggersFolder walks down from the data folder with one directory
 * descriptor open at a time, trading it at each level for that of the next. When a level fails,
 * levelFailure looks at what stands there and words the reason, using RefusedLinkText for a link.
 */
#include "model/DownloadedTriggers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvane
{

std::string DownloadStampText(const SDateTime& utc)
{
    char text[80]; // room for any unsigned, though a date never needs it
    std::snprintf(text, sizeof text, "%02u-%02u-%04u T%02u_%02u_%02u", unsigned{utc.month}, unsigned{utc.day},
                  unsigned{utc.year}, unsigned{utc.hour}, unsigned{utc.minute}, unsigned{utc.second});
    return text;
}

std::string TriggerFileName(int sequence, const SDateTime& utc)
{
    char number[16];
    // At least two digits: 7 gives "07", while 123 stays "123".
    std::snprintf(number, sizeof number, "%02i", sequence);
    return std::string("Trigger") + number + "_" + DownloadStampText(utc) + ".csv";
}

std::string RefusedLinkText(const std::filesystem::path& link)
{
    // With the error code, a link that cannot be read just loses the "to" part of the sentence
    // instead of raising an exception.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    return link.string() + " is a link" + (ec ? std::string() : " to " + target.string()) +
           ": nothing is written through a link below the data folder, so that no file outside it is touched; the "
           "link is left as it is.";
}

namespace
{
// Why `level` of the folder open as `dir` could not be made or entered.
std::string levelFailure(int dir, const std::string& level, const std::filesystem::path& path, int error)
{
    struct stat st{};
    // The link itself is examined, not its target. This test comes first because a link would also
    // pass the not-a-directory test below.
    if (dir >= 0 && ::fstatat(dir, level.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return RefusedLinkText(path);
    if (dir >= 0 && ::fstatat(dir, level.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        return path.string() + " is a file where the folder must be: it is left as it is.";
    return "The folder " + path.string() + " cannot be made: " + std::strerror(error) + ".";
}
} // namespace

bool CreateDownloadedTriggersFolder(const std::filesystem::path& baseDir, int comPort, int address,
                                    const SDateTime& utc, std::filesystem::path& path, std::string* why)
{
    std::filesystem::path folder = baseDir;
    int dir = ::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 && why)
        *why = "The data folder " + baseDir.string() + " cannot be opened: " + std::strerror(errno) + ".";
    // Port 3 and address 12 give Downloaded Triggers/Com_3/Node12 and then the stamp. If the base
    // folder did not open, the first pass fails at once and the reason set above is kept.
    for (const std::string& level : {std::string("Downloaded Triggers"), "Com_" + std::to_string(comPort),
                                     "Node" + std::to_string(address), DownloadStampText(utc)})
    {
        folder /= level;
        // Each level is made and entered through the one above it, never by its path, and never through a link.
        const int next = dir < 0 || (::mkdirat(dir, level.c_str(), 0777) != 0 && errno != EEXIST)
                             ? -1
                             : ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before levelFailure and close, which may change errno.
        const int error = errno;
        if (next < 0 && dir >= 0 && why)
            *why = levelFailure(dir, level, folder, error);
        if (dir >= 0)
            ::close(dir);
        dir = next;
        if (dir < 0)
        {
            path = folder;
            return false;
        }
    }
    ::close(dir);
    // Joining an empty name adds the closing separator.
    path = folder / "";
    return true;
}

} // namespace halvane
