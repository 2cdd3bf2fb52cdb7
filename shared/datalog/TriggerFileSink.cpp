#include "datalog/TriggerFileSink.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace halvane
{
TriggerFileSink::~TriggerFileSink()
{
    Close();
}

void TriggerFileSink::fail(int error)
{
    if (!m_failed)
        m_error = error;
    m_failed = true;
}

bool TriggerFileSink::Open(const std::filesystem::path& path)
{
    Close();
    m_path = path;
    m_failed = false;
    m_error = 0;
    // mkstemp makes the file anew (O_EXCL), so nothing planted beside the name is opened.
    std::string part = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(part.data());
    if (fd < 0)
    {
        fail(errno);
        return false;
    }
    m_file = ::fdopen(fd, "wb");
    if (!m_file)
    {
        fail(errno);
        ::close(fd);
        ::unlink(part.c_str());
        return false;
    }
    ::fchmod(fd, 0644);
    m_partPath = part;
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
    return true;
}

bool TriggerFileSink::Write(std::string_view text)
{
    if (!m_file || m_failed)
        return false;
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
        fail(errno);
    return !m_failed;
}

bool TriggerFileSink::Close()
{
    if (!m_file)
        return !m_failed;
    // On the disk before the download records the file as whole.
    if (std::fflush(m_file) != 0 || ::fdatasync(::fileno(m_file)) != 0)
        fail(errno);
    if (std::fclose(m_file) != 0)
        fail(errno);
    m_file = nullptr;
    // What was written stays, whole or cut short, under the name the download gave it.
    if (::rename(m_partPath.c_str(), m_path.c_str()) != 0)
    {
        fail(errno);
        ::unlink(m_partPath.c_str());
    }
    m_partPath.clear();
    return !m_failed;
}
} // namespace halvane
