#include "sampled/SampledDataFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "model/Pause.h"
#include "util/ExclusiveFile.h"

namespace halvane
{
namespace
{
// Text is written in blocks of about this size; size checks and saves flush what is left.
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr int kWriteAttempts = 5;
// More names than any folder of one session holds.
constexpr int kLastSuffix = 10000;

std::string removeTrailingOf(std::string text, const std::string& set)
{
    while (!text.empty() && set.find(text.back()) != std::string::npos)
        text.pop_back();
    return text;
}

// One worker for every file of the process: it sleeps until the earliest deadline and flushes that file.
class DeadlineFlusher
{
  public:
    static DeadlineFlusher& instance()
    {
        static DeadlineFlusher flusher;
        return flusher;
    }

    ~DeadlineFlusher()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_worker.joinable())
            m_worker.join();
    }

    // A file whose buffer took its first byte; a file already waiting keeps its earlier deadline.
    void Schedule(SampledDataFile* file, std::chrono::steady_clock::time_point due)
    {
        std::lock_guard lock(m_lock);
        if (!m_worker.joinable())
            m_worker = std::thread([this] { run(); });
        if (m_due.emplace(file, due).second)
            m_wake.notify_all();
    }

    // After it returns the worker no longer touches `file`. Never called with the file's own lock held, which
    // the worker may be waiting for.
    void Cancel(SampledDataFile* file)
    {
        std::unique_lock lock(m_lock);
        m_due.erase(file);
        m_idle.wait(lock, [&] { return m_flushing != file; });
    }

  private:
    void run()
    {
        std::unique_lock lock(m_lock);
        while (!m_stop)
        {
            if (m_due.empty())
            {
                m_wake.wait(lock);
                continue;
            }
            auto next = std::min_element(m_due.begin(), m_due.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            if (std::chrono::steady_clock::now() < next->second)
            {
                m_wake.wait_until(lock, next->second);
                continue;
            }
            SampledDataFile* file = next->first;
            m_due.erase(next);
            m_flushing = file;
            lock.unlock();
            file->FlushDue();
            lock.lock();
            m_flushing = nullptr;
            m_idle.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::map<SampledDataFile*, std::chrono::steady_clock::time_point> m_due;
    SampledDataFile* m_flushing = nullptr;
    bool m_stop = false;
    std::thread m_worker;
};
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
        std::error_code made;
        if (!std::filesystem::is_directory(sessionFolder, made))
        {
            if (error)
                *error = "The folder " + sessionFolder + " cannot be made: " +
                         (ec ? ec.message() : std::string("it is not a folder"));
            return false;
        }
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
    std::lock_guard lock(m_lock);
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
    std::lock_guard lock(m_lock);
    if (!m_file || failed)
        return false;
    const auto now = std::chrono::steady_clock::now();
    const bool first = m_buffer.empty();
    m_buffer += text;
    saved = false;
    if (m_buffer.size() >= kBlockSize || (!first && now - m_heldSince >= kLongestHold))
        return flushLocked();
    if (first)
    {
        // Slow nodes fill no block for minutes, and their next sweep may never come: the deadline flushes it.
        m_heldSince = now;
        DeadlineFlusher::instance().Schedule(this, now + kLongestHold);
    }
    return true;
}

bool SampledDataFile::Flush()
{
    std::lock_guard lock(m_lock);
    return flushLocked();
}

void SampledDataFile::FlushDue()
{
    std::lock_guard lock(m_lock);
    flushLocked();
}

bool SampledDataFile::flushLocked()
{
    if (!m_file || failed)
        return false;
    if (m_buffer.empty())
        return true;
    if (!writeBlock(m_buffer.data(), m_buffer.size()))
        failed = true;
    m_buffer.clear();
    return !failed;
}

void SampledDataFile::Close()
{
    {
        std::lock_guard lock(m_lock);
        if (m_file)
        {
            flushLocked();
            std::fclose(m_file);
        }
        m_file = nullptr;
        m_buffer.clear();
        isOpen = false;
    }
    // With the file closed a deadline still to come finds nothing; after this none is kept for it at all.
    DeadlineFlusher::instance().Cancel(this);
}

std::uint64_t SampledDataFile::Size()
{
    Flush();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

} // namespace halvane
