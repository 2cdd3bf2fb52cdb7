/*
 * Downloads one node's logged triggers into files and the datalog database, on a thread of its
 * own. RunTriggerDownload takes a TriggerDownloadRun through its steps in a fixed order, and the
 * first step that returns a code ends the run. Each of these exits goes through finish, which
 * closes the link, stores the record and publishes the result. Progress, cancellation and the loss
 * of the node pass through the shared DownloadInfo, which DownloadProgress updates while the pages
 * are read.
 */
#include "download/TriggerDownload.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <optional>

#include "datalog/CDatalogPageReader.h"
#include "errors/ErrorText.h"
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
    void PortFailed(int code) override
    {
        // The reason is set before the lost flag, so that whoever sees the flag finds the text
        // already there.
        m_info->setFailure(GetErrorText(code));
        m_info->lost = true;
    }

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
                // A count of 4 and a retry that took 3.5 seconds give 4 + 3 = 7. The cap at 65535
                // keeps the 16-bit counter from wrapping back below the limit.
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
        // The page text shows the counter less one: at the 2 that countPages sets, it reads "1 of"
        // the total.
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

void failedFile(const TriggerFilesResult& result)
{
    Prompt(nullptr, TriggerFileFailureText(result), "Download Failed", PromptButtons::Ok, PromptIcon::Warning);
}

// One download, step by step; a step that ends it gives the code it finishes with.
class TriggerDownloadRun
{
  public:
    using End = std::optional<int>;

    TriggerDownloadRun(CNode* node, const std::shared_ptr<DownloadInfo>& info)
        : m_node(node), m_info(info), m_progress(info, ModelNow())
    {
    }

    End openLink();
    End readPage0();
    void takeNodeFacts();
    void countPages();
    End recordNodeAndSession();
    End createFolder();
    int scanAndWrite();
    int finish(int code);

  private:
    // Locations are byte offsets into page 0 while m_page0 holds 16-bit words, so location 6 is
    // word 3.
    std::uint16_t word(int location) const { return m_page0[static_cast<std::size_t>(location / 2)]; }

    int writeTriggers(std::uint64_t x, STriggerReadContext& context);

    CNode* m_node;
    // A reference, not a share of the ownership: the caller's shared_ptr must live as long as this
    // object. For a started job the thread's closure holds it.
    const std::shared_ptr<DownloadInfo>& m_info;
    DownloadProgress m_progress;
    TriggerFileSink m_file;
    std::unique_ptr<DownloadRecord> m_record;
    bool m_portsOpen = false;
    std::array<std::uint16_t, kDatalogPageWords> m_page0{};
    std::uint16_t m_logPage = 0;
    std::uint16_t m_pageOffset = 0;
    std::uint16_t m_memoryPages = 0;
    SDatalogNode m_row;
    std::string m_firmwareText;
    STriggerDownload m_first;
    std::filesystem::path m_folder;
};

TriggerDownloadRun::End TriggerDownloadRun::openLink()
{
    if (OpenAndVerifyNodePorts(m_node) != 0)
    {
        // The link is closed here because m_portsOpen is still false, and finish would skip it.
        CloseNodeLink(m_node, LinkClose::Each);
        return kDownloadNoLink;
    }
    m_portsOpen = true;
    return std::nullopt;
}

TriggerDownloadRun::End TriggerDownloadRun::readPage0()
{
    // Up to three tries. The cancel flag is looked at only after a failed read, and before the
    // count, so a cancel during the third failure is reported as cancelled rather than as no link.
    for (int attempt = 1;; ++attempt)
    {
        if (m_node->DownloadPage(0, m_page0.data()) == 0)
            break;
        if (m_info->cancel)
            return kDownloadCancelled;
        if (attempt == 3)
            return kDownloadNoLink;
    }
    m_logPage = word(datalog_location::kCurrentLogPage);
    m_pageOffset = word(datalog_location::kCurrentPageOffset);
    m_progress.stats.triggers = word(datalog_location::kDataSetsStored);
    // Ending here, before m_record exists, means that finish has no session to store for an empty
    // node.
    if (m_progress.stats.triggers == 0)
        return kDownloadNoData;
    return std::nullopt;
}

void TriggerDownloadRun::takeNodeFacts()
{
    m_row = DatalogNodeFromPage0(m_node, m_page0.data(), true);
    m_firmwareText = m_node->GetFirmwareText();
    m_memoryPages = word(datalog_location::kMemoryPages);
    // A base station whose serial was never read has none to show.
    if (const CBasestation* base = m_node->m_pBasestation; base && base->m_serialNumber != 0)
        m_row.baseSerial = BaseSerialText(base);
    char size[32];
    // Each page counts as 264 bytes: 8192 pages give 2162688 bytes, shown as "2.06 MB".
    std::snprintf(size, sizeof size, "%.2f MB", m_memoryPages * 264.0 / 1048576.0);
    m_row.memorySize = size;
}

void TriggerDownloadRun::countPages()
{
    const DatalogExtent extent = ComputeDatalogExtent(m_logPage, m_pageOffset, m_memoryPages);
    m_progress.stats.pagesToRead = extent.pagesToRead;
    m_progress.stats.pageCounter = 2;
}

TriggerDownloadRun::End TriggerDownloadRun::recordNodeAndSession()
{
    CPreferences* p = prefs();
    const std::string database = p ? p->m_datalogDatabase : std::string();
    // The node goes into the database first, and the session record is made only once that worked.
    // From then on finish stores the record whatever the outcome.
    if (AddNodeToDatalogDatabase(database, m_row) != 0)
        return kDownloadDatabaseFailed;
    m_record =
        std::make_unique<DownloadRecord>(database, MakeDownloadSession(m_row, m_node, m_progress.stats.triggers));
    m_first.node = m_row;
    m_first.row.nodeAddress = m_row.address;
    m_first.firmwareText = m_firmwareText;
    return std::nullopt;
}

// Needs m_record, whose download date is passed on for the folder, so recordNodeAndSession has to
// run before it.
TriggerDownloadRun::End TriggerDownloadRun::createFolder()
{
    // The download's result names the failure in the window that started it.
    std::string why;
    if (!CreateTriggerFolder(m_node, m_record->Session().downloadDate, m_folder, &why))
    {
        Prompt(nullptr, "Failed to download triggers.\n\n" + why, "Download Failed", PromptButtons::Ok,
               PromptIcon::Warning);
        return kDownloadFileFailed;
    }
    if (m_info->cancel)
        return kDownloadCancelled;
    return std::nullopt;
}

int TriggerDownloadRun::scanAndWrite()
{
    CDatalogPageReader reader(m_node, m_logPage, m_pageOffset, DatalogReaderOptions{false, false, m_memoryPages});
    m_progress.attach(&reader);
    m_progress.publish(ModelNow());
    STriggerDownload scan;
    // The context only points to these locals, so they have to stay alive until writeTriggers
    // returns.
    STriggerReadContext context{&scan, &reader, &m_progress, TriggerStartRule::Checked};
    std::uint64_t x = 0;
    // On 0, x holds the position that writeTriggers goes on from. Lost and cancelled keep their
    // own codes; any other value counts as no data.
    switch (FindTriggerStart(x, context))
    {
    case 0:
        break;
    case kReadLost:
        return kDownloadNodeLost;
    case kReadCancelled:
        return kDownloadCancelled;
    default:
        return kDownloadNoData;
    }
    return writeTriggers(x, context);
}

// Store runs for any code as soon as a record exists, but its failure replaces only complete or no
// data; a cancel, a lost node or a file failure keeps its own code.
int TriggerDownloadRun::finish(int code)
{
    if (m_portsOpen)
        CloseNodeLink(m_node, LinkClose::Checked);
    m_file.Close();
    // Stored before the dialog is told: the next node's download must find this one's rows. A download whose rows
    // could not be stored did not end well, whatever its files say.
    if (m_record && m_record->Store() != 0 && (code == kDownloadComplete || code == kDownloadNoData))
        code = kDownloadDatabaseFailed;
    m_info->result = code;
    // The completed flag does not mean success: a missing link or a file failure sets it too, and
    // result tells them apart. A lost node is marked like a cancel.
    if (code == kDownloadCancelled || code == kDownloadNodeLost)
        m_info->cancel = true;
    else
        m_info->completed = true;
    // Cleared last, after the result and the flags are in place, for whoever waits on it.
    m_info->running = false;
    return code;
}

int TriggerDownloadRun::writeTriggers(std::uint64_t x, STriggerReadContext& context)
{
    TriggerFileEnvironment environment{[](const std::string& text) { HostLog(0, 1, text); }};
    // The header writer captures environment by reference, so environment has to outlive the
    // WriteTriggerFiles call.
    const TriggerFileWriters writers{[&](STriggerDownload& trigger, TriggerFileSink& sink)
                                     { return WriteTriggerHeader(trigger, sink, environment); },
                                     WriteTriggerRow};
    const TriggerFilesResult result =
        WriteTriggerFiles(x, context, m_node->m_channels, m_first, m_folder, m_file, writers);
    // Added before the end is looked at, so the rows of a cancelled, lost or failed download still
    // reach the database through finish.
    m_record->Add(result.rows);
    switch (result.end)
    {
    case TriggerFilesEnd::Cancelled:
        return kDownloadCancelled;
    case TriggerFilesEnd::Lost:
        return kDownloadNodeLost;
    case TriggerFilesEnd::FileFailed:
        failedFile(result);
        return kDownloadFileFailed;
    case TriggerFilesEnd::Read:
        break;
    }
    // Reading to the end without writing any data counts as no data, not as a completed download.
    return result.wroteData ? kDownloadComplete : kDownloadNoData;
}
} // namespace

int OpenAndVerifyNodePorts(CNode* node)
{
    return OpenNodeLink(node, kCommandVerifyRetries);
}

bool CreateTriggerFolder(CNode* node, const SDateTime& downloadDate, std::filesystem::path& folder,
                         std::string* why)
{
    CPreferences* p = prefs();
    if (!p)
    {
        if (why)
            *why = "No data folder is set.";
        return false;
    }
    // The program's own default data folder is one an installation would have made; a folder the user chose and
    // that does not exist is refused as it stands.
    if (p->m_baseDir == p->m_defaultBaseDir)
    {
        std::error_code error;
        // The error_code overload keeps a failure from throwing. The code is not looked at here;
        // CreateDownloadedTriggersFolder gives the answer.
        std::filesystem::create_directories(p->m_baseDir, error);
    }
    const int com = node->m_pBasestation ? node->m_pBasestation->GetComPort() : 0;
    // Named by the session's own time: the browser labels the session by that time, and a second clock reading can
    // fall in the next second.
    return CreateDownloadedTriggersFolder(p->m_baseDir, com, node->GetAddress(), downloadDate, folder, why);
}

// The order is binding: page 0 supplies the node's facts, the facts make the database row, and the
// session made from that row gives the folder its date.
int RunTriggerDownload(CNode* node, const std::shared_ptr<DownloadInfo>& info)
{
    info->running = true;
    TriggerDownloadRun run(node, info);
    if (auto end = run.openLink())
        return run.finish(*end);
    if (auto end = run.readPage0())
        return run.finish(*end);
    run.takeNodeFacts();
    run.countPages();
    if (auto end = run.recordNodeAndSession())
        return run.finish(*end);
    if (auto end = run.createFolder())
        return run.finish(*end);
    return run.finish(run.scanAndWrite());
}

TriggerDownloadJob& StartTriggerDownload(TriggerDownloadJob& job, CNode* node)
{
    // Assigning to a std::thread that is still joinable ends the program, so the previous thread
    // is joined first. That blocks until its download has returned.
    if (job.thread.joinable())
        job.thread.join();
    MakeDownloadInfo(job);
    // The closure copies the shared_ptr, so the thread keeps its info alive even if the job is
    // later given another one.
    job.thread = std::thread([node, info = job.info] { RunTriggerDownload(node, info); });
    return job;
}
} // namespace halvane
