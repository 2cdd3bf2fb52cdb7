// The voltage node's setup against a simulated Estrel node with calibration tools of the test's own: the lists each
// channel offers, the tool found on the node with its gain and offset, a channel handed back to "(None)" reset on
// OK and nothing else written, and a setup the tool did not finish keeping the previous choice.
#include "ModelConfigFixture.h"
#include "ScriptedPrompt.h"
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

// Through the window's own lists and buttons: the tool each channel shows, its setup's figures, and OK resetting
// the channel handed back to "(None)"; a reset whose write the user gives up still closes the window.
TEST_F(EstrelEndToEnd, TheWindowsListsAndButtonsDriveTheToolsAndTheReset)
{
    m_tools.plugins["Temperature"] = &m_descriptor;
    m_registry.StoreCategory(&m_tools);
    auto texts = [](QComboBox* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->itemText(i).toStdString());
        return out;
    };
    for (bool givesUp : {false, true})
    {
        SCOPED_TRACE(givesUp);
        simNode->clearEepromWrites();
        node->m_channels.m_labels[0] = "Left strut";
        CEstrelSetup dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        EXPECT_EQ((std::vector<std::string>{"(None)", "Scale", "Strain"}), texts(dialog.m_tools[0]));
        EXPECT_EQ((std::vector<std::string>{"(None)", "Scale"}), texts(dialog.m_tools[5]));
        EXPECT_EQ((std::vector<std::string>{"(None)", "Scale", "Temperature"}), texts(dialog.m_tools[7]));
        EXPECT_EQ("Strain", dialog.m_tools[0]->currentText().toStdString());
        EXPECT_EQ("Temperature", dialog.m_tools[7]->currentText().toStdString());
        EXPECT_EQ("Strain", node->m_channels.m_names[0]);
        EXPECT_EQ("Left strut", node->m_channels.m_labels[0]) << "the user's label is the user's";
        EXPECT_EQ("2.500000", dialog.m_gain[0]->text().toStdString());
        EXPECT_EQ("-1.250000", dialog.m_offset[0]->text().toStdString());
        EXPECT_TRUE(dialog.m_setup[0]->isEnabled());

        dialog.m_setup[0]->click();
        EXPECT_EQ("2.5000", dialog.m_gain[0]->text().toStdString());
        EXPECT_EQ("-1.2500", dialog.m_offset[0]->text().toStdString());

        dialog.m_tools[2]->setCurrentIndex(0); // channel 3 back to "(None)", as the user picks it
        emit dialog.m_tools[2]->activated(0);
        EXPECT_FALSE(dialog.m_setup[2]->isEnabled());
        EXPECT_FALSE(dialog.m_gain[2]->isEnabled());
        EXPECT_TRUE(simNode->eepromWrites().empty()) << "nothing before OK";

        halvane::test::ScriptedPrompt prompts;
        if (givesUp)
        {
            simNode->writesDoNotStick(1000);
            prompts.answerOthersWith(halvane::PromptAnswer::No);
        }
        dialog.accept();
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        simNode->writesDoNotStick(0);
        if (!givesUp)
        {
            std::vector<SimWrite> expected = {{170, 0}};
            for (std::uint16_t location : {172, 176})
                for (const SimWrite& w : floatWrites(location, location == 172 ? 1.0f : 0.0f))
                    expected.push_back(w);
            EXPECT_EQ(expected, simNode->eepromWrites());
        }
        else
        {
            EXPECT_FALSE(prompts.asked().empty());
            EXPECT_EQ(0x0203, simNode->eepromWord(170)) << "a write given up leaves the node's word";
        }
        // Restore channel 3 for the next round.
        simNode->setEepromWord(170, 0x0203);
        setFloat(172, 2.5f);
        setFloat(176, -1.25f);
    }
}

// A node that does not answer is read silently: the window opens with its caption and text, every list at
// "(None)" with the tools still offered, the user may pick one and run its setup, and OK writes nothing.
TEST_F(EstrelEndToEnd, ANodeThatDoesNotAnswerLeavesEveryListAtNoneAndTheToolsUsable)
{
    m_registry.StoreCategory(&m_tools);
    simNode->setSilent(true);
    CEstrelSetup dialog(node.get());
    halvane::test::ScriptedPrompt prompts; // any question fails the test
    dialog.Initialize();
    simNode->setSilent(false);
    EXPECT_TRUE(prompts.asked().empty()) << "nothing is shown for the failed read";
    EXPECT_EQ("Estrel Setup", dialog.windowTitle().toStdString());
    bool told = false;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        told |= label->text() == "The Estrel Setup will allow you to calibrate each channel of your Estrel to stream "
                                 "in physical units instead of bits should you desire to do so.";
    EXPECT_TRUE(told);
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE("channel " + std::to_string(i + 1));
        EXPECT_EQ("(None)", dialog.m_tools[i]->currentText().toStdString());
        EXPECT_FALSE(dialog.m_setup[i]->isEnabled());
        EXPECT_GE(dialog.m_tools[i]->count(), 2) << "the tools are offered";
    }
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
    const int scale = dialog.m_tools[5]->findText("Scale");
    ASSERT_GT(scale, 0);
    dialog.m_tools[5]->setCurrentIndex(scale);
    emit dialog.m_tools[5]->activated(scale);
    EXPECT_TRUE(dialog.m_setup[5]->isEnabled());
    dialog.m_setup[5]->click();
    EXPECT_EQ((std::pair<int, int>{halvane::commands::ID_TOOL_AFTER_SETUP, 6}), g_tool.calls.back());
    EXPECT_EQ("0.0000", dialog.m_gain[5]->text().toStdString()) << "the record as this tool left it";
    EXPECT_TRUE(dialog.m_gain[5]->isEnabled());
    dialog.accept();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_TRUE(simNode->eepromWrites().empty());
}
