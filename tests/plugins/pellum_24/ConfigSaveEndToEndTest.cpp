// What the node configuration window writes when the user presses Apply, driven through its own widgets against a
// simulated node: only the words the user changed, in the save's order, each before the power cycle; the checks
// that refuse a configuration and write nothing; the words that are worked out from what the window shows; and a
// failing write that leaves a restore point of what had been written.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <functional>

#include "FirmwareVersions.h"
#include "ConfigWindowFixture.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "SqliteTool.h"
#include "config/CConfigContainer.h"
#include "config/TypedSpin.h"
#include "config/radio/CConfigRadio.h"

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using halvane::PromptIcon;

namespace
{
// Model type 28 (eight channels), channel 1 on, continuous synchronized sampling at 256 Hz, 1000 sweeps.
const std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> kEightChannelNode = {
    {12, 1},    {14, 3},   {16, 10},  {18, 0},   {34, 250}, {38, 2},       {40, 10},  {44, 0x0A03},
    {66, 1920}, {70, 600}, {72, 105}, {76, 1},   {94, 0x640F}, {100, 0},   {102, 0},  {258, 1},
    {260, 5},   {262, 0x7400}, {268, 60}, {272, 1}, {280, 0}, {6, 0},      {8, 1},    {10, 0}};

class ConfigSave : public ConfigWindowFixture
{
  protected:
    std::unique_ptr<CConfigContainer> open() { return openConfigWindow(); }

    static void showTab(CConfigContainer& dialog, const QString& title)
    {
        clickTab(dialog, title);
        ASSERT_EQ(title, dialog.m_tabs->tabText(dialog.m_tabs->currentIndex()));
    }

    static void click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2)); }

    static void pick(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }

    static void type(QAbstractSpinBox* spin, const QString& text)
    {
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, text);
        QTest::keyClick(spin, Qt::Key_Tab);
    }

    // The texts of the last progress window: the save's.
    std::vector<std::string> texts() const { return m_progress.windows().back()->texts; }

    std::string restoreComments() const
    {
        return halvane::test::SqliteQuery(m_dirs.data() / "NodeConfigBackup.db",
                                          "SELECT comment FROM restore_points ORDER BY id");
    }
};
} // namespace

// Several settings changed on several tabs: each is written once, in the save's order and not the order the user
// made them, and the power cycle comes after the last; the label is the node's own and costs no word.
TEST_F(ConfigSave, OnlyTheChangedWordsAreWrittenInTheSavesOrderThenThePowerIsCycled)
{
    startModel(28, kFirmware822, kEightChannelNode);
    auto dialog = open();

    showTab(*dialog, "RF");
    ASSERT_TRUE(dialog->m_txPower->isEnabled());
    ASSERT_EQ(4, dialog->m_txPower->count()) << "region USA allows every power";
    pick(dialog->m_txPower, "5 dBm (3 mw)");
    showTab(*dialog, "Power");
    dialog->m_checkRadio->setCurrentIndex(1);
    click(dialog->m_inactivityOff);
    ASSERT_TRUE(dialog->m_inactivityOff->isChecked());
    showTab(*dialog, "Synchronized Sampling");
    ASSERT_TRUE(dialog->m_beaconEnable->isChecked()) << "260 holds 5 minutes";
    click(dialog->m_beaconEnable);
    showTab(*dialog, "Datalogging");
    click(dialog->m_continuousDatalogging);
    ASSERT_TRUE(dialog->m_continuousDatalogging->isChecked());
    showTab(*dialog, "Info");
    dialog->m_label->setFocus();
    dialog->m_label->selectAll();
    QTest::keyClicks(dialog->m_label, "Bridge pier 4");

    QTest::mouseClick(dialog->m_apply, Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible()) << "Apply keeps the window";

    EXPECT_EQ((std::vector<sim::SimWrite>{{102, 1}, {66, 3840}, {70, 0xFFFF}, {260, 0}, {94, 0x640B}}),
              settingWrites());
    const auto all = simNode->eepromWrites();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(250, all.back().address) << "the power cycle follows the settings";
    EXPECT_EQ(1u, powerCycles());
    EXPECT_EQ("Bridge pier 4", node->GetLabel());
    EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed again";

    // The save's texts, in order: the link, the settings, the power cycle, the close, the label, done.
    const auto t = texts();
    auto at = [&](const std::string& text) { return std::find(t.begin(), t.end(), text) - t.begin(); };
    const std::vector<std::string> order = {"Opening connection",
                                            "Testing link",
                                            "Saving continuous datalogging",
                                            "Saving check radio interval",
                                            "Saving user inactivity timeout",
                                            "Setting transmit power information",
                                            "Cycling node's power",
                                            "Closing connection",
                                            "Saving node label",
                                            "Configuration Saved!"};
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        ASSERT_LT(at(order[i]), static_cast<long>(t.size())) << order[i];
        if (i > 0)
        {
            EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i - 1] << " before " << order[i];
        }
    }

    // Saved, nothing is left to write: a second Apply asks the node nothing.
    const auto frames = simNode->counters().frames;
    QTest::mouseClick(dialog->m_apply, Qt::LeftButton);
    EXPECT_EQ(frames, simNode->counters().frames);
}

// Configurations the node cannot run: the message, nothing sent, the window open with the change kept.
TEST_F(ConfigSave, ARefusedConfigurationWritesNothingAndKeepsTheWindow)
{
    startModel(28, kFirmware822, kEightChannelNode);
    auto dialog = open();
    showTab(*dialog, "Channels");
    dialog->m_channelEnabled[1]->click();
    showTab(*dialog, "Datalogging");
    pick(dialog->m_datalogRate, "4096 Hz");

    halvane::test::ScriptedPrompt prompts;
    prompts.answerOthersWith(PromptAnswer::Ok);
    const auto frames = simNode->counters().frames;
    EXPECT_EQ(-2, dialog->OnApply());
    QTest::mouseClick(dialog->m_ok, Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible()) << "OK on a refused configuration keeps the window";
    EXPECT_EQ(frames, simNode->counters().frames);
    ASSERT_EQ(2u, prompts.asked().size());
    for (const auto& asked : prompts.asked())
    {
        EXPECT_EQ("You cannot have more than 1 channel active\nwith a sample rate of 4096 Hz.\n\nPlease change your "
                  "configuration before applying.",
                  asked.text);
        EXPECT_EQ("Configuration Error", asked.title);
        EXPECT_EQ(PromptIcon::Warning, asked.icon);
    }

    // One channel at 4096 Hz is allowed.
    dialog->m_channelEnabled[1]->click();
    EXPECT_EQ(0, dialog->OnApply());
    EXPECT_EQ(1, simNode->eepromWord(12));
    EXPECT_EQ(2u, prompts.asked().size());
}

// Words worked out from what the window shows, each typed or picked by the user and read back from the node.
TEST_F(ConfigSave, WordsWorkedOutFromTheWindow)
{
    const struct
    {
        const char* name;
        std::uint16_t firmware;
        std::function<void(CConfigContainer&)> edit;
        std::uint16_t location;
        std::uint16_t written;
    } cases[] = {
        {"delay of 5 sec", kFirmware822,
         [](CConfigContainer& d)
         {
             click(d.m_advanced[0]);
             pick(d.m_delayUnit[0], "sec");
             type(d.m_delay[0], "5");
         },
         34, 0x8005},
        {"delay of 2 min", kFirmware822,
         [](CConfigContainer& d)
         {
             click(d.m_advanced[0]);
             pick(d.m_delayUnit[0], "min");
             type(d.m_delay[0], "2");
         },
         34, 0x8078},
        {"sensor always on at 8.22", kFirmware822,
         [](CConfigContainer& d)
         {
             click(d.m_advanced[0]);
             click(d.m_alwaysOn[0]);
         },
         34, 0xFFFF},
        {"sensor always on below 8.20", kFirmware805,
         [](CConfigContainer& d)
         {
             click(d.m_advanced[0]);
             click(d.m_alwaysOn[0]);
         },
         34, 10000},
        {"check radio interval, first entry", kFirmware822,
         [](CConfigContainer& d) { d.m_checkRadio->setCurrentIndex(0); }, 66, 7680},
        {"check radio interval, sixth entry", kFirmware822,
         [](CConfigContainer& d) { d.m_checkRadio->setCurrentIndex(5); }, 66, 1280},
        {"inactivity timeout typed", kFirmware822,
         [](CConfigContainer& d) { type(d.m_inactivity, "900"); }, 70, 900},
        {"continuous streaming", kFirmware822,
         [](CConfigContainer& d) { click(d.m_continuousStreaming); }, 100, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startModel(28, c.firmware, kEightChannelNode);
        auto dialog = open();
        c.edit(*dialog);
        ASSERT_EQ(0, dialog->OnApply());
        EXPECT_EQ(c.written, simNode->eepromWord(c.location));
        EXPECT_EQ(std::optional<std::uint16_t>(c.written), written(c.location));
        EXPECT_EQ(1u, powerCycles());
    }
}

// Each setting the user changes is written to its own word under its own line in the save's window.
TEST_F(ConfigSave, EachSettingIsWrittenUnderItsOwnText)
{
    const struct
    {
        const char* text;
        std::function<void(CConfigContainer&)> edit;
        std::uint16_t location;
        std::uint16_t written;
    } cases[] = {
        {"Saving active channels",
         [](CConfigContainer& d)
         {
             showTab(d, "Channels");
             d.m_channelEnabled[1]->click();
         },
         12, 3},
        {"Setting sampling action information",
         [](CConfigContainer& d)
         {
             showTab(d, "Low Duty Cycle");
             click(d.m_advanced[1]);
             pick(d.m_action, "Log and Transmit");
         },
         38, 3},
        {"Setting sampling format information",
         [](CConfigContainer& d)
         {
             showTab(d, "Low Duty Cycle");
             click(d.m_advanced[1]);
             pick(d.m_packetFormat, "Floating point mode");
         },
         76, 2},
        {"Setting buffered packet information",
         [](CConfigContainer& d)
         {
             showTab(d, "Low Duty Cycle");
             click(d.m_advanced[1]);
             type(d.m_bufferedPackets[1], "12");
         },
         40, 12},
        {"Setting Retransmit information",
         [](CConfigContainer& d)
         {
             showTab(d, "Low Duty Cycle");
             click(d.m_advanced[1]);
             type(d.m_retransmitAttempts[1], "7");
             type(d.m_retransmitDelay[1], "20");
         },
         44, 20 * 256 + 7},
        {"Saving samples per data set",
         [](CConfigContainer& d)
         {
             showTab(d, "Datalogging");
             d.m_datalogDuration->setFocus();
             d.m_datalogDuration->selectAll();
             QTest::keyClicks(d.m_datalogDuration, "20");
             QTest::keyClick(d.m_datalogDuration, Qt::Key_Tab);
         },
         16, 0},
        {"Saving clock frequency",
         [](CConfigContainer& d)
         {
             showTab(d, "Datalogging");
             pick(d.m_datalogRate, "64 Hz");
         },
         14, 0},
        {"Saving sampling mode",
         [](CConfigContainer& d)
         {
             showTab(d, "Synchronized Sampling");
             click(d.m_burst);
         },
         262, 0xF600},
        {"Setting Low Duty Cycle information",
         [](CConfigContainer& d)
         {
             showTab(d, "Synchronized Sampling");
             pick(d.m_syncRate, "64 Hz");
         },
         72, 0},
        {"Saving continuous streaming",
         [](CConfigContainer& d)
         {
             showTab(d, "Streaming");
             click(d.m_continuousStreaming);
         },
         100, 1},
        {"Saving boot mode information",
         [](CConfigContainer& d)
         {
             showTab(d, "Power");
             d.m_bootMode->setCurrentIndex(1);
         },
         18, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        startModel(28, kFirmware822, kEightChannelNode);
        auto dialog = openConfigWindow(true);
        c.edit(*dialog);
        ASSERT_EQ(0, dialog->OnApply());
        const auto t = texts();
        EXPECT_NE(t.end(), std::find(t.begin(), t.end(), c.text));
        const auto value = written(c.location);
        ASSERT_TRUE(value.has_value()) << "location " << c.location;
        if (c.written != 0)
        {
            EXPECT_EQ(c.written, *value);
        }
    }
}

// 40000 seconds between bursts do not fit the seconds form: the node gets whole minutes, rounded up.
TEST_F(ConfigSave, ALongTimeBetweenBurstsIsWrittenInMinutesRoundedUp)
{
    startModel(28, kFirmware822, kEightChannelNode);
    simNode->setEepromWord(262, 0xF600);
    simNode->setEepromWord(72, 104);
    reopen();
    auto dialog = open();
    showTab(*dialog, "Synchronized Sampling");
    ASSERT_TRUE(dialog->m_timeBetween->isVisible()) << "burst sampling";
    pick(dialog->m_timeBetweenUnit, "sec");
    type(dialog->m_timeBetween, "40000");
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ(0x8000 + 667, simNode->eepromWord(268));
}

// A write that never sticks after the channel words: the user gives up, the save fails, the node keeps its power,
// the link is closed and a restore point records what had already been written.
TEST_F(ConfigSave, AFailingLaterWriteLeavesARestorePointOfWhatWasWritten)
{
    startModel(28, kFirmware822, kEightChannelNode);
    auto dialog = open();
    const std::string before = restoreComments();
    click(dialog->m_continuousDatalogging);
    type(dialog->m_inactivity, "900");
    simNode->keepWritesWrongly(70, 600, 1000);

    halvane::test::ScriptedPrompt prompts;
    prompts.answerOthersWith(PromptAnswer::No);
    EXPECT_EQ(-1, dialog->OnApply());
    EXPECT_EQ(1, simNode->eepromWord(102)) << "written before the failing word";
    EXPECT_EQ(600, simNode->eepromWord(70));
    EXPECT_EQ(0u, powerCycles());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
    const std::string after = restoreComments();
    EXPECT_NE(before, after) << "a restore point of the datalogging change";
    EXPECT_TRUE(dialog->Logic().IsSettingChanged(KEY_INACTIVITY)) << "tried again at the next Apply";

    // The power cycle that never takes: the save fails after its tries, with the settings written.
    simNode->keepWritesWrongly(70, 600, 0);
    simNode->leaveWritesUnanswered(250, -1);
    EXPECT_EQ(-1, dialog->OnApply());
    EXPECT_EQ(900, simNode->eepromWord(70));
    EXPECT_EQ(0u, powerCycles());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// The RF tab offers the powers the node's region allows, from its first allowed one; the range follows the choice
// and the node gets the code of the power picked, counted from the region's first.
TEST_F(ConfigSave, TheRfTabOffersTheRegionsPowersAndWritesThePowerPicked)
{
    const struct
    {
        std::uint16_t region;
        QStringList powers;
        int pick;
        const char* range;
        std::uint16_t written;
    } cases[] = {
        {0, {"16 dBm (39 mw) Extended Range (QW)", "10 dBm (10 mw) Standard Range", "5 dBm (3 mw)",
             "0 dBm (1 mw) Low Power (LP)"},
         0, "2 kilometers Line of Sight (LOS)", 0x6413},
        {1, {"10 dBm (10 mw) Standard Range", "5 dBm (3 mw)", "0 dBm (1 mw) Low Power (LP)"}, 0,
         "1 kilometer Line of Sight (LOS)", 0x640F},
        {3, {"10 dBm (10 mw) Standard Range", "5 dBm (3 mw)", "0 dBm (1 mw) Low Power (LP)"}, 2,
         "70 meters Line of Sight (LOS)", 0x6407},
        {2, {"5 dBm (3 mw)", "0 dBm (1 mw) Low Power (LP)"}, 1, "70 meters Line of Sight (LOS)", 0x6407},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("region " + std::to_string(c.region));
        startModel(28, kFirmware822, kEightChannelNode);
        simNode->setEepromWord(280, c.region);
        simNode->setEepromWord(94, 0x640B);
        reopen();
        auto dialog = open();
        showTab(*dialog, "RF");
        QStringList powers;
        for (int i = 0; i < dialog->m_txPower->count(); ++i)
            powers << dialog->m_txPower->itemText(i);
        EXPECT_EQ(c.powers, powers);
        EXPECT_EQ("5 dBm (3 mw)", dialog->m_txPower->currentText()) << "the node's power";
        // Pick another entry first, so that the one wanted is a change even where the node has it.
        dialog->m_txPower->setCurrentIndex(c.pick == 0 ? 1 : 0);
        dialog->m_txPower->setCurrentIndex(c.pick);
        EXPECT_EQ(c.range, dialog->m_range->text().toStdString());
        ASSERT_EQ(0, dialog->OnApply());
        EXPECT_EQ(c.written, simNode->eepromWord(94));
    }
}

// Nodes before 7.0, or whose word 258 has bit 0 clear or is erased, cannot have their power set here.
TEST_F(ConfigSave, TheRfTabIsLockedWhereTheNodeCannotTakeIt)
{
    const struct
    {
        std::uint16_t firmware;
        std::uint16_t word258;
        bool enabled;
    } cases[] = {{kFirmware822, 1, true}, {kFirmware700, 3, true}, {kFirmware6, 1, false},
                 {kFirmware822, 2, false}, {kFirmware822, 0xFFFF, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.firmware) + " " + std::to_string(c.word258));
        startModel(28, c.firmware, kEightChannelNode);
        simNode->setEepromWord(258, c.word258);
        reopen();
        auto dialog = open();
        EXPECT_EQ(c.enabled, dialog->m_txPower->isEnabled());
        EXPECT_TRUE(dialog->m_range->isHidden()) << "nothing brings the estimate forward";
    }
}

// "Radio Configuration" through its buttons: Write sends the channel and the power, in that order, under its
// texts; a channel the list lacks is not written; a channel write that never sticks stops before the power and
// leaves the node's channel as it was; Cycle Power cycles and says nothing.
TEST_F(ConfigSave, TheRadioWindowWritesTheChannelThenThePower)
{
    startModel(28, kFirmware822, kEightChannelNode);
    simNode->setEepromWord(90, 15);
    simNode->setEepromWord(94, 0x6400 + 31);
    auto button = [](QDialog& d, const QString& text)
    {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return static_cast<QPushButton*>(nullptr);
    };
    {
        CConfigRadio radio(node.get());
        ASSERT_TRUE(radio.Initialize());
        ASSERT_EQ(14, radio.m_frequency->count());
        EXPECT_EQ(11, radio.m_frequency->itemData(0).toInt());
        EXPECT_EQ(24, radio.m_frequency->itemData(13).toInt());
        EXPECT_EQ(15, radio.m_frequency->currentData().toInt());
        EXPECT_EQ("0 dBm", radio.m_power->currentText().toStdString());
        halvane::test::ScriptedPrompt prompts;
        // Before the write: the node takes a new channel when it next starts.
        const auto cycles = powerCycles();
        QTest::mouseClick(button(radio, "Cycle Power"), Qt::LeftButton);
        EXPECT_EQ(cycles + 1, powerCycles());
        EXPECT_TRUE(prompts.asked().empty()) << "no message either way";

        simNode->clearEepromWrites();
        radio.m_frequency->setCurrentIndex(radio.m_frequency->findData(20));
        radio.m_power->setCurrentIndex(radio.m_power->findText("-10 dBm"));
        ASSERT_NE(nullptr, button(radio, "Write"));
        QTest::mouseClick(button(radio, "Write"), Qt::LeftButton);
        EXPECT_EQ((std::vector<sim::SimWrite>{{90, 20}, {94, 0x6400 + 11}}), settingWrites());
        EXPECT_EQ(20, node->m_radioChannel);
        EXPECT_TRUE(prompts.asked().empty());
        const auto& window = *m_progress.windows().back();
        EXPECT_EQ("Writing Configuration", window.options.title);
        EXPECT_EQ((std::vector<std::string>{"Writing...", "Opening connection", "Testing link",
                                            "Writing control channel frequency", "Writing transmit power",
                                            "Closing connection"}),
                  window.texts);
        EXPECT_EQ(nullptr, base->m_comm.m_handle);

    }
    {
        simNode->setEepromWord(90, 25);
        reopen();
        CConfigRadio radio(node.get());
        ASSERT_TRUE(radio.Initialize());
        EXPECT_EQ(-1, radio.m_frequency->currentIndex()) << "channel 25 is not offered";
        simNode->clearEepromWrites();
        QTest::mouseClick(button(radio, "Write"), Qt::LeftButton);
        EXPECT_FALSE(written(90).has_value()) << "no channel is written that was not chosen";
        EXPECT_EQ(25, simNode->eepromWord(90));
    }
    {
        simNode->setEepromWord(90, 15);
        reopen();
        const std::uint16_t channelBefore = node->m_radioChannel;
        CConfigRadio radio(node.get());
        ASSERT_TRUE(radio.Initialize());
        radio.m_frequency->setCurrentIndex(radio.m_frequency->findData(12));
        radio.m_power->setCurrentIndex(radio.m_power->findText("-25 dBm"));
        simNode->keepWritesWrongly(90, 15, 1000);
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        const std::uint16_t power = simNode->eepromWord(94);
        QTest::mouseClick(button(radio, "Write"), Qt::LeftButton);
        EXPECT_FALSE(prompts.asked().empty());
        EXPECT_EQ(power, simNode->eepromWord(94)) << "the power waits for the channel";
        EXPECT_EQ(channelBefore, node->m_radioChannel) << "only a complete write moves the node's channel";
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
}

// The information tab's label takes 25 characters; its "Save Node State" saves the node into the chosen file, and
// "Load Node State" writes a file onto the node, says so and ends the window, to be opened afresh.
TEST_F(ConfigSave, TheInformationTabSavesAndLoadsTheNodeStateAndThenEndsTheWindow)
{
    startModel(28, kFirmware822, kEightChannelNode);
    auto dialog = open();
    showTab(*dialog, "Info");
    ASSERT_TRUE(dialog->m_label->isVisible());
    dialog->m_label->setFocus();
    dialog->m_label->selectAll();
    QTest::keyClicks(dialog->m_label, "abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_EQ("abcdefghijklmnopqrstuvwxy", dialog->m_label->text().toStdString());

    auto button = [&dialog](const char* text) -> QPushButton*
    {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    };
    halvane::test::TempDir files;
    const std::string file = (files.path() / "state.pxn").string();
    {
        halvane::test::ScriptedChooser chooser;
        chooser.answer(file);
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("Successfully saved the Node State.", PromptAnswer::Ok);
        ASSERT_NE(nullptr, button("Save Node State"));
        button("Save Node State")->click();
        EXPECT_EQ(0u, prompts.pending());
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_TRUE(dialog->isVisible());
    }
    simNode->setEepromWord(16, 77); // changed on the node since; the load puts the saved word back
    simNode->clearEepromWrites();
    {
        halvane::test::ScriptedChooser chooser;
        chooser.answer(file);
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("This action will overwrite the Node's EEPROM", PromptAnswer::Yes)
            .expect("Successfully loaded the node state onto the Node.\nThe configuration window will now be reloaded "
                    "to reflect these changes.",
                    PromptAnswer::Ok);
        ASSERT_NE(nullptr, button("Load Node State"));
        button("Load Node State")->click();
        EXPECT_EQ(0u, prompts.pending());
        ASSERT_FALSE(prompts.asked().empty());
        EXPECT_EQ("Loaded Node State", prompts.asked().back().title);
        EXPECT_EQ(PromptIcon::Information, prompts.asked().back().icon);
    }
    EXPECT_EQ(10, simNode->eepromWord(16));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QDialog::Rejected, dialog->result());
    EXPECT_TRUE(dialog->ReopenRequested());
}
