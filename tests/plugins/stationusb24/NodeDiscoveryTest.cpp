/*
 * Announcement packets are offered to CBS24NodeDiscoveryRule, which creates or updates nodes on a
 * base station and asks the registered node plug-ins which of them takes a new one. Two fake
 * plug-ins record each request and reply with an answer the test sets in g_answers. The fixture
 * fills the registry and registers the host before it binds the base station, since the binding
 * looks its plug-in up there. The remaining tests cover the valid address range and the CAddNode
 * dialog, driven through its real widgets with scripted answers for its message boxes.
 */
#include <QLabel>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QSpinBox>
#include <QToolButton>

#include "CAddNode.h"
#include "NodeDiscovery.h"
#include "ScriptedPrompt.h"
#include "PacketBytes.h"
#include "RecordingTreeCallbacks.h"
#include "StationHost.h"
#include "StationTable.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodePluginOps.h"
#include "plugin/PluginLoader.h"

using halvane::test::Bytes;
using halvane::test::fromNode;

namespace
{
// One call to a fake plug-in: which one was asked, the command, and the model number passed with
// it, or 0 if the command is not one of the two that carry a model.
struct Request
{
    std::string plugin;
    int command;
    std::uint32_t value;
};
std::vector<Request> g_requests;
std::map<std::string, int> g_answers;

// The callback is a plain function pointer with no room for context, so the plug-in's name is a
// template argument and each fake gets a function of its own. The data pointer refers to 32 bits
// for command 32465 and to 16 bits for 32411, and reading it at the wrong width would give a wrong
// model. A result of 0 accepts the node and -1 declines it. A name missing from g_answers would be
// inserted as 0 and so accept.
template <const char* Name> int answer(QWidget*, CNode*, int command, int, int, int, void* data)
{
    std::uint32_t value = 0;
    if (command == 32465 && data)
        value = *static_cast<std::uint32_t*>(data);
    if (command == 32411 && data)
        value = *static_cast<std::uint16_t*>(data);
    g_requests.push_back({Name, command, value});
    return g_answers[Name];
}

// These names are template arguments as well as registry keys. A template argument must be an
// array with static storage, which a string literal written in its place could not provide.
constexpr char kAlpha[] = "Alpha Node";
constexpr char kPellum[] = "Pellum 2.4 Ghz";
// Value initialisation leaves the other operations null, so RunCommand is the one call these fakes
// can answer.
const SNodePluginOps kAlphaOps = []
{
    SNodePluginOps ops{};
    ops.RunCommand = &answer<kAlpha>;
    return ops;
}();
const SNodePluginOps kPellumOps = []
{
    SNodePluginOps ops{};
    ops.RunCommand = &answer<kPellum>;
    return ops;
}();
PXChPlugin kAlphaDescriptor = {kAlpha, "Node", 1, 0, "", "", "", "", &kAlphaOps};
PXChPlugin kPellumDescriptor = {kPellum, "Node", 1, 0, "", "", "", "", &kPellumOps};

// Channel 15, model 0x0011 0x0002, serial 12345678, firmware 10.3.
const Bytes kLong =
    fromNode(0x07, 0x17, 0x0102, {15, 0, 0, 0x00, 0x11, 0x00, 0x02, 0x00, 0xBC, 0x61, 0x4E, 10, 3, 0, 0});
// Channel 13 and legacy model 0x0971, which is 2417. The short form carries no serial number and
// no firmware.
const Bytes kShort = fromNode(0x07, 0x07, 0x0203, {13, 0x09, 0x71});

class Discovery : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_requests.clear();
        // Alpha declines and Pellum accepts unless a test says otherwise. Both containers are
        // globals, so they are set anew before each test.
        g_answers = {{kAlpha, -1}, {kPellum, 0}};
        host.registry = &registry;
        host.log = &log;
        halvane::station::SetHost(&host);
        AddPluginInterface(&registry, "Basestation", 0)->plugins["MasterSlave 2.4 Ghz"] =
            halvane::station::StationDescriptor();
        nodes = AddPluginInterface(&registry, "Node", 0);
        nodes->plugins[kAlpha] = &kAlphaDescriptor;
        nodes->plugins[kPellum] = &kPellumDescriptor;
        ASSERT_TRUE(base.BindPlugin("Basestation", "MasterSlave 2.4 Ghz", &registry));
        base.m_treeCallbacks = &tree.record;
        base.m_radioChannel = 15;
        // Comes last, so that lines logged while the base station was being bound do not count as
        // output of the test.
        lines().clear();
    }
    void TearDown() override { halvane::station::SetHost(nullptr); }
    // The host takes a plain function for its log, so log() is static and the lines are kept in a
    // static list that outlives each fixture. That is why SetUp has to empty it.
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void log(int, int, std::string text) { lines().push_back(text); }
    bool offer(const Bytes& p) { return rule.OfferPacket(p.data(), int(p.size())); }

    PluginRegistry registry;
    _VEXAInterface* nodes = nullptr;
    SPluginHost host{};
    halvane::test::RecordingTreeCallbacks tree;
    CBasestation base{4, BASESTATION_STATE_AVAILABLE, kNoTreeItem};
    CBS24NodeDiscoveryRule rule{&base};
};

TEST_F(Discovery, LongAnnouncementMakesABoundNewNode)
{
    EXPECT_FALSE(offer(kLong)) << "the packet stays available to other listeners";
    CNode* node = base.FindNode(0x0102);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_radioChannel, 15);
    EXPECT_EQ(node->m_firmwareMajor, 10);
    EXPECT_EQ(node->m_firmwareMinor, 3);
    EXPECT_EQ(node->m_serialNumber, 12345678u);
    EXPECT_EQ(node->m_state, NODE_STATE_OTHER_FREQUENCY);
    EXPECT_TRUE(node->m_new);
    EXPECT_TRUE(node->m_infoCached);
    EXPECT_EQ(node->m_pluginName, kPellum);
    // Alpha's refusal does not end the round and neither does Pellum's acceptance: both get the
    // request, which carries the model number 0x00110002.
    ASSERT_EQ(g_requests.size(), 2u) << "every node plug-in is asked";
    EXPECT_EQ(g_requests[0].command, 32465);
    EXPECT_EQ(g_requests[0].value, 0x00110002u);
}

TEST_F(Discovery, LastAcceptingPluginKeepsTheNode)
{
    struct Row
    {
        int alpha, pellum;
        std::string bound;
    };
    // When both accept, Pellum replaces Alpha, as in the first row. Where one declines, the other
    // keeps the node.
    const Row rows[] = {{0, 0, kPellum}, {0, -1, kAlpha}, {-1, 0, kPellum}};
    std::uint16_t address = 0x0102;
    for (const Row& row : rows)
    {
        g_answers = {{kAlpha, row.alpha}, {kPellum, row.pellum}};
        Bytes p = fromNode(0x07, 0x17, address, {15, 0, 0, 0x00, 0x11, 0x00, 0x02, 0, 0, 0, 1, 10, 3, 0, 0});
        offer(p);
        ASSERT_NE(base.FindNode(address), nullptr);
        EXPECT_EQ(base.FindNode(address)->m_pluginName, row.bound) << row.alpha << " " << row.pellum;
        // Each row needs an address that is not known yet. A node that already exists is updated
        // without asking the plug-ins, so with one address the later rows would still show the
        // first binding.
        ++address;
    }
}

TEST_F(Discovery, AnnouncedAgainUpdatesTheNodeItHas)
{
    offer(kLong);
    CNode* node = base.FindNode(0x0102);
    ASSERT_NE(node, nullptr);
    // These flags were set when the node was made. Clearing them shows that the second
    // announcement sets them again.
    node->m_changed = false;
    node->m_identified = false;
    node->m_infoCached = false;
    node->SetState(NODE_STATE_AVAILABLE);
    g_requests.clear();
    // Channel, firmware and serial number all differ from the first packet. Channel 18 and
    // firmware 11 must reach the node, while the 9 in the serial number must not replace 12345678.
    offer(fromNode(0x07, 0x17, 0x0102, {18, 0, 0, 0x00, 0x11, 0x00, 0x02, 0, 0, 0, 9, 11, 4, 0, 0}));
    EXPECT_EQ(base.FindNode(0x0102), node);
    EXPECT_EQ(base.m_nodes.size(), 1u);
    EXPECT_TRUE(node->m_changed);
    EXPECT_EQ(node->m_radioChannel, 18);
    EXPECT_EQ(node->m_firmwareMajor, 11);
    EXPECT_EQ(node->m_serialNumber, 12345678u) << "an existing node keeps its serial number";
    EXPECT_TRUE(node->m_identified);
    EXPECT_TRUE(node->m_infoCached);
    EXPECT_EQ(node->m_state, 2);
    // The list was emptied before the second packet, so an entry here would mean that an existing
    // node had been offered to the plug-ins again.
    EXPECT_TRUE(g_requests.empty());
}

TEST_F(Discovery, ShortAnnouncementAsksForTheLegacyModel)
{
    EXPECT_FALSE(offer(kShort));
    CNode* node = base.FindNode(0x0203);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_radioChannel, 13);
    EXPECT_EQ(node->m_serialNumber, 0u);
    ASSERT_FALSE(g_requests.empty());
    EXPECT_EQ(g_requests[0].command, 32411);
    // The legacy model goes out with its own command, 32411, and as a 16-bit value.
    EXPECT_EQ(g_requests[0].value, 2417u);
}

TEST_F(Discovery, WithoutNodePluginsTheAnnouncementIsDropped)
{
    // This registry has the base station's plug-in but no node interface at all. The rule must
    // then create no node and say why in the log.
    PluginRegistry empty;
    AddPluginInterface(&empty, "Basestation", 0)->plugins["MasterSlave 2.4 Ghz"] =
        halvane::station::StationDescriptor();
    host.registry = &empty;
    offer(kLong);
    EXPECT_TRUE(base.m_nodes.empty());
    EXPECT_NE(std::find(lines().begin(), lines().end(), "Default node plugin not loaded at startup."), lines().end());
}

TEST_F(Discovery, TreeThatRefusesTheNodeLeavesNothing)
{
    base.m_treeCallbacks = nullptr;
    offer(kLong);
    EXPECT_TRUE(base.m_nodes.empty());
}

TEST(AddNodeAddress, Range)
{
    // The values past the upper end would look different if cut to 16 bits: 65536 would become 0
    // and 70000 would become 4464, a valid address. The check has to see the full number.
    const std::pair<long long, bool> rows[] = {{0, false},    {-1, false},    {1, true},
                                               {65535, true}, {65536, false}, {70000, false}};
    for (auto [address, valid] : rows)
        EXPECT_EQ(halvane::station::AddNodeAddressValid(address), valid) << address;
}

// The dialog names its base station and, when that one is available, the channel a new node is assumed on.
TEST(AddNodeDialog, CaptionAndAssumedChannel)
{
    struct Row
    {
        int state;
        const char* text;
    } rows[] = {{BASESTATION_STATE_AVAILABLE, "Node is assumed to be\non channel 18 (2.440 Ghz)"},
                {BASESTATION_STATE_UNAVAILABLE, "Channel: Unknown"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.state);
        CBasestation base(7, row.state, 0);
        // The channel is set in both rows, so it is the state and not a missing channel that makes
        // the second dialog show it as unknown.
        base.m_radioChannel = 18;
        CAddNode dialog(&base);
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Add Node - Base Station 7");
        std::vector<std::string> labels;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            labels.push_back(label->text().toStdString());
        EXPECT_NE(std::find(labels.begin(), labels.end(), row.text), labels.end());
        EXPECT_EQ(dialog.findChild<QLineEdit*>()->text(), "1");
    }
}

// The address is one control: its arrows step from what was typed, and OK takes the same value.
TEST(AddNodeDialog, OneAddressControlThatStepsFromWhatWasTyped)
{
    halvane::test::ScriptedPrompt prompt;
    CBasestation base(7, BASESTATION_STATE_AVAILABLE, 0);
    CAddNode dialog(&base);
    EXPECT_TRUE(dialog.findChildren<QSpinBox*>().empty());
    // Exactly one line edit makes the findChild calls below unambiguous.
    ASSERT_EQ(dialog.findChildren<QLineEdit*>().size(), 1u);
    QToolButton* up = nullptr;
    for (QToolButton* button : dialog.findChildren<QToolButton*>())
        if (button->arrowType() == Qt::UpArrow)
            up = button;
    ASSERT_NE(up, nullptr);

    // What the user types first replaces the starting number.
    dialog.show();
    // The field starts with "1". A result of "2" and not "12" or "21" shows that the starting text
    // is replaced by the first key.
    QTest::keyClicks(dialog.findChild<QLineEdit*>(), "2");
    EXPECT_EQ(dialog.findChild<QLineEdit*>()->text(), "2");

    dialog.findChild<QLineEdit*>()->setText("500");
    up->click();
    EXPECT_EQ(dialog.findChild<QLineEdit*>()->text(), "501");
    // At the upper limit the arrow must neither step to 65536 nor wrap around.
    dialog.findChild<QLineEdit*>()->setText("65535");
    up->click();
    EXPECT_EQ(dialog.findChild<QLineEdit*>()->text(), "65535");

    dialog.findChild<QLineEdit*>()->setText("70000");
    // The box is opened from within accept(), so its answer has to be scripted first.
    prompt.expect("The node value is out of range", halvane::PromptAnswer::Ok);
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    dialog.findChild<QLineEdit*>()->setText("501");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.address(), 501);
    EXPECT_EQ(prompt.pending(), 0u);

    // Its caption is not cut short.
    dialog.adjustSize();
    // The title is measured in bold, which is normally the wider face, so the dialog has to leave
    // room for a caption drawn that way.
    QFont caption = dialog.font();
    caption.setBold(true);
    EXPECT_GT(dialog.width(), QFontMetrics(caption).horizontalAdvance(dialog.windowTitle()));
}

// The dialog's own buttons: OK with an address outside 1..65535 says so and keeps the dialog open, OK with one
// inside ends it with that address, Cancel ends it without asking anything.
TEST(AddNodeDialog, OkAndCancelButtons)
{
    struct Row
    {
        const char* typed;
        const char* button;
        bool refused;
        // For a refused row the dialog does not end, so this value is not looked at and -1 is a
        // mere filler.
        int result;
    } rows[] = {
        {"0", "OK", true, -1},
        {"70000", "OK", true, -1},
        {"65535", "OK", false, QDialog::Accepted},
        {"12", "Cancel", false, QDialog::Rejected},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.typed) + " " + row.button);
        halvane::test::ScriptedPrompt prompt;
        CBasestation base(7, BASESTATION_STATE_AVAILABLE, 0);
        CAddNode dialog(&base);
        dialog.show();
        dialog.findChild<QLineEdit*>()->setText(row.typed);
        QPushButton* button = nullptr;
        // A button's text may contain an ampersand that marks its shortcut key, so it is removed
        // before the comparison. The removal works on a copy and leaves the button alone.
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text().remove('&') == row.button)
                button = b;
        ASSERT_NE(button, nullptr);
        if (row.refused)
            prompt.expect("The node value is out of range", halvane::PromptAnswer::Ok);
        button->click();
        EXPECT_EQ(prompt.pending(), 0u);
        // Counting the boxes also proves that an accepted address and Cancel ask nothing.
        ASSERT_EQ(prompt.asked().size(), row.refused ? 1u : 0u);
        if (row.refused)
        {
            EXPECT_EQ(prompt.asked()[0].title, "Error");
            EXPECT_EQ(prompt.asked()[0].icon, halvane::PromptIcon::Warning);
            EXPECT_TRUE(dialog.isVisible()) << "stays open";
        }
        else
        {
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), row.result);
            if (row.result == QDialog::Accepted)
            {
                // The table has one accepted row, with 65535, so the number is written out here.
                // Another accepted row would need its own expected address.
                EXPECT_EQ(dialog.address(), 65535);
            }
        }
    }
}
} // namespace
