// The voltage node's setup against a simulated Estrel node with calibration tools of the test's own: the lists each
// channel offers, the tool found on the node with its gain and offset, a channel handed back to "(None)" reset on
// OK and nothing else written, and a setup the tool did not finish keeping the previous choice.
#include "ModelConfigFixture.h"
#include "ScriptedPrompt.h"
#include "config/models/CEstrelSetup.h"
#include "model/ToolPluginOps.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginInterface.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace pellumtest;
using namespace pellum::config;
using sim::SimWrite;

namespace
{
struct ToolCalls
{
    std::vector<std::pair<int, int>> calls; // command, first byte of the data
    int wizardResult = 0;
    int refusedEquation = -1; // a channel of this equation is not the tool's
};
ToolCalls g_tool;

int fakeRunCommand(CNode*, int command, int, int, int, std::uint8_t* data)
{
    g_tool.calls.push_back({command, data ? *data : -1});
    if (command == halvane::commands::ID_TOOL_SERVES_CHANNEL && data && *data == g_tool.refusedEquation)
        return 1;
    return command == halvane::commands::ID_TOOL_RUN_WIZARD ? g_tool.wizardResult : 0;
}

const SToolPluginOps kFakeOps{&fakeRunCommand, nullptr, nullptr, nullptr};
const SToolPluginOps kNoCommandOps{nullptr, nullptr, nullptr, nullptr};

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

    static QPushButton* button(QDialog& dialog, const char* text)
    {
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    std::vector<std::shared_ptr<halvane::test::ProgressRecord>> windowsSince(std::size_t from) const
    {
        const auto& all = m_progress.windows();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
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

// The node's read has a window of its own: "Loading node information" over 4 steps, naming the link's steps, the
// page and the closing; the reset on OK has one over 20, naming the link's steps and "Saving node settings" before
// its writes.
TEST_F(EstrelEndToEnd, TheReadAndTheResetNameTheirSteps)
{
    m_registry.StoreCategory(&m_tools);
    CEstrelSetup dialog(node.get());
    std::size_t from = m_progress.windows().size();
    ASSERT_TRUE(dialog.Initialize());
    auto made = windowsSince(from);
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ("Loading node information", made[0]->options.title);
    EXPECT_EQ(0, made[0]->lower);
    EXPECT_EQ(4, made[0]->upper);
    EXPECT_EQ(1, made[0]->step);
    EXPECT_TRUE(made[0]->modal);
    EXPECT_EQ((std::vector<std::string>{"Loading node information", "Opening connection", "Testing link",
                                        "Loading node information", "Closing connection"}),
              made[0]->texts);
    EXPECT_TRUE(made[0]->destroyed);

    dialog.show();
    dialog.m_tools[2]->setCurrentIndex(0);
    emit dialog.m_tools[2]->activated(0);
    from = m_progress.windows().size();
    dialog.accept();
    ASSERT_EQ(QDialog::Accepted, dialog.result());
    made = windowsSince(from);
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ("Loading node information", made[0]->options.title);
    EXPECT_EQ(0, made[0]->lower);
    EXPECT_EQ(20, made[0]->upper);
    EXPECT_EQ(1, made[0]->step);
    EXPECT_TRUE(made[0]->modal);
    ASSERT_FALSE(made[0]->texts.empty());
    EXPECT_EQ("Loading node information", made[0]->texts.front());
    EXPECT_TRUE(halvane::test::ShownInOrder(made[0]->texts, {"Opening connection", "Testing link",
                                                             "Saving node settings", "Writing EEPROM 170"}))
        << ::testing::PrintToString(made[0]->texts);
    EXPECT_TRUE(made[0]->destroyed);
    EXPECT_EQ(0, simNode->eepromWord(170));
}

// A channel no tool serves shows no gain and no offset, and its list stays at "(None)": the tools refuse its
// conversion, or its list holds none of the tools.
TEST_F(EstrelEndToEnd, AChannelNoToolServesShowsNoFigures)
{
    m_tools.plugins.erase("Scale");
    m_registry.StoreCategory(&m_tools);
    g_tool.refusedEquation = 9;
    simNode->setEepromWord(160, 0x0903);
    CEstrelSetup dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    const struct
    {
        int channel;
        const char* tool;
        bool figures;
    } cases[] = {
        {1, "Strain", true},    // served
        {2, "(None)", false},   // the tool refuses equation 9
        {5, "(None)", false},   // "Strain" is not in the list of channel 5
        {8, "(None)", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("channel " + std::to_string(c.channel));
        const auto i = static_cast<std::size_t>(c.channel - 1);
        EXPECT_EQ(c.tool, dialog.m_tools[i]->currentText().toStdString());
        EXPECT_EQ(c.figures, !dialog.m_gain[i]->text().isEmpty()) << dialog.m_gain[i]->text().toStdString();
        EXPECT_EQ(c.figures, !dialog.m_offset[i]->text().isEmpty()) << dialog.m_offset[i]->text().toStdString();
        EXPECT_EQ(c.figures, dialog.m_setup[i]->isEnabled());
    }
}

// "Setup" for a tool that cannot be run changes nothing: its entry is gone from the tools, or it has no command
// slot; the channel's figures keep what they showed and nothing goes to the tools or the node.
TEST_F(EstrelEndToEnd, ASetupWhoseToolCannotRunChangesNothing)
{
    PXChPlugin silent{};
    silent.functions = &kNoCommandOps;
    PXChPlugin bare{};
    const struct
    {
        const char* what;
        const char* tool;
        std::function<void()> change; // after the window opened
    } cases[] = {
        {"tool gone", "Scale", [this] { m_tools.plugins.erase("Scale"); }},
        {"no command slot", "Gauge", [] {}},
        {"no function table", "Meter", [] {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_tools.plugins["Scale"] = &m_descriptor;
        m_tools.plugins["Gauge"] = &silent;
        m_tools.plugins["Meter"] = &bare;
        m_registry.StoreCategory(&m_tools);
        CEstrelSetup dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        const int at = dialog.m_tools[0]->findText(c.tool);
        ASSERT_GT(at, 0);
        dialog.m_tools[0]->setCurrentIndex(at);
        emit dialog.m_tools[0]->activated(at);
        c.change();
        const std::string gain = dialog.m_gain[0]->text().toStdString();
        const std::string offset = dialog.m_offset[0]->text().toStdString();
        const auto calls = g_tool.calls.size();
        ASSERT_TRUE(dialog.m_setup[0]->isEnabled());
        QTest::mouseClick(dialog.m_setup[0], Qt::LeftButton);
        EXPECT_EQ(gain, dialog.m_gain[0]->text().toStdString());
        EXPECT_EQ(offset, dialog.m_offset[0]->text().toStdString());
        EXPECT_FALSE(dialog.m_gain[0]->isEnabled()) << "not the tool set up";
        EXPECT_EQ(calls, g_tool.calls.size());
        // Back to the tool found on the node: its figures open again, so the failed setup took nothing.
        const int strain = dialog.m_tools[0]->findText("Strain");
        dialog.m_tools[0]->setCurrentIndex(strain);
        emit dialog.m_tools[0]->activated(strain);
        EXPECT_TRUE(dialog.m_gain[0]->isEnabled());
        dialog.accept();
        EXPECT_TRUE(simNode->eepromWrites().empty());
    }
}

// Cancel and Esc end the window with nothing written, even with a channel handed back to "(None)".
TEST_F(EstrelEndToEnd, CancelAndEscWriteNothing)
{
    m_registry.StoreCategory(&m_tools);
    for (bool escape : {false, true})
    {
        SCOPED_TRACE(escape ? "Esc" : "Cancel");
        CEstrelSetup dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.m_tools[1]->setCurrentIndex(0);
        emit dialog.m_tools[1]->activated(0);
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
        {
            QPushButton* cancel = button(dialog, "Cancel");
            ASSERT_NE(nullptr, cancel);
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        EXPECT_EQ(QDialog::Rejected, dialog.result());
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_TRUE(simNode->eepromWrites().empty());
    EXPECT_EQ(0x0203, simNode->eepromWord(160));
}

// Node command 32415 opens the window on its own, with no window under it, showing the node's tools; OK there with a
// channel handed back to "(None)" resets that channel.
TEST_F(EstrelEndToEnd, TheSetupCommandOpensTheWindowOnItsOwn)
{
    m_registry.StoreCategory(&m_tools);
    node->m_state = NODE_STATE_AVAILABLE;
    std::string title, tool;
    bool parentless = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout,
                     [&]
                     {
                         auto* window = dynamic_cast<CEstrelSetup*>(QApplication::activeModalWidget());
                         if (window == nullptr)
                             return;
                         poll.stop();
                         title = window->windowTitle().toStdString();
                         parentless = window->parentWidget() == nullptr;
                         tool = window->m_tools[3]->currentText().toStdString();
                         window->m_tools[3]->setCurrentIndex(0);
                         emit window->m_tools[3]->activated(0);
                         QPushButton* ok = button(*window, "OK");
                         if (ok)
                             QTest::mouseClick(ok, Qt::LeftButton);
                         else
                             window->reject();
                     });
    poll.start(20);
    node->RunCommand(nullptr, halvane::commands::ID_NODE_ESTREL_SETUP, 0, 0, 0, nullptr);
    poll.stop();
    EXPECT_EQ("Estrel Setup", title);
    EXPECT_TRUE(parentless);
    EXPECT_EQ("Strain", tool);
    EXPECT_EQ(0, simNode->eepromWord(180));
    EXPECT_FLOAT_EQ(1.0f, nodeFloat(182));
    EXPECT_EQ(0x0203, simNode->eepromWord(170));
}
