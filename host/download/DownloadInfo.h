#pragma once
// The status of one trigger download, shared by the window that started it and the download's thread: the window
// writes only the cancel flag and reads the rest; the thread writes everything else.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CNode;

namespace halvane
{
// Result codes of a download.
enum TriggerDownloadResult : std::int32_t
{
    kDownloadComplete = 0,
    kDownloadNoLink = 1,
    kDownloadNoData = 2,
    kDownloadDatabaseFailed = 3,
    kDownloadFileFailed = 4,
    kDownloadCancelled = 5,
    kDownloadNodeLost = 6,
    kDownloadRunning = 7,
};

struct DownloadTexts
{
    std::string trigger = "---";
    std::string pages = "---";
    std::string rate = "---";
    std::string elapsed = "0:00";
    std::string remaining = "---";
};

struct DownloadInfo
{
    std::atomic<bool> completed{false};
    std::atomic<bool> cancel{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> lost{false};
    std::atomic<bool> running{false};
    std::atomic<std::uint16_t> waitingSeconds{0};
    std::atomic<std::int32_t> result{kDownloadRunning};
    std::atomic<float> percent{0};
    std::atomic<std::int32_t> pagesDownloaded{0};
    std::atomic<std::int64_t> elapsedSeconds{0};

    DownloadTexts texts() const
    {
        std::lock_guard lock(m_textLock);
        return m_texts;
    }
    void setTexts(DownloadTexts texts)
    {
        std::lock_guard lock(m_textLock);
        m_texts = std::move(texts);
    }
    // Why the download failed, where its result code alone does not say it (the port's own failure); empty else.
    std::string failure() const
    {
        std::lock_guard lock(m_textLock);
        return m_failure;
    }
    void setFailure(std::string text)
    {
        std::lock_guard lock(m_textLock);
        m_failure = std::move(text);
    }
    // Finished one way or the other.
    bool ended() const { return result.load() != kDownloadRunning && !running.load(); }

    // Nodes that must be kept awake while this download runs. The download's thread owns the port, so it sends
    // their pings itself, between its pages; nobody else writes to the port meanwhile.
    void RequestKeepAwake(std::vector<CNode*> nodes)
    {
        std::lock_guard lock(m_textLock);
        m_keepAwake = std::move(nodes);
    }
    std::vector<CNode*> TakeKeepAwake()
    {
        std::lock_guard lock(m_textLock);
        return std::exchange(m_keepAwake, {});
    }
    std::size_t KeepAwakePending() const
    {
        std::lock_guard lock(m_textLock);
        return m_keepAwake.size();
    }

  private:
    mutable std::mutex m_textLock;
    DownloadTexts m_texts;
    std::string m_failure;
    std::vector<CNode*> m_keepAwake;
};

// The caller's record of one download: its status and its thread, which the job joins when it goes (so a node is
// never deleted under a running download).
struct TriggerDownloadJob
{
    std::shared_ptr<DownloadInfo> info;
    std::thread thread;

    TriggerDownloadJob() = default;
    TriggerDownloadJob(TriggerDownloadJob&&) = default;
    TriggerDownloadJob& operator=(TriggerDownloadJob&&) = default;
    ~TriggerDownloadJob();
};

// A fresh status in its first state, replacing any earlier one.
void MakeDownloadInfo(TriggerDownloadJob& job);
} // namespace halvane
