#include <QAbstractButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cstring>

#include "BaseCommands.h"
#include "NodeDiscovery.h"
#include "PumpScriptProgress.h"
#include "ScriptedProgress.h"
#include "RecordingTreeCallbacks.h"
#include "SimAnnouncements.h"
#include "StationCommandIds.h"
#include "StationFixture.h"
#include "model/CNode.h"
#include "model/NodePluginOps.h"
#include "tables/NodeModelTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

using namespace std::chrono_literals;
using halvane::test::FailingCloses;
using halvane::test::LogCollector;

namespace
{
using halvane::test::ScriptProgress;
using halvane::test::ScriptRecord;

// The node plug-in: a ping (slot 3) is answered on one channel only, and every node hands out one page 0.
int g_answerChannel = 0;
int g_alsoAnswerChannel = 0;
int ping(CNode* node, std::uint8_t*, int)
{
    const int channel = node->m_pBasestation->m_radioChannel;
    return channel == g_answerChannel || channel == g_alsoAnswerChannel ? 0 : 771;
}
// The requests the node plug-in was given, and what a scan for a node answers.
std::vector<int> g_requests;
int g_scanResult = -1;
// What came with the restore-point requests: the key of 32450, the page's word 57 (byte 114) of 32447 and 32448.
std::vector<std::string> g_requestData;
int g_differsResult = 0; // the answer to 32447
int runCommand(QWidget*, CNode*, int command, int, int, int, void* data)
{
    g_requests.push_back(command);
    if (command == 32450)
        g_requestData.push_back(data ? *static_cast<std::string*>(data) : "no data");
    else if (command == 32447 || command == 32448)
        g_requestData.push_back(data ? std::to_string(static_cast<std::uint16_t*>(data)[57]) : "no data");
    else if (command == 32449)
        g_requestData.push_back(data ? "data" : "");
    if (command == 32447)
        return g_differsResult;
    return command == 32435 ? g_scanResult : -1;
}
std::array<std::uint16_t, NODE_PAGE_WORDS> g_page{};
int g_pageFailures = 0; // page reads that fail before one succeeds
int g_pageReads = 0;
int downloadPage(CNode*, std::uint16_t page, std::uint16_t* words)
{
    ++g_pageReads;
    if (page != 0 || g_pageFailures-- > 0)
        return -1;
    std::copy(g_page.begin(), g_page.end(), words);
    return 0;
}
// Without a page each location is read alone, from the same words; the one named here does not read.
int g_unreadableWord = -1;
int readWord(CNode*, int address, std::uint16_t* value)
{
    if (address == g_unreadableWord || address < 0 || address / 2 >= NODE_PAGE_WORDS)
        return -1;
    *value = g_page[static_cast<std::size_t>(address / 2)];
    return 0;
}
int readFloat(CNode*, int address, float* value)
{
    const std::size_t w = static_cast<std::size_t>(address / 2);
    const std::uint32_t bits = std::uint32_t(g_page[w] >> 8) | std::uint32_t(g_page[w] & 0xFF) << 8 |
                               std::uint32_t(g_page[w + 1] >> 8) << 16 | std::uint32_t(g_page[w + 1] & 0xFF) << 24;
    std::memcpy(value, &bits, sizeof bits);
    return 0;
}
const SNodePluginOps kNodeOps = []
{
    SNodePluginOps ops{};
    ops.RunCommand = &runCommand;
    ops.Ping = &ping;
    ops.DownloadPage = &downloadPage;
    ops.ReadEepromV1 = &readWord;
    ops.ReadEepromFloat = &readFloat;
    return ops;
}();
PXChPlugin kNode = {"Pellum 2.4 Ghz", "Node", 1, 0, "", "", "", "", &kNodeOps};

// On the noisy channel the base station takes the change but goes on reading back the channel it is on.
int g_noisyChannel = 0;
const SBasestationPluginOps* g_stationOps = nullptr;
int readBackOnNoise(CBasestation* base, int address, std::uint16_t* value)
{
    const int result = g_stationOps->ReadEeprom(base, address, value);
    if (result == 0 && address == BASE_EEPROM_RADIO_CHANNEL && *value == g_noisyChannel)
        *value = static_cast<std::uint16_t>(base->m_radioChannel.load());
    return result;
}

class ScriptedPrompts final : public halvane::IPromptService
{
  public:
    halvane::PromptReply ask(const halvane::PromptRequest& request) override
    {
        asked.push_back(request);
        return {answer};
    }
    std::vector<halvane::PromptRequest> asked;
    halvane::PromptAnswer answer = halvane::PromptAnswer::Ok;
};

class DiscoveryRun : public halvane::test::StationFixture
{
  protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        startSim();
        base = makeBase();
        base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED;
        base->m_treeCallbacks = &tree.record;
        AddPluginInterface(&registry, "Node", 0)->plugins["Pellum 2.4 Ghz"] = &kNode;
        previousPrompts = halvane::SetPromptService(&prompts);
    }
    void TearDown() override
    {
        halvane::SetProgressFactory({});
        halvane::SetPromptService(previousPrompts);
        base.reset();
        StationFixture::TearDown();
    }
    std::shared_ptr<ScriptRecord> useProgress()
    {
        auto record = std::make_shared<ScriptRecord>();
        halvane::SetProgressFactory([record](const halvane::ProgressOptions&)
                                    { return std::make_unique<ScriptProgress>(record); });
        return record;
    }
    bool hasListener(int key)
    {
        std::lock_guard lock(base->m_comm.m_listenerLock);
        for (CMonitorRule* rule : base->m_comm.m_listeners)
            if (rule->m_nKey == key)
                return true;
        return false;
    }

    halvane::test::RecordingTreeCallbacks tree;
    ScriptedPrompts prompts;
    halvane::IPromptService* previousPrompts = nullptr;
    std::unique_ptr<CBasestation> base;
};

TEST_F(DiscoveryRun, CheckBoxAttachesAndRemovesTheSamplingListener)
{
    auto progress = useProgress();
    std::vector<std::pair<bool, bool>> seen; // (discovery, low duty cycle) at each pump
    progress->onPump = [&](int pump, QAbstractButton* box)
    {
        seen.emplace_back(hasListener(RULE_KEY_NODE_DISCOVERY), hasListener(RULE_KEY_LOW_DUTY_CYCLE));
        if (pump == 2 || pump == 4 || pump == 6 || pump == 8)
            box->click();
        if (pump == 10)
            progress->cancel = true;
    };
    RunNodeDiscovery(base.get());
    EXPECT_EQ(progress->boxText, "Find sampling nodes on frequency 15");
    ASSERT_GE(seen.size(), 10u);
    const std::vector<std::pair<bool, bool>> expected = {{true, false}, {true, false}, {true, true}, {true, true},
                                                         {true, false}, {true, false}, {true, true}, {true, true},
                                                         {true, false}, {true, false}};
    EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 10), expected);
    EXPECT_FALSE(hasListener(RULE_KEY_NODE_DISCOVERY));
    EXPECT_FALSE(hasListener(RULE_KEY_LOW_DUTY_CYCLE));
    EXPECT_EQ(progress->texts.back(), "Loading Node Information...");
    EXPECT_TRUE(LogCollector::instance().contains("Node discovery found no new nodes"));
}

// The real window: made under the COM number, it is shown as "Node Discovery", and its "Stop" ends the run.
TEST_F(DiscoveryRun, WindowIsShownAsNodeDiscoveryAndItsStopEndsTheRun)
{
    halvane::test::StopFirstProgressWindow window;
    RunNodeDiscovery(base.get());
    EXPECT_EQ(window.title, "Node Discovery");
    EXPECT_EQ(window.buttonText, "Stop");
    EXPECT_EQ(window.checkBoxText, "Find sampling nodes on frequency 15");
    EXPECT_FALSE(hasListener(RULE_KEY_NODE_DISCOVERY));
}

TEST_F(DiscoveryRun, AnnouncedNodeIsLoadedAfterStop)
{
    halvane::sim::AnnouncingNodeIdentity id;
    id.address = 0x0033;
    id.channel = 15;
    auto announcer = std::make_shared<halvane::sim::AnnouncingNode>(id);
    sim->addNode(announcer);
    auto* old = new CNode(0x0044, base.get(), base.get(), kNoTreeItem);
    base->AddNode(old);
    auto progress = useProgress();
    bool stopped = false;
    progress->onPump = [&](int pump, QAbstractButton*)
    {
        if (pump == 1)
            announcer->announce();
        if (!stopped && base->FindNode(0x0033))
            stopped = progress->cancel = true;
    };
    RunNodeDiscovery(base.get());
    ASSERT_NE(base->FindNode(0x0033), nullptr);
    EXPECT_TRUE(LogCollector::instance().contains("Loading node information from Node 51"));
    EXPECT_FALSE(LogCollector::instance().contains("Loading node information from Node 68")) << "known before the run";
    EXPECT_TRUE(LogCollector::instance().contains("------- Node Discovery -------"));
    EXPECT_TRUE(LogCollector::instance().contains("Node discovery found 1 new node: 51"));
}

TEST_F(DiscoveryRun, ScanFrequenciesReportsTheAnsweringChannels)
{
    g_answerChannel = 18;
    useProgress();
    EXPECT_EQ(ScanFrequencies(base.get()), 0);
    EXPECT_EQ(base->m_radioChannel, 15) << "back on the starting channel";
    ASSERT_TRUE(sim->waitUntil([&] { return sim->channel() == 15; }, 3s));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].title, "Information");
    EXPECT_NE(prompts.asked[0].text.find("Nodes were found on the following frequencies:\n18 (2.440 Ghz)\n"),
              std::string::npos);
    EXPECT_EQ(base->FindNode(0xFFFF), nullptr) << "the broadcast node is gone";
}

TEST_F(DiscoveryRun, ScanFrequenciesWithoutAnswersShowsNothing)
{
    g_answerChannel = 0;
    useProgress();
    EXPECT_EQ(ScanFrequencies(base.get()), 0);
    EXPECT_EQ(base->m_radioChannel, 15);
    EXPECT_TRUE(prompts.asked.empty());
}

// The close after the last channel that fails is answered by a second close, and the scan has failed there: the
// broadcast node is gone, and neither the way back nor the list of channels follows.
TEST_F(DiscoveryRun, ScanFrequenciesWhoseCloseFailsAfterTheLastChannelHasFailed)
{
    g_answerChannel = 18;
    useProgress();
    FailingCloses failing(base.get(), 1);
    EXPECT_EQ(ScanFrequencies(base.get()), -1);
    EXPECT_EQ(failing.closes(), 2);
    EXPECT_EQ(base->FindNode(0xFFFF), nullptr) << "the broadcast node is gone";
    EXPECT_EQ(base->m_radioChannel, 26) << "still on the last channel scanned";
    EXPECT_TRUE(prompts.asked.empty());
}

// The scan walks the sixteen channels in order and lists every channel on which a node answered, each by its
// channel text, in the words of the report.
TEST_F(DiscoveryRun, ScanFrequenciesStepsThroughEveryChannelAndListsTheAnsweringOnes)
{
    g_answerChannel = 12;
    g_alsoAnswerChannel = 18;
    auto progress = useProgress();
    EXPECT_EQ(ScanFrequencies(base.get()), 0);
    g_alsoAnswerChannel = 0;
    ASSERT_FALSE(progress->texts.empty());
    EXPECT_EQ(progress->texts.front(), "Initializing frequency scan...");
    std::vector<std::string> scanning;
    for (const std::string& t : progress->texts)
        if (t.rfind("Scanning on frequency ", 0) == 0)
            scanning.push_back(t);
    ASSERT_EQ(scanning.size(), 16u);
    EXPECT_EQ(scanning.front(), "Scanning on frequency 11 (2.405 Ghz)");
    EXPECT_EQ(scanning.back(), "Scanning on frequency 26 (2.480 Ghz)");
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].title, "Information");
    EXPECT_EQ(prompts.asked[0].icon, halvane::PromptIcon::Information);
    EXPECT_EQ(prompts.asked[0].text, "Nodes were found on the following frequencies:\n12 (2.410 Ghz), 18 (2.440 Ghz)"
                                     "\nPlease perform a network scan on the listed frequencies to\nobtain each node's "
                                     "address.");
    EXPECT_EQ(base->m_radioChannel, 15);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed at the end";
}

// A scan given up half-way, by the user or by a base station that stops answering, puts the base station back on
// the channel it started on.
TEST_F(DiscoveryRun, ScanFrequenciesGivenUpReturnsToTheStartingChannel)
{
    struct Row
    {
        const char* what;
        bool cancel;
        bool silent;
    } rows[] = {{"cancelled", true, false}, {"base station stops answering its ping", false, true}};
    g_answerChannel = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        prompts.asked.clear();
        auto progress = useProgress();
        progress->onPump = [&](int pump, QAbstractButton*)
        {
            if (pump == 3 && row.cancel)
                progress->cancel = true;
            if (pump == 3 && row.silent)
                sim->faults().dropNextReply(halvane::sim::Match::ping(), 5);
        };
        base->m_radioChannel = 15;
        EXPECT_EQ(ScanFrequencies(base.get()), -1);
        sim->faults().clear();
        EXPECT_EQ(base->m_radioChannel, 15);
        EXPECT_EQ(sim->eepromWord(90), 15) << "the base station is back on its starting channel";
        EXPECT_EQ(base->FindNode(0xFFFF), nullptr) << "the broadcast node is gone";
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        if (row.cancel)
        {
            EXPECT_TRUE(prompts.asked.empty()) << "the user knows why it stopped";
        }
        else
        {
            // Not the user's doing: the box says where the base station is now.
            ASSERT_EQ(prompts.asked.size(), 1u);
            EXPECT_NE(prompts.asked[0].text.find("15 (2.425 Ghz)"), std::string::npos) << prompts.asked[0].text;
        }
    }
}

TEST_F(DiscoveryRun, ScanFrequenciesWithoutAHostFails)
{
    useProgress();
    halvane::station::SetHost(nullptr);
    const auto writes = sim->counters().count(halvane::sim::CommandKind::WriteEeprom);
    EXPECT_EQ(ScanFrequencies(base.get()), -1);
    halvane::station::SetHost(&host);
    EXPECT_EQ(sim->counters().count(halvane::sim::CommandKind::WriteEeprom), writes);
}

// A node added by hand that does not answer: the user is asked whether to scan for it, and the scan is the node
// plug-in's; a scan that finds it loads its information as an identified node does.
TEST_F(DiscoveryRun, AddSingleNodeThatDoesNotAnswerOffersAScan)
{
    struct Row
    {
        halvane::PromptAnswer answer;
        int scanResult;
        bool scanned;
    } rows[] = {{halvane::PromptAnswer::No, 0, false}, {halvane::PromptAnswer::Yes, -1, true},
                {halvane::PromptAnswer::Yes, 0, true}};
    g_page.fill(0);
    g_page[112 / 2] = 2101;
    g_page[114 / 2] = 777;
    int address = 20;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(address);
        prompts.asked.clear();
        prompts.answer = row.answer;
        g_requests.clear();
        g_scanResult = row.scanResult;
        tree.identifyResult = -2;
        halvane::station::SetAddNodeDialog([&](CBasestation*) { return address; });
        AddSingleNode(base.get());
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].title, "Warning");
        EXPECT_EQ(prompts.asked[0].icon, halvane::PromptIcon::Warning);
        EXPECT_EQ(prompts.asked[0].buttons, halvane::PromptButtons::YesNo);
        EXPECT_EQ(prompts.asked[0].text,
                  "The node failed to communicate with Halvane.  If your node is on a different frequency,\nscanning "
                  "for the node may find it.  Would you like to scan now?");
        const bool scanned = std::count(g_requests.begin(), g_requests.end(), 32435) == 1;
        EXPECT_EQ(scanned, row.scanned);
        CNode* node = base->FindNode(std::uint16_t(address));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->m_serialNumber, row.scanned && row.scanResult == 0 ? 777u : 0u)
            << "its information is loaded only when the scan found it";
        ++address;
    }
    prompts.answer = halvane::PromptAnswer::Ok;
    halvane::station::SetAddNodeDialog({});
}

// A change that never reads back ends the scan with the heavy-noise box naming the channel the base station is
// still on: the one scanned before, or the starting one when the first change failed. It is not put back.
TEST_F(DiscoveryRun, ScanFrequenciesOnHeavyNoiseNamesTheChannelItIsStillOn)
{
    struct Case
    {
        int noisy;
        const char* stillOn;
        int channelAfter;
    } cases[] = {{11, "15 (2.425 Ghz)", 15}, {15, "14 (2.420 Ghz)", 14}};
    g_answerChannel = 0;
    useProgress();
    g_stationOps = base->m_pluginOps;
    SBasestationPluginOps noisy = *g_stationOps;
    noisy.ReadEeprom = &readBackOnNoise;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.noisy);
        base->m_radioChannel = 15;
        prompts.asked.clear();
        g_noisyChannel = c.noisy;
        base->m_pluginOps = &noisy;
        EXPECT_EQ(ScanFrequencies(base.get()), -1);
        base->m_pluginOps = g_stationOps;
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].title, "Error");
        EXPECT_EQ(prompts.asked[0].icon, halvane::PromptIcon::Warning) << "the exclamation icon";
        EXPECT_EQ(prompts.asked[0].parent, nullptr);
        EXPECT_EQ(prompts.asked[0].text,
                  std::string("There appears to be heavy noise on ") + c.stillOn +
                      ".\nThis is typically due to a great deal of traffic on that channel.\nPlease manually shut off "
                      "the devices causing the problem and try the frequency scan again.");
        EXPECT_EQ(base->m_radioChannel, c.channelAfter) << "not put back on the starting channel";
        EXPECT_EQ(base->FindNode(0xFFFF), nullptr);
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed";
    }
}

// A base station that keeps its channel answers each write with the channel it holds, through the real write and
// read-back: the first change never reads back, and the scan ends with the heavy-noise box for the starting channel.
TEST_F(DiscoveryRun, ScanFrequenciesAgainstABaseStationThatKeepsItsChannelShowsTheNoiseBox)
{
    useProgress();
    sim->keepWord(90);
    base->m_radioChannel = 15;
    EXPECT_EQ(ScanFrequencies(base.get()), -1);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text.rfind("There appears to be heavy noise on 15 (2.425 Ghz).\n", 0), 0u)
        << prompts.asked[0].text;
    EXPECT_EQ(sim->eepromWord(90), 15);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

// Loading a node's information from its page 0: the model, the serial number from word 114 when words 20 and 22
// hold none, the firmware, the channel calibrations, and word 212 as the thermocouple type of temperature nodes
// only.
// A node of unknown channel (0, as a profile saved before its information was read gives) is read where the base
// station is: its channel 0 is never written to the base station, and no failed change is reported on the way.
TEST_F(DiscoveryRun, LoadNodeInfoOfANodeOfUnknownChannelLeavesTheBaseStationsChannel)
{
    g_page.fill(0);
    g_page[112 / 2] = 2101;
    CNode node(0x0042, base.get(), base.get(), kNoTreeItem);
    ASSERT_TRUE(node.BindPlugin("Node", "Pellum 2.4 Ghz", &registry));
    node.m_radioChannel = 0;
    base->m_radioChannel = 15;
    const auto writesBefore = sim->counters().count(halvane::sim::CommandKind::WriteEeprom);
    LogCollector::instance().clear();
    LoadNodeInfo(&node);
    EXPECT_EQ(sim->counters().count(halvane::sim::CommandKind::WriteEeprom), writesBefore);
    EXPECT_EQ(sim->eepromWord(90), 15);
    EXPECT_EQ(base->m_radioChannel, 15);
    EXPECT_FALSE(LogCollector::instance().contains("frequency")) << LogCollector::instance().text();
}

TEST_F(DiscoveryRun, LoadNodeInfoTakesThePageAndTheThermocoupleTypeOfTemperatureNodesOnly)
{
    struct Case
    {
        NodeModelType type;
        bool temperature;
    } cases[] = {{static_cast<NodeModelType>(42), true}, {static_cast<NodeModelType>(1), false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        const std::uint16_t legacy = GetLegacyModelNumber(c.type);
        ASSERT_NE(legacy, 0);
        g_page.fill(0);
        g_page[112 / 2] = legacy;
        g_page[114 / 2] = 4321;
        g_page[108 / 2] = 0x0A05;
        g_page[150 / 2] = 0x0201; // channel 1: equation 2
        g_page[152 / 2] = 0x0000; // slope 2.0f: its bytes 00 00 00 40, least significant first
        g_page[154 / 2] = 0x0040;
        g_page[212 / 2] = 0x0003;
        CNode node(0x0042, base.get(), base.get(), kNoTreeItem);
        ASSERT_TRUE(node.BindPlugin("Node", "Pellum 2.4 Ghz", &registry));
        node.m_radioChannel = base->m_radioChannel.load();
        node.m_thermoType = 0x7777;
        LoadNodeInfo(&node);
        EXPECT_EQ(node.m_legacyModelNumber, legacy);
        EXPECT_EQ(node.m_serialNumber, 4321u);
        EXPECT_EQ(node.m_firmwareMajor, 10);
        EXPECT_EQ(node.m_firmwareMinor, 5);
        EXPECT_EQ(node.m_channels.m_calibrations[0].equation, 2);
        EXPECT_EQ(node.m_channels.m_calibrations[0].unit, 4);
        EXPECT_FLOAT_EQ(node.m_channels.m_calibrations[0].slope, 2.0f);
        EXPECT_EQ(node.m_thermoType, c.temperature ? 0x0003 : 0x7777);
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the ports are closed again";
    }
}

TEST_F(DiscoveryRun, AddSingleNodeAsksTheTreeToIdentify)
{
    struct Row
    {
        int address;
        int identify;
        bool added;
        const char* logLine;
    };
    const Row rows[] = {{0, 0, false, nullptr},
                        {70000, 0, false, nullptr},
                        {12, -1, true, "A plugin was not found loaded to match this node type."},
                        {13, 0, true, nullptr}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.address);
        halvane::station::SetAddNodeDialog([&](CBasestation*) { return row.address; });
        tree.identifyResult = row.identify;
        AddSingleNode(base.get());
        CNode* node = row.address > 0 && row.address <= 65535 ? base->FindNode(std::uint16_t(row.address)) : nullptr;
        EXPECT_EQ(node != nullptr, row.added);
        if (node)
        {
            EXPECT_TRUE(node->m_new);
            EXPECT_EQ(node->m_radioChannel, 15);
        }
        if (row.logLine)
        {
            EXPECT_TRUE(LogCollector::instance().contains(row.logLine));
        }
    }
    halvane::station::SetAddNodeDialog({});
}

// Loading a node's information asks the node plug-in for the node's latest restore point, and only with a page 0
// read (at the second try if need be) compares, stores and saves it; without the page every location is read
// alone, one that does not read keeps its old value, and no restore point is compared. The serial number comes
// from words 20 and 22 unless they hold none.
TEST_F(DiscoveryRun, LoadNodeInfoReadsThePageOrEachLocationAndKeepsTheRestorePoint)
{
    struct Row
    {
        const char* what;
        int pageFailures;
        int differs;
        std::uint16_t word20, word22;
        int unreadable;
        int pageReads;
        std::vector<int> requests;
        std::uint32_t serial;
        std::int32_t microcontroller;
    } rows[] = {
        {"page, differs", 0, 0, 0, 0, -1, 1, {32450, 32447, 32448, 32449}, 4321, 31},
        {"page, same as its restore point", 0, -1, 0, 0, -1, 1, {32450, 32447}, 4321, 31},
        {"page at the second try", 1, -1, 0, 0, -1, 2, {32450, 32447}, 4321, 31},
        {"serial in words 20 and 22", 0, -1, 0x0001, 0x0002, -1, 1, {32450, 32447}, 0x00010002, 31},
        {"words 20 and 22 erased", 0, -1, 0xAAAA, 0xAAAA, -1, 1, {32450, 32447}, 4321, 31},
        {"words 20 and 22 blank", 0, -1, 0xFFFF, 0xFFFF, -1, 1, {32450, 32447}, 4321, 31},
        {"no page", 2, 0, 0, 0, -1, 2, {32450}, 4321, 31},
        {"no page, microcontroller unreadable", 2, 0, 0, 0, 120, 2, {32450}, 4321, 99},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        g_page.fill(0);
        g_page[112 / 2] = 2101;
        g_page[114 / 2] = 4321;
        g_page[20 / 2] = row.word20;
        g_page[22 / 2] = row.word22;
        g_page[108 / 2] = 0x0A05;
        g_page[120 / 2] = 31;
        g_pageFailures = row.pageFailures;
        g_pageReads = 0;
        g_unreadableWord = row.unreadable;
        g_differsResult = row.differs;
        g_requests.clear();
        g_requestData.clear();
        CNode node(0x0042, base.get(), base.get(), kNoTreeItem);
        ASSERT_TRUE(node.BindPlugin("Node", "Pellum 2.4 Ghz", &registry));
        node.m_eepromProtocol = NODE_EEPROM_PROTOCOL_V1;
        node.m_radioChannel = base->m_radioChannel.load();
        node.m_microcontroller = 99;
        LoadNodeInfo(&node);
        g_unreadableWord = -1;
        EXPECT_EQ(g_pageReads, row.pageReads);
        std::vector<int> restore;
        for (int r : g_requests)
            if (r >= 32447 && r <= 32450)
                restore.push_back(r);
        EXPECT_EQ(restore, row.requests);
        ASSERT_FALSE(g_requestData.empty());
        // The node plug-in's own key: the model and serial words, also when words 20 and 22 give the serial.
        EXPECT_EQ(g_requestData[0], "2101-4321");
        for (std::size_t i = 1; i < g_requestData.size() && i < 3; ++i)
            EXPECT_EQ(g_requestData[i], "4321") << "the page read goes with the request";
        if (g_requestData.size() == 4)
        {
            EXPECT_EQ(g_requestData[3], "") << "saving takes no data";
        }
        EXPECT_EQ(node.m_serialNumber, row.serial);
        EXPECT_EQ(node.m_firmwareMajor, 10);
        EXPECT_EQ(node.m_firmwareMinor, 5);
        EXPECT_EQ(node.m_microcontroller, row.microcontroller);
        EXPECT_EQ(node.m_legacyModelNumber, 2101);
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
    }
    g_pageFailures = 0;
}

// Ports that do not open end the load silently: the node is not asked for anything and keeps what it had.
TEST_F(DiscoveryRun, LoadNodeInfoWhosePortsDoNotOpenLeavesTheNodeAlone)
{
    g_page.fill(0);
    g_page[112 / 2] = 2101;
    g_page[114 / 2] = 4321;
    g_requests.clear();
    g_pageReads = 0;
    CNode node(0x0042, base.get(), base.get(), kNoTreeItem);
    ASSERT_TRUE(node.BindPlugin("Node", "Pellum 2.4 Ghz", &registry));
    node.m_radioChannel = base->m_radioChannel.load();
    node.m_serialNumber = 17;
    const auto ports = folder.path() / "ports";
    const auto aside = folder.path() / "aside";
    std::filesystem::create_directories(aside);
    for (const auto& entry : std::filesystem::directory_iterator(ports))
        std::filesystem::rename(entry.path(), aside / entry.path().filename());
    LoadNodeInfo(&node);
    for (const auto& entry : std::filesystem::directory_iterator(aside))
        std::filesystem::rename(entry.path(), ports / entry.path().filename());
    EXPECT_EQ(g_pageReads, 0);
    EXPECT_TRUE(g_requests.empty());
    EXPECT_EQ(node.m_serialNumber, 17u);
    EXPECT_TRUE(prompts.asked.empty());
}

// The scan's window, and the scans that fail on the way: a port that does not open, a channel change the base
// station refuses. Either way the scan fails, the broadcast node is gone and the port is closed; a refused change
// puts the base station back on its starting channel.
TEST_F(DiscoveryRun, ScanFrequenciesWindowAndTheFailuresOnTheWay)
{
    g_answerChannel = 0;
    {
        halvane::test::ScopedScriptedProgress windows;
        EXPECT_EQ(ScanFrequencies(base.get()), 0);
        ASSERT_EQ(windows.windows().size(), 1u);
        const halvane::test::ProgressRecord& w = *windows.windows()[0];
        EXPECT_EQ(w.options.title, "Scanning Frequencies");
        EXPECT_FALSE(w.options.marquee);
        EXPECT_FALSE(w.marquee);
        EXPECT_EQ(w.lower, 0);
        EXPECT_EQ(w.upper, 15);
        EXPECT_EQ(w.step, 1);
        EXPECT_TRUE(w.modal);
        ASSERT_FALSE(w.texts.empty());
        EXPECT_EQ(w.texts.front(), "Initializing frequency scan...");
        EXPECT_EQ(w.positions.size(), 16u) << "the bar steps once per channel";
    }
    enum class Fault
    {
        PortGone,
        RefusedChange
    };
    for (const Fault fault : {Fault::PortGone, Fault::RefusedChange})
    {
        SCOPED_TRACE(fault == Fault::PortGone ? "port gone" : "refused change");
        useProgress();
        prompts.asked.clear();
        base->m_radioChannel = 15;
        const auto ports = folder.path() / "ports";
        const auto aside = folder.path() / "aside";
        if (fault == Fault::PortGone)
        {
            std::filesystem::create_directories(aside);
            for (const auto& entry : std::filesystem::directory_iterator(ports))
                std::filesystem::rename(entry.path(), aside / entry.path().filename());
        }
        else
            // The first two changes go through; the third (to channel 13) is refused once.
            sim->faults().refuseNext(halvane::sim::Match::write(90), 1).sparingFirst(2);
        EXPECT_EQ(ScanFrequencies(base.get()), -1);
        if (fault == Fault::PortGone)
            for (const auto& entry : std::filesystem::directory_iterator(aside))
                std::filesystem::rename(entry.path(), ports / entry.path().filename());
        sim->faults().clear();
        EXPECT_EQ(base->FindNode(0xFFFF), nullptr) << "the broadcast node is gone";
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        EXPECT_EQ(sim->eepromWord(90), 15) << "the base station is on its starting channel";
        EXPECT_EQ(base->m_radioChannel, 15);
        if (fault == Fault::RefusedChange)
        {
            // Not the user's doing: the box names the channel that was not reached.
            ASSERT_EQ(prompts.asked.size(), 1u);
            EXPECT_NE(prompts.asked[0].text.find("13 (2.415 Ghz)"), std::string::npos) << prompts.asked[0].text;
        }
        else
            EXPECT_TRUE(prompts.asked.empty());
    }
}

// "Stop" pressed again while the found nodes are loaded ends the run at once: no node is loaded.
TEST_F(DiscoveryRun, SecondStopWhileLoadingEndsTheRunAtOnce)
{
    std::vector<std::shared_ptr<halvane::sim::AnnouncingNode>> announcers;
    for (std::uint16_t address : {0x0033, 0x0034})
    {
        halvane::sim::AnnouncingNodeIdentity id;
        id.address = address;
        id.channel = 15;
        announcers.push_back(std::make_shared<halvane::sim::AnnouncingNode>(id));
        sim->addNode(announcers.back());
    }
    auto progress = useProgress();
    bool stopped = false, stoppedAgain = false;
    progress->onPump = [&](int pump, QAbstractButton*)
    {
        if (pump == 1)
            for (auto& a : announcers)
                a->announce();
        if (!stopped && base->FindNode(0x0033) && base->FindNode(0x0034))
            stopped = progress->cancel = true;
        else if (stopped && !stoppedAgain && progress->texts.back() == "Loading Node Information...")
            stoppedAgain = progress->cancel = true;
    };
    RunNodeDiscovery(base.get());
    ASSERT_TRUE(stoppedAgain);
    ASSERT_NE(base->FindNode(0x0033), nullptr);
    ASSERT_NE(base->FindNode(0x0034), nullptr);
    EXPECT_FALSE(LogCollector::instance().contains("Loading node information from Node"))
        << LogCollector::instance().text();
    EXPECT_FALSE(hasListener(RULE_KEY_NODE_DISCOVERY));
}

// Found nodes on another channel than the base station's: the beacon is switched off once in the run, before the
// first of them is loaded; nodes on the base station's channel need no such step.
TEST_F(DiscoveryRun, NodesOnAnotherChannelSwitchTheBeaconOffOnce)
{
    struct Row
    {
        int channel;
        std::uint64_t beaconCommands;
    } rows[] = {{15, 0}, {18, 1}};
    std::uint16_t address = 0x0050;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.channel);
        std::vector<std::shared_ptr<halvane::sim::AnnouncingNode>> announcers;
        for (int i = 0; i < 2; ++i, ++address)
        {
            halvane::sim::AnnouncingNodeIdentity id;
            id.address = address;
            id.channel = static_cast<std::uint8_t>(row.channel);
            announcers.push_back(std::make_shared<halvane::sim::AnnouncingNode>(id));
            sim->addNode(announcers.back());
        }
        base->m_radioChannel = 15;
        sim->setEepromWord(90, 15);
        const std::uint16_t first = announcers[0]->identity().address;
        const std::uint16_t second = announcers[1]->identity().address;
        auto progress = useProgress();
        bool stopped = false;
        progress->onPump = [&](int pump, QAbstractButton*)
        {
            if (pump == 1)
                for (auto& a : announcers)
                    a->announce();
            if (!stopped && base->FindNode(first) && base->FindNode(second))
                stopped = progress->cancel = true;
        };
        const auto before = sim->counters().count(halvane::sim::CommandKind::Beacon);
        LogCollector::instance().clear();
        RunNodeDiscovery(base.get());
        ASSERT_TRUE(stopped);
        EXPECT_EQ(sim->counters().count(halvane::sim::CommandKind::Beacon) - before, row.beaconCommands);
        if (row.beaconCommands)
        {
            EXPECT_FALSE(sim->beaconEnabled());
        }
        EXPECT_TRUE(LogCollector::instance().contains("Loading node information from Node " + std::to_string(first)));
        EXPECT_TRUE(LogCollector::instance().contains("Loading node information from Node " + std::to_string(second)));
    }
}
} // namespace
