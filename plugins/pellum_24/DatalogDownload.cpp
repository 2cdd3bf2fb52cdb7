#include "DatalogDownload.h"

#include <array>
#include <cstdio>

#include "PellumHost.h"
#include "TriggeredEventFile.h"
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
#include "plugin/CommandIds.h"
#include "prefs/CPreferences.h"
#include "tables/NodeModelTables.h"
#include "tables/RadioTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

namespace pellum
{
using namespace halvane;
namespace
{
using Clock = std::chrono::steady_clock;

void failed(const std::string& text)
{
    Prompt(nullptr, text, "Download Failed", PromptButtons::Ok, PromptIcon::Warning);
}

// The progress window as the reading functions see it: Cancel (or Escape) ends the download; a node that does not
// answer is retried until the user cancels.
class WindowProgress : public PageCountingMonitor
{
  public:
    WindowProgress(IProgress& window, Clock::time_point start) : m_window(window), m_start(start), m_refresh(start) {}

    void SetWaiting(bool) override {}
    bool Cancelled() const override { return m_cancelled; }
    bool Lost() const override { return false; }

    void UpdateProgress() override
    {
        const Clock::time_point now = ModelNow();
        bool fresh = false;
        if (TakeNewPage())
        {
            m_window.StepIt();
            fresh = true;
        }
        if (fresh || now - m_refresh >= std::chrono::seconds(1))
        {
            if (!fresh)
                m_refresh = now;
            showText(now);
        }
        // Pumping after every byte would cost more than the bytes; a few times a second keeps Cancel answered.
        if (now - m_pumped >= std::chrono::milliseconds(30))
        {
            m_pumped = now;
            if (!m_window.PeekAndPump(true) || m_window.Cancelled())
                m_cancelled = true;
        }
    }

    void showText(Clock::time_point now)
    {
        const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - m_start).count();
        m_window.SetText("Trigger %i of %i\nPage %i of %i\t\t\tRate: %.2f KB/s\nElapsed Time: %s\t\tRemaining Time: %s",
                         stats.triggerIndex, stats.triggers, stats.pageCounter - 1, stats.pagesToRead, stats.RateKBs(),
                         MinutesSeconds(elapsed).c_str(), MinutesSeconds(stats.RemainingSeconds()).c_str());
    }

  private:
    IProgress& m_window;
    Clock::time_point m_start;
    Clock::time_point m_refresh;
    Clock::time_point m_pumped{};
    bool m_cancelled = false;
};
} // namespace

QuietActionLog::QuietActionLog(CPreferences* prefs) : m_prefs(prefs)
{
    if (m_prefs)
        m_prefs->m_suppressActionLog = 1;
}

QuietActionLog::~QuietActionLog()
{
    if (m_prefs)
        m_prefs->m_suppressActionLog = 0;
}

std::unique_ptr<IProgress> ShowNodeDownloadWindow(CNode* node, int rows)
{
    SPluginHost* host = Host();
    ProgressOptions options;
    options.parent = host ? host->mainWnd : nullptr;
    options.title = "Downloading data from node " + std::to_string(node->GetAddress());
    options.smooth = true;
    auto window = CreateProgress(options);
    window->SetWindowSize(rows, 390, 0);
    window->SetRange(0, 228, 1);
    window->SetText(HostText(562));
    window->GoModal();
    return window;
}

void DownloadNodeTriggers(CNode* node)
{
    Log(0, 0, HostText(547));
    SPluginHost* host = Host();
    CPreferences* prefs = host ? host->prefs : nullptr;
    auto window = ShowNodeDownloadWindow(node, 5);
    const Clock::time_point start = ModelNow();
    WindowProgress progress(*window, start);

    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
    {
        window->Hide();
        failed("Failed to download data.\n\nFailed to communicate with the node.");
        return;
    }
    auto closePorts = [&] { CloseNodeLink(node, LinkClose::Checked); };
    std::array<std::uint16_t, kDatalogPageWords> page0{};
    if (node->DownloadPage(0, page0.data()) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        window->Hide();
        failed("Failed to download data.\n\nFailed to download page 0 from node.");
        return;
    }
    auto word = [&](int location) { return page0[static_cast<std::size_t>(location / 2)]; };
    progress.stats.triggers = word(datalog_location::kDataSetsStored);
    if (progress.stats.triggers == 0)
    {
        closePorts();
        window->Hide();
        failed("Failed to download data.\n\nNo Triggers were found on the node.");
        return;
    }
    SDatalogNode row = DatalogNodeFromPage0(node, page0.data(), false);
    const std::string firmwareText = node->GetFirmwareText();
    const std::uint16_t logPage = word(datalog_location::kCurrentLogPage);
    const std::uint16_t pageOffset = word(datalog_location::kCurrentPageOffset);
    const std::uint16_t memoryPages = word(datalog_location::kMemoryPages);
    char size[32];
    std::snprintf(size, sizeof size, "%.2d MB", static_cast<int>(memoryPages * 264ull / 1048576ull));
    row.memorySize = size;
    const DatalogExtent extent = ComputeDatalogExtent(logPage, pageOffset, memoryPages);
    progress.stats.pagesToRead = extent.pagesToRead;
    const std::string database = prefs ? prefs->m_datalogDatabase : std::string();
    if (AddNodeToDatalogDatabase(database, row) != 0)
    {
        closePorts();
        window->Hide();
        failed("Failed to download data.\nDatabase error!");
        return;
    }
    DownloadRecord record(database, MakeDownloadSession(row, node, progress.stats.triggers));
    const SDatalogSession& session = record.Session();
    STriggerDownload first;
    first.node = row;
    first.row.nodeAddress = node->GetAddress();
    first.firmwareText = firmwareText;

    std::filesystem::path folder;
    if (!prefs ||
        !CreateDownloadedTriggersFolder(prefs->m_baseDir, row.comPort, node->GetAddress(), session.downloadDate, folder))
    {
        closePorts();
        window->Hide();
        failed("Failed to download data.\n\nFailed to create directory: \n" + folder.string());
        return;
    }

    window->SetRange(0, progress.stats.pagesToRead + 1, 1);
    QuietActionLog quiet(prefs);
    CDatalogPageReader reader(node, logPage, pageOffset, DatalogReaderOptions{false, false, memoryPages});
    progress.attach(&reader);
    progress.showText(ModelNow());
    STriggerDownload scan;
    STriggerReadContext context{&scan, &reader, &progress, TriggerStartRule::MarkerOnly};
    std::uint64_t x = 0;
    const int found = FindTriggerStart(x, context);
    if (found != 0)
    {
        closePorts();
        window->Hide();
        if (found == kDatalogEnd)
            failed("Failed to download data.\nNo valid triggers were found!");
        return;
    }

    TriggerFileSink file;
    const TriggerFileWriters writers{
        [](STriggerDownload& trigger, TriggerFileSink& sink) { return pellum::WriteTriggerHeader(trigger, sink); },
        [](std::uint64_t& pos, STriggerReadContext& reading, TriggerFileSink& sink)
        { return pellum::WriteTriggerRow(pos, reading, sink); }};
    const TriggerFilesResult result = WriteTriggerFiles(x, context, node->m_channels, first, folder, file, writers);
    file.Close();
    record.Add(result.rows);
    record.Store();
    if (result.end == TriggerFilesEnd::Cancelled || result.end == TriggerFilesEnd::Lost)
    {
        closePorts();
        return;
    }
    if (result.end == TriggerFilesEnd::FileFailed)
    {
        closePorts();
        window->Hide();
        failed("Failed to download triggers.\n\nInvalid File: \n" + result.failedFile.string());
        return;
    }
    window->Hide();
    closePorts();
    if (!result.wroteData)
    {
        failed("Failed to download triggers.\n\nFailed to parse data on the node.");
        return;
    }
    PromptRequest done;
    done.text = "Data downloaded successfully!\n";
    done.title = "Download Complete";
    done.icon = PromptIcon::Information;
    done.customButtons = {"Browse data"};
    if (Prompt(done).answer == PromptAnswer::Custom)
        node->RunCommand(nullptr, halvane::commands::ID_NODE_BROWSE_TRIGGERS, 0, 0, 0, nullptr);
}
} // namespace pellum
