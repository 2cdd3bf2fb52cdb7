// The thermocouple nodes' configuration against simulated nodes of their models: a change of measurement type
// writes the type and the units that changed and nothing else, OK without an edit writes nothing and cycles no
// power, a unit the list does not hold stays on the node, a failed save keeps its changes for the retry, a rate
// change keeps the seconds, the duration and period arrows step them, and a filter the load shortens is written.
#include "FirmwareVersions.h"
#include "ModelConfigFixture.h"
#include "PausesInView.h"
#include "ScriptedPrompt.h"
#include "SqliteTool.h"
#include "config/models/QuorinConfig.h"
#include "config/models/QuorinConfiguration.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "PellumHost.h"
#include "config/StepSpin.h"
#include "model/Pause.h"

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using sim::SimWrite;

namespace
{

class QuorinEndToEnd : public ModelConfigFixture
{
  protected:
    // Channels 1..3 on, 1 Hz, K type at the standard bandwidth; °C on most channels, °F on channel 3, a unit
    // outside the lists on channel 2 and "%RH" on channel 8.
    void startQuorin(int type, std::uint16_t firmware)
    {
        startModel(type, firmware,
                   {{12, 0x0007}, {16, 10},  {18, 0},  {38, 2},     {66, 1920}, {70, 600}, {72, 113}, {100, 0},
                    {94, 0x640F}, {258, 1},  {280, 0}, {272, 0},    {128, 5},   {130, 4},  {306, 1},
                    {260, 5},     {84, 640}});
        for (int k = 0; k < 8; ++k)
        {
            const std::uint16_t block = static_cast<std::uint16_t>(150 + 10 * k);
            simNode->setEepromWord(block, 0x0409);
            setFloat(block + 2, 1.0f);
            setFloat(block + 6, 0.0f);
        }
        simNode->setEepromWord(160, 0x0405);
        simNode->setEepromWord(170, 0x040B);
        setFloat(172, 1.8f);
        setFloat(176, 32.0f);
        simNode->setEepromWord(220, 0x0412);
        // Legacy nodes keep their type in what is channel 7's slope on the others.
        if (GetLegacyModelNumber(type) != 0)
            simNode->setEepromWord(212, 2);
        reopen();
    }

    // The comments of the restore points the node plug-in kept, oldest first.
    std::string restorePoints() const
    {
        const auto file = m_dirs.data() / "NodeConfigBackup.db";
        if (!std::filesystem::exists(file))
            return "";
        return halvane::test::SqliteQuery(file, "SELECT comment FROM restore_points ORDER BY id");
    }

    // The progress windows made since `from`.
    std::vector<std::shared_ptr<halvane::test::ProgressRecord>> windowsSince(std::size_t from) const
    {
        const auto& all = m_progress.windows();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    static bool shown(const halvane::test::ProgressRecord& w, const std::string& text)
    {
        return std::find(w.texts.begin(), w.texts.end(), text) != w.texts.end();
    }

    static std::string unitText(const QuorinForm& f, int channel)
    {
        const QuorinChannelUnit& u = f.units[static_cast<std::size_t>(channel - 1)];
        return u.selected < 0 ? "" : u.units[static_cast<std::size_t>(u.selected)].text;
    }
};
} // namespace

TEST_F(QuorinEndToEnd, AModeChangeWritesTheTypeAndTheUnitsThatChanged)
{
    startQuorin(23, kFirmware729);
    QuorinConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    const QuorinForm& f = config.Form();
    ASSERT_TRUE(f.newTcMode);
    EXPECT_FALSE(f.voltageMode);
    EXPECT_EQ("K", f.types[static_cast<std::size_t>(f.type)].text);
    EXPECT_EQ("Standard", f.ranges[static_cast<std::size_t>(f.range)]);
    EXPECT_EQ("-210 to 880 °C", f.rangeText);
    EXPECT_EQ("°F", unitText(f, 3));
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
    const auto cycles = powerCycles();

    config.ChooseMeasurement(true);
    EXPECT_EQ("mV", unitText(f, 1));
    EXPECT_EQ("°C", unitText(f, 7)) << "the cold junction keeps its temperature units";
    EXPECT_EQ("+/- 36.6 mV", f.rangeText);
    {
        PausesInView shown(m_progress);
        ASSERT_EQ(1, config.Save(nullptr));
        int at = -1;
        EXPECT_EQ(500, shown.msShowing("Saving Configuration Complete!", &at)) << "the completion stays up";
        EXPECT_EQ(55, at);
    }

    std::vector<SimWrite> expected = {{150, 0x0407}, {160, 0x0407}, {170, 0x0407}};
    for (const auto& w : floatWrites(172, 1.0f))
        expected.push_back(w);
    for (const auto& w : floatWrites(176, 0.0f))
        expected.push_back(w);
    for (std::uint16_t block : {180, 190, 200})
        expected.push_back({block, 0x0407});
    expected.push_back({306, 0});
    EXPECT_EQ(expected, settingWrites());
    EXPECT_EQ(cycles + 1, powerCycles());
    EXPECT_TRUE(config.Changes().Empty());

    reopen();
    QuorinConfiguration again(node.get());
    ASSERT_EQ(0, again.Load(nullptr));
    EXPECT_TRUE(again.Form().voltageMode);
    EXPECT_EQ("mV", unitText(again.Form(), 3));
    EXPECT_EQ("36.5625 mV", again.Form().ranges[static_cast<std::size_t>(again.Form().range)]);
    EXPECT_TRUE(settingWrites().empty());
}

TEST_F(QuorinEndToEnd, OkWithoutAnEditWritesNothingAndCyclesNoPower)
{
    const struct
    {
        int type;
        std::uint16_t firmware;
    } cases[] = {{23, kFirmware729}, {45, kFirmware729}, {48, kFirmware729}, {23, kFirmware700}, {42, kFirmware729},
                 {44, kFirmware700}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " firmware " + std::to_string(c.firmware >> 8) + "." +
                     std::to_string(c.firmware & 0xFF));
        startQuorin(c.type, c.firmware);
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        const auto cycles = powerCycles();
        const auto frames = simNode->counters().frames;
        dialog.accept();
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_TRUE(simNode->eepromWrites().empty());
        EXPECT_EQ(cycles, powerCycles());
        EXPECT_EQ(frames, simNode->counters().frames) << "no link opened";
    }
}

TEST_F(QuorinEndToEnd, AUnitOutsideTheListStaysOnTheNode)
{
    startQuorin(23, kFirmware729);
    QuorinConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    EXPECT_EQ("other", unitText(config.Form(), 2));
    int target = -1;
    for (std::size_t i = 0; i < config.Form().rates.size(); ++i)
        if (config.Form().rates[i].text == "1 sample per 2 sec")
            target = static_cast<int>(i);
    ASSERT_GE(target, 0);
    config.SetRate(target);
    ASSERT_EQ(1, config.Save(nullptr));
    EXPECT_EQ((std::vector<SimWrite>{{72, 114}, {16, 5}}), settingWrites()) << "1000 s are 500 sweeps at the new rate";
    EXPECT_EQ(0x0405, simNode->eepromWord(160));
    EXPECT_EQ(0x0412, simNode->eepromWord(220));
}

TEST_F(QuorinEndToEnd, AFailedSaveKeepsItsChangesAndTheRetryWritesThem)
{
    startQuorin(23, kFirmware729);
    QuorinConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.m_voltage->click();
    simNode->writesDoNotStick(1000);
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        dialog.accept();
        EXPECT_FALSE(prompts.asked().empty());
    }
    EXPECT_TRUE(dialog.isVisible()) << "OK after a failed save keeps the window";
    EXPECT_TRUE(dialog.Logic().Changes().Has(TC_TYPE));
    EXPECT_EQ(1, simNode->eepromWord(306));
    EXPECT_EQ(nullptr, base->m_comm.m_handle);

    simNode->writesDoNotStick(0);
    EXPECT_EQ(1, dialog.OnApply());
    EXPECT_EQ(0, simNode->eepromWord(306));
    EXPECT_EQ(0x0407, simNode->eepromWord(150));
    EXPECT_TRUE(dialog.Logic().Changes().Empty());
}

// A save clears the marks of the channels, coefficients, filter, range, type and period, and keeps those of transmit
// power to boot mode: a save with nothing changed since writes nothing, and the next one after a change writes the
// kept rows again with it.
TEST_F(QuorinEndToEnd, AfterASaveTheLowerRowsStayMarkedForTheNextSave)
{
    startQuorin(23, kFirmware729);
    QuorinConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    QTest::keyClick(dialog.m_inactivity, Qt::Key_Up);
    QTest::keyClick(dialog.m_filter, Qt::Key_Down);
    QTest::mouseClick(dialog.m_apply, Qt::LeftButton);
    EXPECT_EQ(601, written(70));
    EXPECT_EQ(5, written(130));

    simNode->clearEepromWrites();
    const auto cycles = powerCycles();
    QTest::mouseClick(dialog.m_apply, Qt::LeftButton);
    EXPECT_TRUE(settingWrites().empty()) << "nothing changed since the save";
    EXPECT_EQ(cycles, powerCycles());

    QTest::keyClick(dialog.m_checkRadio, Qt::Key_Down);
    QTest::mouseClick(dialog.m_apply, Qt::LeftButton);
    EXPECT_TRUE(written(66).has_value());
    EXPECT_EQ(601, written(70)) << "the inactivity time-out stays marked";
    EXPECT_FALSE(written(130).has_value()) << "the filter was written once";
}

// A time-out stored as 0xFFFF shows 7200 with "Disabled" checked and the field greyed, and a save with "Disabled"
// checked writes 0xFFFF whatever the field shows; a beacon time-out of 0 leaves "Enabled" clear and its field greyed.
TEST_F(QuorinEndToEnd, DisabledTimeOutsShowGreyedAndAreWrittenAsOff)
{
    startQuorin(23, kFirmware729);
    simNode->setEepromWord(70, 0xFFFF);
    simNode->setEepromWord(260, 0);
    reopen();
    QuorinConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_EQ(7200, dialog.m_inactivity->value());
    EXPECT_TRUE(dialog.m_inactivityOff->isChecked());
    EXPECT_FALSE(dialog.m_inactivity->isEnabled());
    EXPECT_FALSE(dialog.m_beaconOn->isChecked());
    EXPECT_FALSE(dialog.m_beacon->isEnabled());

    dialog.m_inactivityOff->click();
    EXPECT_TRUE(dialog.m_inactivity->isEnabled());
    QTest::keyClick(dialog.m_inactivity, Qt::Key_Down);
    dialog.m_inactivityOff->click();
    dialog.m_beaconOn->click();
    EXPECT_TRUE(dialog.m_beacon->isEnabled());
    QTest::mouseClick(dialog.m_apply, Qt::LeftButton);
    EXPECT_EQ(0xFFFF, written(70));
    EXPECT_EQ(dialog.m_beacon->value(), written(260));
}

TEST_F(QuorinEndToEnd, PagesAndSingleWordsLoadTheSameSettings)
{
    const struct
    {
        int type;
        std::uint16_t firmware;
    } cases[] = {{23, kFirmware729}, {46, kFirmware700}, {42, kFirmware700}, {43, kFirmware729}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type));
        startQuorin(c.type, c.firmware);
        simNode->setEepromWord(280, 0xFFFE);
        QuorinConfiguration paged(node.get());
        ASSERT_EQ(0, paged.Load(nullptr));
        simNode->setPagesUnanswered(true);
        reopen();
        QuorinConfiguration single(node.get());
        ASSERT_EQ(0, single.Load(nullptr));
        const QuorinForm& a = paged.Form();
        const QuorinForm& b = single.Form();
        EXPECT_EQ(a.checked, b.checked);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.range, b.range);
        EXPECT_EQ(a.rangeText, b.rangeText);
        EXPECT_EQ(a.filter, b.filter);
        EXPECT_EQ(a.rate, b.rate);
        EXPECT_EQ(a.sweeps, b.sweeps);
        EXPECT_EQ(a.power, b.power);
        EXPECT_EQ(a.period, b.period);
        EXPECT_EQ(a.inactivity, b.inactivity);
        EXPECT_EQ(a.beaconEnabled, b.beaconEnabled);
        EXPECT_EQ(unitText(a, 3), unitText(b, 3));
        // Region word 0xFFFE is Europe: its strongest power is the second.
        EXPECT_EQ(1, a.firstPowerOption);
        EXPECT_EQ(0, a.power) << "0x640F is the first Europe offers";
        EXPECT_TRUE(a.newModel ? a.type >= 0 : a.types[static_cast<std::size_t>(a.type)].text == "J")
            << "legacy nodes keep their type at 212";
        if (!a.newModel)
        {
            EXPECT_DOUBLE_EQ(10.0, a.period);
        }
        simNode->setPagesUnanswered(false);
    }
}

// The user picks "2 Hz" instead of "1 Hz" and presses OK: the node keeps the 1000 seconds it showed.
TEST_F(QuorinEndToEnd, ARateChangeKeepsTheSecondsShown)
{
    startQuorin(23, kFirmware729);
    simNode->setEepromWord(130, 1);
    reopen();
    QuorinConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    ASSERT_EQ("1 Hz", dialog.m_rate->currentText());
    ASSERT_EQ("1000", dialog.m_duration->text());
    QTest::keyClick(dialog.m_rate, Qt::Key_Up);
    ASSERT_EQ("2 Hz", dialog.m_rate->currentText());
    EXPECT_EQ("1000", dialog.m_duration->text());
    QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(112, written(72));
    EXPECT_EQ(20, written(16)) << "2000 sweeps";

    reopen();
    QuorinConfig again(node.get());
    ASSERT_TRUE(again.Initialize());
    EXPECT_EQ("2 Hz", again.m_rate->currentText());
    EXPECT_EQ("1000", again.m_duration->text());
}

// The arrows beside the duration step it by 100 sweeps within the node's limit; those beside the older models'
// sampling period step its whole seconds, never below half a second.
TEST_F(QuorinEndToEnd, TheDurationAndPeriodArrowsStepWhatTheEditShows)
{
    startQuorin(23, kFirmware729);
    {
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        EXPECT_EQ(100, dialog.m_durationSpin->minimum());
        EXPECT_EQ(dialog.Logic().SweepLimit(), dialog.m_durationSpin->maximum());
        EXPECT_EQ(100, dialog.m_durationSpin->singleStep());
        ASSERT_EQ("1000", dialog.m_duration->text()) << "1000 sweeps at 1 Hz";
        QTest::keyClick(dialog.m_durationSpin, Qt::Key_Up);
        EXPECT_EQ("1100", dialog.m_duration->text());
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(dialog.m_durationSpin, Qt::Key_Down);
        EXPECT_EQ("100", dialog.m_duration->text()) << "never below 100 sweeps";
        QTest::keyClick(dialog.m_durationSpin, Qt::Key_Up);
        QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
        EXPECT_EQ(2, written(16));
    }

    startQuorin(42, kFirmware729);
    QuorinConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_EQ(0, dialog.m_periodSpin->minimum());
    EXPECT_EQ(1023, dialog.m_periodSpin->maximum());
    ASSERT_EQ("10", dialog.m_period->text()) << "640 / 64";
    QTest::keyClick(dialog.m_periodSpin, Qt::Key_Up);
    EXPECT_EQ("11", dialog.m_period->text());
    QTest::mouseClick(dialog.m_apply, Qt::LeftButton);
    EXPECT_EQ(11 * 64, written(84));
    dialog.m_period->setFocus();
    dialog.m_period->selectAll();
    QTest::keyClicks(dialog.m_period, "1.5");
    QTest::keyClick(dialog.m_period, Qt::Key_Tab);
    ASSERT_EQ("1.5", dialog.m_period->text());
    QTest::keyClick(dialog.m_periodSpin, Qt::Key_Down);
    EXPECT_EQ("0.5", dialog.m_period->text()) << "the spin's 0 is the shortest period";
    QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    EXPECT_EQ(32, written(84));
}

// A node at "2 Hz" holding a filter that rate does not offer: the load shows the last one it offers, and OK right
// away writes it, so the node no longer keeps the pair it cannot sample with.
TEST_F(QuorinEndToEnd, AFilterTheLoadShortensIsWrittenByOk)
{
    startQuorin(23, kFirmware729);
    simNode->setEepromWord(72, 112);
    simNode->setEepromWord(130, 7);
    reopen();
    QuorinConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    ASSERT_EQ(3, dialog.m_filter->count());
    EXPECT_EQ(2, dialog.m_filter->currentIndex());
    QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ((std::vector<SimWrite>{{130, 3}}), settingWrites());
}

// An older model whose firmware knows the thermocouple options offers their lists (its measurement type stays
// hidden): the bandwidths, whose code is what the node keeps.
TEST_F(QuorinEndToEnd, AnOlderModelWithTheThermocoupleOptionsOffersTheirLists)
{
    startQuorin(42, kFirmware729);
    QuorinConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_FALSE(dialog.m_measurementRow->isVisible());
    ASSERT_EQ("K", dialog.m_type->itemText(0));
    EXPECT_EQ("J", dialog.m_type->currentText());
    ASSERT_EQ(3, dialog.m_range->count());
    EXPECT_EQ("Standard", dialog.m_range->currentText());
    QTest::keyClick(dialog.m_range, Qt::Key_Down);
    ASSERT_EQ("Wide", dialog.m_range->currentText());
    QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    EXPECT_EQ(4, written(128));
    EXPECT_FALSE(written(306)) << "the older models keep their type at 212";
}

// The load ends with "Closing connection" shown for a quarter of a second before the link closes.
TEST_F(QuorinEndToEnd, TheLoadHoldsItsClosingTextBeforeTheLinkCloses)
{
    startQuorin(23, kFirmware729);
    std::mutex lock;
    std::vector<std::pair<int, bool>> pauses; // milliseconds, link open
    const std::thread::id ui = std::this_thread::get_id();
    auto previous = halvane::SetModelPauseHook(
        [&](std::chrono::milliseconds pause)
        {
            if (std::this_thread::get_id() != ui)
                return;
            std::lock_guard guard(lock);
            pauses.emplace_back(static_cast<int>(pause.count()), base->m_comm.m_handle != nullptr);
        });
    QuorinConfiguration config(node.get());
    const int loaded = config.Load(nullptr);
    halvane::SetModelPauseHook(previous);
    std::lock_guard guard(lock);
    ASSERT_EQ(0, loaded);
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(std::make_pair(250, true), pauses.back());
    const auto texts = m_progress.allTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(pellum::HostText(472), texts.back());
}

// A number typed outside what a field allows comes into it when the field is left, and OK writes what is shown:
// the duration to whole hundreds of sweeps (up past five over a hundred, down at five or fewer), the time-outs to
// their bounds, the older models' period to a 64th of a second within half a second and 1023 s.
TEST_F(QuorinEndToEnd, ATypedValueComesIntoItsFieldWhenLeft)
{
    const struct
    {
        const char* field;
        int type;
        std::function<QWidget*(QuorinConfig&)> edit;
        const char* typed;
        const char* shown;
        std::uint16_t location;
        std::uint16_t written;
    } cases[] = {
        {"duration 106 periods", 23, [](QuorinConfig& d) { return d.m_duration; }, "106", "200", 16, 2},
        {"duration 105 periods", 23, [](QuorinConfig& d) { return d.m_duration; }, "105", "100", 16, 1},
        {"duration 99 periods", 23, [](QuorinConfig& d) { return d.m_duration; }, "99", "100", 16, 1},
        {"duration 1250 periods", 23, [](QuorinConfig& d) { return d.m_duration; }, "1250", "1300", 16, 13},
        {"duration 1205 periods", 23, [](QuorinConfig& d) { return d.m_duration; }, "1205", "1200", 16, 12},
        {"duration past the limit", 23, [](QuorinConfig& d) { return d.m_duration; }, "5000000", "1000000", 16,
         10000},
        {"inactivity 5", 23, [](QuorinConfig& d) { return d.m_inactivity; }, "5", "10", 70, 10},
        {"beacon lost 1", 23, [](QuorinConfig& d) { return d.m_beacon; }, "1", "2", 260, 2},
        {"period 2000", 42, [](QuorinConfig& d) { return d.m_period; }, "2000", "1023", 84, 1023 * 64},
        {"period 0.1", 42, [](QuorinConfig& d) { return d.m_period; }, "0.1", "0.5", 84, 32},
        {"period 1.01", 42, [](QuorinConfig& d) { return d.m_period; }, "1.01", "1", 84, 64},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        startQuorin(c.type, kFirmware729);
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QWidget* edit = c.edit(dialog);
        ASSERT_TRUE(edit->isVisible());
        ASSERT_TRUE(edit->isEnabled());
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(6, edit->height() / 2));
        ASSERT_TRUE(edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, c.typed);
        QTest::keyClick(edit, Qt::Key_Tab);
        ASSERT_FALSE(edit->hasFocus());
        const auto* line = qobject_cast<QLineEdit*>(edit);
        const QString text = line ? line->text() : static_cast<QAbstractSpinBox*>(edit)->text();
        EXPECT_EQ(c.shown, text.toStdString());
        QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_EQ(c.written, written(c.location));
    }
}

// Stored words outside what the window offers open as the nearest thing it shows: the check radio interval as
// 7680 / word seconds ("1 s" when that is not 1..14), an inactivity time-out outside 10..7200 as 7200, a beacon
// time-out outside 2..60 as 2 with "Enabled" clear.
TEST_F(QuorinEndToEnd, StoredWordsOutsideTheListsOpenAsTheWindowShowsThem)
{
    const struct
    {
        std::uint16_t location, value;
        const char* radio;
        int inactivity;
        bool inactivityOff;
        int beacon;
        bool beaconOn;
    } cases[] = {
        {66, 0, "1 s", 600, false, 5, true},       {66, 500, "1 s", 600, false, 5, true},
        {66, 548, "14 s", 600, false, 5, true},    {66, 7680, "1 s", 600, false, 5, true},
        {70, 5, "4 s", 7200, false, 5, true},      {70, 9000, "4 s", 7200, false, 5, true},
        {70, 10, "4 s", 10, false, 5, true},       {260, 1, "4 s", 600, false, 2, false},
        {260, 61, "4 s", 600, false, 2, false},    {260, 60, "4 s", 600, false, 60, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("word " + std::to_string(c.location) + " = " + std::to_string(c.value));
        startQuorin(23, kFirmware729);
        simNode->setEepromWord(c.location, c.value);
        reopen();
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        EXPECT_EQ(c.radio, dialog.m_checkRadio->currentText().toStdString());
        EXPECT_EQ(c.inactivity, dialog.m_inactivity->value());
        EXPECT_EQ(c.inactivityOff, dialog.m_inactivityOff->isChecked());
        EXPECT_EQ(c.beacon, dialog.m_beacon->value());
        EXPECT_EQ(c.beaconOn, dialog.m_beaconOn->isChecked());
        EXPECT_EQ(c.beaconOn, dialog.m_beacon->isEnabled());
    }
}

// Each model greys the inputs it does not have and names the ones it uses otherwise; at "1 Hz" the humidity box
// is open wherever the model has it. The caption names the node, and Esc leaves the node as it was.
TEST_F(QuorinEndToEnd, EachModelGreysTheInputsItLacks)
{
    const struct
    {
        int type;
        std::vector<int> greyed; // channel boxes
        std::vector<std::pair<int, const char*>> names;
        bool temperatureOpen, voltageOpen, typeOpen, rangeOpen;
    } cases[] = {
        {23, {}, {{1, "Channel 1"}, {7, "CJC Temp"}, {8, "% RH"}}, true, true, true, true},
        {31, {8}, {}, true, true, true, true},
        {43, {8}, {}, true, true, true, true},
        {44, {2, 3, 4, 5, 6, 8}, {}, true, true, true, true},
        {45, {2, 3, 4, 5, 6}, {}, true, true, true, true},
        {46, {4, 5, 6}, {}, true, true, true, true},
        {47, {4, 5, 6}, {{7, "Temp"}}, false, true, false, true},
        {48, {3, 4, 5, 6}, {{1, "4-wire"}, {2, "2-wire"}, {7, "Internal Temp"}}, true, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type));
        startQuorin(c.type, kFirmware729);
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        for (int channel = 1; channel <= 8; ++channel)
        {
            const bool greyed = std::find(c.greyed.begin(), c.greyed.end(), channel) != c.greyed.end();
            EXPECT_EQ(!greyed, dialog.m_channels[static_cast<std::size_t>(channel - 1)]->isEnabled())
                << "channel " << channel;
        }
        for (const auto& [channel, name] : c.names)
            EXPECT_EQ(name, dialog.m_channels[static_cast<std::size_t>(channel - 1)]->text().toStdString());
        if (dialog.m_measurementRow->isVisible())
        {
            EXPECT_EQ(c.temperatureOpen, dialog.m_temperature->isEnabled());
            EXPECT_EQ(c.voltageOpen, dialog.m_voltage->isEnabled());
        }
        EXPECT_EQ(c.typeOpen, dialog.m_type->isEnabled());
        EXPECT_EQ(c.rangeOpen, dialog.m_range->isEnabled());
        EXPECT_EQ("Configuration - Node " + std::to_string(kAddress), dialog.windowTitle().toStdString());

        // Esc after an edit closes the window and writes nothing.
        QTest::keyClick(dialog.m_filter, Qt::Key_Up);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(QDialog::Rejected, dialog.result());
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(simNode->eepromWrites().empty());
    }
}

// A rate faster than "2 Hz" clears and greys "% RH", and each rate keeps only the filters it can settle in: a filter
// lower in the list than the rate allows moves to the last it keeps and is written.
TEST_F(QuorinEndToEnd, TheRateDecidesHumidityAndTheFiltersOffered)
{
    const struct
    {
        const char* rate;
        bool humidity;
        int filters;
        std::optional<std::uint16_t> filterWritten;
    } cases[] = {
        {"8 Hz", false, 1, 1}, {"4 Hz", false, 2, 2}, {"2 Hz", true, 3, 3}, {"1 Hz", true, 7, std::nullopt},
        {"1 sample per 2 sec", true, 12, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        startQuorin(23, kFirmware729);
        simNode->setEepromWord(12, 0x0087);
        simNode->setEepromWord(130, 5);
        reopen();
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        ASSERT_TRUE(dialog.m_channels[7]->isChecked());
        ASSERT_EQ(4, dialog.m_filter->currentIndex()) << "word 130 = 5";
        const int at = dialog.m_rate->findText(c.rate);
        ASSERT_GE(at, 0);
        dialog.m_rate->setCurrentIndex(at);
        emit dialog.m_rate->activated(at);
        EXPECT_EQ(c.humidity, dialog.m_channels[7]->isEnabled());
        EXPECT_EQ(c.humidity, dialog.m_channels[7]->isChecked());
        EXPECT_EQ(c.filters, dialog.m_filter->count());
        EXPECT_EQ("4 ms (Fastest Settling)", dialog.m_filter->itemText(0).toStdString());
        QTest::mouseClick(dialog.m_apply, Qt::LeftButton);
        EXPECT_EQ(c.filterWritten, written(130));
        EXPECT_EQ(c.humidity ? std::nullopt : std::optional<std::uint16_t>(0x0007), written(12));
    }
}

// Each of the lower rows and the channel boxes, changed through its own control, is written to its own word in the
// node's encoding: the boxes as their mask, "Unlimited Sample Duration" as 1 (greying the duration), the action and
// boot mode by their codes, the check radio interval as 7680 / seconds.
TEST_F(QuorinEndToEnd, EachControlIsWrittenToItsWordInTheNodesEncoding)
{
    const struct
    {
        const char* control;
        std::function<void(QuorinConfig&)> change;
        SimWrite write;
    } cases[] = {
        {"channel 4", [](QuorinConfig& d) { d.m_channels[3]->click(); }, {12, 0x000F}},
        {"unlimited",
         [](QuorinConfig& d)
         {
             d.m_unlimited->click();
             EXPECT_FALSE(d.m_duration->isEnabled());
             EXPECT_FALSE(d.m_durationSpin->isEnabled());
         },
         {100, 1}},
        {"action log only",
         [](QuorinConfig& d)
         {
             const int at = d.m_action->findText("Log only");
             d.m_action->setCurrentIndex(at);
             emit d.m_action->activated(at);
         },
         {38, 1}},
        {"boot mode sleep",
         [](QuorinConfig& d)
         {
             const int at = d.m_bootMode->findText("Sleep on Startup");
             d.m_bootMode->setCurrentIndex(at);
             emit d.m_bootMode->activated(at);
         },
         {18, 5}},
        {"check radio 3 s",
         [](QuorinConfig& d)
         {
             const int at = d.m_checkRadio->findText("3 s");
             d.m_checkRadio->setCurrentIndex(at);
             emit d.m_checkRadio->activated(at);
         },
         {66, 2560}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.control);
        startQuorin(23, kFirmware729);
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        c.change(dialog);
        QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_EQ(std::vector<SimWrite>{c.write}, settingWrites());
    }
}

// The load's window is "Loading information" over 45 steps (35 more for the polynomial of type 48) and names each step
// in turn. A node whose page does not come is read word by word, each word under its own text: the newer models their
// sampling words first, every model its channels, identity, radio, period, filter, gain and the eight channels'
// coefficients; the older models their type at 212 and the node's clock, the newer their type at 306 and the beacon
// time-out; firmware 7.0 and later the radio options, region and radio mode.
TEST_F(QuorinEndToEnd, TheLoadNamesEachStepInItsWindow)
{
    std::vector<std::uint16_t> blocks;
    for (std::uint16_t k = 0; k < 8; ++k)
        for (std::uint16_t w = 0; w < 10; w += 2)
            blocks.push_back(static_cast<std::uint16_t>(150 + 10 * k + w));
    const auto join = [](std::initializer_list<std::vector<std::uint16_t>> parts)
    {
        std::vector<std::uint16_t> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::uint16_t> common = {12, 114, 20, 22, 108, 120, 118, 94, 84, 130, 128};
    const std::vector<std::string> coefficients(8, "Loading Calibration Coefficients");
    const auto texts = [](std::initializer_list<std::vector<std::string>> parts)
    {
        std::vector<std::string> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::string> start = {"Loading information", "Opening connection", "Testing link",
                                            "Attempting page download."};
    const std::vector<std::string> words = {
        "Loading active channels", "Loading serial number", "Loading serial number", "Loading serial number",
        "Loading firmware version", "Loading microcontroller ID", "Loading radio ID", "Loading transmit power",
        "Loading Interval Time", "Loading Filter", "Loading Gain"};
    const std::vector<std::string> newWords = {
        "Loading model number", "Loading Sample Rate", "Loading Unlimited Sampling Option", "Loading Number of Sweeps",
        "Loading LDC action information", "Loading Boot Mode options", "Loading Radio Interval",
        "Loading Inactivity Timeout"};
    const struct
    {
        const char* what;
        int type;
        bool paged;
        int upper;
        std::vector<std::string> texts;
        std::vector<std::uint16_t> reads; // in this order, one after the other, after the page or model number
        std::vector<std::string> absent;
    } cases[] = {
        {"newer model, page", 23, true, 45,
         texts({start, {"Loading Thermocouple Type", "Loading Beacon Lost Timeout", "Closing connection"}}),
         {306, 260, 258, 280, 272},
         {"Loading model number", "Loading Sample Rate", "Loading device time", "Loading Polynomial Options"}},
        {"newer model, word by word", 23, false, 45,
         texts({start, newWords, words, coefficients,
                {"Loading Thermocouple Type", "Loading Beacon Lost Timeout", "Closing connection"}}),
         join({{72, 100, 16, 38, 18, 66, 70}, common, blocks, {306, 260, 258, 280, 272}}),
         {"Loading device time"}},
        {"older model, word by word", 42, false, 45,
         texts({start, {"Loading model number"}, words, coefficients,
                {"Loading Thermocouple Type", "Loading device time", "Closing connection"}}),
         join({common, blocks, {212, 258, 280, 272}}),
         {"Loading Sample Rate", "Loading Beacon Lost Timeout"}},
        {"older model, page", 42, true, 45,
         texts({start, {"Loading device time", "Closing connection"}}), {258, 280, 272},
         {"Loading model number", "Loading Thermocouple Type"}},
        {"polynomial model, page", 48, true, 80,
         texts({start, {"Loading Polynomial Options", "Loading Thermocouple Type", "Closing connection"}}), {},
         {"Loading model number"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        startQuorin(c.type, kFirmware729);
        simNode->setPagesUnanswered(!c.paged);
        const auto readsBefore = simNode->eepromReads().size();
        const std::size_t from = m_progress.windows().size();
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        const auto made = windowsSince(from);
        ASSERT_EQ(1u, made.size());
        const auto& w = *made.front();
        EXPECT_EQ("Loading information", w.options.title);
        EXPECT_EQ(0, w.lower);
        EXPECT_EQ(c.upper, w.upper);
        EXPECT_EQ(1, w.step);
        EXPECT_TRUE(w.modal);
        ASSERT_FALSE(w.texts.empty());
        EXPECT_EQ("Loading information", w.texts.front());
        EXPECT_TRUE(halvane::test::ShownInOrder(w.texts, c.texts)) << ::testing::PrintToString(w.texts);
        for (const auto& text : c.absent)
            EXPECT_FALSE(shown(w, text)) << text;
        const auto all = simNode->eepromReads();
        const std::vector<std::uint16_t> reads(all.begin() + static_cast<std::ptrdiff_t>(readsBefore), all.end());
        if (!c.reads.empty())
        {
            EXPECT_NE(reads.end(), std::search(reads.begin(), reads.end(), c.reads.begin(), c.reads.end()))
                << ::testing::PrintToString(reads);
        }
        simNode->setPagesUnanswered(false);
    }
}

// A load that cannot finish, wherever it stops, closes the link and the window and opens no window: a port that does
// not open, a base station that does not answer, Cancel at the first look at the window or while a word is read, and
// a word the node does not give after the user gave up asking.
TEST_F(QuorinEndToEnd, ALoadThatCannotFinishClosesTheLinkAndOpensNoWindow)
{
    const struct
    {
        const char* what;
        int type;
        std::function<void()> fault;
        halvane::test::ProgressScript script;
        bool asked;               // the read question was asked and answered No
        const char* lastShown;    // the last step the window named
    } cases[] = {
        {"port does not open", 23, [this] { base->m_comPort = 254; }, {}, false, "Opening connection"},
        {"base station silent", 23,
         [this] { simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways); }, {}, false,
         "Testing link"},
        {"cancelled at the first look", 23, [] {}, {1, "", -1}, false, "Opening connection"},
        {"cancelled reading the filter", 23, [this] { simNode->setPagesUnanswered(true); }, {-1, "Loading Filter", -1},
         false, "Loading Filter"},
        {"type not given", 23, [this] { simNode->leaveReadsUnanswered(306, -1); }, {}, true,
         "Loading Thermocouple Type"},
        {"beacon time-out not given", 23, [this] { simNode->leaveReadsUnanswered(260, -1); }, {}, true,
         "Loading Beacon Lost Timeout"},
        {"radio options not given", 23, [this] { simNode->leaveReadsUnanswered(258, -1); }, {}, true,
         "Loading Beacon Lost Timeout"},
        {"region not given", 42, [this] { simNode->leaveReadsUnanswered(280, -1); }, {}, true,
         "Attempting page download."},
        {"cancelled at the older type", 42, [this] { simNode->setPagesUnanswered(true); },
         {-1, "Loading Thermocouple Type", -1}, false, "Loading Thermocouple Type"},
        {"cancelled at the device time", 42, [] {}, {-1, "Loading device time", -1}, false, "Loading device time"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        startQuorin(c.type, kFirmware729);
        c.fault();
        m_progress.setScript(c.script);
        const std::size_t from = m_progress.windows().size();
        bool opened = true;
        {
            halvane::test::ScriptedPrompt prompts;
            prompts.answerOthersWith(PromptAnswer::No);
            QuorinConfig dialog(node.get());
            opened = dialog.Initialize();
            EXPECT_EQ(QDialog::Rejected, dialog.result());
            EXPECT_EQ(c.asked, !prompts.asked().empty());
            for (const auto& asked : prompts.asked())
                EXPECT_EQ("Failed to read from the node.  Continue trying?", asked.text);
        }
        m_progress.setScript({});
        EXPECT_FALSE(opened) << "the window is cancelled";
        const auto made = windowsSince(from);
        ASSERT_FALSE(made.empty());
        const auto& w = *made.front();
        ASSERT_FALSE(w.texts.empty());
        EXPECT_EQ(c.lastShown, w.texts.back()) << ::testing::PrintToString(w.texts);
        EXPECT_FALSE(shown(w, "Closing connection"));
        EXPECT_TRUE(w.destroyed) << "the window is removed";
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed";
        EXPECT_TRUE(simNode->eepromWrites().empty());
    }
}

// The node plug-in keeps a restore point when the window first reads the node's page, and another only when the page
// differs from what it last knew of the node: a node changed behind the program's back gives one naming the change,
// the window's own writes give none (the plug-in is told of each), and a node read word by word gives none.
TEST_F(QuorinEndToEnd, ThePageReadKeepsARestorePointOnlyWhenTheNodeChanged)
{
    startQuorin(23, kFirmware729);
    const auto open = [this]
    {
        auto dialog = std::make_unique<QuorinConfig>(node.get());
        EXPECT_TRUE(dialog->Initialize());
        dialog->show();
        return dialog;
    };
    open();
    const std::string initial = "Initial restore point\n";
    EXPECT_EQ(initial, restorePoints());
    open();
    EXPECT_EQ(initial, restorePoints()) << "the node as the program knew it";
    reopen();
    open();
    EXPECT_EQ(initial, restorePoints()) << "the node as the program's last start knew it";

    simNode->setEepromWord(72, 112);
    open();
    EXPECT_EQ(initial + "The following changes occurred:\r\nSample Rate\n", restorePoints());

    {
        auto dialog = open();
        QTest::keyClick(dialog->m_rate, Qt::Key_Up);
        QTest::keyClick(dialog->m_filter, Qt::Key_Up);
        QTest::mouseClick(dialog->m_ok, Qt::LeftButton);
        ASSERT_EQ(QDialog::Accepted, dialog->result());
        ASSERT_TRUE(written(72).has_value());
        ASSERT_TRUE(written(130).has_value());
    }
    const std::string afterChange = restorePoints();
    open();
    EXPECT_EQ(afterChange, restorePoints()) << "the plug-in was told of every word the window wrote";

    simNode->setPagesUnanswered(true);
    simNode->setEepromWord(72, 114);
    open();
    EXPECT_EQ(afterChange, restorePoints()) << "no restore point from single words";
}

// The serial number is the 32-bit one of words 20 and 22 where the node has one, else the 16-bit one of word 114,
// whether the page came or the words were read one by one.
TEST_F(QuorinEndToEnd, TheSerialNumberIsTheLongOneWhereTheNodeHasIt)
{
    const struct
    {
        std::uint16_t high, low;
        std::uint32_t serial;
    } cases[] = {{0xFFFF, 0xFFFF, 4321}, {0x0001, 0x0002, 0x00010002}, {0, 0, 4321}, {1, 70000 - 65536, 70000},
                 {0xAAAA, 0xAAAA, 4321}};
    for (bool paged : {true, false})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(paged ? "page" : "words") + " " + std::to_string(c.serial));
            startQuorin(23, kFirmware729);
            simNode->setEepromWord(20, c.high);
            simNode->setEepromWord(22, c.low);
            simNode->setPagesUnanswered(!paged);
            node->m_serialNumber = 0;
            QuorinConfig dialog(node.get());
            ASSERT_TRUE(dialog.Initialize());
            EXPECT_EQ(c.serial, node->m_serialNumber);
            simNode->setPagesUnanswered(false);
        }
}

// The transmit power may be chosen on firmware 7.0 and later when bit 0 of word 258 is set and the word is not 0xFFFF;
// the list then starts at the strongest power the region allows (0xFFFE is Europe, regions above 3 are the USA), the
// stored power is selected when the list holds it, and OK writes the code of what the user chose.
TEST_F(QuorinEndToEnd, TheTransmitPowerIsOfferedAsTheRadioAndTheRegionAllow)
{
    const char* const powers[] = {"16 dBm (39 mw) Extended Range (QW)", "10 dBm (10 mw) Standard Range",
                                  "5 dBm (3 mw)", "0 dBm (1 mw) Low Power (LP)"};
    const std::uint16_t codes[] = {0x6413, 0x640F, 0x640B, 0x6407};
    const struct
    {
        const char* what;
        std::uint16_t firmware, options, region;
        bool selectable;
        int first;    // the region's first power
        int selected; // the list's selection for the stored 0x640F; -1 none
    } cases[] = {
        {"USA", kFirmware729, 1, 0, true, 0, 1},
        {"Europe", kFirmware729, 1, 1, true, 1, 0},
        {"Japan", kFirmware729, 1, 2, true, 2, -1},
        {"Other", kFirmware729, 1, 3, true, 1, 0},
        {"Brazil read as the USA", kFirmware729, 1, 4, true, 0, 1},
        {"region 9 read as the USA", kFirmware729, 1, 9, true, 0, 1},
        {"region 0xFFFE read as Europe", kFirmware729, 1, 0xFFFE, true, 1, 0},
        {"other option bits", kFirmware729, 0x0F, 0, true, 0, 1},
        {"bit 0 clear", kFirmware729, 0x0E, 0, false, 0, 0},
        {"options 0xFFFF", kFirmware729, 0xFFFF, 0, false, 0, 0},
        {"firmware before 7.0", kFirmware6, 1, 0, false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        startQuorin(23, c.firmware);
        simNode->setEepromWord(258, c.options);
        simNode->setEepromWord(280, c.region);
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        EXPECT_EQ(c.selectable, dialog.m_txPower->isEnabled());
        if (!c.selectable)
        {
            QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
            EXPECT_FALSE(written(94).has_value());
            continue;
        }
        ASSERT_EQ(4 - c.first, dialog.m_txPower->count());
        for (int i = 0; i < dialog.m_txPower->count(); ++i)
            EXPECT_EQ(powers[c.first + i], dialog.m_txPower->itemText(i).toStdString());
        EXPECT_EQ(c.selected, dialog.m_txPower->currentIndex());
        const int chosen = dialog.m_txPower->count() - 1;
        dialog.m_txPower->setCurrentIndex(chosen);
        emit dialog.m_txPower->activated(chosen);
        QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_EQ(codes[3], written(94));
        EXPECT_EQ(0x6407, simNode->eepromWord(94));
    }
}

// A stored type code the lists do not hold selects no type and so no range, and the range text stays empty.
TEST_F(QuorinEndToEnd, AStoredTypeTheListsDoNotHoldSelectsNothing)
{
    const struct
    {
        int type;
        std::uint16_t location, code;
    } cases[] = {{23, 306, 10}, {23, 306, 0x0101}, {42, 212, 10}, {42, 212, 0xFFFF}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " code " + std::to_string(c.code));
        startQuorin(c.type, kFirmware729);
        simNode->setEepromWord(c.location, c.code);
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        EXPECT_EQ(-1, dialog.m_type->currentIndex());
        EXPECT_EQ(-1, dialog.m_range->currentIndex());
        EXPECT_TRUE(dialog.m_rangeText->text().isEmpty()) << dialog.m_rangeText->text().toStdString();
        QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
        EXPECT_EQ(c.code, simNode->eepromWord(c.location)) << "OK without an edit leaves the stored type";
    }
}

// The save's window is "Saving information" over 55 steps and names the link's steps before the settings; a port that
// does not open or a base station that does not answer ends the save before any write, the link closed, the window
// open with the change, which the next Apply writes.
TEST_F(QuorinEndToEnd, TheSaveNamesItsStepsAndWritesNothingWithoutALink)
{
    const struct
    {
        const char* what;
        std::function<void()> fault;
        int result;
        std::vector<std::string> texts;
        const char* absent;
    } cases[] = {
        {"link", [] {}, 1,
         {"Saving information", "Opening connection", "Testing link", "Saving filter", "Cycling node's power",
          "Closing connection", "Saving Configuration Complete!"},
         nullptr},
        {"port does not open", [this] { base->m_comPort = 254; }, -1, {"Saving information", "Opening connection"},
         "Testing link"},
        {"base station silent",
         [this] { simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways); }, -1,
         {"Saving information", "Opening connection", "Testing link"}, "Saving filter"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        startQuorin(23, kFirmware729);
        const auto port = base->m_comPort;
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        QTest::keyClick(dialog.m_filter, Qt::Key_Up);
        c.fault();
        const std::size_t from = m_progress.windows().size();
        {
            halvane::test::ScriptedPrompt prompts;
            prompts.answerOthersWith(PromptAnswer::No);
            EXPECT_EQ(c.result, dialog.OnApply());
        }
        const auto made = windowsSince(from);
        ASSERT_FALSE(made.empty());
        const auto& w = *made.front();
        EXPECT_EQ("Saving information", w.options.title);
        EXPECT_EQ(55, w.upper);
        EXPECT_TRUE(w.modal);
        EXPECT_TRUE(halvane::test::ShownInOrder(w.texts, c.texts)) << ::testing::PrintToString(w.texts);
        if (c.absent)
        {
            EXPECT_FALSE(shown(w, c.absent));
        }
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        if (c.result == 1)
        {
            EXPECT_EQ(3, written(130));
            continue;
        }
        EXPECT_TRUE(simNode->eepromWrites().empty());
        EXPECT_TRUE(dialog.isVisible());
        simulator->faults().clear();
        base->m_comPort = port;
        QTest::keyClick(dialog.m_filter, Qt::Key_Up);
        EXPECT_EQ(1, dialog.OnApply());
        EXPECT_EQ(2, written(130));
    }
}

// A save whose transmit power write does not take after the filter was written: the user gives up, the save fails
// with the link closed and the node's power left alone, and the node plug-in keeps a restore point of what was written.
TEST_F(QuorinEndToEnd, AFailedPowerWriteStillLeavesARestorePoint)
{
    startQuorin(23, kFirmware729);
    QuorinConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    const std::string before = restorePoints();
    const auto cycles = powerCycles();
    QTest::keyClick(dialog.m_filter, Qt::Key_Up);
    dialog.m_txPower->setCurrentIndex(0);
    emit dialog.m_txPower->activated(0);
    simNode->leaveWritesUnanswered(94, -1);
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        EXPECT_EQ(-1, dialog.OnApply());
        ASSERT_FALSE(prompts.asked().empty());
        EXPECT_EQ("Failed to write to the node.  Continue trying?", prompts.asked().back().text);
    }
    EXPECT_EQ(3, simNode->eepromWord(130)) << "written before the power";
    EXPECT_EQ(0x640F, simNode->eepromWord(94));
    EXPECT_EQ(cycles, powerCycles());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
    EXPECT_TRUE(dialog.isVisible());
    const std::string after = restorePoints();
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(before, after.substr(0, before.size()));
    EXPECT_NE(std::string::npos, after.find("The following changes occurred:", before.size())) << after;
}

// The older models show the node's clock; a node that does not tell its time shows "--" and the window still opens.
TEST_F(QuorinEndToEnd, TheOlderModelsShowTheNodesClockWhereItAnswers)
{
    for (bool answers : {true, false})
    {
        SCOPED_TRACE(answers ? "answers" : "silent clock");
        startQuorin(42, kFirmware729);
        sim::SimClock clock;
        clock.century = 20;
        clock.year = 26;
        clock.month = 12;
        clock.day = 18;
        clock.hour = 3;
        clock.minute = 30;
        simNode->setClock(clock);
        if (!answers)
            simNode->leaveCommandsUnanswered(0x00C1, -1);
        QuorinConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        ASSERT_TRUE(dialog.m_clock->isVisible());
        const std::string shown = dialog.m_clock->text().toStdString();
        if (answers)
        {
            EXPECT_NE("--", shown);
            EXPECT_NE(std::string::npos, shown.find("30")) << shown;
        }
        else
        {
            EXPECT_EQ("--", shown);
        }
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        simNode->leaveCommandsUnanswered(0x00C1, 0);
    }
}
