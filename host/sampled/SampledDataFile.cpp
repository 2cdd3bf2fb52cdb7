#include "sampled/SampledDataFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "model/Pause.h"
#include "util/ExclusiveFile.h"

namespace halvane
{
namespace
{
// Text is written in blocks of about this size; size checks and saves flush what is left.
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr int kWriteAttempts = 5;
constexpr std::chrono::seconds kLongestHold{1};
// More names than any folder of one session holds.
constexpr int kLastSuffix = 10000;

std::string removeTrailingOf(std::string text, const std::string& set)
{
    while (!text.empty() && set.find(text.back()) != std::string::npos)
        text.pop_back();
    return text;
}
} // namespace

SampledDataFile::SampledDataFile(int kind_, int comPort_, const SDateTime& sessionTime_, std::string folder_)
    : folder(std::move(folder_)), kind(kind_), comPort(comPort_), sessionTime(sessionTime_)
{
}

SampledDataFile::~SampledDataFile()
{
    Close();
}

bool SampledDataFile::BuildPath(const std::string& baseDir, const SDateTime& now)
{
    const SDateTime t = (sessionTime.year || sessionTime.month || sessionTime.day) ? sessionTime : now;
    stamp = FileStamp(t);
    const std::filesystem::path session =
        std::filesystem::path(folder.empty() ? baseDir : folder) / "Sampled Data" / ("session " + stamp);
    sessionFolder = session.string();
    std::string name;
    switch (kind)
    {
    case SAMPLED_FILE_MASTER:
        name = "Master_" + stamp + ".csv";
        break;
    case SAMPLED_FILE_SENSOR_INFO:
        name = "SensorInfo_" + stamp + ".csv";
        break;
    case SAMPLED_FILE_SYNC_NETWORK_INFO:
        name = "SyncNetworkInfo_" + stamp + ".csv";
        break;
    default:
        name = "Node" + std::to_string(kind) + ".csv";
        break;
    }
    path = (session / name).string();
    return true;
}

bool SampledDataFile::Open(const std::string& baseDir, const SDateTime& now, std::string* error)
{
    if (isOpen)
        return false;
    if (path.empty())
        BuildPath(baseDir, now);
    std::error_code ec;
    if (!std::filesystem::is_directory(sessionFolder, ec))
    {
        std::filesystem::create_directories(sessionFolder, ec);
        if (!std::filesystem::is_directory(sessionFolder, ec))
            return false;
    }
    const std::filesystem::path full(path);
    const std::string name = full.filename().string();
    // A taken name gets "-%i.csv" in place of its extension, counting from 2.
    const std::string bare = removeTrailingOf(name, ".csv");
    ExclusiveFile created = CreateExclusive(sessionFolder, bare + ".csv", 2, kLastSuffix);
    if (!created.file)
    {
        if (error)
            *error = std::strerror(created.error);
        isOpen = false;
        return false;
    }
    m_file = created.file;
    // Our own buffer gathers the blocks; each then goes straight to the system, so a failed one is known.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    path = (std::filesystem::path(sessionFolder) / created.name).string();
    isOpen = true;
    headerWritten = false;
    failed = false;
    return true;
}

bool SampledDataFile::writeBlock(const char* data, std::size_t size)
{
    int attempt = 0;
    while (size > 0)
    {
        const std::size_t written = std::fwrite(data, 1, size, m_file);
        if (written == size)
            return true;
        data += written;
        size -= written;
        std::clearerr(m_file);
        if (attempt > 0)
            ModelPause(std::chrono::milliseconds(attempt));
        if (++attempt >= kWriteAttempts)
            return false;
    }
    return true;
}

bool SampledDataFile::Write(std::string_view text)
{
    if (!m_file || failed)
        return false;
    m_buffer += text;
    saved = false;
    // Slow nodes fill no block for minutes: what came in is on disk within a second all the same.
    const auto now = std::chrono::steady_clock::now();
    if (m_buffer.size() >= kBlockSize || now - m_lastFlush >= kLongestHold)
        return Flush();
    return true;
}

bool SampledDataFile::Flush()
{
    if (!m_file || failed)
        return false;
    m_lastFlush = std::chrono::steady_clock::now();
    if (m_buffer.empty())
        return true;
    if (!writeBlock(m_buffer.data(), m_buffer.size()))
        failed = true;
    m_buffer.clear();
    return !failed;
}

void SampledDataFile::Close()
{
    if (m_file)
    {
        Flush();
        std::fclose(m_file);
    }
    m_file = nullptr;
    m_buffer.clear();
    isOpen = false;
}

std::uint64_t SampledDataFile::Size()
{
    Flush();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

} // namespace halvane
