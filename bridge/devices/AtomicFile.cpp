/*
 * Replaces a file in one step: a temporary file in the same folder is filled, synced and renamed
 * over the target. The folder must be the same because rename does not cross file systems. A
 * failure once the temporary file exists removes it and throws, leaving the target as it was.
 */
#include "devices/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace brellin
{
void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes)
{
    auto dir = path.parent_path();
    if (!dir.empty())
        std::filesystem::create_directories(dir);
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "create " + tmpl);
    auto fail = [&](const char* what)
    {
        // close and unlink may change errno, so it is saved first.
        int e = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw std::system_error(e, std::generic_category(), std::string(what) + " " + path.string());
    };
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0)
    {
        // write may take fewer bytes than asked.
        ssize_t n = ::write(fd, p, left);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            fail("write");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0)
        fail("sync");
    // Not through fail, which would close the descriptor a second time.
    if (::close(fd) != 0)
    {
        int e = errno;
        ::unlink(tmpl.c_str());
        throw std::system_error(e, std::generic_category(), "close " + path.string());
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0)
    {
        int e = errno;
        ::unlink(tmpl.c_str());
        throw std::system_error(e, std::generic_category(), "rename " + path.string());
    }
}
} // namespace brellin
