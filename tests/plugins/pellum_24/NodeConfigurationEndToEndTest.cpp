// The node configuration's load and save against simulated nodes through the loaded serial, USB base-station and
// node plug-ins: the same form from whole pages and from single words, a rate change in the window that keeps the
// seconds and writes the rate and the sweeps before the restore point and the power cycle, a failing write that
// keeps the change, and the one sweep count of the sampling pages.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "ModelConfigFixture.h"
#include "PellumHost.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "config/CConfigContainer.h"
#include "config/NodeConfiguration.h"
#include "db/ShippedDatabases.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"
#include "NodeWire.h"
#include "tables/NodeModelTables.h"

#include <algorithm>

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
namespace fs = std::filesystem;

namespace
{
// The tests share one simulated node, simNode, and a host-side object for it, node. A test starts
// from the words of startModel, changes some of them directly in simNode, and where it does so
// makes node anew before the load in most cases. The expected values below are derived from those
// words, so changing one of them shifts the results of several tests.
class NodeConfigurationEndToEnd : public ModelConfigFixture
{
  protected:

    // A simulated node of the model with a configuration of its own on both pages.
    void startModel(int type, int generation)
    {
        // The bare model comes first and the words go on top of it; the node object is made last,
        // after the memory has its final content.
        startBareModel(type, generation);
        // Pairs of EEPROM location and value. 12 is the mask of active channels (0x0005 is
        // channels 1 and 3), 16 the sweeps in hundreds (20 is 2000), 72 the rate (105 is 256 Hz),
        // and 44 packs the retransmit delay into the high byte and the attempts into the low one.
        // Location 6 is 0, a threshold the form shows as empty.
        const std::pair<std::uint16_t, std::uint16_t> words[] = {
            {12, 0x0005}, {14, 3},      {16, 20},     {18, 0},      {34, 250},   {38, 2},    {40, 10},
            {44, 0x0A03}, {66, 1920},   {70, 600},    {72, 105},    {76, 1},     {94, 0x640F}, {100, 0},
            {102, 0},     {114, 4321},  {20, 0xFFFF}, {22, 0xFFFF}, {116, 2048}, {118, 31},  {120, 4},
            {700, 0},     {702, 0},     {704, 0},     {706, 0},     {708, 0},     {710, 0},     {712, 0},     {714, 0},
            {258, 1},     {260, 5},     {262, 0x7400}, {268, 0x8078}, {272, 1},  {280, 0},   {6, 0}, {8, 1}, {10, 0}};
        for (const auto& [location, value] : words)
            simNode->setEepromWord(location, value);
        node = makeNode(kAddress);
    }

    // Copies the words at the even locations 0 to 526 straight from the simulated memory, without
    // radio traffic, so the frame and read counters stay as they are. Entry i belongs to location
    // 2 * i, which callers rely on to get back from an index to a location.
    std::vector<std::uint16_t> nodeWords() const
    {
        std::vector<std::uint16_t> words;
        for (std::uint16_t location = 0; location <= 526; location += 2)
            words.push_back(simNode->eepromWord(location));
        return words;
    }

    fs::path database() const { return m_dirs.data() / "NodeConfigBackup.db"; }
    void openTwiceAndAfterAChange(int type);
};
} // namespace

TEST_F(NodeConfigurationEndToEnd, PagesAndSingleWordsLoadTheSameForm)
{
    // Type 28 appears with both generations, so a difference between firmware generations shows up
    // apart from one between models.
    const struct
    {
        int type;
        int generation;
    } cases[] = {{28, 3}, {28, 2}, {5, 3}, {16, 1}, {25, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " generation " + std::to_string(c.generation));
        startModel(c.type, c.generation);
        NodeConfiguration paged(node.get());
        ASSERT_EQ(0, paged.Load(nullptr));
        EXPECT_EQ(c.type, node->m_modelType);
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed after the load";
        // The list of reads is not cleared between the two loads. The size taken here is therefore
        // the baseline from which the second load must add more than 40 reads.
        const std::size_t pagedReads = simNode->eepromReads().size();
        EXPECT_LT(pagedReads, 30u) << "the pages hold what the form needs";

        // With page requests unanswered, the load has to fall back to reading single words.
        simNode->setPagesUnanswered(true);
        // A new node object keeps the second load from being answered out of words the first one
        // already fetched.
        node = makeNode(kAddress);
        NodeConfiguration single(node.get());
        ASSERT_EQ(0, single.Load(nullptr));
        EXPECT_GT(simNode->eepromReads().size(), pagedReads + 40) << "one read per location";
        // The whole form is compared first; the single fields after it are there to name the one
        // that differs when this fails.
        EXPECT_TRUE(paged.Form() == single.Form());
        const ConfigForm& a = paged.Form();
        const ConfigForm& b = single.Form();
        EXPECT_EQ(a.enabled, b.enabled);
        EXPECT_EQ(a.sweepCount, b.sweepCount);
        EXPECT_EQ(a.syncRate, b.syncRate);
        EXPECT_EQ(a.ldcRate, b.ldcRate);
        EXPECT_EQ(a.datalogRate, b.datalogRate);
        EXPECT_EQ(a.timeBetweenBursts, b.timeBetweenBursts);
        EXPECT_EQ(a.delayValue, b.delayValue);
        EXPECT_EQ(a.beaconEnabled, b.beaconEnabled);
        EXPECT_EQ(a.action, b.action);
        EXPECT_EQ(a.txPower, b.txPower);
        EXPECT_EQ(a.model, b.model);
        EXPECT_EQ(a.serial, b.serial);
        EXPECT_EQ(a.memory, b.memory);
        EXPECT_EQ(a.rainflowWords, b.rainflowWords);
        EXPECT_EQ(a.bootMode, b.bootMode);
        EXPECT_EQ(a.controlChannel, b.controlChannel);
        EXPECT_EQ(paged.Tabs(), single.Tabs());
        EXPECT_EQ(paged.Form().syncRates.size(), single.Form().syncRates.size());
        // The node stores 20 at location 16, which counts hundreds of sweeps.
        EXPECT_EQ(paged.Form().sweepCount, 2000);
        EXPECT_EQ(paged.Form().checkRadioIndex, 3) << "1920 is 4 s";
        // Bits 0 and 2 of 0x0005 are set, so index 0 is on and index 1 is off; the form counts
        // channels from zero.
        EXPECT_EQ(paged.Form().enabled[0], true);
        EXPECT_EQ(paged.Form().enabled[1], false);
        EXPECT_EQ(paged.Form().serial, node->GetSerialText());
    }
}

TEST_F(NodeConfigurationEndToEnd, WhatTheLoadShows)
{
    startModel(28, 3);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    const ConfigForm& f = config.Form();
    // The rate is an index into the list. A negative one would turn into a huge number in the cast
    // below, so the test has to stop here.
    ASSERT_GE(f.syncRate, 0);
    EXPECT_EQ("256 Hz", f.syncRates[static_cast<std::size_t>(f.syncRate)].text);
    // In this word the top bit means minutes: 0x78 is 120 minutes, shown as 2 with unit index 2,
    // hours.
    EXPECT_EQ(2, f.timeBetweenUnit) << "0x8078 is two hours";
    EXPECT_EQ(2, f.timeBetweenShown);
    EXPECT_EQ(250, f.delayValue);
    EXPECT_EQ(0, f.delayUnit) << "ms";
    // Both values come from 0x0A03 at location 44: the low byte gives 3 attempts, the high byte
    // 0x0A a delay of 10.
    EXPECT_EQ(3, f.retransmitAttempts);
    EXPECT_EQ(10, f.retransmitDelay);
    EXPECT_TRUE(f.rfEnabled);
    ASSERT_EQ(1, f.txPower);
    EXPECT_EQ("1 kilometer Line of Sight (LOS)", config.RangeText());
    EXPECT_EQ("Transmit only", f.actions[static_cast<std::size_t>(f.action)].text);
    EXPECT_EQ("0.52 MB", f.memory);
    // Filling the form from the node must not count as a change by the user, or a Save right after
    // opening would write to the node.
    EXPECT_TRUE(config.ChangedSettings().empty());
}

// The Info page of a node as it leaves the factory: nothing written to it but its model.
TEST_F(NodeConfigurationEndToEnd, TheInfoPageOfAFactoryNodeNamesItsRadioBandAndMicrocontroller)
{
    // startBareModel is used instead of startModel, because the words written there would hide
    // what the form makes of an unconfigured node.
    startBareModel(28, 3);
    node = makeNode(kAddress);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    EXPECT_EQ("CC2420 2.4 GHz Band", config.Form().radio);
    EXPECT_EQ("18F46K20, 40 MHz", config.Form().microcontroller);
}

// The user picks a slower rate on the Synchronized Sampling tab and presses OK: the duration keeps its seconds, so
// the node gets the rate and the sweeps that keep them, before its restore point and its power cycle.
TEST_F(NodeConfigurationEndToEnd,
       ARateChangeKeepsTheSecondsAndWritesTheRateAndTheSweepsThenTheRestorePointAndThePowerCycle)
{
    startModel(28, 3);
    auto dialog = std::make_unique<CConfigContainer>(node.get());
    ASSERT_TRUE(dialog->Initialize());
    dialog->show();
    EXPECT_EQ("1\n", halvane::test::SqliteQuery(database(), "SELECT count(*) FROM restore_points")) << "the first load keeps the node";
    // Taken after Initialize, so that the comparison further down covers just what OK writes.
    const auto before = nodeWords();
    const auto cyclesBefore = simNode->counters().powerCycles;

    QTabBar* tabs = dialog->m_tabs->tabBar();
    // The tab is looked up by its text, since the set and order of tabs depend on the model. Its
    // page must be in front before the combo box counts as visible.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == "Synchronized Sampling")
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    ASSERT_TRUE(dialog->m_syncRate->isVisible());
    ASSERT_EQ("256 Hz", dialog->m_syncRate->currentText());
    // 2000 sweeps / 256 Hz = 7.8125 s.
    ASSERT_EQ("7.8125", dialog->m_syncDuration->text()) << "2000 sweeps";
    // The Down key moves towards slower rates. The limit of three presses makes a list without 64
    // Hz fail at the assertion below instead of looping forever.
    for (int i = 0; i < 3 && dialog->m_syncRate->currentText() != "64 Hz"; ++i)
        QTest::keyClick(dialog->m_syncRate, Qt::Key_Down);
    ASSERT_EQ("64 Hz", dialog->m_syncRate->currentText());
    EXPECT_EQ("7.8125", dialog->m_syncDuration->text()) << "the seconds stay";
    // Cleared so that the message searched for below can only come from this OK.
    LogCapture::instance().clear();
    QTest::mouseClick(dialog->m_ok, Qt::LeftButton);
    EXPECT_EQ(QDialog::Accepted, dialog->result());
    EXPECT_TRUE(LogCapture::instance().contains("Node " + std::to_string(kAddress) +
                                                " configuration written, verified and power cycled"));

    // 7.8125 s × 64 Hz = 500 sweeps, stored as 5 hundreds. Comparing the whole vector also fixes
    // the order, rate before sweeps, and rules out a further setting being written.
    EXPECT_EQ((std::vector<sim::SimWrite>{{72, 107}, {16, 5}}), settingWrites()) << "500 sweeps at 64 Hz";
    const auto after = nodeWords();
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        const std::uint16_t location = static_cast<std::uint16_t>(2 * i);
        // 72 and 16 are the two settings that were meant to change. Location 250 may differ as
        // well and is not compared; every other word up to 526 must be as before.
        if (location != 72 && location != 16 && location != 250)
        {
            EXPECT_EQ(before[i], after[i]) << "location " << location;
        }
    }
    EXPECT_EQ(cyclesBefore + 1, simNode->counters().powerCycles);
    // The snapshot is indexed by word, so location 72 is entry 36 and location 16 is entry 8.
    EXPECT_EQ(107, node->m_eepromSnapshot[36]) << "the notifications kept the restore image current";
    EXPECT_EQ(5, node->m_eepromSnapshot[8]);
    // The newest restore point has the highest id. The line breaks inside the text belong to the
    // stored comment; the last one is added by the query, as in the count above.
    EXPECT_EQ("The following changes occurred:\r\nSample Rate\r\nSamples Per Data Set\n",
              halvane::test::SqliteQuery(database(), "SELECT comment FROM restore_points ORDER BY id DESC LIMIT 1"));
    EXPECT_EQ(nullptr, base->m_comm.m_handle);

    // Opened again, the window reads back the new rate and the same seconds; with nothing changed, Apply sends
    // nothing.
    node = makeNode(kAddress);
    CConfigContainer again(node.get());
    ASSERT_TRUE(again.Initialize());
    EXPECT_EQ("64 Hz", again.m_syncRate->currentText());
    EXPECT_EQ("7.8125", again.m_syncDuration->text());
    // The frame counter also covers reads, so an equal count shows that Apply did not talk to the
    // node at all.
    const auto frames = simNode->counters().frames;
    QTest::mouseClick(again.m_apply, Qt::LeftButton);
    EXPECT_EQ(frames, simNode->counters().frames);
}

// A node opened again, in this run or the next, whose page has not changed keeps its one restore point; a change
// made meanwhile is named in the next.
TEST_F(NodeConfigurationEndToEnd, ANodeOpenedAgainUnchangedGetsNoNewRestorePoint)
{
    // A model of a legacy number and one known by family and option, whose serial text is not the points' key.
    for (const int type : {28, 25})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        openTwiceAndAfterAChange(type);
    }
}

// Opens the window four times and compares the comments of all restore points after each: a first
// sight, the same node object, a new node object, and a new object after a change in the node's
// memory. It is a function returning void because the ASSERT macros inside need that.
void NodeConfigurationEndToEnd::openTwiceAndAfterAChange(int type)
{
    startModel(type, 3);
    const auto points = [&]
    { return halvane::test::SqliteQuery(database(), "SELECT comment FROM restore_points ORDER BY id"); };
    // The dialog is destroyed at the end of each call, so each opening starts with a new window.
    // An ASSERT failing in here leaves only the lambda; the comparisons after it still run.
    const auto open = [&]
    {
        CConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
    };
    // Both types run within one test, so the expected texts are built on top of the points already
    // there instead of on an empty table.
    const std::string before = points();
    open();
    const std::string initial = points();
    ASSERT_EQ(before + "Initial restore point\n", initial);
    open();
    EXPECT_EQ(initial, points()) << "the node as this run knew it";
    // A new node object has none of the state the old one gathered and stands for a restart of the
    // program; only the database can tell that the page is known.
    node = makeNode(kAddress);
    open();
    EXPECT_EQ(initial, points()) << "the node as the last run knew it";
    // Changed directly in the simulated memory, as if another program had set 64 Hz. Only the rate
    // differs, so the new point names the sample rate alone.
    simNode->setEepromWord(72, 107);
    node = makeNode(kAddress);
    open();
    EXPECT_EQ(initial + "The following changes occurred:\r\nSample Rate\n", points());
}

TEST_F(NodeConfigurationEndToEnd, AFailingWriteKeepsTheChangeForTheNextSave)
{
    startModel(28, 3);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    config.SetInactivity(900, false);
    // The count is far above the number of attempts a Save makes, so no retry gets a value
    // through. The 0 further down lets writes stick again.
    simNode->writesDoNotStick(1000);
    {
        // The block limits the scripted answers to the failing Save; No to the question about
        // trying again is what ends the attempts.
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        LogCapture::instance().clear();
        EXPECT_EQ(-1, config.Save(nullptr));
        EXPECT_TRUE(LogCapture::instance().contains("Error: Node " + std::to_string(kAddress) +
                                                    " configuration was not saved"));
        EXPECT_FALSE(LogCapture::instance().contains("power cycled"));
        ASSERT_FALSE(prompts.asked().empty());
        EXPECT_NE(std::string::npos, prompts.asked().front().text.find("Continue trying?"));
    }
    // The change stays pending while the node still holds 600. The second Save can therefore write
    // 900 without the value being set again.
    EXPECT_TRUE(config.IsSettingChanged(KEY_INACTIVITY));
    EXPECT_EQ(600, simNode->eepromWord(70));
    EXPECT_EQ(nullptr, base->m_comm.m_handle);

    simNode->writesDoNotStick(0);
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ(900, simNode->eepromWord(70));
    EXPECT_FALSE(config.IsSettingChanged(KEY_INACTIVITY));
}

TEST_F(NodeConfigurationEndToEnd, ChecksThatFailWriteNothing)
{
    startModel(28, 3);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    // The trigger is switched on with no channel selected, which the checks in Save refuse.
    config.SetTrigger(true, 0, 0);
    const auto frames = simNode->counters().frames;
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("You need to select a channel for sensor driven triggering.", PromptAnswer::Ok);
    // A refused check returns -2, while a failed write returns -1. The unchanged frame count shows
    // that the checks run before anything is sent.
    EXPECT_EQ(-2, config.Save(nullptr));
    EXPECT_EQ(frames, simNode->counters().frames);
    EXPECT_TRUE(config.IsSettingChanged(KEY_TRIGGER_ENABLE));
}

TEST_F(NodeConfigurationEndToEnd, ADurationTypedOnOnePageIsTheSameSweepsOnTheOthers)
{
    startModel(28, 3);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    // Channels 1 and 3 are on; a third makes streaming 617 sweeps a second.
    config.SetChannelEnabled(1, true);
    // 10 s × 617 sweeps per second = 6170, which becomes 6200 because the node stores whole
    // hundreds. The count returned is the rounded one.
    EXPECT_EQ(6200, config.SetDuration(ConfigTab::Streaming, 10));
    for (ConfigTab page : {ConfigTab::SyncSampling, ConfigTab::LowDutyCycle, ConfigTab::Datalogging, ConfigTab::Streaming})
    {
        const double period = config.PeriodOf(page);
        ASSERT_GT(period, 0);
        // Each page derives its seconds from the one count, so after rounding even the page typed
        // on shows 6200 / 617, about 10.05 s, and not the 10 that was entered.
        EXPECT_DOUBLE_EQ(6200 * period, config.DurationOn(page));
    }
    // 300 / 256 s at 256 Hz is exactly 300 sweeps, so rounding changes nothing. The count is
    // shared, so this entry replaces the 6200 for streaming too.
    EXPECT_EQ(300, config.SetDuration(ConfigTab::SyncSampling, 300.0 / 256)) << "256 Hz";
    EXPECT_DOUBLE_EQ(300.0 / 617, config.DurationOn(ConfigTab::Streaming));

    // No active channel: streaming has no period and leaves the count alone.
    for (int c = 0; c < 8; ++c)
        config.SetChannelEnabled(c, false);
    // A period of 0 stands for no period. SetDuration then has nothing to divide by and returns
    // the present count, 300.
    EXPECT_EQ(0.0, config.PeriodOf(ConfigTab::Streaming));
    EXPECT_EQ(300, config.SetDuration(ConfigTab::Streaming, 10));

    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ(3, simNode->eepromWord(16));
    EXPECT_EQ(0, simNode->eepromWord(12));
}

TEST_F(NodeConfigurationEndToEnd, TheThresholdIsShownAndWrittenInTheTriggerChannelsUnit)
{
    startModel(28, 3);
    // Channel 1: equation 4 (offset + x × slope) in °C.
    auto setCalibration = [&](float slope, float offset)
    {
        // The high byte holds the equation, 4, and the low byte the unit, 9, which the form shows
        // as °C. The shift binds tighter than the or.
        simNode->setEepromWord(150, 4 << 8 | 9);
        setFloat(152, slope);
        setFloat(156, offset);
    };
    setCalibration(0.5f, 10.0f);
    simNode->setEepromWord(6, 100);
    simNode->setEepromWord(8, 1);
    simNode->setEepromWord(10, 1);
    node = makeNode(kAddress);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    // 100 × 0.5 + 10 = 60. On saving, the equation runs backwards: (110 - 10) / 0.5 = 200.
    EXPECT_EQ("60.00", config.Form().thresholdText);
    EXPECT_EQ("°C", config.Form().thresholdUnit);
    EXPECT_EQ(0, config.Form().triggerType) << "a ceiling";
    config.SetThreshold("110");
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ(200, simNode->eepromWord(6));

    // A falling slope: the node's ceiling shows as a floor, and goes back as the node keeps it.
    setCalibration(-0.5f, 10.0f);
    node = makeNode(kAddress);
    NodeConfiguration falling(node.get());
    ASSERT_EQ(0, falling.Load(nullptr));
    // With a negative slope a higher reading is a lower value: the stored 200 is now 10 - 0.5 ×
    // 200 = -90, and readings above it are values below -90. The form thus shows type 1, a floor,
    // for the 1 that showed as type 0 before.
    EXPECT_EQ(1, falling.Form().triggerType);
    // The load itself marks the type as changed, since the form differs from the stored meaning.
    // Save turns it round again, so location 10 must still hold 1.
    EXPECT_TRUE(falling.IsSettingChanged(KEY_TRIGGER_TYPE));
    ASSERT_EQ(0, falling.Save(nullptr));
    EXPECT_EQ(1, simNode->eepromWord(10));
}

TEST_F(NodeConfigurationEndToEnd, OutOfRangeThresholdsShowNothing)
{
    for (std::uint16_t threshold : {0, 4097})
    {
        // startModel runs for each value because it writes location 6 itself; the threshold has to
        // be set after it.
        startModel(28, 3);
        simNode->setEepromWord(6, threshold);
        node = makeNode(kAddress);
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        EXPECT_EQ("", config.Form().thresholdText) << threshold;
        EXPECT_EQ("", config.Form().thresholdUnit) << threshold;
    }
}

TEST_F(NodeConfigurationEndToEnd, TheBatteryCounterOfAnAccelerometerNodeIsReset)
{
    startModel(29, 3);
    simNode->setEepromWord(470, 1234);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    EXPECT_TRUE(config.KeepsBatteryCounter());
    EXPECT_TRUE(config.IsSettingChanged(KEY_CONTINUOUS)) << "these nodes always stream continuously";
    // The reset goes to the node at once, without a Save, and closes the link again when done.
    EXPECT_TRUE(config.ResetBatteryCounter());
    EXPECT_EQ(0, simNode->eepromWord(470));
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

TEST_F(NodeConfigurationEndToEnd, RainflowValuesAreWrittenOnlyWhenChanged)
{
    startModel(25, 3);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    ASSERT_EQ(ConfigTab::Rainflow, config.Tabs()[1]);
    // A float takes two words, so the first one fills 700 and 702 and the next begins at 704.
    // Keeping that word shows that writing one float does not spill into its neighbour.
    const auto m = simNode->eepromWord(704);
    config.SetRainflowWord(0, 45);
    config.SetRainflowFloat(0, 12.5f);
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ(45, simNode->eepromWord(676));
    for (const sim::SimWrite& w : floatWrites(700, 12.5f))
        EXPECT_EQ(w.value, simNode->eepromWord(w.address));
    EXPECT_EQ(m, simNode->eepromWord(704)) << "m was not changed";

    node = makeNode(kAddress);
    NodeConfiguration again(node.get());
    ASSERT_EQ(0, again.Load(nullptr));
    EXPECT_EQ(45, again.Form().rainflowWords[0]);
    EXPECT_FLOAT_EQ(12.5f, again.Form().rainflowFloats[0]);
}

TEST_F(NodeConfigurationEndToEnd, SamplingDelaysByUnitAndFirmware)
{
    // At location 34 the top bit means seconds. 0x803C is 60 s and is shown in the largest unit
    // that fits, 1 min; 0x8005 stays 5 sec; without the bit, 250 is milliseconds.
    const struct
    {
        std::uint16_t stored;
        int value;
        const char* unit;
    } loads[] = {{0x803C, 1, "min"}, {0x8005, 5, "sec"}, {250, 250, "ms"}};
    for (const auto& l : loads)
    {
        SCOPED_TRACE(l.stored);
        startModel(28, 3);
        simNode->setEepromWord(34, l.stored);
        node = makeNode(kAddress);
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        EXPECT_EQ(l.value, config.Form().delayValue);
        EXPECT_EQ(l.unit, config.Form().delayUnits[static_cast<std::size_t>(config.Form().delayUnit)].text);
    }

    // Unit indices 0, 1 and 2 are ms, sec and min, so 2 min is stored as 120 s, 0x8078. Always on
    // is 0xFFFF for generation 3 but 10000 for generation 2. Zero seconds is stored as a plain 0,
    // without the top bit.
    const struct
    {
        int generation;
        int value;
        int unitIndex;
        bool alwaysOn;
        std::uint16_t written;
    } saves[] = {{3, 5, 1, false, 0x8005}, {3, 2, 2, false, 0x8078}, {3, 0, 0, true, 0xFFFF}, {2, 0, 0, true, 10000},
                 {3, 0, 1, false, 0}};
    for (const auto& s : saves)
    {
        SCOPED_TRACE(std::to_string(s.generation) + " " + std::to_string(s.written));
        startModel(28, s.generation);
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        config.SetSamplingDelay(s.value, s.unitIndex, s.alwaysOn);
        ASSERT_EQ(0, config.Save(nullptr));
        EXPECT_EQ(s.written, simNode->eepromWord(34));
    }
}

TEST_F(NodeConfigurationEndToEnd, TheBurstSwitchKeepsTheRateAcrossTheTwoLists)
{
    startModel(28, 3);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    const ConfigForm& f = config.Form();
    // f refers to the form inside config, so each call of these lambdas reads the list and index
    // as they are after the latest setter.
    auto syncText = [&] { return f.syncRates[static_cast<std::size_t>(f.syncRate)].text; };
    auto ldcText = [&] { return f.ldcRates[static_cast<std::size_t>(f.ldcRate)].text; };
    ASSERT_EQ("256 Hz", syncText());
    // The two modes have different lists, so the same index would mean another rate after the
    // switch. The index has to move for the text to stay the same.
    config.SetBurst(true);
    EXPECT_EQ("256 Hz", syncText()) << "the continuous list starts three entries later";
    EXPECT_EQ("256 Hz", ldcText());
    config.SetBurst(false);
    EXPECT_EQ("256 Hz", syncText());

    int sixteen = -1;
    for (std::size_t i = 0; i < f.syncRates.size(); ++i)
        if (f.syncRates[i].text == "16 Hz")
            sixteen = static_cast<int>(i);
    ASSERT_GE(sixteen, 0);
    // 16 Hz is in the continuous list only. Switching to burst must then settle on the slowest
    // burst rate, 32 Hz, and take the low duty cycle list along.
    config.SetSyncRate(sixteen);
    config.SetBurst(true);
    EXPECT_EQ("32 Hz", syncText()) << "no burst rate is slower";
    EXPECT_EQ("32 Hz", ldcText());
    EXPECT_TRUE(config.IsSettingChanged(KEY_SAMPLING_MODE));
}

TEST_F(NodeConfigurationEndToEnd, TheTimeBetweenBurstsNeverFallsBelowTheGapABurstNeeds)
{
    startModel(28, 3);
    // These words put the node in burst mode with 5 s between bursts: without the top bit,
    // location 268 counts seconds.
    simNode->setEepromWord(262, 0xF600);
    simNode->setEepromWord(268, 5);
    simNode->setEepromWord(72, 104);
    node = makeNode(kAddress);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    ASSERT_FALSE(config.Form().continuous);
    const int gap = config.Timing().minTimeBetweenBursts;
    // The gap has to exceed the stored 5 s, or the clamping below would prove nothing.
    ASSERT_GT(gap, 5);
    // Zero is below the minimum and is raised to the gap.
    config.SetTimeBetweenBursts(0, 0);
    EXPECT_EQ(gap, config.Form().timeBetweenBursts);
    EXPECT_EQ(gap, config.TimeBetweenLimits().minimum);

    // A longer burst needs a longer gap: the time between follows.
    config.SetDuration(ConfigTab::SyncSampling, 100);
    EXPECT_GT(config.Timing().minTimeBetweenBursts, gap);
    EXPECT_EQ(config.Timing().minTimeBetweenBursts, config.Form().timeBetweenBursts);
    config.SetTimeBetweenBursts(1, 2);
    EXPECT_EQ(3600, config.Form().timeBetweenBursts) << "an hour is more than the gap";
    ASSERT_EQ(0, config.Save(nullptr));
    // The hour is stored as 60 minutes with the top bit set. The same word at location 34 would be
    // 60 seconds, so the two encodings must not share a conversion unchecked.
    EXPECT_EQ(0x8000 | 60, simNode->eepromWord(268));
}

TEST_F(NodeConfigurationEndToEnd, RetransmissionsAndBufferedPacketsAreWrittenAsTyped)
{
    startModel(28, 3);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    simNode->clearEepromWrites();
    // 60 attempts are cut to 50 and 0 packets raised to 1, while the delay of 20 passes. Both
    // retransmit values share one word, 20 × 256 + 50, so they go out in a single write.
    config.SetRetransmit(60, 20);
    config.SetBufferedPackets(0);
    EXPECT_EQ(50, config.Form().retransmitAttempts);
    EXPECT_EQ(1, config.Form().bufferedPackets);
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ((std::vector<sim::SimWrite>{{40, 1}, {44, 20 << 8 | 50}}), settingWrites());
}

TEST_F(NodeConfigurationEndToEnd, ProgressTextsComeFromTheHostsTableById)
{
    const halvane::StringTable own({{447, "Lese Knoten"}, {448, "Verbinde"}, {449, "Teste"}, {472, "Trenne"},
                                    {522, "Schreibe"}, {535, "Neustart"}});
    // The preferences keep a pointer to this local table, so the last line of the test puts the
    // host's table back before own goes out of scope.
    m_prefs.m_resourceModule = &own;
    startModel(28, 3);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    // A changed setting is needed for the Save to write and restart the node, which brings up the
    // texts with ids 522 and 535.
    config.SetInactivity(900, false);
    ASSERT_EQ(0, config.Save(nullptr));
    const auto texts = m_progress.allTexts();
    for (const char* text : {"Lese Knoten", "Verbinde", "Teste", "Trenne", "Neustart"})
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), std::string(text))) << text;
    // The text for writing is the title of the last progress window and not one of its messages,
    // so it is checked apart from the list.
    EXPECT_EQ("Schreibe", m_progress.windows().back()->options.title);
    m_prefs.m_resourceModule = &halvane::HostStringTable();
}
