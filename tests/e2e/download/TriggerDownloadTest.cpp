// The program's trigger download end to end: the real serial, USB base-station and node plug-ins, a pseudo-
// terminal and a simulated node whose datalog memory the simulator built from triggers of both formats. Files,
// database rows, a cancel while the first trigger is looked for, a node that stops answering, a corrupt page and a
// full disk.
#include <QCoreApplication>
#include <csignal>
#include <fstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FakeModelClock.h"
#include "NodeSimFixture.h"
#include "RunAgain.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "datalog/TriggerFileSink.h"
#include "SqliteTool.h"
#include "util/AtomicFile.h"
#include "SimDatalog.h"
#include "WaitUntil.h"
#include "db/ShippedDatabases.h"
#include "download/MultiDownloadRun.h"
#include "download/TriggerDownload.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

using namespace pellumtest;
using namespace halvane;
namespace fs = std::filesystem;

namespace
{
std::string sqlite(const fs::path& file, const std::string& query)
{
    return halvane::test::SqliteQuery(file, query);
}

std::string readFile(const fs::path& path)
{
    std::string text;
    readWholeFile(path, text);
    return text;
}

std::string dataPart(const std::string& text)
{
    const auto at = text.find("DATA_START\r\n");
    return at == std::string::npos ? std::string() : text.substr(at);
}

sim::SimTrigger classic(int rows)
{
    sim::SimTrigger t;
    t.idOrType = 5;
    t.sweepsField = static_cast<std::uint16_t>(rows);
    t.index = 1;
    t.mask = 0b011;
    t.rateCode = 4; // 256 Hz
    for (int r = 0; r < rows; ++r)
        t.words.push_back({static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(1000 + r)});
    return t;
}

sim::SimTrigger extended(int rows)
{
    sim::SimTrigger t;
    t.extended = true;
    t.idOrType = 1;
    t.major = 2;
    t.minor = 1;
    t.sweepsField = 2;
    t.index = 2;
    t.mask = 0b100;
    t.rateCode = 2;
    t.dataType = 2;
    t.comment = "bridge";
    t.blocks = {{1, 6, 1.0f, 0.0f, {}}};
    for (int r = 0; r < rows; ++r)
        t.floats.push_back({0.5f * static_cast<float>(r)});
    return t;
}

class TriggerDownloadEndToEnd : public NodeSimFixture
{
  protected:
    void SetUp() override
    {
        NodeSimFixture::SetUp();
        loadStationPlugin();
        InstallShippedDatabases(std::getenv("HALVANE_BIN_DIR"), m_dirs.data());
        prefs.m_baseDir = m_dirs.data().string();
        prefs.m_datalogDatabase = database().string();
        m_host.prefs = &prefs;
        host = ThePluginHost();
        saved = *host;
        host->prefs = &prefs;
        host->log = &LogCapture::record;
    }
    void TearDown() override
    {
        *host = saved;
        NodeSimFixture::TearDown();
    }

    fs::path database() const { return m_dirs.data() / kDatalogDatabaseFile; }

    // The node with its facts in page 0 and the stream in its memory.
    void startNode(const sim::Bytes& stream, std::uint16_t triggers, std::uint16_t memoryPages = 64)
    {
        startWithStation();
        simNode->setEepromWord(50, kAddress);
        simNode->setEepromWord(112, 2101);
        simNode->setEepromWord(114, 4242);
        sim::LoadDatalog(*simNode, stream, triggers, memoryPages);
    }

    // Runs the download on its thread while this thread serves the boxes it raises, as the user interface does.
    int download(const std::function<void(DownloadInfo&)>& meanwhile = {})
    {
        StartTriggerDownload(job, node.get());
        const bool ended = halvane::test::WaitUntil(
            [&]
            {
                QCoreApplication::processEvents();
                if (meanwhile)
                    meanwhile(*job.info);
                return job.info->ended();
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(ended);
        job.thread.join();
        return job.info->result;
    }

    std::vector<fs::path> sessionFolders() const
    {
        std::vector<fs::path> folders;
        const fs::path node = m_dirs.data() / "Downloaded Triggers" /
                              ("Com_" + std::to_string(simulator->comNumber())) / ("Node" + std::to_string(kAddress));
        if (fs::exists(node))
            for (const auto& entry : fs::directory_iterator(node))
                folders.push_back(entry.path());
        return folders;
    }

    std::vector<fs::path> files(const fs::path& folder) const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    // A file cut short ends with the note of how many of the announced sweeps it holds, and holds that many rows.
    static void expectCutShort(const fs::path& file, std::uint32_t announced)
    {
        const std::string text = readFile(file);
        const std::string rows = dataPart(text);
        ASSERT_FALSE(rows.empty()) << file;
        // The data part: its marker, the column line, the rows, the note.
        const auto lines = static_cast<std::uint64_t>(std::count(rows.begin(), rows.end(), '\n'));
        ASSERT_GE(lines, 3u) << text.substr(text.size() - std::min<std::size_t>(text.size(), 300));
        const std::uint64_t held = lines - 3;
        EXPECT_GT(held, 0u);
        EXPECT_LT(held, announced);
        const std::string note = "Download cut short: " + std::to_string(held) + " of " + std::to_string(announced) +
                                 " sweeps";
        EXPECT_TRUE(text.ends_with(note + "\r\n")) << text.substr(text.size() - std::min<std::size_t>(text.size(), 300));
    }

    halvane::test::ScriptedPrompt prompt;
    CPreferences prefs;
    SPluginHost* host = nullptr;
    SPluginHost saved{};
    TriggerDownloadJob job;
};
} // namespace

TEST_F(TriggerDownloadEndToEnd, FilesAndDatabaseRowsOfBothFormats)
{
    sim::Bytes stream{0x00, 0x11}; // bytes before the first trigger are skipped
    for (const sim::Bytes& part : {sim::EncodeTrigger(classic(300)), sim::EncodeTrigger(extended(3))})
        stream.insert(stream.end(), part.begin(), part.end());
    startNode(stream, 2);
    EXPECT_EQ(download(), kDownloadComplete);
    EXPECT_TRUE(job.info->completed);
    EXPECT_FLOAT_EQ(job.info->percent, 100.0f);

    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    const auto written = files(folders[0]);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(written[0].filename().string().starts_with("Trigger01_"));
    EXPECT_TRUE(written[1].filename().string().starts_with("Trigger02_"));

    const std::string first = readFile(written[0]);
    EXPECT_NE(first.find("TriggerID,5\r\nTriggerIndex,1\r\nSweeps,300\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Port,COM " + std::to_string(simulator->comNumber()) + "\r\n"), std::string::npos);
    EXPECT_NE(first.find("Address,291\r\n"), std::string::npos);
    std::string expectedRows = "DATA_START\r\nTime,ch1,ch2,\r\n";
    for (int r = 0; r < 300; ++r)
    {
        char line[64];
        std::snprintf(line, sizeof line, "%.6f,%d,%d\r\n", r / 256.0, r, 1000 + r);
        expectedRows += line;
    }
    EXPECT_EQ(dataPart(first), expectedRows);
    const std::string second = readFile(written[1]);
    EXPECT_NE(second.find("DataloggingVersion,2.01\r\nTriggerType,Ceiling Trigger\r\nTriggerIndex,2\r\n"
                          "Sweeps,200\r\nComment,\"bridge\"\r\n"),
              std::string::npos)
        << second;
    EXPECT_EQ(dataPart(second), "DATA_START\r\nTime,ch3,\r\n0.000000,0\r\n0.000977,0.5\r\n0.001953,1\r\n");

    // Every page of the stream once, none twice.
    for (const auto& [page, count] : simNode->pageRequests())
        EXPECT_EQ(count, 1) << page;

    const std::string folder = folders[0].string() + "/";
    EXPECT_EQ(sqlite(database(), "SELECT address, serial_number, memory_size FROM nodes"),
              "291|" + node->GetSerialText() + "|0.02 MB\n");
    EXPECT_EQ(sqlite(database(), "SELECT s.\"key\" = n.id, tx_base_port, rx_base_port, host, num_triggers FROM "
                                 "session s, nodes n"),
              "1|" + std::to_string(simulator->comNumber()) + "|" + std::to_string(simulator->comNumber()) +
                  "|localhost|2\n");
    EXPECT_EQ(sqlite(database(), "SELECT t.\"key\" = s.id, trigger_id, trigger_dl_sequence, file_path, file_name, "
                                 "clock_frequency, number_of_sweeps, channel_mask, node_address FROM \"trigger\" t, "
                                 "session s ORDER BY t.id"),
              "1|5|1|" + folder + "|" + written[0].filename().string() + "|256|300|3|291\n" + "1|1|2|" + folder + "|" +
                  written[1].filename().string() + "|1024|200|4|291\n");
}

// Edge cases of the trigger files as the download writes them, one trigger each in one memory: a trigger with no
// active channel ends its file with "No Channels Active!" and has no data part; channels 1 and 3 give the column line
// "Time,ch1,ch3,"; a rate code the table does not hold is named "Unknown" with no made-up rate (its time column
// counts sweeps); version 2.1 shows its sweeps times 100.
TEST_F(TriggerDownloadEndToEnd, TriggerFileEdgeCases)
{
    sim::SimTrigger none = classic(0);
    none.mask = 0;
    sim::SimTrigger oneAndThree = classic(2);
    oneAndThree.index = 2;
    oneAndThree.mask = 0b101;
    oneAndThree.rateCode = 200;
    sim::SimTrigger hundredfold = extended(2);
    hundredfold.index = 3;
    hundredfold.sweepsField = 50;
    sim::Bytes stream;
    for (const auto& t : {none, oneAndThree, hundredfold})
    {
        const sim::Bytes part = sim::EncodeTrigger(t);
        stream.insert(stream.end(), part.begin(), part.end());
    }
    startNode(stream, 3);
    EXPECT_EQ(download(), kDownloadComplete);
    const auto written = files(sessionFolders().at(0));
    ASSERT_EQ(written.size(), 3u);
    const std::string first = readFile(written[0]);
    EXPECT_TRUE(first.ends_with("No Channels Active!\r\n")) << first;
    EXPECT_EQ(first.find("DATA_START"), std::string::npos);
    const std::string second = readFile(written[1]);
    EXPECT_NE(second.find("\r\nch1,Channel Data,Unknown,"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\nch3,Channel Data,Unknown,"), std::string::npos) << second;
    EXPECT_NE(second.find("DATA_START\r\nTime,ch1,ch3,\r\n0.000000,"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\n1.000000,"), std::string::npos) << second;
    EXPECT_NE(readFile(written[2]).find("\r\nSweeps,5000\r\n"), std::string::npos) << readFile(written[2]);
    EXPECT_EQ(sqlite(database(), "SELECT trigger_dl_sequence, channel_mask, clock_frequency FROM \"trigger\" ORDER BY "
                                 "trigger_dl_sequence"),
              "1|0|256\n2|5|0\n3|4|1024\n");
}

TEST_F(TriggerDownloadEndToEnd, TheBaseSerialLineOnlyForABaseStationWithASerial)
{
    struct Case
    {
        std::uint16_t model, model6xxx, modelClass;
        std::uint32_t serial;
        const char* line; // nullptr: no line
    };
    const Case cases[] = {
        {2051, 0, 0, 0, nullptr},
        {2051, 0, 0, 77, "BaseSerial,2051-0077\r\n"},
        {0, 6307, 1234, 5, "BaseSerial,6307-1234-0005\r\n"},
    };
    startNode(sim::EncodeTrigger(classic(3)), 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.serial);
        // What the device tree read from the base station's EEPROM when it added it.
        base->m_modelNumber = c.model;
        base->m_modelNumber6xxx = c.model6xxx;
        base->m_modelClass = c.modelClass;
        base->m_serialNumber = c.serial;
        fs::remove_all(m_dirs.data() / "Downloaded Triggers");
        ASSERT_EQ(download(), kDownloadComplete);
        const auto folders = sessionFolders();
        ASSERT_EQ(folders.size(), 1u);
        const auto written = files(folders[0]);
        ASSERT_EQ(written.size(), 1u);
        const std::string text = readFile(written[0]);
        if (c.line)
            EXPECT_NE(text.find(std::string("\r\n") + c.line + "Address,291\r\n"), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("BaseSerial"), std::string::npos) << text;
    }
}

TEST_F(TriggerDownloadEndToEnd, CancelWhileTheFirstTriggerIsLookedFor)
{
    sim::Bytes stream(20 * 264, 0x00);
    const sim::Bytes t = sim::EncodeTrigger(classic(5));
    stream.insert(stream.end(), t.begin(), t.end());
    startNode(stream, 1);
    EXPECT_EQ(download(
                  [](DownloadInfo& info)
                  {
                      if (info.pagesDownloaded >= 5)
                          info.cancel = true;
                  }),
              kDownloadCancelled);
    EXPECT_FALSE(job.info->completed);
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(files(folders[0]).empty());
    EXPECT_LT(simNode->pageRequests().size(), 15u);
}

TEST_F(TriggerDownloadEndToEnd, ACancelInTheSecondTriggerKeepsTheFirstOnlyAndNothingIsRecordedMeanwhile)
{
    sim::SimTrigger second = classic(300);
    second.index = 2;
    sim::Bytes stream = sim::EncodeTrigger(classic(300));
    const sim::Bytes more = sim::EncodeTrigger(second);
    stream.insert(stream.end(), more.begin(), more.end());
    startNode(stream, 2);
    // Page 0 and seven data pages come: the first trigger whole, the second cut after about half of it.
    simNode->stopAnsweringPagesAfter(8);
    std::string recordedMeanwhile;
    EXPECT_EQ(download(
                  [&](DownloadInfo& info)
                  {
                      if (!info.waiting || info.cancel)
                          return;
                      // What a program killed now would leave: no row may name a file still being written.
                      recordedMeanwhile = sqlite(database(), "SELECT (SELECT count(*) FROM session) + (SELECT count(*) "
                                                             "FROM \"trigger\")");
                      info.cancel = true;
                  }),
              kDownloadCancelled);
    EXPECT_EQ(recordedMeanwhile, "0\n");
    const auto written = files(sessionFolders().at(0));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(sqlite(database(), "SELECT count(*) FROM session"), "1\n");
    // The cut file is listed as the whole one is, and says in its last line how much of the trigger it holds.
    EXPECT_EQ(sqlite(database(), "SELECT file_name, trigger_dl_sequence FROM \"trigger\" ORDER BY id"),
              written[0].filename().string() + "|1\n" + written[1].filename().string() + "|2\n");
    EXPECT_NE(readFile(written[0]).find("\r\n1.167969,299,1299\r\n"), std::string::npos);
    EXPECT_EQ(readFile(written[0]).find("Download cut short"), std::string::npos);
    expectCutShort(written[1], 300);
}

TEST_F(TriggerDownloadEndToEnd, ANodeThatStopsAnsweringIsLostAndItsShortFileHasNoRow)
{
    startNode(sim::EncodeTrigger(classic(600)), 1);
    // Page 0 and two data pages come; then nothing. The clock runs ten seconds at every look, so the minute of
    // waiting passes in a few retries.
    simNode->stopAnsweringPagesAfter(3);
    halvane::test::FakeModelClock clock(std::chrono::seconds(10));
    EXPECT_EQ(download(), kDownloadNodeLost);
    EXPECT_TRUE(job.info->lost);
    EXPECT_TRUE(job.info->cancel);
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    const auto written = files(folders[0]);
    ASSERT_EQ(written.size(), 1u);
    // The rows of the two pages that came are in the file, each whole.
    const std::string rows = dataPart(readFile(written[0]));
    const auto lines = std::count(rows.begin(), rows.end(), '\n');
    EXPECT_GT(lines, 100);
    EXPECT_TRUE(rows.ends_with("\r\n"));
    // The file stays as far as it came, with its row for the trigger browser, and says it is not whole.
    EXPECT_EQ(sqlite(database(), "SELECT file_name, number_of_sweeps FROM \"trigger\""),
              written[0].filename().string() + "|600\n");
    EXPECT_EQ(sqlite(database(), "SELECT num_triggers FROM session"), "1\n");
    expectCutShort(written[0], 600);
}

TEST_F(TriggerDownloadEndToEnd, ACorruptPageIsReadAgain)
{
    startNode(sim::EncodeTrigger(classic(300)), 1);
    simNode->corruptPage(3, 2);
    EXPECT_EQ(download(), kDownloadComplete);
    EXPECT_EQ(simNode->pageRequests().at(3), 3);
    const auto written = files(sessionFolders().at(0));
    ASSERT_EQ(written.size(), 1u);
    const std::string rows = dataPart(readFile(written[0]));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 302);
    EXPECT_NE(rows.find("\r\n1.167969,299,1299\r\n"), std::string::npos);
}

TEST_F(TriggerDownloadEndToEnd, AFullDiskEndsTheDownloadWithTheFileNamed)
{
    startNode(sim::EncodeTrigger(classic(3000)), 1);
    // A file-size limit stands for the full disk: the box says why the file could not be written.
    prompt.expect("Failed to download triggers.\n\nThe file could not be written: File too large\n", PromptAnswer::Ok);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 24 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = download();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, kDownloadFileFailed);
    EXPECT_EQ(prompt.pending(), 0u);
    const auto written = files(sessionFolders().at(0));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(sqlite(database(), "SELECT file_name FROM \"trigger\""), written[0].filename().string() + "\n");
    expectCutShort(written[0], 3000);
}

// The disk itself full, a small file system of its own in a mount namespace: the file keeps its whole rows and the
// note after them, made room for where the disk had none.
TEST_F(TriggerDownloadEndToEnd, AFullFileSystemKeepsTheWholeRowsAndSaysHowMany)
{
    static char at[4096];
    if (!halvane::test::RunningAgain())
    {
        halvane::test::TempDir small;
        std::snprintf(at, sizeof at, "%s", small.path().c_str());
        halvane::test::RunAgainOptions again;
        again.giveUpPrivilege = []
        {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", at, "tmpfs", 0, "size=64k") == 0;
        };
        again.set = {{"HALVANE_TEST_SMALL_DISK", at}};
        again.resultFile = (small.path().parent_path() / (small.path().filename().string() + ".result")).string();
        again.skipReason = "no mount namespace for a small file system";
        again.childName = "the run on a small file system";
        halvane::test::RunThisTestAgain(again);
        std::filesystem::remove(again.resultFile);
        return;
    }
    prefs.m_baseDir = std::getenv("HALVANE_TEST_SMALL_DISK");
    startNode(sim::EncodeTrigger(classic(6000)), 1, 256);
    prompt.expect("Failed to download triggers.\n\nThe file could not be written: No space left on device\n",
                  PromptAnswer::Ok);
    EXPECT_EQ(download(), kDownloadFileFailed);
    EXPECT_EQ(prompt.pending(), 0u);
    const fs::path node = fs::path(prefs.m_baseDir) / "Downloaded Triggers" /
                          ("Com_" + std::to_string(simulator->comNumber())) / ("Node" + std::to_string(kAddress));
    const auto folder = fs::directory_iterator(node)->path();
    const auto written = files(folder);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(sqlite(database(), "SELECT file_name FROM \"trigger\""), written[0].filename().string() + "\n");
    expectCutShort(written[0], 6000);
    halvane::test::ReportChecksPassed();
}

// A program killed while it writes a trigger file leaves only a hidden part file, which no row names; the clean-up of
// the next start removes it and leaves the whole files. The kill comes at a chosen moment: once the second trigger's
// part file holds rows.
TEST_F(TriggerDownloadEndToEnd, AKillLeavesOnlyAHiddenPartThatTheNextStartRemoves)
{
    if (const char* folder = std::getenv("HALVANE_TEST_KILL_IN"))
    {
        prefs.m_baseDir = folder;
        prefs.m_datalogDatabase = (fs::path(folder) / kDatalogDatabaseFile).string();
        fs::copy_file(database(), prefs.m_datalogDatabase, fs::copy_options::overwrite_existing);
        sim::SimTrigger second = classic(3000);
        second.index = 2;
        sim::Bytes stream = sim::EncodeTrigger(classic(3));
        const sim::Bytes more = sim::EncodeTrigger(second);
        stream.insert(stream.end(), more.begin(), more.end());
        startNode(stream, 2);
        download(
            [&](DownloadInfo&)
            {
                std::error_code ec;
                for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                    if (it->path().filename().string().starts_with(".Trigger02_") && it->file_size(ec) > 2000 && !ec)
                        ::kill(::getpid(), SIGKILL);
            });
        ADD_FAILURE() << "the download ended before the chosen moment";
        return;
    }
    halvane::test::TempDir folder;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string filter = "--gtest_filter=TriggerDownloadEndToEnd.AKillLeavesOnlyAHiddenPartThatTheNextStartRemoves";
        ::setenv("HALVANE_TEST_KILL_IN", folder.path().c_str(), 1);
        ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_TRUE(halvane::test::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                         std::chrono::seconds(120)));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the download was not killed mid-file";
    std::vector<fs::path> parts, whole;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path() / "Downloaded Triggers"))
        if (entry.is_regular_file())
            (entry.path().filename().string().starts_with(".") ? parts : whole).push_back(entry.path());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(parts[0].filename().string().starts_with(".Trigger02_")) << parts[0];
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(whole[0].filename().string().starts_with("Trigger01_")) << whole[0];
    EXPECT_EQ(sqlite(folder.path() / kDatalogDatabaseFile, "SELECT count(*) FROM \"trigger\""), "0\n");

    EXPECT_EQ(RemoveLeftTriggerParts(folder.path()), parts);
    EXPECT_FALSE(fs::exists(parts[0]));
    EXPECT_TRUE(RemoveLeftTriggerParts(folder.path()).empty());
}

// A base station unplugged in the middle: the download ends at once with the port's failure, not after the minute
// of retries meant for a node that went quiet, and the rows that came are kept as for any cut.
TEST_F(TriggerDownloadEndToEnd, APortThatClosesEndsTheDownloadAtOnceWithItsFailure)
{
    prefs.m_resourceModule = &halvane::HostStringTable();
    startNode(sim::EncodeTrigger(classic(3000)), 1);
    const auto started = std::chrono::steady_clock::now();
    const int result = download(
        [&](DownloadInfo& info)
        {
            if (info.pagesDownloaded >= 5 && simulator->running())
                simulator->stop();
        });
    EXPECT_EQ(result, kDownloadNodeLost);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kLostAfterSeconds / 3));
    EXPECT_LT(job.info->waitingSeconds, 5);
    // The port's own error: a line gone is found by the write, the read or the flush before it.
    const std::string failure = job.info->failure();
    EXPECT_TRUE(failure.ends_with("com port.")) << failure;
    const auto written = files(sessionFolders().at(0));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(sqlite(database(), "SELECT count(*) FROM \"trigger\""), "1\n");
    expectCutShort(written[0], 3000);
}

TEST_F(TriggerDownloadEndToEnd, RowsThatCannotBeStoredEndInADatabaseFailure)
{
    startNode(sim::EncodeTrigger(classic(3)), 1);
    sqlite(database(), "CREATE TRIGGER full BEFORE INSERT ON \"trigger\" "
                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    prompt.expect("database or disk is full", PromptAnswer::Ok);
    EXPECT_EQ(download(), kDownloadDatabaseFailed);
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(download::DownloadResultText(job.info->result), "Failed: Database error");
}

// A file where the downloaded-triggers folder would go, or a link the user put there (to a larger disk): nothing is
// written through it, and the box names the folder and why.
TEST_F(TriggerDownloadEndToEnd, AFolderThatCannotBeMadeIsNamedWithItsReason)
{
    startNode(sim::EncodeTrigger(classic(3)), 1);
    const fs::path level = m_dirs.data() / "Downloaded Triggers";
    std::ofstream(level) << "in the way";
    prompt.expect("Failed to download triggers.\n\n" + level.string() + " is a file where the folder must be",
                  PromptAnswer::Ok);
    EXPECT_EQ(download(), kDownloadFileFailed);
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(sqlite(database(), "SELECT count(*) FROM \"trigger\""), "0\n");

    fs::remove(level);
    halvane::test::TempDir elsewhere;
    const fs::path disk = elsewhere.path() / "larger disk";
    fs::create_directories(disk);
    fs::create_directory_symlink(disk, level);
    prompt.expect("Failed to download triggers.\n\n" + level.string() + " is a link to " + disk.string() +
                      ": nothing is written through a link below the data folder",
                  PromptAnswer::Ok);
    EXPECT_EQ(download(), kDownloadFileFailed);
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_TRUE(fs::is_empty(disk));
}

// Page 0 is tried three times in all; a node that never gives it ends the download with the link's failure, before
// anything is recorded or made.
TEST_F(TriggerDownloadEndToEnd, PageZeroIsTriedThreeTimes)
{
    startNode(sim::EncodeTrigger(classic(3)), 1);
    simNode->stopAnsweringPagesAfter(0);
    EXPECT_EQ(download(), kDownloadNoLink);
    EXPECT_EQ(simNode->pageRequests().at(0), 3);
    EXPECT_EQ(simNode->pageRequests().size(), 1u);
    EXPECT_TRUE(job.info->completed);
    EXPECT_TRUE(sessionFolders().empty());
    EXPECT_EQ(sqlite(database(), "SELECT count(*) FROM nodes"), "0\n");
}

TEST_F(TriggerDownloadEndToEnd, NoTriggersMeansNoFolder)
{
    startNode(sim::EncodeTrigger(classic(3)), 0);
    EXPECT_EQ(download(), kDownloadNoData);
    EXPECT_TRUE(sessionFolders().empty());
    EXPECT_EQ(sqlite(database(), "SELECT count(*) FROM nodes"), "0\n");
}

// Memories that hold no row to write: an empty stream, and a stream whose one trigger is of a datalogging version
// newer than the download reads, which is not taken for a trigger at all. Both still record the node and the session
// and make the folder, with no file in it, and end as "no data".
TEST_F(TriggerDownloadEndToEnd, MemoriesWithoutRowsEndAsNoData)
{
    sim::SimTrigger newer = extended(3);
    newer.major = 9;
    newer.minor = 5;
    struct Case
    {
        const char* name;
        sim::Bytes stream;
    } cases[] = {
        {"empty stream", {}},
        {"newer version", sim::EncodeTrigger(newer)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (simulator)
            simulator->stop();
        fs::remove_all(m_dirs.data() / "Downloaded Triggers");
        sqlite(database(), "DELETE FROM \"trigger\"; DELETE FROM session; DELETE FROM nodes;");
        startNode(c.stream, 1);
        EXPECT_EQ(download(), kDownloadNoData);
        EXPECT_TRUE(job.info->completed);
        EXPECT_EQ(sqlite(database(), "SELECT (SELECT count(*) FROM nodes) || '|' || (SELECT count(*) FROM session)"),
                  "1|1\n");
        const auto folders = sessionFolders();
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(files(folders[0]).empty());
        EXPECT_EQ(sqlite(database(), "SELECT count(*) FROM \"trigger\""), "0\n");
    }
}

// What the window that started the download reads at its end: the trigger and page counts and the rate.
TEST_F(TriggerDownloadEndToEnd, TheProgressTextsCountTriggersAndPages)
{
    sim::SimTrigger second = classic(300);
    second.index = 2;
    sim::Bytes stream = sim::EncodeTrigger(classic(300));
    const sim::Bytes more = sim::EncodeTrigger(second);
    stream.insert(stream.end(), more.begin(), more.end());
    startNode(stream, 2);
    ASSERT_EQ(download(), kDownloadComplete);
    const auto [j, b] = sim::LogPositionFor(stream.size());
    const int pagesToRead = 2 * j + (b >= 264 ? 1 : 0);
    const DownloadTexts texts = job.info->texts();
    EXPECT_EQ(texts.trigger, "2 of 2");
    EXPECT_TRUE(texts.pages.ends_with(" of " + std::to_string(pagesToRead))) << texts.pages;
    float rate = -1;
    char unit[8] = {};
    EXPECT_EQ(std::sscanf(texts.rate.c_str(), "%f %7s", &rate, unit), 2) << texts.rate;
    EXPECT_STREQ(unit, "KB/s");
    EXPECT_GT(rate, 0.0f) << texts.rate;
    EXPECT_NE(texts.rate.find('.'), std::string::npos) << texts.rate;
}

// A Cancel while page 0 is tried again ends the download as cancelled, not as a link that failed.
TEST_F(TriggerDownloadEndToEnd, ACancelWhilePageZeroIsTriedAgainCancels)
{
    startNode(sim::EncodeTrigger(classic(3)), 1);
    simNode->stopAnsweringPagesAfter(0);
    EXPECT_EQ(download([](DownloadInfo& info) { info.cancel = true; }), kDownloadCancelled);
    EXPECT_LT(simNode->pageRequests().at(0), 3);
    EXPECT_FALSE(job.info->completed);
    EXPECT_TRUE(sessionFolders().empty());
}
