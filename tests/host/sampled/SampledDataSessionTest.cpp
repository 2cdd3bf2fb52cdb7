/*
 * Drives a SampledDataSession with no window, radio or real clock: sweeps are built in memory,
 * handed over as node events, and timed by a clock that the tests move by hand. A recording UI
 * keeps what the session shows or asks, and a temporary folder takes its files. Most tests set up
 * the base station and nodes first, then attach or deliver, then destroy the session to close its
 * files, and at last compare the CSV text with exact expected rows. The setup has to precede the
 * attach, since the Master's headings are made from what the nodes hold at that moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/resource.h>
#include <thread>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/HostHelpers.h"
#include "sampled/SampledDataSession.h"
#include "strings/Format.h"
#include "TestEnv.h"
#include "WaitUntil.h"

using namespace halvane;
using halvane::test::ScopedLocale;
using halvane::test::TempDir;

namespace
{
// 2023-11-14 22:13:20.250 UTC
constexpr std::int64_t kStartMs = 1700000000250;

// Reads the bytes as they are, so an expected "\r\n" has to be in the file itself. A file that
// can't be opened reads as an empty string: a search for text in it then fails, but a check that
// some text is absent would pass, which is why such checks stand beside one that finds something.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stands in for the window. It shows nothing and keeps each call's arguments in order, so a test
// can check both what the session reported and how often. The save path and the Master's path go
// into the same list.
struct RecordingUi : SampledDataUi
{
    void NodeAdded(CNode* node) override { added.push_back(node->GetAddress()); }
    void ShowSavePath(const std::string& text) override { paths.push_back(text); }
    void ShowMasterPath(const std::string& path) override { paths.push_back(path); }
    // Caption and text are joined as "caption: text", so one search such as "Low Disk Space: There
    // is not enough disk space" checks both at once. The icon is dropped.
    void ShowMessage(const std::string& text, const std::string& caption, PromptIcon) override
    {
        messages.push_back(caption + ": " + text);
    }
    void StartSizeTimer() override { ++timers; }
    void EnableSamplingUi(bool enable) override { samplingUi.push_back(enable); }
    int AskSaveCollectedData(CNode* node) override
    {
        asked.push_back(node->GetAddress());
        return answer;
    }
    // The comma operator counts the call first and then returns 0, whatever the count has become.
    int SaveNodeData(TreeItemId) override { return ++saves, 0; }

    std::vector<int> added;
    std::vector<std::string> paths;
    std::vector<std::string> messages;
    int timers = 0;
    std::vector<bool> samplingUi;
    std::vector<int> asked;
    // What AskSaveCollectedData returns. As the PrepareNode cases show, 1 saves the data and goes
    // on, 2 goes on without saving, and 3 calls the start off. The default of 2 lets a test
    // prepare a node that holds unsaved data without further setup.
    int answer = 2;
    int saves = 0;
};

// Holds everything a session works with: one base station, its nodes, the UI, the services and the
// temporary folder. The services are lambdas that read the fixture's fields at each call, so
// changing nowMs or freeBytes takes effect on a running session.
class SampledSession : public ::testing::Test
{
  protected:
    // The base station's number 7 comes back in the node files as "COM 7". List separator ';' and
    // decimal ',' are given to the session explicitly, so they apply in the tests under the "C"
    // locale too.
    SampledSession() : base(7, BASESTATION_STATE_MONITORING, TreeItemId{100})
    {
        base.m_firmwareMajor = 2;
        base.m_firmwareMinor = 30; // has the node's RSSI
        // Time stands still unless a test adds to nowMs. That is what makes exact time stamps,
        // folder names and file names possible in the expected text.
        services.now = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(nowMs)); };
        // Three separate places, so that a test can tell where a file went: "save" is set on the
        // base station by the tests, "data" is used when the base station names no folder, and
        // "default" is the fallback when the wanted folder can't be made.
        services.settings = [this]
        {
            SessionSettings s;
            s.baseDir = (dir.path() / "data").string();
            s.defaultDataDir = (dir.path() / "default").string();
            s.minDiskSpaceGb = 1.0f;
            return s;
        };
        services.freeBytes = [this](const std::string&) { return freeBytes; };
        services.log = [this](int, int, const std::string& text) { logged.push_back(text); };
        // Tests that replace one of the services build the session again afterwards instead of
        // relying on the running one to notice.
        session = std::make_unique<SampledDataSession>(ui, services, CsvSymbols{';', ',', ':'});
    }

    // The node's tree item has the same number as its address, so two nodes in one test need
    // different addresses. The nodes are held by pointer, which keeps the returned reference valid
    // when the vector grows with later nodes.
    CNode& addNode(std::uint16_t address)
    {
        auto node = std::make_unique<CNode>(address, &base, &base, TreeItemId{static_cast<std::uint32_t>(address)});
        node->m_legacyModelNumber = 0;
        nodes.push_back(std::move(node));
        return *nodes.back();
    }

    // Builds an integer sweep (data type 3) at 1 Hz with fixed signal strengths, which is why so
    // many expected rows end in "-50;-52". Without a mask the values take the lowest channels:
    // three values give (1 << 3) - 1 = 0x0007, channels 1 to 3. No values give mask 0. Tests for
    // float data overwrite the type and the values afterwards.
    static SSampleSweep sweep(CNode& node, std::uint32_t tick, std::vector<std::int32_t> values,
                              std::uint16_t mask = 0)
    {
        SSampleSweep s;
        s.node = &node;
        s.channelMask = mask ? mask : static_cast<std::uint16_t>((1u << values.size()) - 1);
        s.valueCount = static_cast<std::uint16_t>(values.size());
        s.dataType = 3;
        s.sampleRateCode = 113; // 1 Hz
        s.tick = tick;
        s.baseRssi = -52;
        s.nodeRssi = -50;
        for (std::int32_t v : values)
            s.values.push_back(SSweepValue{v});
        return s;
    }

    // Takes the sweep by value, so the session works on a copy and the caller's sweep can be
    // changed and sent again. The pointer it passes is good for the length of the call. A result
    // of 0 doesn't mean that the sweep was stored: dropped sweeps return 0 as well.
    int deliver(SSampleSweep s) { return session->OnNodeEvent(VIEW_EVENT_SWEEP, &s); }

    // The folder of a session that starts at kStartMs under the base station's save folder. It
    // doesn't follow nowMs, so a test whose session starts later, or without a save folder, spells
    // out its own path.
    std::filesystem::path sessionFolder() const
    {
        return dir.path() / "save" / "Sampled Data" / "session 11-14-2023 T22_13_20";
    }

    TempDir dir;
    std::int64_t nowMs = kStartMs;
    std::optional<std::uint64_t> freeBytes = 100ull << 30;
    std::vector<std::string> logged;
    CBasestation base;
    std::vector<std::unique_ptr<CNode>> nodes;
    RecordingUi ui;
    SessionServices services;
    // Declared last and therefore destroyed first, while the UI, the services, the nodes and the
    // folder that it refers to still exist.
    std::unique_ptr<SampledDataSession> session;
};
} // namespace

// Compares whole files where it can, since a changed separator, line end or blank line matters to
// whoever reads them. One node is announced before the start and the other turns up later, which
// covers both ways a node gets its columns in the Master.
TEST_F(SampledSession, SessionFilesAreWrittenByteForByteUnderACommaLocale)
{
    // This locale gives the dates their day.month.year form. The assertion stops the test on a
    // machine that lacks the locale, where each date below would differ.
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    CNode& announced = addNode(5);
    // Bits 0 and 2 are channels 1 and 3, so the two values of each sweep belong to ch1 and ch3,
    // and the calibration at index 2 is that of ch3.
    announced.m_channelMask = 0x0005;
    announced.m_sampleRateText = "32Hz";
    announced.m_serialNumber = 42;
    announced.m_legacyModelNumber = 2101;
    announced.SetFirmwareVersion(7, 15);
    // Equation 4 scales and then adds the offset: the raw 201 becomes 201 x 0.5 - 1.25 = 99.25,
    // and 203 becomes 100.25. Channel 1 has no calibration and stays in bits.
    announced.m_channels.m_calibrations[2] = SChannelCalibration(4, 4);
    announced.m_channels.m_calibrations[2].slope = 0.5f;
    announced.m_channels.m_calibrations[2].offset = -1.25f;
    // Left out of m_syncNodes on purpose: the session first hears of node 9 through its sweep,
    // when the Master's heading has already been written.
    CNode& late = addNode(9);
    base.m_syncSaveFolder = (dir.path() / "save").string();
    base.m_syncNodes = {&announced};
    base.m_syncNetworkInfo = "Network;plan\r\nslot;1\r\n";
    // The folder, the node list and the network text have to be in place by now, as the attach is
    // what uses them.
    session->OnNodeEvent(VIEW_EVENT_ATTACH_BASESTATION, &base);
    EXPECT_EQ(ui.timers, 1);
    // The text has moved into its file and is taken off the base station, so a later attach has
    // nothing to write a second time.
    EXPECT_TRUE(base.m_syncNetworkInfo.empty());

    EXPECT_EQ(deliver(sweep(announced, 10, {100, 201}, 0x0005)), 0);
    nowMs += 1000;
    EXPECT_EQ(deliver(sweep(late, 7, {3000})), 0);
    nowMs += 500;
    // A dropout carries a tick but no measurement. It is accepted with 0, yet neither the Master
    // nor Node9.csv has a row for tick 8.
    SSampleSweep gap = sweep(late, 8, {0});
    gap.dataType = SAMPLE_DATA_DROPOUT;
    gap.gap = true;
    gap.values[0].f = std::nanf("");
    EXPECT_EQ(deliver(gap), 0);
    EXPECT_EQ(deliver(sweep(announced, 11, {101, 203}, 0x0005)), 0);
    session.reset(); // closes and flushes every file

    const std::filesystem::path folder = sessionFolder();
    EXPECT_EQ(readFile(folder / "SyncNetworkInfo_11-14-2023 T22_13_20.csv"), "Network;plan\r\nslot;1\r\n");
    // The serial is the legacy model number and the serial padded to four digits: 2101 and 42 give
    // 2101-0042. Channel 1 has no line because it has no coefficients, and node 9 is missing
    // because it wasn't announced.
    EXPECT_EQ(readFile(folder / "SensorInfo_11-14-2023 T22_13_20.csv"),
              "Node;5\r\nSN;2101-0042\r\nFirmware;7.15\r\nCalibration Coefficients\r\n"
              "ch3;Slope;0,5;Offset;-1,25\r\n\r\n");
    // Time, tick and node 5's four columns make six, so node 9's heading starts after six
    // separators and its value lands in the seventh column. Once node 9 is known, node 5's rows
    // end in three empty cells for it. The rate of an announced node is its own text, 32Hz; that
    // of a late one comes from its sweep.
    EXPECT_EQ(readFile(folder / "Master_11-14-2023 T22_13_20.csv"),
              "Source;Halvane\r\nVersion;1.0\r\n\r\n"
              "Timestamp (GMT);Tick;Node 5-ch1(bits)[32Hz];Node 5-ch3(G)[32Hz];Node 5-Node RSSI(dBm)[32Hz];"
              "Node 5-Base RSSI(dBm)[32Hz]\r\n"
              "14.11.2023 22:13:20,250;10;100;99,25;-50;-52\r\n"
              ";;;;;;Node 9-ch1(bits)[1Hz];Node 9-Node RSSI(dBm);Node 9-Base RSSI(dBm)\r\n"
              "14.11.2023 22:13:21,250;7;;;;;3000;-50;-52\r\n"
              "14.11.2023 22:13:21,750;11;101;100,25;-50;-52;;;\r\n");
    EXPECT_EQ(readFile(folder / "Node9.csv"),
              "FILE_INFO\r\nListSeparator=semicolon\r\nDecimalSeparator=comma\r\n\r\n"
              "SESSION_INFO\r\nTimeZone;GMT\r\nTimeZoneOffset;+0\r\nDateTimeFormat;dd.MM.yyyy HH:mm:ss,nnn\r\n"
              "StartTime;14.11.2023 22:13:21,250\r\nTimeFormat;Absolute\r\nTimeSource;PC\r\n\r\n"
              "DEVICE_INFO\r\nPort;COM 7\r\nAddress;9\r\n\r\n"
              "CHANNEL_INFO\r\nChannel;Type;SampleRate;Equation;Coefficients;Unit;UnitSymbol;WhereApplied\r\n"
              "Tick;Timer Tick;1Hz;;;tick;tick;;\r\n"
              "ch1;Channel Data;1Hz;result = data;;bits;bits;;\r\n"
              "Node RSSI;Signal Strength;1Hz;result = data;;dBm;dBm;;\r\n"
              "Base RSSI;Signal Strength;1Hz;result = data;;dBm;dBm;;\r\n\r\n"
              "DATA_START\r\nTime;Tick;ch1;Node RSSI;Base RSSI\r\n"
              "14.11.2023 22:13:21,250;7;3000;-50;-52\r\n");
    // Checked in pieces, because the model name and other lines in between are not pinned down
    // here.
    const std::string node5 = readFile(folder / "Node5.csv");
    EXPECT_NE(node5.find("DEVICE_INFO\r\nPort;COM 7\r\nAddress;5\r\nModelName;"), std::string::npos) << node5;
    EXPECT_NE(node5.find("\r\nSerialNumber;2101-0042\r\nFirmwareVersion;7.15\r\n"), std::string::npos) << node5;
    // The node file says 1Hz where the Master says 32Hz for the same channel: the node file takes
    // the rate from the sweep's code, the Master's heading from the node's rate text.
    EXPECT_NE(node5.find("ch3;Channel Data;1Hz;result = ([slope] * data) + [offset];[slope]=0,5 "
                         "[offset]=-1,25;G;G;Halvane v2.17.0;\r\n"),
              std::string::npos)
        << node5;
    // A node at 1 Hz is slow: its rows carry the time the sweeps came in.
    EXPECT_NE(node5.find("DATA_START\r\nTime;Tick;ch1;ch3;Node RSSI;Base RSSI\r\n"
                         "14.11.2023 22:13:20,250;10;100;99,25;-50;-52\r\n"
                         "14.11.2023 22:13:21,750;11;101;100,25;-50;-52\r\n"),
              std::string::npos)
        << node5;
}

// Ticks arrive as 16-bit counts. The session extends them into a count that goes on, and keeps a
// running total of the sweeps that are missing.
TEST_F(SampledSession, TickSequencesCountRollOversGapsAndRestarts)
{
    CNode& node = addNode(3);
    base.m_syncSaveFolder = (dir.path() / "save").string();
    struct Step
    {
        std::uint32_t tick;
        std::int64_t advanceMs;
        // The tick with its roll-overs added. Tick 3 after 65534 becomes 65536 + 3 = 65539. The
        // last step adds two more roll-overs, since two times 65536 seconds have gone by on the
        // clock, although tick 5 alone looks like the second one after 3.
        std::uint32_t extended;
        // A total since the first step, not the gap before this one. From 10 to 14 the ticks 11,
        // 12 and 13 are missing, which gives 3; from 14 to 65534 another 65519 are. The plain
        // roll-over adds none, and each roll-over counted from the time adds 65535.
        std::uint32_t missed;
    };
    // Ticks of a node at an unknown rate (one second each): a gap of three, a roll-over, then a silence long
    // enough for whole roll-overs to be counted from the time.
    const std::vector<Step> steps = {
        {10, 0, 10, 0},
        {14, 4000, 14, 3},
        {65534, 1000, 65534, 3 + 65519},
        {3, 1000, 65536 + 3, 3 + 65519},
        {5, 2 * 65536 * 1000ll + 2000, 3 * 65536 + 5, 3 + 65519 + 2 + 2 * 65535},
    };
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE(i);
        nowMs += steps[i].advanceMs;
        ASSERT_EQ(deliver(sweep(node, steps[i].tick, {1})), 0);
        // No sweep of this list is dropped, so step i sits at entry i. The snapshot covers that
        // one entry, and its records and columns are numbered from 0 again.
        auto last = session->GetSweepSnapshot(node.m_treeItem, static_cast<int>(i), 1);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->records[0].extendedTick, steps[i].extended);
        EXPECT_EQ(last->records[0].missed, steps[i].missed);
        // Row 0 of the matrix holds the extended ticks; the channels' rows start at 1.
        EXPECT_DOUBLE_EQ(last->matrix[0][0], steps[i].extended);
    }
    // A start (prepare) followed by a lower tick begins the counting again.
    session->PrepareNode(&node);
    nowMs += 1000;
    ASSERT_EQ(deliver(sweep(node, 2, {1})), 0);
    // The newest entry is found through StoreCount because a prepared node's store is emptied by
    // the next sweep, so the entry number doesn't continue from the steps above.
    auto restarted = session->GetSweepSnapshot(node.m_treeItem, session->StoreCount(node.m_treeItem) - 1, 1);
    ASSERT_TRUE(restarted);
    // Tick 2 comes after tick 5 and could be taken for another roll-over. The prepare before it is
    // what makes it a fresh start, with sequence 1 and no roll-overs added.
    EXPECT_EQ(restarted->records[0].extendedTick, 2u);
    EXPECT_EQ(restarted->records[0].sequence, 1u);
}

// A channel gets its matrix row when it is first seen and keeps it, so rows follow the order of
// arrival and not the channel number. Readers have to go through channelRow to find a channel.
TEST_F(SampledSession, ALateChannelGetsTheNextRowAndBadSweepsAreDropped)
{
    CNode& node = addNode(4);
    base.m_syncSaveFolder = (dir.path() / "save").string();
    // Mask 0x0005 names channels 1 and 3, which take rows 1 and 2. Channel 2 first appears in the
    // next sweep and gets row 3.
    ASSERT_EQ(deliver(sweep(node, 1, {10, 30}, 0x0005)), 0);
    ASSERT_EQ(deliver(sweep(node, 2, {11, 21, 31}, 0x0007)), 0);
    // Two values under a three-channel mask, and a diagnostic report: neither takes a column.
    ASSERT_EQ(deliver(sweep(node, 3, {1, 2}, 0x0007)), 0);
    // It has no samples. Its named values and its word are kept apart from the store and are read
    // back through GetDiagnostics.
    SSampleSweep diagnostic = sweep(node, 0, {});
    diagnostic.sampleSource = SAMPLE_SOURCE_DIAGNOSTIC;
    diagnostic.namedValues = {{2, "17"}};
    diagnostic.diagnosticWord = 9;
    ASSERT_EQ(deliver(diagnostic), 0);
    // Four sweeps were delivered and each returned 0, but two were stored. The count is what shows
    // that the others were dropped.
    EXPECT_EQ(session->StoreCount(node.m_treeItem), 2);
    EXPECT_EQ(session->GetDiagnostics(node.m_treeItem).values.at(2), "17");
    EXPECT_EQ(session->GetDiagnostics(node.m_treeItem).info, 9);

    auto both = session->GetSweepSnapshot(node.m_treeItem, 0, 2);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->matrix.size(), 4u);
    // channelRow is indexed by channel number minus one, so index 2 is channel 3 in row 2, and
    // index 1 is channel 2 in row 3.
    EXPECT_EQ(both->records[1].channelRow[0], 1);
    EXPECT_EQ(both->records[1].channelRow[2], 2);
    EXPECT_EQ(both->records[1].channelRow[1], 3);
    // The record of the first sweep still says that channel 2 wasn't in it, even though a row for
    // that channel exists by now.
    EXPECT_EQ(both->records[0].channelRow[1], kNoRow);
    // The new row reaches back over the columns stored before it, and those cells are NaN rather
    // than 0, which would look like a measured value.
    EXPECT_TRUE(std::isnan(both->matrix[3][0]));
    EXPECT_DOUBLE_EQ(both->matrix[3][1], 21);
    EXPECT_DOUBLE_EQ(both->matrix[2][0], 30);
    EXPECT_DOUBLE_EQ(both->matrix[2][1], 31);
    // Two entries from entry 1 on would reach past the end of a store of two. Such a request gives
    // nothing at all, not a shortened snapshot.
    EXPECT_FALSE(session->GetSweepSnapshot(node.m_treeItem, 1, 2));
    // The search is for a strictly later tick: after 1.0 comes tick 2 in column 1, and after 2.0
    // there is none, which is -1.
    EXPECT_EQ(session->FindColumnAfter(node.m_treeItem, 1.0), 1);
    EXPECT_EQ(session->FindColumnAfter(node.m_treeItem, 2.0), -1);
}

// The store holds 5000 sweeps. Making room moves many entries at once, so entry numbers that a
// caller remembers from before are no longer valid afterwards.
TEST_F(SampledSession, AFullRingKeepsItsNewestHalfOnTheNextSweep)
{
    CNode& node = addNode(6);
    base.m_syncSaveFolder = (dir.path() / "save").string();
    for (std::uint32_t i = 1; i <= 5000; ++i)
        ASSERT_EQ(deliver(sweep(node, i, {static_cast<std::int32_t>(i)})), 0);
    // 5000 sweeps fill the ring; it is the 5001st that moves the newest half down and lands at entry 2500.
    EXPECT_EQ(session->StoreCount(node.m_treeItem), 5000);
    ASSERT_EQ(deliver(sweep(node, 5001, {5001})), 0);
    EXPECT_EQ(session->StoreCount(node.m_treeItem), 2501);
    // Entries 2499 and 2500 are the two sides of the seam: the last sweep moved down, 5000, and
    // the one that caused the move, 5001. They have to follow each other with nothing lost or
    // doubled.
    auto edge = session->GetSweepSnapshot(node.m_treeItem, 2499, 2);
    ASSERT_TRUE(edge);
    EXPECT_DOUBLE_EQ(edge->matrix[1][0], 5000);
    EXPECT_DOUBLE_EQ(edge->matrix[1][1], 5001);
    EXPECT_EQ(edge->records[0].tick, 5000u);
    // Of the sweeps 1 to 5000 the newest half is 2501 to 5000, so tick 2501 is now the oldest one
    // kept.
    auto first = session->GetSweepSnapshot(node.m_treeItem, 0, 1);
    EXPECT_EQ(first->records[0].tick, 2501u);
}

// File names carry the time to the second, so two sessions started within one second want the same
// ones. The second must not write over the first one's files.
TEST_F(SampledSession, ASecondSessionInTheSameSecondTakesTheNextNames)
{
    base.m_syncSaveFolder = (dir.path() / "save").string();
    session->AttachBasestation(&base);
    RecordingUi otherUi;
    SampledDataSession other(otherUi, services, CsvSymbols{});
    CBasestation second(8, BASESTATION_STATE_MONITORING, TreeItemId{200});
    second.m_syncSaveFolder = base.m_syncSaveFolder;
    other.AttachBasestation(&second);
    EXPECT_EQ(session->MasterPath(), (sessionFolder() / "Master_11-14-2023 T22_13_20.csv").string());
    // Both sessions share the folder. Only the file name differs, by the "-2" before the
    // extension.
    EXPECT_EQ(other.MasterPath(), (sessionFolder() / "Master_11-14-2023 T22_13_20-2.csv").string());
    // A second base station joining a session makes no new files.
    session->AttachBasestation(&second);
    // The size timer was started with the session's first base station and isn't started again for
    // another one.
    EXPECT_EQ(ui.timers, 1);
    EXPECT_EQ(session->Basestations().size(), 2u);
}

// Makes real writes fail by limiting the file size of the whole process, which has the effect of a
// full disk without filling one.
TEST_F(SampledSession, AFailingWriteStopsTheSessionAndSaysSoOnce)
{
    base.m_syncSaveFolder = (dir.path() / "save").string();
    CNode& node = addNode(2);
    // Going past the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the session can see.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without special rights.
    rlimit small = old;
    small.rlim_cur = 200000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int accepted = 0;
    // Ends at the first sweep after which the session no longer accepts any. If no write failed,
    // the loop would run out at 30000 and the checks below would fail.
    for (std::uint32_t i = 1; i <= 30000 && session->Accepting(); ++i, ++accepted)
        deliver(sweep(node, i, {static_cast<std::int32_t>(i), 7, 8, 9}));
    // Both settings hold for the whole process, so they are put back before the checks and the
    // tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(session->Accepting());
    EXPECT_LT(accepted, 30000);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("could not be written"), std::string::npos);
    EXPECT_EQ(logged.size(), 1u);
    // Nothing already written is lost.
    EXPECT_GT(std::filesystem::file_size(sessionFolder() / "Node2.csv"), 100000u);
}

// Neither the base station's folder nor the default data folder can be made (a file stands where a folder must go):
// the user is told that nothing is saved and why, once, and the log says so too.
TEST_F(SampledSession, ANodeFileThatCannotBeMadeAnywhereSaysNothingIsSaved)
{
    // A plain file where a folder is needed makes creating anything below it fail, for each user
    // alike; a folder without write permission wouldn't stop root.
    const auto blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "a file, not a folder";
    base.m_syncSaveFolder = (blocker / "save").string();
    services.settings = [&]
    {
        SessionSettings s;
        s.baseDir = (blocker / "data").string();
        s.defaultDataDir = (blocker / "default").string();
        s.minDiskSpaceGb = 1.0f;
        return s;
    };
    // Built again so that it works with the blocked folders.
    session = std::make_unique<SampledDataSession>(ui, services, CsvSymbols{';', ',', ':'});
    CNode& node = addNode(2);
    for (std::uint32_t i = 1; i <= 3; ++i)
        deliver(sweep(node, i, {1, 2}));
    // One message for falling back to the default folder and one for that failing too. The second
    // and third sweep add no more.
    ASSERT_EQ(ui.messages.size(), 2u) << ::testing::PrintToString(ui.messages);
    EXPECT_NE(ui.messages[0].find("Data will be saved to a default location of"), std::string::npos);
    const std::string& told = ui.messages[1];
    EXPECT_NE(told.find("Nothing is being saved for node 2"), std::string::npos) << told;
    EXPECT_NE(told.find((blocker / "default").string()), std::string::npos) << told;
    // The system's own reason is passed on to the user, together with the folder that was tried.
    EXPECT_NE(told.find("Not a directory"), std::string::npos) << told;
    bool loggedNothing = false;
    for (const std::string& line : logged)
        loggedNothing = loggedNothing || line.find("Nothing is being saved for node 2") != std::string::npos;
    EXPECT_TRUE(loggedNothing) << ::testing::PrintToString(logged);
    EXPECT_EQ(session->CurrentNodeFile(node.m_treeItem), "");
    EXPECT_EQ(session->StoreCount(node.m_treeItem), 3) << "the sweeps are still counted and shown";
}

// A node at a low duty cycle may send nothing more for minutes, and a kill meanwhile would lose what it sent: its one
// sweep is on disk within a second with no later sweep, flush or close to push it there.
TEST_F(SampledSession, ASweepIsOnDiskWithinASecondWithNothingAfterIt)
{
    base.m_syncSaveFolder = (dir.path() / "save").string();
    CNode& node = addNode(4);
    const auto file = sessionFolder() / "Node4.csv";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(deliver(sweep(node, 1, {4242})), 0);
    // The session is still open here. Other tests destroy it before they read, which would write
    // out whatever is pending and hide a row that was still waiting in memory. The file is read
    // afresh at each try.
    EXPECT_TRUE(halvane::test::WaitUntil([&]
                                         { return readFile(file).find(";1;4242;-50;-52\r\n") != std::string::npos; },
                                         std::chrono::milliseconds(1000)))
        << "after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
        << " ms the file holds:\n"
        << readFile(file);
    // rfind with position 0 can match only at the very start, so this checks that the file begins
    // with its header.
    EXPECT_EQ(readFile(file).rfind("FILE_INFO\r\n", 0), 0u) << "its header with it";
}

// Asking for the free space with each sweep would be wasteful, so it is done at intervals. The
// test pins the exact sweep at which the first check falls and the folder it is made for.
TEST_F(SampledSession, LowDiskSpaceIsCheckedEveryTenThousandSweepsOnTheFolderItself)
{
    CNode& node = addNode(2);
    // Stays empty until the session asks for free space, so it shows both whether the question was
    // put and for which folder.
    std::string asked;
    services.freeBytes = [&](const std::string& folder)
    {
        asked = folder;
        // 512 x 2^20 bytes are 0.50 GB, below the minimum of 1.0 GB in the settings, so the first
        // check is bound to stop the session.
        return std::optional<std::uint64_t>(512ull << 20);
    };
    session = std::make_unique<SampledDataSession>(ui, services, CsvSymbols{});
    base.m_syncSaveFolder = (dir.path() / "save").string();
    session->AttachBasestation(&base);
    for (std::uint32_t i = 1; i <= 9997; ++i)
        deliver(sweep(node, i, {1}));
    EXPECT_TRUE(session->Accepting());
    EXPECT_TRUE(asked.empty());
    // The ring has been halved twice by now, at sweeps 5001 and 7501, which leaves 9997 - 5000 =
    // 4997 entries. The next sweep causes no move, so an unchanged count really means that it
    // wasn't stored.
    const int stored = session->StoreCount(node.m_treeItem);
    deliver(sweep(node, 9998, {1}));
    EXPECT_FALSE(session->Accepting());
    // The folder asked about is the one the user chose, not the session folder below it.
    EXPECT_EQ(asked, base.m_syncSaveFolder);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("Low Disk Space: There is not enough disk space"), std::string::npos);
    EXPECT_NE(ui.messages[0].find("currently 1.00 GB.\n\nThe current remaining disk space is 0.50 GB."),
              std::string::npos);
    EXPECT_EQ(session->StoreCount(node.m_treeItem), stored);
}

// Each base station's reader thread hands its sweeps over on its own: a close waits while any of them is under way,
// also when another reader's sweep ended meanwhile (one flag for all was cleared by the first to end).
TEST_F(SampledSession, ASweepUnderWayIsSeenWhileAnotherReadersSweepEnds)
{
    // Stops a sweep halfway: the session calls NodeAdded for a node it hasn't met, and this
    // version doesn't return until the test lets it.
    struct HoldingUi : RecordingUi
    {
        void NodeAdded(CNode* node) override
        {
            RecordingUi::NodeAdded(node);
            // Tells the test that the sweep has got this far. A promise can be set once, so this
            // UI serves a test with one new node.
            entered.set_value();
            release.wait();
        }
        std::promise<void> entered;
        std::shared_future<void> release;
    } holding;
    std::promise<void> release;
    // Has to be set before the sweep is sent, since NodeAdded waits on it.
    holding.release = release.get_future().share();
    session = std::make_unique<SampledDataSession>(holding, services, CsvSymbols{});
    CNode& node = addNode(2);
    std::thread first([&] { deliver(sweep(node, 1, {1})); });
    holding.entered.get_future().wait(); // the first reader's sweep is being stored
    SSampleSweep nobody;                 // a sweep of no node ends at once
    EXPECT_EQ(session->OnNodeEvent(VIEW_EVENT_SWEEP, &nobody), 0);
    // An expectation and not an assertion: after a failure the test must still release and join
    // the thread, because destroying a running std::thread ends the program.
    EXPECT_TRUE(session->InSweep()) << "the first reader's sweep is still under way";
    release.set_value();
    first.join();
    // Checked after the join, when the held sweep is certain to have returned.
    EXPECT_FALSE(session->InSweep());
    EXPECT_EQ(session->StoreCount(node.m_treeItem), 1);
}

// PrepareNode returns -1 when the start is called off or refused, and 1 when the data held is to
// be replaced. It merely requests the reset through m_resetStoreRequest; the store is emptied by
// the next sweep.
TEST_F(SampledSession, PrepareAsksBeforeANewSessionOfANodeWithUnsavedData)
{
    base.m_syncSaveFolder = (dir.path() / "save").string();
    CNode& node = addNode(12);
    // This event makes the node known before it has sent anything.
    EXPECT_EQ(session->OnNodeEvent(1002, &node), 0);
    EXPECT_EQ(ui.added, std::vector<int>{12});
    EXPECT_EQ(deliver(sweep(node, 1, {1})), 0);
    struct Case
    {
        int answer;
        int result;
        bool reset;
        int saves;
    };
    // The order matters. Answer 3 comes first because it must leave the reset request unset, and
    // the other two set it. No sweep comes in between, so the data stays in the store and the
    // question is asked again in each case.
    const std::vector<Case> cases = {{3, -1, false, 0}, {2, 1, true, 0}, {1, 1, true, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        ui.asked.clear();
        ui.saves = 0;
        ui.answer = c.answer;
        EXPECT_EQ(session->PrepareNode(&node), c.result);
        EXPECT_EQ(ui.asked, std::vector<int>{12});
        EXPECT_EQ(node.m_resetStoreRequest, c.reset);
        EXPECT_EQ(ui.saves, c.saves);
    }
    // A saved file is replaced without a question; the broadcast address is refused.
    session->MarkNodeFileSaved(node.m_treeItem);
    ui.asked.clear();
    EXPECT_EQ(session->PrepareNode(&node), 1);
    EXPECT_TRUE(ui.asked.empty());
    CNode& broadcast = addNode(0xFFFF);
    EXPECT_EQ(session->PrepareNode(&broadcast), -1);
    // After the reset the store starts again at entry 0, keeping its files.
    ASSERT_EQ(deliver(sweep(node, 5, {1})), 0);
    EXPECT_EQ(session->StoreCount(node.m_treeItem), 1);
}

// Follows a session to its end: the limit is reached, the session stops, the base station is let
// go and the node is removed.
TEST_F(SampledSession, TheSizeLimitEndsTheSessionAndStopSessionReleasesTheBaseStations)
{
    base.m_syncSaveFolder = (dir.path() / "save").string();
    // In units of 1048576 bytes, the figure the loop below waits for.
    base.m_syncFileLimitMb = 1;
    base.m_syncNodes = {};
    CNode& node = addNode(2);
    base.AddNode(&node);
    session->AttachBasestation(&base);
    EXPECT_FALSE(session->OnSizeTimer().changed);
    // Goes by the size on disk, and the bound of 30000 keeps the loop from running on if the file
    // stops growing. Six values per sweep make the rows long enough to get there sooner.
    for (std::uint32_t i = 1; i <= 30000 && std::filesystem::file_size(session->MasterPath()) < 1048576; ++i)
    {
        deliver(sweep(node, i, {static_cast<std::int32_t>(i), 2, 3, 4, 5, 6}));
        if (i % 1000 == 0)
            session->OnSizeTimer();
    }
    // No real timer runs in the test. This call comes after the file has reached the limit.
    session->OnSizeTimer();
    EXPECT_FALSE(session->Accepting());
    EXPECT_TRUE(std::find(ui.messages.begin(), ui.messages.end(),
                          "Sampling Complete: Halvane has finished collecting data to the set limit.") !=
                ui.messages.end());
    session->StopSession(false);
    EXPECT_TRUE(base.m_syncSaveFolder.empty());
    // Stopping the session cleared the save folder but not the base station's state, so its node
    // still counts as sampling. That ends once the state has changed and the inactive base
    // stations have been removed.
    EXPECT_TRUE(session->IsAnyNodeSampling());
    base.SetState(BASESTATION_STATE_AVAILABLE);
    EXPECT_FALSE(session->RemoveInactiveBasestations());
    EXPECT_FALSE(session->IsAnyNodeSampling());
    EXPECT_EQ(session->RemoveNode(node.m_treeItem), 0);
    // The first call took the node out, so the second no longer finds it.
    EXPECT_EQ(session->RemoveNode(node.m_treeItem), -1);
}

// One session object, two runs: the second must get its own folder, its own files and its own way
// of timing rows, with nothing carried over from the first.
TEST_F(SampledSession, ASynchronizedRunAfterALowDutyCycleRunInTheSameWindowStartsANewSession)
{
    // Dates now read month/day/year. The decimal comma remains, as it comes from the symbols given
    // to the session and not from the locale.
    ScopedLocale locale("C");
    ASSERT_TRUE(locale.ok());
    CNode& node = addNode(5);
    // A low duty cycle run: no save folder, the rows timed by the PC.
    ASSERT_EQ(session->PrepareNode(&node), 0);
    ASSERT_EQ(deliver(sweep(node, 1, {10})), 0);
    nowMs += 1000;
    ASSERT_EQ(deliver(sweep(node, 2, {11})), 0);

    // A minute later the node joins a synchronized run; its old data is discarded from the window.
    nowMs += 60000;
    ui.answer = 2;
    EXPECT_EQ(session->PrepareNode(&node), 1);
    base.m_syncSaveFolder = (dir.path() / "save").string();
    base.m_syncNodes = {&node};
    session->AttachBasestation(&base);
    // Stamps in nanoseconds, 31250000 apart, which is 1/32 of a second. The first lies 500 ms
    // before the PC's 22:14:21,250, so the rows read 22:14:20,750000000 and 22:14:20,781250000,
    // and a row timed by the PC would stand out.
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        SSampleSweep s = sweep(node, 100 + i, {static_cast<std::int32_t>(20 + i)});
        s.sampleSource = SAMPLE_SOURCE_SYNC;
        s.timestamped = true;
        s.timestamp = static_cast<std::uint64_t>(nowMs - 500) * 1000000ull + i * 31250000ull;
        ASSERT_EQ(deliver(s), 0);
    }
    session.reset();

    // With no save folder on the base station, the first run went below the settings' base folder.
    const std::string ldc =
        readFile(dir.path() / "data" / "Sampled Data" / "session 11-14-2023 T22_13_20" / "Node5.csv");
    EXPECT_NE(ldc.find("TimeSource;PC\r\n"), std::string::npos) << ldc;
    EXPECT_NE(ldc.find("\r\n11/14/23 22:13:21,250;2;11;-50;-52\r\n"), std::string::npos) << ldc;
    EXPECT_EQ(ldc.find(";100;"), std::string::npos) << "the new run's rows are not in the old run's file:\n" << ldc;

    // Named after the start of the second run, 61 seconds after the first: 22:13:20 becomes
    // 22:14:21.
    const std::filesystem::path fresh = dir.path() / "save" / "Sampled Data" / "session 11-14-2023 T22_14_21";
    const std::string sync = readFile(fresh / "Node5.csv");
    EXPECT_NE(sync.find("TimeSource;Beacon\r\n"), std::string::npos) << sync;
    // The start time is the PC's, even though the rows carry the beacon's time and begin half a
    // second earlier.
    EXPECT_NE(sync.find("StartTime;11/14/23 22:14:21,250\r\n"), std::string::npos) << sync;
    EXPECT_NE(sync.find("Base RSSI\r\n11/14/23 22:14:20,750000000;100;20;-50;-52\r\n"
                        "11/14/23 22:14:20,781250000;101;21;-50;-52\r\n"),
              std::string::npos)
        << sync;
    const std::string master = readFile(fresh / "Master_11-14-2023 T22_14_21.csv");
    EXPECT_NE(master.find("Node 5-Base RSSI(dBm)[]\r\n11/14/23 22:14:20,750000000;100;20;-50;-52\r\n"),
              std::string::npos)
        << master;
    // Covers both rows of the first run, 22:13:20 and 22:13:21.
    EXPECT_EQ(master.find("22:13:2"), std::string::npos) << master;
}

// A channel of the legacy gain form (equation 1) states that equation, the one its values were computed with.
TEST_F(SampledSession, ALegacyGainChannelStatesTheEquationItsValuesWereComputedWith)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    CNode& node = addNode(5);
    node.m_channelMask = 0x0001;
    node.m_sampleRateText = "32Hz";
    node.m_channels.m_calibrations[0] = SChannelCalibration(1, 6);
    node.m_channels.m_calibrations[0].slope = 0.5f;
    // The numbers keep the equations apart. Scaling first and then adding the offset would give
    // 2148 x 0.5 - 2048 = -974 instead of 50.
    node.m_channels.m_calibrations[0].offset = -2048.0f;
    base.m_syncSaveFolder = (dir.path() / "save").string();
    base.m_syncNodes = {&node};
    session->OnNodeEvent(VIEW_EVENT_ATTACH_BASESTATION, &base);
    EXPECT_EQ(deliver(sweep(node, 10, {2148}, 0x0001)), 0);
    session.reset();
    const std::string text = readFile(sessionFolder() / "Node5.csv");
    EXPECT_NE(text.find("ch1;Channel Data;1Hz;result = [slope] * (data + [offset]);[slope]=0,5 [offset]=-2048;"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(";10;50;"), std::string::npos) << "(2148 - 2048) x 0.5\n" << text;
}

// What a channel's calibration makes of its raw values, in the node file's rows, its channel line and the Master's
// column heading: each node of the session stands for one record and one data type.
TEST_F(SampledSession, EachChannelRecordConvertsItsValuesAndNamesTheirUnit)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    struct Case
    {
        const char* what;
        int equation;
        int unit;
        float slope;
        float offset;
        std::uint32_t dataType;
        float sent; // an int for every data type but 2
        const char* value;
        const char* unitName;
        const char* symbol;
        const char* whereApplied;
    };
    // Worked through: equation 1 gives 0.5 x (100 + 10) = 55, and equation 2 gives (100 - 20) / 4
    // = 20. With slope 0 equation 2 yields its offset instead of dividing by zero. Values show ten
    // significant digits, enough to see that 0.1f is slightly more than 0.1. An unapplied record
    // leaves the raw value, "bits" and an empty last field.
    const Case cases[] = {
        {"equation 1 adds the offset, then scales", 1, 6, 0.5f, 10.0f, 3, 100, "55", "volts", "V", "Halvane v2.17.0"},
        {"equation 2 takes the offset away, then divides", 2, 6, 4.0f, 20.0f, 3, 100, "20", "volts", "V",
         "Halvane v2.17.0"},
        {"equation 2 with slope 0 is its offset", 2, 6, 0.0f, 7.0f, 3, 100, "7", "volts", "V", "Halvane v2.17.0"},
        {"equation 4 scales, then adds the offset", 4, 6, 0.5f, -1.25f, 3, 201, "99,25", "volts", "V",
         "Halvane v2.17.0"},
        // The float slope and offset taken exactly, the arithmetic in double: float arithmetic shows ...0119.
        {"equation 4 in double", 4, 6, 0.1f, 0.0f, 3, 3, "0,3000000045", "volts", "V", "Halvane v2.17.0"},
        {"equation 2 in double", 2, 6, 0.1f, 0.0f, 3, 3, "29,99999955", "volts", "V", "Halvane v2.17.0"},
        {"equation 1 in double", 1, 6, 1.0f, 0.1f, 3, 1, "1,100000001", "volts", "V", "Halvane v2.17.0"},
        {"another equation is not applied", 3, 6, 2.0f, 1.0f, 3, 100, "100", "bits", "bits", ""},
        {"a record in bits is not applied", 4, 1, 2.0f, 1.0f, 3, 100, "100", "bits", "bits", ""},
        {"a unit past the table is not applied", 4, 35, 2.0f, 1.0f, 3, 100, "100", "bits", "bits", ""},
        {"the last unit of the table applies", 4, 34, 2.0f, 1.0f, 3, 100, "201", "milli G", "mG", "Halvane v2.17.0"},
        {"equation 1 of unit 0 shows micro-strain", 1, 0, 1.0f, 0.0f, 3, 100, "100", "tessivo", "µStrain",
         "Halvane v2.17.0"},
        {"equation 2 of unit 0 shows G", 2, 0, 1.0f, 0.0f, 3, 100, "100", "G", "G", "Halvane v2.17.0"},
        {"equation 4 of unit 0 is other", 4, 0, 2.0f, 1.0f, 3, 100, "201", "other", "other", "Halvane v2.17.0"},
        {"data type 1 is converted", 4, 6, 2.0f, 1.0f, 1, 100, "201", "volts", "V", "Halvane v2.17.0"},
        {"data type 4 is converted", 4, 6, 2.0f, 1.0f, 4, 100, "201", "volts", "V", "Halvane v2.17.0"},
        {"data type 5 is converted", 4, 6, 2.0f, 1.0f, 5, 100, "201", "volts", "V", "Halvane v2.17.0"},
        {"data type 7 is converted", 4, 6, 2.0f, 1.0f, 7, 100, "201", "volts", "V", "Halvane v2.17.0"},
        {"float data is never converted", 4, 6, 2.0f, 1.0f, 2, 1.5f, "1,5", "volts", "V", "Node"},
    };
    std::vector<CNode*> session_nodes;
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        // Case i belongs to address i + 1 and so to the file Node(i + 1).csv. The reading loop
        // relies on the same numbering.
        CNode& node = addNode(static_cast<std::uint16_t>(i + 1));
        node.m_channelMask = 0x0001;
        node.m_sampleRateText = "32Hz";
        node.m_channels.m_calibrations[0] = SChannelCalibration(c.equation, c.unit);
        node.m_channels.m_calibrations[0].slope = c.slope;
        node.m_channels.m_calibrations[0].offset = c.offset;
        session_nodes.push_back(&node);
    }
    base.m_syncSaveFolder = (dir.path() / "save").string();
    base.m_syncNodes = session_nodes;
    session->OnNodeEvent(VIEW_EVENT_ATTACH_BASESTATION, &base);
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        SSampleSweep s = sweep(*session_nodes[i], 10, {0}, 0x0001);
        s.dataType = cases[i].dataType;
        // Data type 2 carries its value in the float member, the other types used here in the
        // integer one.
        if (s.dataType == 2)
            s.values[0].f = cases[i].sent;
        else
            s.values[0].i = static_cast<std::int32_t>(cases[i].sent);
        ASSERT_EQ(deliver(s), 0) << cases[i].what;
    }
    session.reset();

    const std::string master = readFile(sessionFolder() / "Master_11-14-2023 T22_13_20.csv");
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string node = readFile(sessionFolder() / ("Node" + std::to_string(i + 1) + ".csv"));
        EXPECT_NE(node.find(std::string("\r\n14.11.2023 22:13:20,250;10;") + c.value + ";-50;-52\r\n"),
                  std::string::npos)
            << node;
        const std::size_t line = node.find("\r\nch1;Channel Data;1Hz;");
        ASSERT_NE(line, std::string::npos) << node;
        // "line" points at the line break before the channel's line, so 2 is added to skip it, and
        // the text is cut at the next break.
        const std::string channelLine = node.substr(line + 2, node.find("\r\n", line + 2) - line - 2);
        const std::string tail = std::string(";") + c.unitName + ";" + c.symbol + ";" + c.whereApplied + ";";
        // Compares the end of the line, which holds unit, symbol and place of conversion. The min
        // keeps substr within range when the line is shorter than the expected tail, so that the
        // check fails with a message instead of an exception.
        EXPECT_EQ(channelLine.substr(channelLine.size() - std::min(channelLine.size(), tail.size())), tail)
            << channelLine;
        if (*c.whereApplied == '\0')
        {
            EXPECT_EQ(channelLine, "ch1;Channel Data;1Hz;result = data;;bits;bits;;");
        }
        EXPECT_NE(master.find("Node " + std::to_string(i + 1) + "-ch1(" + c.symbol + ")[32Hz]"), std::string::npos)
            << master;
        // Every node before this one holds three columns of the Master: its channel and the two RSSI values.
        EXPECT_NE(master.find("\r\n14.11.2023 22:13:20,250;10;" + std::string(3 * i, ';') + c.value + ";-50;-52"),
                  std::string::npos)
            << master;
    }
}

// Temperature nodes whose conversions the program fixes by model: the node file, the Master and the node's own
// records take them, whatever calibration the node held, and the Master heading names the model's unit.
TEST_F(SampledSession, TemperatureModelsGetTheirFixedConversions)
{
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    // Raw 1000 becomes 1000 x 0.117188 - 67.84 = 49.348. The rows show 49,34800285 because the
    // coefficients are floats and the digits of their rounding are printed too.
    const char* const kCelsius = "result = ([slope] * data) + [offset];[slope]=0,117188 [offset]=-67,84;celsius;°C;";
    const char* const kHumidity =
        "result = ([slope] * data) + [offset];[slope]=1 [offset]=0;percent relative humidity;%RH;";
    // "held" is what the node has before the session starts and "after" what its record must
    // contain at the end, so each entry describes the change as well as the output.
    struct Channel
    {
        int number;
        SChannelCalibration held;
        std::int32_t sent;
        const char* value;
        const char* masterUnit;
        const char* conversion; // the channel line after its rate
        SChannelCalibration after;
    };
    const SChannelCalibration none;
    SChannelCalibration volts(2, 6);
    volts.slope = 2.0f;
    volts.offset = 1.0f;
    SChannelCalibration celsius(4, 9);
    celsius.slope = 0.117188f;
    celsius.offset = -67.84f;
    // Slope 1 and offset 0 are what a new calibration starts with, so the raw 50 stays 50 and only
    // gets its unit.
    SChannelCalibration humidity(4, 32);
    // The same coefficients under equation 4: raw 100 gives 2 x 100 + 1 = 201, where equation 2
    // would have given (100 - 1) / 2 = 49.5.
    SChannelCalibration voltsByEquation4 = volts;
    voltsByEquation4.equation = 4;
    struct Case
    {
        int modelType;
        int thermoType;
        std::vector<Channel> channels;
        const char* thermocoupleLine; // nullptr: none
    };
    // The Master's heading is written at the attach. For the thermocouple models it shows what the
    // node held then, "bits" or "V", even where the node file goes on to say celsius. Types 0, 1,
    // 9 and 10 cover both ends of the type names and the step past them.
    const std::vector<Case> cases = {
        // A legacy temperature node: channel 8 humidity, every other channel the temperature conversion, even one
        // that held a calibration of its own (which still names the Master's unit, as its header came first).
        {42, 0xFFFF,
         {{1, none, 1000, "49,34800285", "°C", kCelsius, celsius},
          {3, volts, 2000, "166,536002", "V", kCelsius, celsius},
          {8, none, 50, "50", "%RH", kHumidity, humidity}},
         nullptr},
        // Thermocouple nodes: channels 1, 2 and 7 temperature, 8 humidity, every channel by equation 4, the others
        // keeping their unit and coefficients.
        {55, 1,
         {{1, none, 1000, "49,34800285", "bits", kCelsius, celsius},
          {3, volts, 100, "201", "V",
           "result = ([slope] * data) + [offset];[slope]=2 [offset]=1;volts;V;", voltsByEquation4},
          {7, volts, 2000, "166,536002", "V", kCelsius, celsius},
          {8, none, 50, "50", "bits", kHumidity, humidity}},
         "Thermocouple Type;K"},
        {56, 0, {{2, none, 1000, "49,34800285", "bits", kCelsius, celsius}}, "Thermocouple Type;Uncompensated (NONE)"},
        {56, 9, {{2, none, 1000, "49,34800285", "bits", kCelsius, celsius}}, "Thermocouple Type;Polynomial"},
        {56, 10, {{2, none, 1000, "49,34800285", "bits", kCelsius, celsius}}, "Thermocouple Type;Unknown"},
    };
    std::vector<CNode*> announced;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        CNode& node = addNode(static_cast<std::uint16_t>(i + 1));
        node.m_modelType = cases[i].modelType;
        node.m_thermoType = static_cast<std::uint16_t>(cases[i].thermoType);
        node.m_sampleRateText = "32Hz";
        // The mask is put together from the listed channel numbers. The channels must be listed in
        // ascending order, since the values are sent in list order and matched to the mask's bits
        // from the lowest up.
        for (const Channel& ch : cases[i].channels)
        {
            node.m_channelMask = static_cast<std::uint16_t>(node.m_channelMask | (1u << (ch.number - 1)));
            node.m_channels.m_calibrations[ch.number - 1] = ch.held;
        }
        announced.push_back(&node);
    }
    base.m_syncSaveFolder = (dir.path() / "save").string();
    base.m_syncNodes = announced;
    session->OnNodeEvent(VIEW_EVENT_ATTACH_BASESTATION, &base);
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        std::vector<std::int32_t> values;
        for (const Channel& ch : cases[i].channels)
            values.push_back(ch.sent);
        ASSERT_EQ(deliver(sweep(*announced[i], 10, values, announced[i]->m_channelMask)), 0);
    }
    session.reset();

    const std::string master = readFile(sessionFolder() / "Master_11-14-2023 T22_13_20.csv");
    // Counts the Master columns of the nodes before the current one. A row has that many empty
    // cells between its tick and its first value.
    int column = 0;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE("model " + std::to_string(c.modelType) + " node " + std::to_string(i + 1));
        const std::string file = readFile(sessionFolder() / ("Node" + std::to_string(i + 1) + ".csv"));
        std::string row = ";10";
        std::string masterRow = ";10" + std::string(column, ';');
        for (const Channel& ch : c.channels)
        {
            SCOPED_TRACE(ch.number);
            const std::string name = "ch" + std::to_string(ch.number);
            EXPECT_NE(file.find("\r\n" + name + ";Channel Data;1Hz;" + ch.conversion + "Halvane v2.17.0;\r\n"),
                      std::string::npos)
                << file;
            EXPECT_NE(master.find("Node " + std::to_string(i + 1) + "-" + name + "(" + ch.masterUnit + ")[32Hz]"),
                      std::string::npos)
                << master;
            // Read from the node after the session is gone: the fixed conversion has been written
            // into the node itself, not just into the files.
            const SChannelCalibration& kept = announced[i]->m_channels.m_calibrations[ch.number - 1];
            EXPECT_EQ(kept.equation, ch.after.equation);
            EXPECT_EQ(kept.unit, ch.after.unit);
            EXPECT_EQ(kept.slope, ch.after.slope);
            EXPECT_EQ(kept.offset, ch.after.offset);
            row += std::string(";") + ch.value;
            masterRow += std::string(";") + ch.value;
        }
        EXPECT_NE(file.find(row + ";-50;-52\r\n"), std::string::npos) << file;
        EXPECT_NE(master.find(masterRow + ";-50;-52"), std::string::npos) << master;
        if (c.thermocoupleLine)
        {
            EXPECT_NE(file.find(std::string("\r\n") + c.thermocoupleLine + "\r\n"), std::string::npos) << file;
        }
        else
        {
            EXPECT_EQ(file.find("Thermocouple Type"), std::string::npos) << file;
        }
        // The 2 stands for the node and base RSSI columns. The first node, with three channels,
        // takes five columns, so the second node's values follow five empty cells.
        column += static_cast<int>(c.channels.size()) + 2;
    }
}

// A node file's rows are timed by the node's ticks at its sample rate from the start of the run, except for slow
// rates, whose rows carry the time each sweep came in; the Master's rows always carry that time.
TEST_F(SampledSession, NodeFileRowsAreTimedByTicksExceptAtSlowRates)
{
    ScopedLocale locale("C");
    ASSERT_TRUE(locale.ok());
    struct Case
    {
        const char* what;
        std::uint8_t rateCode;
        std::int32_t source;
        const char* secondRow; // the time of tick 102, five seconds after tick 100 came in
    };
    // Two ticks separate the rows, so a row timed by ticks lies two sample periods after
    // 22:13:20,250: two seconds at 1 Hz, one at 2 Hz, two days at a sample a day. A slow row shows
    // its arrival instead, 22:13:25,250. At 32 Hz the 62.5 ms lose their half, which gives ,312.
    const Case cases[] = {
        {"1 Hz of the 4096 Hz list is slow", 113, SAMPLE_SOURCE_SWEEP, "11/14/23 22:13:25,250"},
        {"but not in buffered sampling", 113, SAMPLE_SOURCE_BUFFERED, "11/14/23 22:13:22,250"},
        {"2 Hz of the 4096 Hz list is not slow", 112, SAMPLE_SOURCE_SWEEP, "11/14/23 22:13:21,250"},
        {"1 Hz of the 500 Hz list is slow in any sampling", 1, SAMPLE_SOURCE_BUFFERED, "11/14/23 22:13:25,250"},
        {"2 Hz of the 500 Hz list is not slow", 2, SAMPLE_SOURCE_SWEEP, "11/14/23 22:13:21,250"},
        {"a day a sample of the rate table is slow", 127, SAMPLE_SOURCE_SWEEP, "11/14/23 22:13:25,250"},
        {"but not in buffered sampling", 127, SAMPLE_SOURCE_BUFFERED, "11/16/23 22:13:20,250"},
        {"32 Hz of the rate table: 62.5 ms truncated", 7, SAMPLE_SOURCE_SWEEP, "11/14/23 22:13:20,312"},
        {"an unknown rate counts a second a tick", 200, SAMPLE_SOURCE_SWEEP, "11/14/23 22:13:22,250"},
        {"event sweeps count a second a tick", 0, SAMPLE_SOURCE_EVENTS, "11/14/23 22:13:22,250"},
        {"float sweeps are slow", 108, SAMPLE_SOURCE_FLOAT, "11/14/23 22:13:25,250"},
    };
    base.m_syncSaveFolder = (dir.path() / "save").string();
    std::vector<CNode*> sending;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        sending.push_back(&addNode(static_cast<std::uint16_t>(i + 1)));
    // All nodes send one tick before the clock moves on, so each of them has its first row at the
    // same time and its second arriving five seconds later.
    for (std::uint32_t tick : {100u, 102u})
    {
        for (std::size_t i = 0; i < std::size(cases); ++i)
        {
            SSampleSweep s = sweep(*sending[i], tick, {static_cast<std::int32_t>(tick)});
            s.sampleRateCode = cases[i].rateCode;
            s.sampleSource = cases[i].source;
            // The same number is sent as a float, so the rows read 100 and 102 as for the other
            // cases.
            if (s.sampleSource == SAMPLE_SOURCE_FLOAT)
            {
                s.dataType = 2;
                s.values[0].f = static_cast<float>(tick);
            }
            ASSERT_EQ(deliver(s), 0) << cases[i].what;
        }
        nowMs += 5000;
    }
    session.reset();
    const std::string master = readFile(dir.path() / "save" / "Sampled Data" / "session 11-14-2023 T22_13_20" /
                                        "Master_11-14-2023 T22_13_20.csv");
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string file = readFile(sessionFolder() / ("Node" + std::to_string(i + 1) + ".csv"));
        EXPECT_NE(file.find("StartTime;11/14/23 22:13:20,250\r\n"), std::string::npos) << file;
        EXPECT_NE(file.find("\r\n11/14/23 22:13:20,250;100;100;"), std::string::npos) << file;
        EXPECT_NE(file.find(std::string("\r\n") + c.secondRow + ";102;102;"), std::string::npos) << file;
        // Event sweeps have no fixed rate, and their first channel is listed as the digital one of
        // an input.
        if (c.source == SAMPLE_SOURCE_EVENTS)
        {
            EXPECT_NE(file.find("\r\nch1 Digital;Channel Data;Asynchronous [Triggered];result = data;"),
                      std::string::npos)
                << file;
        }
        // Three columns for each node before this one. The time is that of arrival for each case,
        // however the node's own file times the row.
        const std::string value = ";" + std::string(3 * i, ';') + "102;-50;-52";
        EXPECT_NE(master.find("\r\n11/14/23 22:13:25,250;102" + value), std::string::npos) << master;
    }
}

// A base station too old to report the node's RSSI, with a label and a serial, and a late node that sends floats:
// the Master's extra heading line, and the node file's device lines, channel lines and labels.
TEST_F(SampledSession, ALateFloatNodeOnAnOldBaseStationWithLabels)
{
    ScopedLocale locale("C");
    ASSERT_TRUE(locale.ok());
    base.m_firmwareMajor = 2;
    // The sweeps still carry a node RSSI of -50, but with this firmware neither file gets a column
    // for it.
    base.m_firmwareMinor = 24; // no node RSSI
    base.SetLabel("Roof");
    base.m_modelNumber = 2101;
    base.m_serialNumber = 77;
    base.m_syncSaveFolder = (dir.path() / "save").string();
    // Announced but silent. Its two columns stay in the Master and are empty in node 9's row.
    CNode& announced = addNode(3);
    announced.m_channelMask = 0x0001;
    announced.m_sampleRateText = "8Hz";
    base.m_syncNodes = {&announced};
    session->OnNodeEvent(VIEW_EVENT_ATTACH_BASESTATION, &base);
    CNode& late = addNode(9);
    late.m_channels.m_labels[1] = "Load";
    // Float values are taken as already converted on the node: 2.5 stays 2.5 despite slope 2, and
    // the channel line names "Node" as the place where the equation was applied.
    late.m_channels.m_calibrations[1] = SChannelCalibration(4, 6);
    late.m_channels.m_calibrations[1].slope = 2.0f;
    SSampleSweep s = sweep(late, 5, {0, 0, 0}, 0x0007);
    s.dataType = 2;
    s.sampleSource = SAMPLE_SOURCE_FLOAT;
    s.values[0].f = 1.25f;
    s.values[1].f = 2.5f;
    // A NaN inside a float sweep is written as "-" and keeps its column, unlike a dropout sweep,
    // which gets no row.
    s.values[2].f = std::nanf("");
    ASSERT_EQ(deliver(s), 0);
    session.reset();

    const std::string master = readFile(sessionFolder() / "Master_11-14-2023 T22_13_20.csv");
    EXPECT_NE(master.find("Timestamp (GMT);Tick;Node 3-ch1(bits)[8Hz];Node 3-Base RSSI(dBm)[8Hz]\r\n"
                          ";;;;Node 9-ch1(unknown)[1Hz];Node 9-ch2(unknown)[1Hz];Node 9-ch3(unknown)[1Hz];"
                          "Node 9-Base RSSI(dBm)\r\n"
                          "11/14/23 22:13:20,250;5;;;1,25;2,5;-;-52\r\n"),
              std::string::npos)
        << master;
    const std::string file = readFile(sessionFolder() / "Node9.csv");
    // The label and serial lines are there because this base station has both. The base serial is
    // put together like a node's, with the number padded to four digits.
    EXPECT_NE(file.find("DEVICE_INFO\r\nPort;COM 7\r\nPortLabel;Roof\r\nBaseSerial;2101-0077\r\nAddress;9\r\n\r\n"),
              std::string::npos)
        << file;
    // Float sweeps look up no rate.
    EXPECT_NE(file.find("CHANNEL_INFO\r\n"
                        "Channel;Type;SampleRate;Equation;Coefficients;Unit;UnitSymbol;WhereApplied;Label\r\n"
                        "Tick;Timer Tick;Unknown;;;tick;tick;;\r\n"
                        "ch1;Channel Data;Unknown;Unavailable;;;;;;\r\n"
                        "ch2;Channel Data;Unknown;result = ([slope] * data) + [offset];[slope]=2 [offset]=0;volts;V;"
                        "Node;Load;\r\n"
                        "ch3;Channel Data;Unknown;Unavailable;;;;;;\r\n"
                        "Base RSSI;Signal Strength;Unknown;result = data;;dBm;dBm;;\r\n\r\n"
                        "DATA_START\r\nTime;Tick;ch1;ch2;ch3;Base RSSI\r\n"
                        "11/14/23 22:13:20,250;5;1,25;2,5;-;-52\r\n"),
              std::string::npos)
        << file;
}

// The size shown beside the Master's path: in B, KB, then MB with two decimals, renewed each time it grew by 200 bytes
// and only then. The sweeps are delivered one at a time with the timer after each, so every renewal comes with the
// first sweep that makes up the 200 bytes.
TEST_F(SampledSession, TheMastersSizeIsShownInItsUnitOnceItGrewBy200Bytes)
{
    // The shown text is parsed again with sscanf, which takes its decimal point from the locale.
    ScopedLocale locale("C");
    ASSERT_TRUE(locale.ok());
    base.m_syncSaveFolder = (dir.path() / "save").string();
    CNode& node = addNode(2);
    base.m_syncNodes = {&node};
    node.m_channelMask = 0x0001;
    session->AttachBasestation(&base);
    EXPECT_FALSE(session->OnSizeTimer().changed) << "the heading alone is under 200 bytes";

    const std::map<std::string, double> unitBytes = {{"B", 1}, {"KB", 1024}, {"MB", 1048576}};
    struct Shown
    {
        double value;
        std::string unit;
    };
    std::vector<Shown> shown;
    // A bound, not the exact length. A row such as "11/14/23 22:13:20,250;23000;23000;-50;-52" has
    // 43 bytes with its line end, so a renewal can overshoot the 200 bytes by less than 64.
    const int kRowAtMost = 64; // one Master row of this node
    // One MB is reached after some 25000 rows of this length. The bound of 100000 merely ends the
    // loop if the unit never changes.
    for (std::uint32_t tick = 1; tick <= 100000 && (shown.empty() || shown.back().unit != "MB"); ++tick)
    {
        ASSERT_EQ(deliver(sweep(node, tick, {static_cast<std::int32_t>(tick)})), 0);
        const auto display = session->OnSizeTimer();
        if (!display.changed)
        {
            EXPECT_TRUE(display.text.empty());
            continue;
        }
        char unit[8] = {};
        double value = 0;
        ASSERT_EQ(std::sscanf(display.text.c_str(), "%lf %7s", &value, unit), 2) << display.text;
        // Writing the parsed value and unit out again must give the same text, which rules out a
        // third decimal, a second space or anything trailing.
        ASSERT_EQ(display.text, Format("%.2f %s", value, unit)) << "two decimals, one space";
        // An assertion, because the lookups with at() further down would throw on an unknown unit.
        ASSERT_EQ(unitBytes.count(unit), 1u) << display.text;
        shown.push_back({value, unit});
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().unit, "B");
    EXPECT_GE(shown.front().value, 200);
    EXPECT_LT(shown.front().value, 200 + kRowAtMost);
    for (std::size_t i = 1; i < shown.size(); ++i)
    {
        SCOPED_TRACE(i);
        const double before = shown[i - 1].value * unitBytes.at(shown[i - 1].unit);
        const double now = shown[i].value * unitBytes.at(shown[i].unit);
        // Two decimals can be off by 0.005 of the unit at either end. Between two KB values that
        // is 5.12 + 5.12 = 10.24 bytes; at the step to MB it is over 5000 bytes, so there the
        // threshold check below says more than the difference does.
        const double rounding = unitBytes.at(shown[i].unit) * 0.005 + unitBytes.at(shown[i - 1].unit) * 0.005;
        EXPECT_GE(now - before, 200 - rounding);
        EXPECT_LT(now - before, 200 + kRowAtMost + rounding);
        if (shown[i].unit != shown[i - 1].unit)
        {
            // The unit changes at 1024 bytes and at 1024 KB.
            const double threshold = unitBytes.at(shown[i].unit);
            EXPECT_LT(before, threshold);
            EXPECT_GE(now, threshold);
        }
        else
        {
            EXPECT_LT(shown[i].value, 1024) << shown[i].unit;
        }
    }
    EXPECT_EQ(shown.back().unit, "MB");
}

// A timestamped sweep's channels pair up as a digital and an analog channel of one input; a base station of the
// two-part model gives its serial in three parts.
TEST_F(SampledSession, TimestampedChannelsPairUpAndATwoPartBaseSerial)
{
    ScopedLocale locale("C");
    ASSERT_TRUE(locale.ok());
    // With this number and the class set, the base serial has three parts: 6307, 1080 and the
    // serial padded to 0077.
    base.m_modelNumber6xxx = 6307;
    base.m_modelClass = 1080;
    base.m_serialNumber = 77;
    base.m_syncSaveFolder = (dir.path() / "save").string();
    CNode& node = addNode(4);
    SSampleSweep s = sweep(node, 9, {1, 2, 3, 4}, 0x000F);
    s.sampleSource = SAMPLE_SOURCE_TIMESTAMPED;
    s.timestamped = true;
    // Nanoseconds since 1970. The last nine digits must come out unchanged as ,123456789, which
    // also shows that the row isn't timed by the PC clock at ,250.
    s.timestamp = 1700000000ull * 1000000000ull + 123456789ull;
    ASSERT_EQ(deliver(s), 0);
    session.reset();
    const std::string file = readFile(sessionFolder() / "Node4.csv");
    EXPECT_NE(file.find("\r\nTimeSource;Beacon\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\nBaseSerial;6307-1080-0077\r\n"), std::string::npos) << file;
    // Bits 0 and 1 of the mask are the digital and analog side of input 1, bits 2 and 3 those of
    // input 2, so the four values 1 to 4 appear in this order.
    const char* const names[] = {"ch1 Digital", "ch1 Analog", "ch2 Digital", "ch2 Analog"};
    for (const char* name : names)
        EXPECT_NE(file.find(std::string("\r\n") + name + ";Channel Data;Asynchronous [Triggered];result = data;;bits;"),
                  std::string::npos)
            << name << "\n" << file;
    EXPECT_NE(file.find("Time;Tick;ch1 Digital;ch1 Analog;ch2 Digital;ch2 Analog;Node RSSI;Base RSSI\r\n"
                        "11/14/23 22:13:20,123456789;9;1;2;3;4;-50;-52\r\n"),
              std::string::npos)
        << file;
}

// Low disk space: free bytes at or below the minimum in whole bytes; the free space given in GB of 2^30 bytes.
TEST_F(SampledSession, DiskSpaceIsLowAtTheMinimumItself)
{
    struct Case
    {
        float minimumGb;
        std::uint64_t freeBytes;
        bool low;
        float freeGb;
    };
    // Each pair sits right at the limit: 2^29 bytes are exactly 0.5 GB and count as low, and one
    // byte more does not. That one byte is lost when the free space is given as a float, so the
    // reported size is the same in both cases.
    const Case cases[] = {
        {1.0f, 1ull << 30, true, 1.0f},
        {1.0f, (1ull << 30) + 1, false, 1.0f},
        {0.5f, 1ull << 29, true, 0.5f},
        {0.5f, (1ull << 29) + 1, false, 0.5f},
        {2.5f, 5ull << 29, true, 2.5f},
        {2.5f, 3ull << 30, false, 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.freeBytes);
        services.settings = [&]
        {
            SessionSettings s;
            s.baseDir = (dir.path() / "data").string();
            s.defaultDataDir = (dir.path() / "default").string();
            s.minDiskSpaceGb = c.minimumGb;
            return s;
        };
        // Sets the fixture's field, which the free space service reads when the session asks.
        freeBytes = c.freeBytes;
        session = std::make_unique<SampledDataSession>(ui, services, CsvSymbols{});
        float free = 0;
        EXPECT_EQ(session->IsDiskSpaceLow(&free), c.low);
        EXPECT_FLOAT_EQ(free, c.freeGb);
    }
}

// Two nodes at 32 Hz whose ticks are far apart: each node file's rows follow its own ticks from its own first one.
TEST_F(SampledSession, EachNodesRowsAreTimedFromItsOwnFirstTick)
{
    ScopedLocale locale("C");
    ASSERT_TRUE(locale.ok());
    base.m_syncSaveFolder = (dir.path() / "save").string();
    CNode& early = addNode(2);
    CNode& late = addNode(3);
    // Sends one sweep at 32 Hz, a rate that isn't slow, so the rows are timed by ticks.
    const auto send = [&](CNode& node, std::uint32_t tick)
    {
        SSampleSweep s = sweep(node, tick, {1});
        s.sampleRateCode = 108; // 32 Hz
        ASSERT_EQ(deliver(s), 0);
    };
    send(early, 100);
    nowMs += 1000;
    send(late, 5000);
    send(early, 132); // a second after its first sweep
    // Delivered at the same PC time as tick 5000, yet its row must read 22:13:22,250: 32 ticks at
    // 32 Hz are one second after the node's first row. Measured from the other node's tick 100 it
    // would be minutes off.
    send(late, 5032);
    session.reset();
    const std::string first = readFile(sessionFolder() / "Node2.csv");
    EXPECT_NE(first.find("\r\n11/14/23 22:13:20,250;100;1;"), std::string::npos) << first;
    EXPECT_NE(first.find("\r\n11/14/23 22:13:21,250;132;1;"), std::string::npos) << first;
    const std::string second = readFile(sessionFolder() / "Node3.csv");
    // Each file starts at its own node's first sweep, so this one begins a second after Node2.csv.
    EXPECT_NE(second.find("StartTime;11/14/23 22:13:21,250\r\n"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\n11/14/23 22:13:21,250;5000;1;"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\n11/14/23 22:13:22,250;5032;1;"), std::string::npos) << second;
}
