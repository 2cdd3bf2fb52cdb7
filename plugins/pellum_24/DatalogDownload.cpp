/*
 * Downloads the triggers stored on a node into files, with a progress window, and records them in
 * the datalog database. DownloadNodeTriggers builds one TriggerDownloadRun, whose Run goes through
 * the phases and stops at the first that fails. Page 0 supplies the trigger count and the log's
 * extent; from these come the database row, the reader and the progress figures. The reading
 * functions reach the reader and WindowProgress through one shared context, and it is through
 * WindowProgress that a press of Cancel gets back to them.
 */
#include "DatalogDownload.h"

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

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
    // The window is held by reference and must outlive this object.
    WindowProgress(IProgress& window, Clock::time_point start) : m_window(window), m_start(start), m_refresh(start) {}

    void SetWaiting(bool) override {}
    bool Cancelled() const override { return m_cancelled; }
    bool Lost() const override { return false; }

    void UpdateProgress() override
    {
        const Clock::time_point now = ModelNow();
        bool fresh = false;
        // The bar moves one step for each new page, while the text is also renewed about once a
        // second, so that the elapsed time goes on when no page arrives.
        if (TakeNewPage())
        {
            m_window.StepIt();
            fresh = true;
        }
        if (fresh || now - m_refresh >= std::chrono::seconds(1))
        {
            // A page does not put off the timed refresh. With the last one at 5.0 s, a page at 5.4
            // s renews the text and the next timed refresh still falls due at 6.0 s.
            if (!fresh)
                m_refresh = now;
            showText(now);
        }
        // Pumping after every byte would cost more than the bytes; a few times a second keeps Cancel answered.
        if (now - m_pumped >= std::chrono::milliseconds(30))
        {
            m_pumped = now;
            // Once set, the flag is never cleared, so a reader that checks Cancelled later still
            // sees the press.
            if (!m_window.PeekAndPump(true) || m_window.Cancelled())
                m_cancelled = true;
        }
    }

    void showText(Clock::time_point now)
    {
        const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - m_start).count();
        // The strings made by MinutesSeconds live until the end of this statement, which is what
        // keeps the c_str pointers valid during the call.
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

// Pairs one hold on the quiet log with one release on the same prefs, so every way out of a
// download lets go of it.
QuietActionLog::QuietActionLog(CPreferences* prefs) : m_prefs(prefs)
{
    HoldQuietLog(m_prefs);
}

QuietActionLog::~QuietActionLog()
{
    ReleaseQuietLog(m_prefs);
}

// The node must not be null, since its address goes into the title. The window is already showing
// when it is returned, and the caller owns it; destroying the pointer ends it.
std::unique_ptr<IProgress> ShowNodeDownloadWindow(CNode* node, int rows)
{
    SPluginHost* host = Host();
    ProgressOptions options;
    options.parent = host ? host->mainWnd : nullptr;
    options.title = "Downloading data from node " + std::to_string(node->GetAddress());
    options.smooth = true;
    auto window = CreateProgress(options);
    window->SetWindowSize(rows, 390, 0);
    // A provisional range: the page count is not known yet, and openReader sets the real one.
    window->SetRange(0, 228, 1);
    window->SetText(HostText(562));
    window->GoModal();
    return window;
}

namespace
{
// One download of a node's triggers as its phases, in their order: the link, page 0, the node's database row, the
// folder, the reader, the first trigger, the files, the finish. A phase that fails has told the user and closed what
// it opened; the members are declared in the order the phases make them, so the destructors (the quiet log, the
// session's rows) run in that order backwards.
class TriggerDownloadRun
{
  public:
    // The window opens here, before the link is tried. Members are initialised in the order of
    // their declaration, so m_window and m_start are ready when m_progress takes them.
    explicit TriggerDownloadRun(CNode* node)
        : m_node(node), m_prefs(Host() ? Host()->prefs : nullptr), m_window(ShowNodeDownloadWindow(node, 5)),
          m_start(ModelNow()), m_progress(*m_window, m_start)
    {
    }

    void Run()
    {
        if (!openLink() || !readPage0() || !addNodeRow())
            return;
        // The session needs the node's row and the trigger count, so it comes after addNodeRow;
        // createFolder then takes the download date from it.
        m_record.emplace(database(), MakeDownloadSession(m_row, m_node, m_progress.stats.triggers));
        // What is common to all the triggers of this download is put into m_first, which
        // writeFiles hands on as the starting trigger.
        m_first.node = m_row;
        m_first.row.nodeAddress = m_node->GetAddress();
        m_first.firmwareText = m_firmwareText;
        if (!createFolder())
            return;
        openReader();
        if (findFirstTrigger())
            writeFiles();
    }

  private:
    void closePorts() { CloseNodeLink(m_node, LinkClose::Checked); }
    std::string database() const { return m_prefs ? m_prefs->m_datalogDatabase : std::string(); }
    // Locations are byte offsets while the page is held as 16-bit words, so location 10 is word 5.
    std::uint16_t word(int location) const { return m_page0[static_cast<std::size_t>(location / 2)]; }
    // Ports closed and the window gone, then the failure's text.
    void fail(const std::string& text)
    {
        closePorts();
        m_window->Hide();
        failed(text);
    }

    bool openLink()
    {
        if (OpenNodeLink(m_node, kCommandVerifyRetries) == 0)
            return true;
        // The window is hidden before the message, so that the two do not stand on the screen
        // together.
        m_window->Hide();
        failed("Failed to download data.\n\nFailed to communicate with the node.");
        return false;
    }

    bool readPage0()
    {
        // The buffer holds exactly one page, kDatalogPageWords words; addNodeRow reads its values
        // from the same copy.
        if (m_node->DownloadPage(0, m_page0.data()) != 0)
        {
            CloseNodeLink(m_node, LinkClose::Each);
            m_window->Hide();
            failed("Failed to download data.\n\nFailed to download page 0 from node.");
            return false;
        }
        m_progress.stats.triggers = word(datalog_location::kDataSetsStored);
        if (m_progress.stats.triggers != 0)
            return true;
        // The link is open at this point, so this goes through fail, which closes the ports as
        // well.
        fail("Failed to download data.\n\nNo Triggers were found on the node.");
        return false;
    }

    bool addNodeRow()
    {
        m_row = DatalogNodeFromPage0(m_node, m_page0.data(), false);
        m_firmwareText = m_node->GetFirmwareText();
        m_logPage = word(datalog_location::kCurrentLogPage);
        m_pageOffset = word(datalog_location::kCurrentPageOffset);
        m_memoryPages = word(datalog_location::kMemoryPages);
        char size[32];
        // Whole units, rounded down and padded to two digits: 8192 pages give 2162688 / 1048576 =
        // 2, written as "02".
        std::snprintf(size, sizeof size, "%.2d", static_cast<int>(m_memoryPages * 264ull / 1048576ull));
        m_row.memorySize = size;
        // The extent is worked out once from the three words of page 0, and it feeds the page
        // count, the remaining time and the bar's range.
        m_progress.stats.pagesToRead = ComputeDatalogExtent(m_logPage, m_pageOffset, m_memoryPages).pagesToRead;
        // The row must be complete before this call, the memory size included.
        if (AddNodeToDatalogDatabase(database(), m_row) == 0)
            return true;
        fail("Failed to download data.\nDatabase error!");
        return false;
    }

    bool createFolder()
    {
        std::string why;
        // Without prefs there is no base folder, and the phase fails with no reason to add. Later
        // phases can therefore rely on m_prefs being set.
        if (m_prefs && CreateDownloadedTriggersFolder(m_prefs->m_baseDir, m_row.comPort, m_node->GetAddress(),
                                                      m_record->Session().downloadDate, m_folder, &why))
            return true;
        fail("Failed to download data.\n\nFailed to create directory: \n" + m_folder.string() +
             (why.empty() ? std::string() : "\n\n" + why));
        return false;
    }

    void openReader()
    {
        m_window->SetRange(0, m_progress.stats.pagesToRead + 1, 1);
        // Held before the reader is made and, as the earlier member, released after the reader is
        // gone, so the log stays quiet for the reader's whole life.
        m_quiet.emplace(m_prefs);
        m_reader.emplace(m_node, m_logPage, m_pageOffset, DatalogReaderOptions{false, false, m_memoryPages});
        // The monitor can only be attached once the reader exists. The text is then shown straight
        // away, rather than at the first page.
        m_progress.attach(&*m_reader);
        m_progress.showText(ModelNow());
        // The context keeps pointers to members of this object, so it is filled last, and the run
        // must not be copied or moved afterwards.
        m_context.emplace(STriggerReadContext{&m_scan, &*m_reader, &m_progress, TriggerStartRule::MarkerOnly});
    }

    bool findFirstTrigger()
    {
        // writeFiles carries on with the same m_position and m_context, so nothing may reset them
        // in between.
        const int found = FindTriggerStart(m_position, *m_context);
        if (found == 0)
            return true;
        closePorts();
        m_window->Hide();
        // Only reaching the end of the log gets a message; any other result, such as a cancel,
        // closes without a word.
        if (found == kDatalogEnd)
            failed("Failed to download data.\nNo valid triggers were found!");
        return false;
    }

    void writeFiles()
    {
        // The loop in WriteTriggerFiles is given pellum's own header and row writers, so the
        // layout of the files is settled here.
        const TriggerFileWriters writers{[](STriggerDownload& trigger, TriggerFileSink& sink)
                                         { return pellum::WriteTriggerHeader(trigger, sink); },
                                         [](std::uint64_t& pos, STriggerReadContext& reading, TriggerFileSink& sink)
                                         { return pellum::WriteTriggerRow(pos, reading, sink); }};
        const TriggerFilesResult result =
            WriteTriggerFiles(m_position, *m_context, m_node->m_channels, m_first, m_folder, m_file, writers);
        // The file is closed before the rows are stored, and the rows are stored however the loop
        // ended: triggers finished before a cancel are still recorded.
        m_file.Close();
        m_record->Add(result.rows);
        const bool stored = m_record->Store() == 0;
        finish(result, stored);
    }

    void finish(const TriggerFilesResult& result, bool stored)
    {
        // The checks go in order of precedence. After a cancel nothing more is said, even if
        // storing failed, and the window goes when the run is destroyed.
        if (result.end == TriggerFilesEnd::Cancelled || result.end == TriggerFilesEnd::Lost)
        {
            closePorts();
            return;
        }
        // Comes before the database check, so if both failed the user sees only the file's
        // message.
        if (result.end == TriggerFilesEnd::FileFailed)
        {
            fail(TriggerFileFailureText(result));
            return;
        }
        if (!stored)
        {
            fail("Failed to download data.\nDatabase error!");
            return;
        }
        m_window->Hide();
        closePorts();
        // The loop may end normally without having written any data; that is reported as a
        // failure, not as a finished download.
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
        // Closing the message or pressing its standard button just ends the run. The ports are
        // already closed when the browse command starts.
        if (Prompt(done).answer == PromptAnswer::Custom)
            m_node->RunCommand(nullptr, halvane::commands::ID_NODE_BROWSE_TRIGGERS, 0, 0, 0, nullptr);
    }

    CNode* m_node;
    CPreferences* m_prefs;
    std::unique_ptr<IProgress> m_window;
    Clock::time_point m_start;
    WindowProgress m_progress;
    // Page 0 as read from the node, kept for the whole run.
    std::array<std::uint16_t, kDatalogPageWords> m_page0{};
    SDatalogNode m_row;
    std::string m_firmwareText;
    std::uint16_t m_logPage = 0, m_pageOffset = 0, m_memoryPages = 0;
    std::optional<DownloadRecord> m_record;
    STriggerDownload m_first;
    std::filesystem::path m_folder;
    std::optional<QuietActionLog> m_quiet;
    std::optional<CDatalogPageReader> m_reader;
    // The trigger the context points to while reading; m_first is separate and holds the values
    // set by Run.
    STriggerDownload m_scan;
    std::optional<STriggerReadContext> m_context;
    std::uint64_t m_position = 0;
    TriggerFileSink m_file;
};
} // namespace

void DownloadNodeTriggers(CNode* node)
{
    Log(0, 0, HostText(547));
    // The run is a temporary, so its window, reader and quiet log are gone before this function
    // returns.
    TriggerDownloadRun(node).Run();
}
} // namespace pellum
