// The plug-in as the program meets it: loaded from a plug-ins folder with the serial transport and a node
// plug-in, driven through its table against the simulated base station over a pseudo-terminal.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <dlfcn.h>
#include "plugin/PluginInterface.h"

#include "PumpScriptProgress.h"
#include "RecordingTreeCallbacks.h"
#include "RecordingView.h"
#include "SimAnnouncements.h"
#include "SimLowDutyCycle.h"
#include "Simulator.h"
#include "StationCommandIds.h"
#include "TestEnv.h"
#include "WaitUntil.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "plugin/PluginLoader.h"
#include "prefs/CPreferences.h"
#include "services/IProgress.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
// The discovery window: the nodes announce at the first pump, and "Stop" is pressed once both are in the tree.
class DiscoveryProgress final : public halvane::test::QuietProgress
{
  public:
    DiscoveryProgress(std::function<void()> first, std::function<bool()> done) : m_first(first), m_done(done) {}
    // Does the work of both user and nodes from inside the loop under test. The first pump sends
    // the announcements, so they arrive while the discovery is already waiting, and starts a
    // ten-second limit. Later pumps ask whether the nodes are there. If they never come, the limit
    // ends the loop and the test fails on its node count instead of hanging.
    bool PeekAndPump(bool) override
    {
        if (m_first)
        {
            m_first();
            // Emptying the function is what makes it run once.
            m_first = nullptr;
            m_deadline = std::chrono::steady_clock::now() + 10s;
        }
        if (!m_stopped && (m_done() || std::chrono::steady_clock::now() > m_deadline))
        {
            m_stopped = true;
            m_cancel = true;
        }
        return !m_cancel;
    }
    bool Cancelled() const override { return m_cancel; }
    void ResetCancel() override { m_cancel = false; }

  private:
    std::function<void()> m_first;
    std::function<bool()> m_done;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_cancel = false;
    // Kept apart from m_cancel, which ResetCancel clears: without it, a reset would lead to a
    // second press at the next pump.
    bool m_stopped = false;
};

void noLog(int, int, std::string) {}

TEST(StationEndToEnd, VerifyChangeFrequencyDiscoverAndStream)
{
    halvane::test::TempDir folder;
    for (const char* sub : {"ports", "config", "data", "plugins"})
        fs::create_directories(folder.path() / sub);
    // Set before the plug-ins are loaded and the simulator starts, so that ports, settings and
    // data are looked for in this test's own folder.
    halvane::test::ScopedEnv ports("HALVANE_PORT_DIR", (folder.path() / "ports").string());
    halvane::test::ScopedEnv config("HALVANE_CONFIG_DIR", (folder.path() / "config").string());
    halvane::test::ScopedEnv data("HALVANE_DATA_DIR", (folder.path() / "data").string());

    const char* bin = std::getenv("HALVANE_BIN_DIR");
    // Checked before use, because building a path from a null pointer is undefined.
    ASSERT_NE(bin, nullptr);
    // Links three chosen plug-ins into an otherwise empty folder, so the loader finds these and no
    // others from the build.
    fs::create_symlink(fs::path(bin) / "plugins" / "serial.so", folder.path() / "plugins" / "serial.so");
    fs::create_symlink(fs::path(bin) / "plugins" / "stationusb24.so", folder.path() / "plugins" / "stationusb24.so");
    fs::create_symlink(fs::path(STATION_NODE_PLUGIN_DIR) / "station_test_node.so",
                       folder.path() / "plugins" / "station_test_node.so");

    CPreferences prefs;
    prefs.m_baseDir = (folder.path() / "data").string();
    PluginRegistry registry;
    CPXFormViewList views;
    SPluginHost host{&prefs, &noLog, &registry, &views, nullptr, nullptr};
    halvane::LoadPluginFolder(nullptr, &registry, &host, folder.path() / "plugins", 0ms);
    ASSERT_NE(registry.FindPlugin("Basestation", "MasterSlave 2.4 Ghz"), nullptr);
    ASSERT_NE(registry.FindPlugin("Communications", "Serial"), nullptr);
    ASSERT_NE(registry.FindPlugin("Node", "Pellum 2.4 Ghz"), nullptr);

    halvane::sim::BaseStationDescription description;
    description.model = 2201;
    description.channel = 15;
    description.firmwareMajor = 3;
    description.firmwareMinor = 3;
    halvane::sim::Simulator sim(description);
    sim.start();

    // The port number comes from the running simulator, so the simulator has to be started first.
    CBasestation base(static_cast<std::uint16_t>(sim.comNumber()), BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
    ASSERT_TRUE(base.BindPlugin("Basestation", "MasterSlave 2.4 Ghz", &registry));
    ASSERT_TRUE(base.BindTransportPlugin("Communications", "Serial", &registry));
    base.m_readTimeout = 300;
    base.m_modelNumber = 2201;

    // Verification and identity.
    ASSERT_EQ(base.OpenPort(), 0);
    std::uint8_t reply = 0;
    ASSERT_EQ(base.Verify(&reply, 3), 0);
    EXPECT_EQ(reply, 1);
    ASSERT_EQ(base.RunCommand(ID_BASE_READ_INFO, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base.m_radioChannel, 15);
    EXPECT_EQ(base.m_firmwareMajor, 3);
    // Closed here so that the frequency change below has to open the port itself.
    base.ClosePort();

    // Frequency change, the plug-in opening and closing the port itself.
    ASSERT_EQ(base.RunCommand(25389 + 20, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base.m_radioChannel, 20);
    // The base station object and the simulated device each hold a channel, and both must have
    // moved. The simulator is given time because it runs alongside the test.
    ASSERT_TRUE(sim.waitUntil([&] { return sim.channel() == 20; }, 3s));

    // Discovery of two nodes, one in each announcement form.
    halvane::test::RecordingTreeCallbacks tree;
    base.RunCommand(ID_ATTACH_OWNER, 0, 0, 0, &tree.record);
    halvane::sim::AnnouncingNodeIdentity first;
    first.address = 0x0101;
    // The nodes must be on channel 20, where the base station has just been moved.
    first.channel = 20;
    first.model = 0x00110002;
    first.serial = 0x00010101;
    first.firmwareMajor = 10;
    first.firmwareMinor = 3;
    halvane::sim::AnnouncingNodeIdentity second;
    // Describes itself with a legacy model number and no serial or firmware, since it will
    // announce in the short form. What the test later expects of those must come from elsewhere.
    second.address = 0x0202;
    second.channel = 20;
    second.legacyModel = 2417;
    auto announcer1 = std::make_shared<halvane::sim::AnnouncingNode>(first);
    auto announcer2 = std::make_shared<halvane::sim::AnnouncingNode>(second);
    sim.addNode(announcer1);
    sim.addNode(announcer2);
    // The factory captures locals of this test by reference, so the previous one is put back as
    // soon as the discovery returns.
    auto previous = halvane::SetProgressFactory(
        [&](const halvane::ProgressOptions&)
        {
            return std::make_unique<DiscoveryProgress>(
                [&]
                {
                    announcer1->announce();
                    announcer2->announceShort();
                },
                [&] { return base.NodeList().size() >= 2; });
        });
    base.RunCommand(ID_BASE_NODE_DISCOVERY, 0, 0, 0, nullptr);
    halvane::SetProgressFactory(previous);

    ASSERT_EQ(base.NodeList().size(), 2u);
    CNode* node1 = base.FindNode(0x0101);
    CNode* node2 = base.FindNode(0x0202);
    ASSERT_NE(node1, nullptr);
    ASSERT_NE(node2, nullptr);
    EXPECT_EQ(tree.Count("AddNode", node1->m_treeItem), 1);
    EXPECT_EQ(tree.Count("AddNode", node2->m_treeItem), 1);
    for (CNode* node : {node1, node2})
    {
        EXPECT_EQ(node->m_pluginName, "Pellum 2.4 Ghz");
        EXPECT_EQ(node->m_radioChannel, 20);
        EXPECT_TRUE(node->m_new);
        // Gives 0x00010101 for the first node and 0x00010202 for the second, whose identity above
        // set no serial number.
        EXPECT_EQ(node->m_serialNumber, 0x00010000u | node->m_address) << "loaded from page 0";
        EXPECT_EQ(node->m_microcontroller, 31);
        EXPECT_EQ(node->m_channels.m_calibrations[0].equation, 1);
    }
    EXPECT_EQ(node1->m_firmwareMajor, 10);
    EXPECT_EQ(node2->m_firmwareMajor, 9);
    EXPECT_TRUE(base.m_comm.m_listeners.empty());

    // A low-duty-cycle stream from each node into the sampled-data view.
    sim.removeNode(0x0101);
    sim.removeNode(0x0202);
    halvane::sim::SampledStream sweeps;
    sweeps.type = 0x04;
    // Two mask bits mean two values in each sweep of this stream. The buffered one below has one
    // bit and so one value.
    sweeps.channelMask = 0x03;
    sweeps.dataType = 3;
    halvane::sim::SampledStream buffered;
    buffered.type = 0x0C;
    buffered.header = 0;
    buffered.channelMask = 0x01;
    buffered.dataType = 3;
    // Three sweeps share a packet, so the ten packets of the second sampler make the 30 sweeps
    // waited for below.
    buffered.sweepsPerPacket = 3;
    auto sampler1 = std::make_shared<halvane::sim::SamplingNode>(0x0101, sweeps, 200.0, 20);
    auto sampler2 = std::make_shared<halvane::sim::SamplingNode>(0x0202, buffered, 100.0, 10);
    sim.addNode(sampler1);
    sim.addNode(sampler2);

    halvane::test::RecordingView view;
    views.Add(&view);
    // Entering monitor mode saves the current state and leaving restores it, so this is the state
    // expected at the end.
    base.m_state = BASESTATION_STATE_AVAILABLE;
    base.RunCommand(ID_BASE_MONITOR_MODE, 0, 0, 0, nullptr);
    EXPECT_EQ(base.m_state, BASESTATION_STATE_MONITORING);
    ASSERT_EQ(view.attached().size(), 1u);
    ASSERT_EQ(base.m_comm.m_listeners.size(), 1u);
    // Started only once the listener is attached: a sweep sent earlier would be lost, and the
    // counts and ticks below begin at 0.
    sampler1->start();
    sampler2->start();
    // Counts by node pointer in a copy of the view's sweeps. The copy is taken under the view's
    // lock, so counting can go on while further sweeps arrive.
    auto countFrom = [&](CNode* node)
    {
        std::size_t n = 0;
        for (const auto& s : view.sweeps())
            n += s.node == node;
        return n;
    };
    ASSERT_TRUE(halvane::test::WaitUntil([&] { return countFrom(node1) == 20 && countFrom(node2) == 30; }, 10s))
        << countFrom(node1) << " and " << countFrom(node2) << " sweeps";

    // One counter per node, because the two streams may interleave in any way while each must stay
    // in order without a gap.
    std::uint32_t k1 = 0, k2 = 0;
    for (const auto& s : view.sweeps())
    {
        ASSERT_TRUE(s.node == node1 || s.node == node2);
        if (s.node == node1)
        {
            EXPECT_EQ(s.sampleSource, SAMPLE_SOURCE_SWEEP);
            EXPECT_EQ(s.tick, k1);
            ASSERT_EQ(s.values.size(), 2u);
            EXPECT_EQ(s.values[0].i, halvane::sim::sampleWord(k1, 1));
            EXPECT_EQ(s.values[1].i, halvane::sim::sampleWord(k1, 2));
            ++k1;
        }
        else
        {
            EXPECT_EQ(s.sampleSource, SAMPLE_SOURCE_BUFFERED);
            ASSERT_EQ(s.values.size(), 1u);
            EXPECT_EQ(s.values[0].i, halvane::sim::sampleWord(k2, 1));
            // A buffered packet carries one count, and its later sweeps count on from it. The
            // fourth packet names 9, so its sweeps must have ticks 9, 10 and 11.
            EXPECT_EQ(s.tick, k2) << "a packet names the count of its first sweep";
            ++k2;
        }
        EXPECT_EQ(s.nodeRssi, -50);
        EXPECT_EQ(s.baseRssi, -52);
    }
    EXPECT_TRUE(node1->m_lowDutyCycle);
    EXPECT_TRUE(node2->m_lowDutyCycle);
    EXPECT_EQ(base.NodeList().size(), 2u) << "the stream found the discovered nodes";

    base.RunCommand(ID_BASE_EXIT_MONITOR_CONTINUE, 0, 0, 0, nullptr);
    EXPECT_EQ(base.m_state, BASESTATION_STATE_AVAILABLE);
    EXPECT_TRUE(base.m_comm.m_listeners.empty());
    // The view is declared after the list and is destroyed before it, so it is taken out first to
    // leave no pointer to a dead view.
    views.Remove(&view);
    sim.stop();
}
} // namespace

// The plug-in as the program loads it: its one entry hands out the same descriptor at every call, and the table
// fills the fourteen entries of a base-station plug-in and leaves the last one empty.
TEST(StationEntry, DescriptorAndTable)
{
    const auto path = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins" / "stationusb24.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<VexaLoadPluginFn>(dlsym(module, VEXA_LOAD_PLUGIN_NAME));
    ASSERT_NE(entry, nullptr);
    SPluginHost host{};
    PXChPlugin* first = nullptr;
    ASSERT_TRUE(entry(&first, &host));
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "MasterSlave 2.4 Ghz");
    EXPECT_STREQ(first->category, "Basestation");
    EXPECT_EQ(first->versionMajor, 1);
    EXPECT_EQ(first->versionMinor, 0);
    EXPECT_STREQ(first->description, "2.4 Ghz Basestation master/slave protocol (USB Basestations)");
    PXChPlugin* again = nullptr;
    // A second host must not lead to a second descriptor: the pointer handed out stays the same.
    SPluginHost otherHost{};
    ASSERT_TRUE(entry(&again, &otherHost));
    EXPECT_EQ(again, first);
    // Reads the table as a plain array of pointers, which lets the loop check slots by number: 0
    // to 13 filled, 14 null.
    const auto* entries = reinterpret_cast<void* const*>(first->functions);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(entries[i] != nullptr, i < 14) << "slot " << i;
}
