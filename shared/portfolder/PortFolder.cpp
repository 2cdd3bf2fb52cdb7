#include "PortFolder.h"
#include "PrivateFolder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <mutex>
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

bool movedByEnvironment()
{
    for (const char* name : {"HALVANE_PORT_DIR", "XDG_RUNTIME_DIR"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

// Each line once per process: the folder is looked at every second.
void sayOnce(const std::string& line)
{
    static std::mutex lock;
    static std::set<std::string> said;
    std::lock_guard guard(lock);
    if (said.insert(line).second)
        std::cerr << "port folder: " << line << std::endl;
}

// The folder under the shared temporary folder is only trusted while it is
// ours alone: else another user could place base stations in our tree.
std::string fallbackProblem(bool create)
{
    if (movedByEnvironment())
        return {};
    fs::path dir = folder();
    for (const fs::path& f : {dir.parent_path(), dir})
    {
        std::string problem = create ? ensurePrivateFolder(f) : checkPrivateFolder(f);
        if (!problem.empty())
            return problem;
    }
    return {};
}

bool folderUsable()
{
    std::string problem = fallbackProblem(false);
    if (problem.empty())
        return true;
    sayOnce(problem);
    return false;
}

fs::path linkPath(const fs::path& dir, int number)
{
    return dir / ("COM" + std::to_string(number));
}

// Beside every link its owner keeps a lock file locked for as long as it
// serves the device, with the device's identity in it. A pseudo-terminal's
// number is reused once its owner has gone, so "the target exists" alone
// would send us to somebody else's terminal.
fs::path ownerPath(const fs::path& dir, int number)
{
    return dir / (".COM" + std::to_string(number) + ".lock");
}

std::string identityOf(const fs::path& device)
{
    struct stat st{};
    if (::stat(device.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_rdev);
}

// The lock descriptors of the links this process owns, by number.
std::mutex g_ownedLock;
std::map<int, int> g_owned;

void forgetOwned(int number)
{
    std::lock_guard lock(g_ownedLock);
    if (auto it = g_owned.find(number); it != g_owned.end())
    {
        ::close(it->second);
        g_owned.erase(it);
    }
}

enum class Liveness
{
    Live,
    // Nobody holds its lock: its owner has gone.
    Stale,
    // Held by a live owner, but the link leads past the device it serves: not followed, and not removed.
    Foreign,
    // Its lock could not be looked at (a limit of this process, say): taken as it is, never removed.
    Unknown,
};

Liveness liveness(const fs::path& dir, int number, int* error = nullptr)
{
    const fs::path link = linkPath(dir, number);
    int fd = ::open(ownerPath(dir, number).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
    {
        const int e = errno;
        if (error)
            *error = e;
        return e == ENOENT ? Liveness::Stale : Liveness::Unknown;
    }
    // A shared lock is only refused while the owner holds its own.
    const int locked = ::flock(fd, LOCK_SH | LOCK_NB);
    const int lockError = errno;
    char text[128];
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (locked == 0)
        return Liveness::Stale;
    if (lockError != EWOULDBLOCK)
    {
        if (error)
            *error = lockError;
        return Liveness::Unknown;
    }
    // Held: the link may be between its owner's lock and its identity, or point past it; not ours to remove.
    const std::string recorded(n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string());
    const std::string now = identityOf(link);
    return !now.empty() && now == recorded ? Liveness::Live : Liveness::Foreign;
}

// Serialises claims between processes; released when the object goes.
class FolderLock
{
public:
    explicit FolderLock(const fs::path& dir)
    {
        fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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

// Caller holds the folder lock.
void removeStale(const fs::path& dir, int number)
{
    const fs::path link = linkPath(dir, number);
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    forgetOwned(number);
    if (fs::remove(link, ec))
        std::cerr << "port folder: " << link.filename().string() << " -> " << target.string()
                  << " is stale (its owner has gone); the link is removed" << std::endl;
    else if (ec)
        sayOnce(link.string() + " is stale but cannot be removed: " + ec.message());
    fs::remove(ownerPath(dir, number), ec);
}

// A stale link found while only looking is removed under the folder lock,
// once it has been seen stale there too.
void dropIfStale(const fs::path& dir, int number)
{
    try
    {
        FolderLock lock(dir);
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(linkPath(dir, number), ec)) &&
            liveness(dir, number) == Liveness::Stale)
            removeStale(dir, number);
    }
    catch (const std::system_error& e)
    {
        sayOnce(linkPath(dir, number).string() + " is stale but cannot be removed: " + e.what());
    }
}

// Creates COM<n> with its lock; replaces a stale link. Caller holds the
// folder lock.
bool linkNumber(const fs::path& dir, int number, const fs::path& target)
{
    fs::path link = linkPath(dir, number);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(link, ec)))
    {
        int error = 0;
        const Liveness l = liveness(dir, number, &error);
        if (l == Liveness::Unknown)
            throw std::system_error(error, std::generic_category(), "port link lock " + ownerPath(dir, number).string());
        if (l != Liveness::Stale)
            return false;
        removeStale(dir, number);
    }
    forgetOwned(number);
    int fd = ::open(ownerPath(dir, number).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "port link lock " + ownerPath(dir, number).string());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Someone still serves this number although its link has gone.
        ::close(fd);
        return false;
    }
    const std::string identity = identityOf(target);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, identity.data(), identity.size(), 0) != static_cast<ssize_t>(identity.size()))
    {
        int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "port link lock " + ownerPath(dir, number).string());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0)
    {
        int e = errno;
        ::close(fd);
        if (e == EEXIST)
            return false;
        throw std::system_error(e, std::generic_category(), "port link " + link.string());
    }
    std::lock_guard lock(g_ownedLock);
    g_owned[number] = fd;
    return true;
}
} // namespace

fs::path folder()
{
    if (const char* dir = std::getenv("HALVANE_PORT_DIR"); dir && *dir)
        return fs::path(dir);
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return fs::path(run) / "halvane" / "ports";
    return sharedTempFolder() / ("halvane-" + userName()) / "ports";
}

fs::path ensureFolder()
{
    fs::path dir = folder();
    if (std::string problem = fallbackProblem(true); !problem.empty())
    {
        sayOnce(problem);
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted), problem);
    }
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
    if (!folderUsable())
        return out;
    fs::path dir = folder();
    std::error_code ec;
    std::vector<int> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        auto n = parseComName(name);
        // Only the names we write: "com3" is not the link of COM3.
        if (!n || name != "COM" + std::to_string(*n) || !fs::is_symlink(it->symlink_status(ec)))
            continue;
        const Liveness l = liveness(dir, *n);
        if (l == Liveness::Stale)
            stale.push_back(*n);
        if (l == Liveness::Stale || l == Liveness::Foreign)
            continue;
        PortLink p;
        p.number = *n;
        p.link = it->path();
        p.target = fs::read_symlink(it->path(), ec);
        out.push_back(p);
    }
    for (int n : stale)
        dropIfStale(dir, n);
    std::sort(out.begin(), out.end(), [](const PortLink& a, const PortLink& b) { return a.number < b.number; });
    return out;
}

std::optional<fs::path> resolve(int number)
{
    if (!folderUsable())
        return std::nullopt;
    fs::path dir = folder();
    fs::path link = linkPath(dir, number);
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec)))
        return std::nullopt;
    const Liveness l = liveness(dir, number);
    if (l == Liveness::Stale)
        dropIfStale(dir, number);
    if (l == Liveness::Stale || l == Liveness::Foreign)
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
    {
        forgetOwned(number);
        return;
    }
    FolderLock lock(dir);
    fs::path link = linkPath(dir, number);
    bool ours = false;
    {
        std::lock_guard guard(g_ownedLock);
        ours = g_owned.count(number) != 0;
    }
    if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == target)
    {
        fs::remove(link, ec);
        if (ours)
            fs::remove(ownerPath(dir, number), ec);
    }
    forgetOwned(number);
}

} // namespace halvane::portfolder
