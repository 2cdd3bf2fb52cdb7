// Nodes coming under an analog base station, end to end: short announcements relayed by the simulated analog base
// station through the serial reader to the discovery listener, and the identification of each new node by its
// page 0 through the real node plug-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AnalogDiscovery.h"
#include "AnalogFixture.h"
#include "NodeDiscovery.h"
#include "PumpScriptProgress.h"
#include "RecordingTreeCallbacks.h"
#include "ScriptedPrompt.h"
#include "SimAnnouncements.h"
#include "SimNode.h"
#include "model/CNode.h"

using namespace std::chrono_literals;
using namespace halvane::test;
using namespace halvane;
namespace analog = halvane::analog;

namespace
{
class AnalogDiscovery : public AnalogFixture
{
  protected:
    void SetUp() override
    {
        AnalogFixture::SetUp();
        loadNodePlugin();
        startSim(analogDescription());
        base = makeAnalogBase();
        base->m_treeCallbacks = &tree.record;
    }
    void TearDown() override
    {
        // The progress factory and the address dialog are global, and the factory captures this
        // fixture. Both are reset so that neither outlives the test.
        halvane::SetProgressFactory({});
        halvane::station::SetAddNodeDialog({});
        base.reset();
        AnalogFixture::TearDown();
    }
    std::shared_ptr<ScriptRecord> useProgress()
    {
        // The record is shared between the test and the window made later by the factory, so a
        // test can set onPump and cancel before discovery starts and read the texts after the
        // window is gone.
        auto record = std::make_shared<ScriptRecord>();
        halvane::SetProgressFactory(
            [this, record](const halvane::ProgressOptions& o)
            {
                options.push_back(o);
                return std::make_unique<ScriptProgress>(record);
            });
        return record;
    }
    // A node that answers its page 0 with its identity.
    std::shared_ptr<halvane::sim::SimNode> identifiedNode(std::uint16_t address, std::uint16_t serial)
    {
        auto node = halvane::sim::SimNode::addTo(*sim, address, 3);
        node->setEepromWord(112, 2101);
        node->setEepromWord(114, serial);
        node->setEepromWord(20, 0);
        node->setEepromWord(22, 0);
        // The firmware version has its major number in the high byte: 0x0A05 is 10 and 5.
        node->setEepromWord(108, 0x0A05);
        node->setEepromWord(150, 0x0201); // channel 1: equation 2
        return node;
    }
    int pageReadsOf(std::uint16_t address)
    {
        int reads = 0;
        // Counts packets sent to the base station that start with 0xAA and carry the address in
        // bytes 3 and 4, high byte first; for 0x0033 these are 0x00 and 0x33. The length is tested
        // first so that the short legacy commands are not indexed past their end. The page number
        // is not looked at, so any page request to the node counts.
        for (const auto& e : sim->transcript())
            if (e.direction == halvane::sim::Direction::ToBase && e.bytes.size() > 5 && e.bytes[0] == 0xAA &&
                e.bytes[3] == (address >> 8) && e.bytes[4] == (address & 0xFF))
                ++reads;
        return reads;
    }
    halvane::sim::Bytes announcement(std::uint16_t address)
    {
        halvane::sim::AnnouncingNodeIdentity id;
        id.address = address;
        id.channel = 15;
        // The same model number as word 112 of identifiedNode, so the announcement and page 0
        // agree.
        id.legacyModel = 2101;
        return halvane::sim::shortAnnouncement(id);
    }

    RecordingTreeCallbacks tree;
    std::unique_ptr<CBasestation> base;
    std::vector<halvane::ProgressOptions> options; // of every window made
};
} // namespace

TEST_F(AnalogDiscovery, AnAnnouncedNodeIsAddedAndIdentifiedAfterStop)
{
    identifiedNode(0x0033, 31051);
    auto* old = new CNode(0x0044, base.get(), base.get(), kNoTreeItem);
    base->AddNode(old);
    auto progress = useProgress();
    // DiscoverNodes blocks until the window is cancelled, so the announcements are sent from
    // inside its pump. The run is stopped once the new node is in the tree, and not before the
    // third pump, so that the known node's announcement has gone out too. Until then the short
    // sleep gives the serial reader time to deliver.
    progress->onPump = [&](int pump, QAbstractButton*)
    {
        if (pump == 1)
            sim->sendUnprompted(announcement(0x0033));
        if (pump == 2)
            sim->sendUnprompted(announcement(0x0044)); // already under the base station
        if (base->FindNode(0x0033) && pump > 2)
            progress->cancel = true;
        else
            std::this_thread::sleep_for(1ms);
    };
    analog::DiscoverNodes(base.get());

    CNode* found = base->FindNode(0x0033);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_radioChannel, 15);
    EXPECT_EQ(found->GetPluginName(), "Pellum 2.4 Ghz");
    EXPECT_EQ(found->m_serialNumber, 31051u) << "identified from its page 0";
    EXPECT_EQ(found->m_firmwareMajor, 10);
    EXPECT_EQ(found->m_firmwareMinor, 5);
    EXPECT_EQ(found->m_channels.m_calibrations[0].equation, 2);
    EXPECT_EQ(found->m_channels.m_calibrations[0].unit, 4);
    // The same object as before: an announcement from a known address does not replace its node.
    EXPECT_EQ(base->FindNode(0x0044), old);
    EXPECT_EQ(pageReadsOf(0x0044), 0) << "a node known before the run is not identified again";
    // The list is shared with the serial reader, hence the lock. It must be empty, or a listener
    // would stay registered after the run.
    std::lock_guard lock(base->m_comm.m_listenerLock);
    EXPECT_TRUE(base->m_comm.m_listeners.empty());
}

// The real window: made under the COM number, it is shown as "Node Discovery", and its "Stop" ends the run.
TEST_F(AnalogDiscovery, WindowIsShownAsNodeDiscoveryAndItsStopEndsTheRun)
{
    // Must exist before DiscoverNodes, which returns only when its window is stopped. No progress
    // factory is set here, so the real window is made.
    StopFirstProgressWindow window;
    analog::DiscoverNodes(base.get());
    EXPECT_EQ(window.title, "Node Discovery");
    EXPECT_EQ(window.buttonText, "Stop");
    std::lock_guard lock(base->m_comm.m_listenerLock);
    EXPECT_TRUE(base->m_comm.m_listeners.empty());
}

TEST_F(AnalogDiscovery, StopBeforeAnyAnnouncementIdentifiesNothing)
{
    identifiedNode(0x0033, 31051);
    auto progress = useProgress();
    // Cancels at the first pump. The simulated node would answer a page request, so the zero reads
    // below show that it was not asked, not that it failed to reply.
    progress->onPump = [&](int, QAbstractButton*) { progress->cancel = true; };
    analog::DiscoverNodes(base.get());
    EXPECT_TRUE(base->m_nodes.empty());
    EXPECT_EQ(pageReadsOf(0x0033), 0);
    std::lock_guard lock(base->m_comm.m_listenerLock);
    EXPECT_TRUE(base->m_comm.m_listeners.empty());
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].title, "Node Discovery");
    EXPECT_EQ(options[0].cancelText, "Stop");
    EXPECT_EQ(progress->texts.front(),
              "Please cycle the power on all nodes you'd like Halvane to find.\nDiscovered nodes will show up under "
              "Base Station Com " +
                  std::to_string(sim->comNumber()) + ".\nClick the stop button to leave node discovery mode.");
}

TEST_F(AnalogDiscovery, AddSingleNodeIdentifiesANodeThatAnswers)
{
    identifiedNode(0x0021, 30999);
    // Replaces the dialog that asks the user for an address and returns the answer at once.
    halvane::station::SetAddNodeDialog([](CBasestation*) { return 0x21; });
    analog::AddSingleNode(base.get());
    CNode* node = base->FindNode(0x21);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_serialNumber, 30999u);
    EXPECT_TRUE(node->m_new);
    int identifications = 0;
    // Adds 1 for each recorded IdentifyNode call on this very node.
    for (const auto& call : tree.Calls())
        identifications += call.entry == "IdentifyNode" && call.node == node;
    EXPECT_EQ(identifications, 1);
}

TEST_F(AnalogDiscovery, AddSingleNodeThatDoesNotAnswerStaysUnidentified)
{
    ScriptedPrompt prompts;
    prompts.expect("The node failed to communicate with Halvane.", halvane::PromptAnswer::No);
    // The result the recorded IdentifyNode callback hands back. No node is simulated at 0x22
    // either.
    tree.identifyResult = -2;
    halvane::station::SetAddNodeDialog([](CBasestation*) { return 0x22; });
    analog::AddSingleNode(base.get());
    CNode* node = base->FindNode(0x22);
    ASSERT_NE(node, nullptr) << "the node stays in the tree";
    EXPECT_FALSE(node->m_new);
    EXPECT_EQ(node->m_serialNumber, 0u);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].title, "Warning");
    // Page 0 is not requested once the node has failed to communicate.
    EXPECT_EQ(pageReadsOf(0x22), 0);
}

// A new node's page 0 that does not come is read once more: one bad page still identifies the node, two leave it as
// it was added (its address, channel and plug-in), unidentified.
TEST_F(AnalogDiscovery, ANewNodesPageZeroIsReadAtMostTwice)
{
    struct Case
    {
        int badPages;
        int reads;
        std::uint32_t serial; // 0: not identified
    } cases[] = {{1, 2, 30999}, {2, 2, 0}};
    // Each case uses an address of its own, as the node added by the case before stays under the
    // base station.
    std::uint16_t address = 0x21;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.badPages);
        auto node = identifiedNode(address, 30999);
        // With one bad page the second read succeeds and gives the serial number. With two, both
        // reads are spent and the serial number stays 0.
        node->corruptPage(0, c.badPages);
        // The address is captured by value, because the loop increments it afterwards.
        halvane::station::SetAddNodeDialog([address](CBasestation*) { return address; });
        // The added node is expected to be on this channel even when page 0 could not be read.
        base->m_radioChannel = 15;
        analog::AddSingleNode(base.get());
        CNode* added = base->FindNode(address);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(node->pageRequests()[0], c.reads);
        EXPECT_EQ(added->m_serialNumber, c.serial);
        EXPECT_EQ(added->m_radioChannel, 15);
        EXPECT_EQ(added->GetPluginName(), "Pellum 2.4 Ghz");
        ++address;
    }
}
