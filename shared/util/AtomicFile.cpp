#include "util/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace halvane
{

namespace
{

std::string reason(const std::string& what, const std::filesystem::path& path, int err)
{
    return what + " " + path.string() + ": " + std::strerror(err);
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view content)
{
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw AtomicFileError(reason("cannot create a temporary file for", path, errno));
    const std::filesystem::path temp = pattern;

    auto fail = [&](const char* what)
    {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw AtomicFileError(reason(what, path, err));
    };

    // mkstemp makes the file 0600; settings and data files are ordinary files.
    struct stat old
    {
    };
    mode_t mode = (::stat(path.c_str(), &old) == 0) ? (old.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0)
        fail("cannot set the mode of");

    const char* data = content.data();
    size_t left = content.size();
    while (left > 0)
    {
        ssize_t n = ::write(fd, data, left);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            fail("cannot write");
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        fail("cannot flush");
    if (::close(fd) != 0)
    {
        int err = errno;
        ::unlink(temp.c_str());
        throw AtomicFileError(reason("cannot close", path, err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0)
    {
        int err = errno;
        ::unlink(temp.c_str());
        throw AtomicFileError(reason("cannot replace", path, err));
    }
    // The rename itself is only durable once the folder is flushed.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
}

std::string tryWriteFileAtomically(const std::filesystem::path& path, std::string_view content)
{
    try
    {
        writeFileAtomically(path, content);
        return {};
    }
    catch (const AtomicFileError& e)
    {
        return e.what();
    }
}

bool readWholeFile(const std::filesystem::path& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return false;
    content = buffer.str();
    return true;
}

} // namespace halvane
