#include "PortFolder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace halvane::portfolder
{
namespace
{
std::string userName()
{
    if (const passwd* pw = getpwuid(getuid()))
        return pw->pw_name;
    return std::to_string(getuid());
}

bool targetAlive(const fs::path& link)
{
    struct stat st{};
    // stat follows the link: a vanished pseudo-terminal makes it fail.
    return ::stat(link.c_str(), &st) == 0;
}

// Serialises claims between processes; released when the object goes.
class FolderLock
{
public:
    explicit FolderLock(const fs::path& dir)
    {
        fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "port folder lock");
        while (::flock(fd_, LOCK_EX) != 0)
        {
            if (errno != EINTR)
            {
                int e = errno;
                ::close(fd_);
                throw std::system_error(e, std::generic_category(), "port folder lock");
            }
        }
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// Creates COM<n>; replaces a stale link. Caller holds the folder lock.
bool linkNumber(const fs::path& dir, int number, const fs::path& target)
{
    fs::path link = dir / ("COM" + std::to_string(number));
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(link, ec)))
    {
        if (targetAlive(link))
            return false;
        fs::remove(link, ec);
    }
    if (::symlink(target.c_str(), link.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throw std::system_error(errno, std::generic_category(), "port link " + link.string());
}
} // namespace

fs::path folder()
{
    if (const char* dir = std::getenv("HALVANE_PORT_DIR"); dir && *dir)
        return fs::path(dir);
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return fs::path(run) / "halvane" / "ports";
    return fs::path("/tmp") / ("halvane-" + userName()) / "ports";
}

fs::path ensureFolder()
{
    fs::path dir = folder();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw std::system_error(ec, "port folder " + dir.string());
    ::chmod(dir.c_str(), 0700);
    return dir;
}

std::optional<int> parseComName(const std::string& name)
{
    if (name.size() < 4)
        return std::nullopt;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    if (lower(name[0]) != 'c' || lower(name[1]) != 'o' || lower(name[2]) != 'm')
        return std::nullopt;
    int n = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    if (*first < '0' || *first > '9')
        return std::nullopt;
    auto [ptr, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || ptr != last || n <= 0)
        return std::nullopt;
    return n;
}

std::vector<PortLink> list()
{
    std::vector<PortLink> out;
    fs::path dir = folder();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    {
        auto n = parseComName(it->path().filename().string());
        if (!n || !fs::is_symlink(it->symlink_status(ec)) || !targetAlive(it->path()))
            continue;
        PortLink p;
        p.number = *n;
        p.link = it->path();
        p.target = fs::read_symlink(it->path(), ec);
        out.push_back(p);
    }
    std::sort(out.begin(), out.end(), [](const PortLink& a, const PortLink& b) { return a.number < b.number; });
    return out;
}

std::optional<fs::path> resolve(int number)
{
    fs::path link = folder() / ("COM" + std::to_string(number));
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec)) || !targetAlive(link))
        return std::nullopt;
    fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return std::nullopt;
    return target;
}

int claim(const fs::path& target, int first, const std::vector<int>& taken)
{
    fs::path dir = ensureFolder();
    FolderLock lock(dir);
    std::set<int> used(taken.begin(), taken.end());
    for (int n = std::max(first, 1); n < 100000; ++n)
    {
        if (used.count(n))
            continue;
        if (linkNumber(dir, n, target))
            return n;
    }
    throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "no free COM number");
}

bool claimNumber(int number, const fs::path& target)
{
    fs::path dir = ensureFolder();
    FolderLock lock(dir);
    return linkNumber(dir, number, target);
}

void release(int number, const fs::path& target)
{
    fs::path dir = folder();
    std::error_code ec;
    if (!fs::exists(dir, ec))
        return;
    FolderLock lock(dir);
    fs::path link = dir / ("COM" + std::to_string(number));
    if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == target)
        fs::remove(link, ec);
}

} // namespace halvane::portfolder
