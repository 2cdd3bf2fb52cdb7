#include "datalog/TriggerFileSink.h"

#include <unistd.h>

#include "util/ExclusiveFile.h"

namespace halvane
{
namespace
{
constexpr int kLastSuffix = 99;
}

TriggerFileSink::~TriggerFileSink()
{
    Close();
}

bool TriggerFileSink::Open(const std::filesystem::path& path)
{
    Close();
    m_path = path;
    m_failed = false;
    ExclusiveFile created = CreateExclusive(path.parent_path().string(), path.filename().string(), 2, kLastSuffix);
    if (!created.file)
        return false;
    m_file = created.file;
    m_path = path.parent_path() / created.name;
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
    return true;
}

bool TriggerFileSink::Write(std::string_view text)
{
    if (!m_file || m_failed)
        return false;
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
        m_failed = true;
    return !m_failed;
}

bool TriggerFileSink::Close()
{
    if (!m_file)
        return !m_failed;
    // On the disk before the download records the file as whole.
    if (std::fflush(m_file) != 0 || ::fdatasync(::fileno(m_file)) != 0)
        m_failed = true;
    if (std::fclose(m_file) != 0)
        m_failed = true;
    m_file = nullptr;
    return !m_failed;
}
} // namespace halvane
