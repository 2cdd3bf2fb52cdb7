// The analog base station in the device tree with every base-station plug-in loaded: the tree finds it at the one
// rate it answers, binds it to the analog plug-in by its model, and its node discovery puts an announced node under
// it with the node's identity; a ZUPH base station still goes to the default plug-in.
#include "TreeFixture.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "RunAgain.h"
#include "SimAnnouncements.h"
#include "SimNode.h"
#include "model/CNode.h"

using namespace std::chrono_literals;
using namespace halvane;
using namespace halvane::test;

namespace
{
class AnalogTree : public NodeTreeEndToEnd
{
  protected:
    void SetUp() override
    {
        NodeTreeEndToEnd::SetUp();
        auto loaded = LoadPluginFileWithResult(
            &registry, host, std::string(std::getenv("HALVANE_BIN_DIR")) + "/plugins/stationanalog24.so");
        ASSERT_EQ(loaded.outcome, PluginLoadOutcome::Stored) << loaded.reason;
    }
    static sim::BaseStationDescription analogBasestation()
    {
        return sim::parseDescription("<simulation><basestation model=\"analog\" serial=\"77\" channel=\"15\" "
                                     "baud=\"115200\" strictBaud=\"true\"/></simulation>",
                                     "analog");
    }
    void expectAFirstStartWithoutAnError();
    bool hasListener(CBasestation* base)
    {
        std::lock_guard lock(base->m_comm.m_listenerLock);
        return !base->m_comm.m_listeners.empty();
    }
};
} // namespace

TEST_F(AnalogTree, AnAnalogBaseStationThatAnswersOnlyAt115200IsVerifiedAndBound)
{
    auto& sim = startSim(analogBasestation());
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->m_verified) << TreeLog::instance().text();
    EXPECT_EQ(base->GetState(), BASESTATION_STATE_AVAILABLE);
    EXPECT_EQ(base->GetPluginName(), "Analog 2.4 Ghz");
    EXPECT_EQ(base->m_baudRate, 115200);
    EXPECT_TRUE(base->m_baudKnown);
    EXPECT_GT(sim.counters().ignoredBytes, 0u) << "921600 was tried first";
    EXPECT_EQ(base->m_modelNumber, 2203);
    EXPECT_EQ(base->m_firmwareMajor, 1);
    EXPECT_EQ(base->m_firmwareMinor, 10);
    EXPECT_EQ(base->m_radioChannel, 15);
    EXPECT_EQ(base->m_eepromProtocol, BASESTATION_EEPROM_PROTOCOL_LEGACY);
    EXPECT_EQ(sim.counters().count(sim::CommandKind::WriteEeprom), 0u);
}

// A new user's first start finds the analog base station at the rate it answers: trying the other rate on the way
// is no failure, so no line of it is an error.
void AnalogTree::expectAFirstStartWithoutAnError()
{
    auto& sim = startSim(analogBasestation());
    // A second holder of the terminal, as a bridge's port has: the simulator's end then never sees the last close,
    // so only the program itself can give back the exclusivity its own close leaves on the terminal.
    const int holder = ::open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    makePage(true);
    const bool found = pumpUntil(
        [&]
        {
            CBasestation* base = page->FindBasestationByPort(sim.comNumber());
            return base && base->m_verified && page->KnownPorts() == std::vector<int>{sim.comNumber()};
        });
    ::close(holder);
    ASSERT_TRUE(found) << TreeLog::instance().text();
    CBasestation* base = page->FindBasestationByPort(sim.comNumber());
    EXPECT_EQ(base->GetPluginName(), "Analog 2.4 Ghz");
    EXPECT_EQ(base->m_baudRate, 115200);
    EXPECT_GT(sim.counters().ignoredBytes, 0u) << "921600 was tried first";
    std::string errors;
    for (const auto& line : TreeLog::instance().lines())
        if (line.kind == 1)
            errors += line.text + "\n";
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(TreeLog::instance().contains("115200"))
        << "the rate probed is told plainly: " << TreeLog::instance().text();
}

TEST_F(AnalogTree, AFirstStartFindsTheAnalogBaseStationWithoutAnError)
{
    expectAFirstStartWithoutAnError();
}

// Privilege lets an open through a terminal's exclusivity, so as root the first start above cannot meet the flag a
// close leaves behind: the test runs itself again in a user namespace of its own, where the process has none.
TEST_F(AnalogTree, AFirstStartWithoutPrivilegeFindsTheAnalogBaseStationWithoutAnError)
{
    if (RunningAgain() || ::geteuid() != 0)
    {
        expectAFirstStartWithoutAnError();
        ReportChecksPassed();
        return;
    }
    RunAgainOptions options;
    options.giveUpPrivilege = [] { return ::unshare(CLONE_NEWUSER) == 0; };
    options.resultFile = (portRoot.path() / "unprivileged-result").string();
    options.skipReason = "this system gives no user namespace, and as root every open gets through";
    options.childName = "the run without privilege";
    RunThisTestAgain(options);
}

TEST_F(AnalogTree, ATwoPartModelStillGoesToTheDefaultPlugin)
{
    auto d = usbBasestation();
    d.model = 0xFFFF;
    d.model6xxx = 6316;
    d.modelClass = 104;
    auto& sim = startSim(d);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->m_verified) << TreeLog::instance().text();
    EXPECT_EQ(base->GetPluginName(), kDefaultBasestationPlugin);
}

TEST_F(AnalogTree, NodeDiscoveryPutsTheAnnouncedNodeUnderTheBaseStation)
{
    auto& sim = startSim(analogBasestation());
    auto node = addSimNode(sim, 0x0033, 15);
    node->setEepromWord(114, 31051);
    node->setEepromWord(20, 0);
    node->setEepromWord(22, 0);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->GetPluginName(), "Analog 2.4 Ghz") << TreeLog::instance().text();

    std::jthread announcer(
        [&](std::stop_token stop)
        {
            while (!stop.stop_requested() && !hasListener(base))
                std::this_thread::sleep_for(1ms);
            sim::AnnouncingNodeIdentity id;
            id.address = 0x0033;
            id.channel = 15;
            id.legacyModel = 2101;
            sim.sendUnprompted(sim::shortAnnouncement(id));
        });
    // Stop is pressed after a while; the announcement comes well before.
    progress.setScript({.cancelAfterPumps = 1500});
    base->RunCommand(ID_BASE_NODE_DISCOVERY, 0, 0, 0, nullptr);
    announcer.request_stop();

    CNode* found = base->FindNode(0x0033);
    ASSERT_NE(found, nullptr) << TreeLog::instance().text();
    EXPECT_EQ(found->m_serialNumber, 31051u);
    EXPECT_NE(found->m_treeItem, kNoTreeItem);
    EXPECT_FALSE(hasListener(base));
}
