#include "download/TriggerDownload.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <deque>

#include "datalog/CDatalogPageReader.h"
#include "datalog/DatalogNodeFacts.h"
#include "datalog/DownloadProgress.h"
#include "datalog/TriggerCsvFile.h"
#include "datalog/TriggerFileDownload.h"
#include "datalog/TriggerReader.h"
#include "db/DatalogDatabase.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "model/DownloadedTriggers.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "streaming/StreamCsvFile.h"
#include "tables/NodeModelTables.h"
#include "tables/RadioTables.h"
#include "services/PromptService.h"

namespace halvane
{
namespace
{
using Clock = std::chrono::steady_clock;

void log(int level, int kind, const std::string& text)
{
    if (auto* host = ThePluginHost(); host && host->log)
        host->log(level, kind, text);
}

CPreferences* prefs()
{
    auto* host = ThePluginHost();
    return host ? host->prefs : nullptr;
}

std::int64_t secondsOf(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The download's side of the reading functions: its statistics, its DownloadInfo and the loss of the node.
class DownloadProgress : public PageCountingMonitor
{
  public:
    DownloadProgress(std::shared_ptr<DownloadInfo> info, Clock::time_point start)
        : m_info(std::move(info)), m_start(start), m_lastSecond(start)
    {
    }

    void SetWaiting(bool waiting) override { m_info->waiting = waiting; }
    bool Cancelled() const override { return m_info->cancel.load(); }
    bool Lost() const override { return m_info->lost.load(); }

    void UpdateProgress() override
    {
        const Clock::time_point now = ModelNow();
        bool fresh = false;
        if (TakeNewPage())
        {
            m_info->percent = stats.Percent();
            fresh = true;
            // Between two pages the port is free: the waiting nodes' keep-awake pings go now, their answers read.
            for (CNode* node : m_info->TakeKeepAwake())
                if (node)
                    node->Ping(nullptr, 0);
        }
        if (now - m_lastSecond >= std::chrono::seconds(1))
        {
            if (m_info->waiting)
            {
                // Whole seconds, not calls: a retry that itself takes longer than a second still counts its time.
                const std::int64_t passed = std::max<std::int64_t>(1, secondsOf(now - m_lastSecond));
                const std::uint16_t waited =
                    static_cast<std::uint16_t>(std::min<std::int64_t>(0xFFFF, m_info->waitingSeconds + passed));
                m_info->waitingSeconds = waited;
                if (waited >= kLostAfterSeconds)
                    m_info->lost = true;
            }
            else
                m_info->waitingSeconds = 0;
            m_lastSecond = now;
        }
        else if (!fresh)
            return;
        publish(now);
    }

    void publish(Clock::time_point now)
    {
        const std::int64_t elapsed = secondsOf(now - m_start);
        DownloadTexts texts;
        char text[64];
        std::snprintf(text, sizeof text, "%i of %i", stats.triggerIndex, stats.triggers);
        texts.trigger = text;
        std::snprintf(text, sizeof text, "%i of %i", stats.pageCounter - 1, stats.pagesToRead);
        texts.pages = text;
        std::snprintf(text, sizeof text, "%.2f KB/s", stats.RateKBs());
        texts.rate = text;
        texts.elapsed = MinutesSeconds(elapsed);
        texts.remaining = MinutesSeconds(stats.RemainingSeconds());
        m_info->setTexts(std::move(texts));
        m_info->pagesDownloaded = stats.pageCounter;
        m_info->elapsedSeconds = elapsed;
    }

  private:
    std::shared_ptr<DownloadInfo> m_info;
    Clock::time_point m_start;
    Clock::time_point m_lastSecond;
};

void failedFile(const std::filesystem::path& path)
{
    Prompt(nullptr, "Failed to download triggers.\n\nInvalid File: \n" + path.string(), "Download Failed",
           PromptButtons::Ok, PromptIcon::Warning);
}
} // namespace

int OpenAndVerifyNodePorts(CNode* node)
{
    return OpenNodeLink(node, kCommandVerifyRetries);
}

bool CreateTriggerFolder(CNode* node, const SDateTime& downloadDate, std::filesystem::path& folder)
{
    CPreferences* p = prefs();
    if (!p)
        return false;
    // The program's own default data folder is one an installation would have made; a folder the user chose and
    // that does not exist is refused as it stands.
    if (p->m_baseDir == p->m_defaultBaseDir)
    {
        std::error_code error;
        std::filesystem::create_directories(p->m_baseDir, error);
    }
    const int com = node->m_pBasestation ? node->m_pBasestation->GetComPort() : 0;
    // Named by the session's own time: the browser labels the session by that time, and a second clock reading can
    // fall in the next second.
    return CreateDownloadedTriggersFolder(p->m_baseDir, com, node->GetAddress(), downloadDate, folder);
}

int RunTriggerDownload(CNode* node, const std::shared_ptr<DownloadInfo>& info)
{
    info->running = true;
    const Clock::time_point start = ModelNow();
    DownloadProgress progress(info, start);
    TriggerFileSink file;
    std::unique_ptr<DownloadRecord> record;
    bool portsOpen = false;
    auto finish = [&](int code)
    {
        if (portsOpen)
            CloseNodeLink(node, LinkClose::Checked);
        file.Close();
        // Stored before the dialog is told: the next node's download must find this one's rows.
        if (record)
            record->Store();
        info->result = code;
        if (code == kDownloadCancelled || code == kDownloadNodeLost)
            info->cancel = true;
        else
            info->completed = true;
        info->running = false;
        return code;
    };

    if (OpenAndVerifyNodePorts(node) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return finish(kDownloadNoLink);
    }
    portsOpen = true;

    std::array<std::uint16_t, kDatalogPageWords> page0{};
    for (int attempt = 1;; ++attempt)
    {
        if (node->DownloadPage(0, page0.data()) == 0)
            break;
        if (info->cancel)
            return finish(kDownloadCancelled);
        if (attempt == 3)
            return finish(kDownloadNoLink);
    }
    auto word = [&](int location) { return page0[static_cast<std::size_t>(location / 2)]; };
    const std::uint16_t logPage = word(datalog_location::kCurrentLogPage);
    const std::uint16_t pageOffset = word(datalog_location::kCurrentPageOffset);
    progress.stats.triggers = word(datalog_location::kDataSetsStored);
    if (progress.stats.triggers == 0)
        return finish(kDownloadNoData);

    SDatalogNode row = DatalogNodeFromPage0(node, page0.data(), true);
    const std::string firmwareText = node->GetFirmwareText();
    const std::uint16_t memoryPages = word(datalog_location::kMemoryPages);
    row.baseSerial = BaseSerialText(node->m_pBasestation);
    char size[32];
    std::snprintf(size, sizeof size, "%.2f MB", memoryPages * 264.0 / 1048576.0);
    row.memorySize = size;

    const DatalogExtent extent = ComputeDatalogExtent(logPage, pageOffset, memoryPages);
    progress.stats.pagesToRead = extent.pagesToRead;
    progress.stats.pageCounter = 2;

    CPreferences* p = prefs();
    const std::string database = p ? p->m_datalogDatabase : std::string();
    if (AddNodeToDatalogDatabase(database, row) != 0)
        return finish(kDownloadDatabaseFailed);

    record = std::make_unique<DownloadRecord>(database, MakeDownloadSession(row, node, progress.stats.triggers));
    const SDatalogSession& session = record->Session();
    STriggerDownload first;
    first.node = row;
    first.row.nodeAddress = row.address;
    first.firmwareText = firmwareText;

    std::filesystem::path folder;
    if (!CreateTriggerFolder(node, session.downloadDate, folder))
    {
        Prompt(nullptr, "Failed to download data.\n\nFailed to create directory: \n" + folder.string(),
               "Download Failed", PromptButtons::Ok, PromptIcon::Warning);
        return finish(kDownloadFileFailed);
    }
    if (info->cancel)
        return finish(kDownloadCancelled);

    CDatalogPageReader reader(node, logPage, pageOffset, DatalogReaderOptions{false, false, memoryPages});
    progress.attach(&reader);
    progress.publish(ModelNow());
    TriggerFileEnvironment environment{[](const std::string& text) { log(0, 1, text); }};

    STriggerDownload scan;
    STriggerReadContext context{&scan, &reader, &progress, TriggerStartRule::Checked};
    std::uint64_t x = 0;
    switch (FindTriggerStart(x, context))
    {
    case 0:
        break;
    case kReadLost:
        return finish(kDownloadNodeLost);
    case kReadCancelled:
        return finish(kDownloadCancelled);
    default:
        return finish(kDownloadNoData);
    }

    const TriggerFileWriters writers{
        [&](STriggerDownload& trigger, TriggerFileSink& sink) { return WriteTriggerHeader(trigger, sink, environment); },
        WriteTriggerRow};
    const TriggerFilesResult result = WriteTriggerFiles(x, context, node->m_channels, first, folder, file, writers);
    record->Add(result.rows);
    switch (result.end)
    {
    case TriggerFilesEnd::Cancelled:
        return finish(kDownloadCancelled);
    case TriggerFilesEnd::Lost:
        return finish(kDownloadNodeLost);
    case TriggerFilesEnd::FileFailed:
        failedFile(result.failedFile);
        return finish(kDownloadFileFailed);
    case TriggerFilesEnd::Read:
        break;
    }
    return finish(result.wroteData ? kDownloadComplete : kDownloadNoData);
}

TriggerDownloadJob& StartTriggerDownload(TriggerDownloadJob& job, CNode* node)
{
    if (job.thread.joinable())
        job.thread.join();
    MakeDownloadInfo(job);
    job.thread = std::thread([node, info = job.info] { RunTriggerDownload(node, info); });
    return job;
}
} // namespace halvane
