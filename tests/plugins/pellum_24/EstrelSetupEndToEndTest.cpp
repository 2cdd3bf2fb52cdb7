// The voltage node's setup against a simulated Estrel node with calibration tools of the test's own: the lists each
// channel offers, the tool found on the node with its gain and offset, a channel handed back to "(None)" reset on
// OK and nothing else written, and a setup the tool did not finish keeping the previous choice.
#include "ModelConfigFixture.h"
#include "config/models/CEstrelSetup.h"
#include "model/ToolPluginOps.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginInterface.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace pellumtest;
using namespace pellum::config;
using sim::SimWrite;

namespace
{
struct ToolCalls
{
    std::vector<std::pair<int, int>> calls; // command, first byte of the data
    int wizardResult = 0;
};
ToolCalls g_tool;

int fakeRunCommand(CNode*, int command, int, int, int, std::uint8_t* data)
{
    g_tool.calls.push_back({command, data ? *data : -1});
    return command == halvane::commands::ID_TOOL_RUN_WIZARD ? g_tool.wizardResult : 0;
}

const SToolPluginOps kFakeOps{&fakeRunCommand, nullptr, nullptr, nullptr};

class EstrelEndToEnd : public ModelConfigFixture
{
  protected:
    void SetUp() override
    {
        ModelConfigFixture::SetUp();
        g_tool = {};
        m_descriptor.functions = &kFakeOps;
        m_tools.category = halvane::kCategoryNodePlugin;
        m_tools.plugins["Strain"] = &m_descriptor;
        m_tools.plugins["Scale"] = &m_descriptor;
        m_tools.plugins["Axiel Calibrator"] = &m_descriptor;
        startModel(24, 0x0710, {});
        for (int channel = 1; channel <= 8; ++channel)
        {
            const auto block = static_cast<std::uint16_t>(140 + 10 * channel);
            simNode->setEepromWord(block, 0x0203);
            setFloat(block + 2, 2.5f);
            setFloat(block + 6, -1.25f);
        }
        simNode->clearEepromWrites();
    }

    PXChPlugin m_descriptor{};
    _VEXAInterface m_tools;
};
} // namespace

TEST_F(EstrelEndToEnd, EachChannelOffersItsToolsAndShowsTheOneOnTheNode)
{
    PluginRegistry registry;
    registry.StoreCategory(&m_tools);
    EstrelSetup setup(node.get(), &registry);
    EXPECT_EQ((std::vector<std::string>{"(None)", "Scale", "Strain"}), setup.Channels()[0].tools);
    EXPECT_EQ((std::vector<std::string>{"(None)", "Scale"}), setup.Channels()[4].tools) << "strain on 1..4 only";
    ASSERT_TRUE(setup.ShowChannelTools(nullptr));
    // Both tools serve every channel: the later one in name order is what the list shows.
    EXPECT_EQ(2, setup.Channels()[0].selected);
    EXPECT_EQ(1, setup.Channels()[5].selected);
    EXPECT_EQ("2.500000", setup.Channels()[0].gain);
    EXPECT_EQ("-1.250000", setup.Channels()[0].offset);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

TEST_F(EstrelEndToEnd, AChannelHandedBackToNoneIsResetOnOkAndNothingElse)
{
    PluginRegistry registry;
    registry.StoreCategory(&m_tools);
    EstrelSetup setup(node.get(), &registry);
    ASSERT_TRUE(setup.ShowChannelTools(nullptr));
    setup.Choose(2, 0);
    EXPECT_FALSE(setup.Channels()[1].setupEnabled);
    ASSERT_TRUE(setup.ResetChannels(nullptr));
    std::vector<SimWrite> expected = {{160, 0}};
    for (std::uint16_t location : {162, 166})
        for (const SimWrite& w : floatWrites(location, location == 162 ? 1.0f : 0.0f))
            expected.push_back(w);
    EXPECT_EQ(expected, simNode->eepromWrites());
}

TEST_F(EstrelEndToEnd, WithoutToolsOkWritesNothing)
{
    PluginRegistry registry;
    EstrelSetup setup(node.get(), &registry);
    for (const EstrelChannel& c : setup.Channels())
        EXPECT_EQ(std::vector<std::string>{"(None)"}, c.tools);
    ASSERT_TRUE(setup.ShowChannelTools(nullptr));
    EXPECT_FALSE(setup.AnyReset());
    EXPECT_TRUE(simNode->eepromWrites().empty());
}

TEST_F(EstrelEndToEnd, WithoutAToolCategoryTheWindowSelectsNothingAndLeavesTheNodeAlone)
{
    ASSERT_EQ(nullptr, m_registry.FindCategory(halvane::kCategoryNodePlugin));
    auto traffic = [&] { return simNode->counters().frames + simNode->counters().shortCommands; };
    const auto before = traffic();
    CEstrelSetup dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    for (QComboBox* list : dialog.m_tools)
    {
        EXPECT_EQ(1, list->count());
        EXPECT_EQ("(None)", list->itemText(0).toStdString());
        EXPECT_EQ(-1, list->currentIndex());
    }
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(Qt::AlignCenter, dialog.m_gain[i]->alignment());
        EXPECT_EQ(Qt::AlignCenter, dialog.m_offset[i]->alignment());
    }
    EXPECT_EQ(before, traffic()) << "the node is not read";
    EXPECT_TRUE(m_progress.windows().empty());
    dialog.accept();
    EXPECT_TRUE(simNode->eepromWrites().empty());
}

TEST_F(EstrelEndToEnd, ASetupTheToolDidNotFinishKeepsThePreviousChoice)
{
    PluginRegistry registry;
    registry.StoreCategory(&m_tools);
    EstrelSetup setup(node.get(), &registry);
    ASSERT_TRUE(setup.ShowChannelTools(nullptr));
    setup.Choose(1, 1); // "Scale" instead of "Strain"
    EXPECT_TRUE(setup.Channels()[0].setupEnabled);
    EXPECT_FALSE(setup.Channels()[0].valuesEnabled);
    g_tool.wizardResult = -1;
    EXPECT_EQ(-1, setup.RunChannelTool(1));
    EXPECT_EQ((std::pair<int, int>{halvane::commands::ID_TOOL_RUN_WIZARD, 1}), g_tool.calls.back());
    EXPECT_EQ(2, setup.Channels()[0].configured);
    setup.Choose(1, 2);
    EXPECT_TRUE(setup.Channels()[0].valuesEnabled) << "back to the tool that was set up";
    g_tool.wizardResult = 0;
    setup.Choose(1, 1);
    EXPECT_EQ(0, setup.RunChannelTool(1));
    EXPECT_EQ(1, setup.Channels()[0].configured);
    EXPECT_EQ(halvane::commands::ID_TOOL_AFTER_SETUP, g_tool.calls.back().first);
}
