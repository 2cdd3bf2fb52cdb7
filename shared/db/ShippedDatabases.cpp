#include "db/ShippedDatabases.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "util/AtomicFile.h"

namespace halvane
{
namespace
{
// Far above the empty databases that ship.
constexpr std::size_t kMaxShippedDatabaseBytes = 64u << 20;

bool writeAll(int fd, const std::string& content)
{
    for (std::size_t done = 0; done < content.size();)
    {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// The copy is whole under a name of its own first and then linked to the target's name, which a second program
// starting at the same moment may have taken already: its copy is kept.
bool installCopy(const std::filesystem::path& source, const std::filesystem::path& target)
{
    std::string content;
    if (readRegularFile(source, content, kMaxShippedDatabaseBytes).outcome != FileRead::Outcome::Read)
        return false;
    std::filesystem::path part = target;
    part += ".new-" + std::to_string(::getpid());
    // They come to hold the user's records (node serials, where the trigger files lie, node configurations): the
    // owner's alone, and the umask may take even that.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, content);
    const bool closed = ::close(fd) == 0;
    const bool linked = written && closed && ::link(part.c_str(), target.c_str()) == 0;
    ::unlink(part.c_str());
    return linked;
}
} // namespace

std::vector<std::string> InstallShippedDatabases(const std::filesystem::path& programFolder,
                                                 const std::filesystem::path& dataFolder)
{
    std::vector<std::string> copied;
    for (const char* name : {kDatalogDatabaseFile, kRestorePointDatabaseFile})
    {
        std::error_code error;
        const auto target = dataFolder / name;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, error)) ||
            !std::filesystem::is_regular_file(programFolder / name, error))
            continue;
        if (installCopy(programFolder / name, target))
            copied.emplace_back(name);
    }
    return copied;
}

} // namespace halvane
