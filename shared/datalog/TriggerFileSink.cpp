#include "datalog/TriggerFileSink.h"

namespace halvane
{
TriggerFileSink::~TriggerFileSink()
{
    Close();
}

bool TriggerFileSink::Open(const std::filesystem::path& path)
{
    Close();
    m_path = path;
    m_failed = false;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        return false;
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
    if (std::fflush(m_file) != 0)
        m_failed = true;
    if (std::fclose(m_file) != 0)
        m_failed = true;
    m_file = nullptr;
    return !m_failed;
}
} // namespace halvane
