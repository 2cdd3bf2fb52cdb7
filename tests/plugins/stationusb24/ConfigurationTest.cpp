// The base-station configuration and radio dialogs against the simulator: what the load shows, what a save
// writes (only the changed words, each read back, then the power cycle), and what Cancel and a failed save leave.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QValidator>
#include <filesystem>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "BaseEepromMap.h"
#include "FakeUsbBridge.h"
#include "ScriptedPrompt.h"
#include "ScriptedProgress.h"
#include "StationFixture.h"
#include "config/BaseConfiguration.h"
#include "config/CConfigContainer.h"
#include "config/CConfigTimeout.h"
#include "model/Pause.h"
#include "plugin/PluginHost.h"
#include "strings/StringTable.h"

using namespace halvane::station;
using namespace std::chrono_literals;

namespace halvane::test
{
namespace
{
// The words it was asked to read, in either request form.
std::vector<std::uint16_t> readWords(const sim::Simulator& s)
{
    // Order and repeats are kept, so callers can compare the exact read sequence or count how
    // often one word was asked for. Reads that a fault refused or left unanswered count too,
    // because the list is built from the requests and not from the answers.
    std::vector<std::uint16_t> words;
    for (const auto& e : s.transcript())
    {
        // Traffic from the base station and entries the simulator marked as ignored are skipped,
        // so the list holds just the requests it took in.
        if (e.direction != sim::Direction::ToBase || e.ignored)
            continue;
        // The five-byte form carries a 16-bit address, high byte first: 's', 0x01, 0x18 gives
        // 0x0118, word 280. The two-byte form has room for a single address byte, so it reaches
        // word 255 at most. The size test comes before the indexing, so an empty or short entry is
        // passed over without reading past its end.
        if (e.bytes.size() == 5 && e.bytes[0] == 's')
            words.push_back(static_cast<std::uint16_t>(e.bytes[1] << 8 | e.bytes[2]));
        else if (e.bytes.size() == 2 && e.bytes[0] == 'r')
            words.push_back(e.bytes[1]);
    }
    return words;
}
} // namespace

class ConfigurationTest : public StationFixture
{
  protected:
    ScopedScriptedProgress progress;
    // An expectation is queued with expect() before the code that raises the box runs. pending()
    // at 0 afterwards proves that the box appeared, and asked() keeps what was shown, in order.
    ScriptedPrompt prompt;
};

TEST_F(ConfigurationTest, LoadShowsTheInformationPage)
{
    startSim();
    auto base = makeBase();
    BaseConfiguration config(base.get());
    ASSERT_TRUE(config.Load(nullptr));
    const BaseInfoPage& info = config.Info();
    EXPECT_EQ(info.firmware, "3.03");
    EXPECT_EQ(info.model, "USB 2.4 Ghz");
    EXPECT_EQ(info.partNumber, "2201");
    // 74565 is larger than 65535, so it cannot come from one 16-bit word. The page builds it from
    // words 20 and 22 and falls back to word 114 when those hold no serial number, as a later test
    // shows.
    EXPECT_EQ(info.serial, "2201-74565");
    // Channels lie 5 MHz apart from 2.405 GHz at channel 11, so channel 15 is 2.405 + 4 * 0.005 =
    // 2.425.
    EXPECT_EQ(info.frequency, "15 (2.425 Ghz)");
    EXPECT_EQ(info.radioType, "CC2420 2.4 GHz Band");
    EXPECT_EQ(info.microcontroller, "18F452, 20 MHz");
    EXPECT_TRUE(info.showTxPower);
    EXPECT_EQ(info.txPowers.size(), 4u);
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(info.txPowerSelection);
    EXPECT_EQ(*info.txPowerSelection, 0u);
    EXPECT_FALSE(info.showBaudRate);
    EXPECT_EQ(info.com, std::to_string(sim->comNumber()));
    // Every window the load opened is gone again.
    ASSERT_FALSE(progress.windows().empty());
    EXPECT_TRUE(progress.windows().back()->destroyed);
}

// Loads one simulated base station per row and compares the transmit power list. The firmware
// decides whether the list is shown at all, with 2.31 as the first version that shows it, and the
// region decides its length. The last rows cover region values outside the list: 0xFFFE is taken
// as Europe and 7 as USA.
TEST_F(ConfigurationTest, RegionAndFirmwareDecideTheTransmitPowers)
{
    struct Case
    {
        const char* name;
        // Major version in the high byte, minor in the low byte: 0x021E is 2 and 0x1E = 30, so
        // 2.30, and 0x021F is 2.31.
        std::uint16_t firmware;
        std::optional<std::uint16_t> region;
        bool shown;
        // Compared just for rows where the list is shown, so the 4 in the 2.30 row has no effect.
        std::size_t powers;
    } cases[] = {
        {"2.30 hides the list", 0x021E, 1, false, 4},
        {"2.31 Europe", 0x021F, 1, true, 3},
        {"0xFFFE reads as Europe", 0x0300, 0xFFFE, true, 3},
        {"Japan", 0x0300, 2, true, 2},
        {"7 reads as USA", 0x0300, 7, true, 4},
    };
    for (const Case& c : cases)
    {
        auto d = stationDescription();
        d.firmwareMajor = static_cast<std::uint8_t>(c.firmware >> 8);
        d.firmwareMinor = static_cast<std::uint8_t>(c.firmware & 0xFF);
        d.words[280] = *c.region;
        startSim(d);
        auto base = makeBase();
        BaseConfiguration config(base.get());
        ASSERT_TRUE(config.Load(nullptr)) << c.name;
        EXPECT_EQ(config.Info().showTxPower, c.shown) << c.name;
        if (c.shown)
        {
            EXPECT_EQ(config.Info().txPowers.size(), c.powers) << c.name;
        }
        // The base station object goes before the simulator it talks to stops, and the next row
        // starts a new pair. Loops in later tests end in the same order.
        base.reset();
        sim->stop();
    }
}

TEST_F(ConfigurationTest, SaveWritesOnlyTheChangedWordThenCyclesPower)
{
    startSim();
    auto base = makeBase();
    BaseConfiguration config(base.get());
    ASSERT_TRUE(config.Load(nullptr));
    // Drops the traffic of the load, so the empty transcript checked below proves that a save
    // without changes sends nothing at all, not even a ping.
    sim->clearTranscript();
    EXPECT_EQ(config.Save(nullptr), SaveResult::NothingChanged);
    EXPECT_TRUE(sim->transcript().empty());

    // Index 2 is the third entry of the four-entry list. The tests here pin down entry 0 as
    // 0x6413, entry 1 as 0x640F and entry 2 as 0x640B.
    config.SelectTxPower(2);
    config.SetLabel("Lab bench");
    EXPECT_EQ(config.Save(nullptr), SaveResult::Saved);
    // The power cycle has no answer to wait for.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
    // The changed word comes first and word 250, which cycles the power, comes last. The label
    // causes no write of its own; it ends up in the base station object.
    EXPECT_EQ(WrittenEepromWords(*sim), (std::vector<std::uint16_t>{94, 250}));
    EXPECT_EQ(sim->eepromWord(94), 0x640B);
    EXPECT_EQ(base->GetLabel(), "Lab bench");
    // The save was complete: a second one has nothing to write.
    sim->clearTranscript();
    EXPECT_EQ(config.Save(nullptr), SaveResult::NothingChanged);
    EXPECT_TRUE(WrittenEepromWords(*sim).empty());
}

// The load reads the base station's words in its own order, and no analog or button word on a base station
// without those pages.
TEST_F(ConfigurationTest, LoadReadsTheWordsInItsOrder)
{
    startSim();
    auto base = makeBase();
    base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED; // known already: no detecting read
    BaseConfiguration config(base.get());
    // makeBase() and the lines above may not add to the list, so the transcript is emptied right
    // before the load whose exact order is compared.
    sim->clearTranscript();
    ASSERT_TRUE(config.Load(nullptr));
    EXPECT_EQ(readWords(*sim), (std::vector<std::uint16_t>{108, 112, 46, 48, 280, 94, 118, 120, 90, 114, 20, 22}));
}

// Serial words that hold no serial number: the information page shows the 16-bit serial identifier.
TEST_F(ConfigurationTest, UnsetSerialWordsShowTheSerialIdentifier)
{
    auto d = stationDescription();
    d.words[20] = 0xFFFF;
    d.words[22] = 0xFFFF;
    // The identifier is padded to four digits: 321 appears as 0321 after the part number.
    d.words[114] = 321;
    startSim(d);
    auto base = makeBase();
    BaseConfiguration config(base.get());
    ASSERT_TRUE(config.Load(nullptr));
    EXPECT_EQ(config.Info().serial, "2201-0321");
}

// Any rate word but 0 is the fast rate; Apply with nothing changed copies the label and sends nothing.
TEST_F(ConfigurationTest, AnyNonZeroRateWordIsTheFastRateAndAnUnchangedApplyOnlyTakesTheLabel)
{
    auto d = stationDescription();
    // These three values describe a base station whose information page offers a baud rate. The
    // default description does not, as LoadShowsTheInformationPage checks.
    d.model = 0xFFFF;
    d.model6xxx = 6316;
    d.modelClass = 102;
    // 7 is neither 0 nor 3, the value a save stores for the fast rate, so the test fails if the
    // load compares with 3 instead of testing for non-zero.
    d.words[240] = 7;
    startSim(d);
    auto base = makeBase();
    BaseConfiguration config(base.get());
    ASSERT_TRUE(config.Load(nullptr));
    ASSERT_TRUE(config.Info().showBaudRate);
    ASSERT_TRUE(config.Info().baudSelection);
    EXPECT_EQ(*config.Info().baudSelection, 1u) << "921600";
    config.SetLabel("Bench 2");
    sim->clearTranscript();
    // A new label does not count as a change: the result is NothingChanged, yet the label has
    // reached the base station object.
    EXPECT_EQ(config.Save(nullptr), SaveResult::NothingChanged);
    EXPECT_EQ(base->GetLabel(), "Bench 2");
    EXPECT_TRUE(sim->transcript().empty()) << "the port is not even opened";
}

// A word that will not read is asked for thirty-one times before the user is asked whether to go on; No ends the
// load with the port closed.
TEST_F(ConfigurationTest, AWordThatWillNotReadIsTriedThirtyOneTimesThenTheUserDecides)
{
    startSim();
    auto base = makeBase();
    // With the protocol known, no detecting read is sent that could blur the count of reads below.
    base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED;
    base->m_readTimeout = 20;
    // The fault stays in force for the whole test, so the load can end only through the answer
    // given to the box.
    sim->faults().refuseNext(sim::Match::read(MODEL_NUMBER), sim::Faults::kAlways);
    prompt.expect("\nWould you like to continue trying?", PromptAnswer::No);
    BaseConfiguration config(base.get());
    sim->clearTranscript();
    EXPECT_FALSE(config.Load(nullptr));
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_FALSE(prompt.asked().empty());
    EXPECT_EQ(prompt.asked().back().title, "Error");
    EXPECT_EQ(prompt.asked().back().buttons, PromptButtons::YesNo);
    const auto words = readWords(*sim);
    // One first attempt and thirty repeats. The count is taken from the requests the simulator
    // received, and the answer No must not start another round.
    EXPECT_EQ(std::count(words.begin(), words.end(), MODEL_NUMBER), 31);
    // A null handle is how these tests recognise a closed port. It is checked after failures above
    // all, since a port left open there would stay with the base station object after the dialog
    // has gone.
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

TEST_F(ConfigurationTest, BaudRateOfTheRs232BaseStation)
{
    auto d = stationDescription();
    d.model = 0xFFFF;
    d.model6xxx = 6316;
    d.modelClass = 102;
    // Word 240 at 0 is the slow rate, list entry 0, so choosing entry 1 below is a real change.
    d.words[240] = 0;
    startSim(d);
    auto base = makeBase();
    BaseConfiguration config(base.get());
    ASSERT_TRUE(config.Load(nullptr));
    ASSERT_TRUE(config.Info().showBaudRate);
    EXPECT_EQ(*config.Info().baudSelection, 0u);
    config.SelectBaudRate(1);
    EXPECT_EQ(config.Save(nullptr), SaveResult::Saved);
    // The fast rate is stored as 3, although a load takes other non-zero values for it as well.
    // The base station object moves to 921600 with the rate marked as known, so it agrees with
    // what the station was just told to use.
    EXPECT_EQ(sim->eepromWord(240), 3);
    EXPECT_EQ(base->m_baudRate, 921600);
    EXPECT_TRUE(base->m_baudKnown);
}

TEST_F(ConfigurationTest, CancelWritesNothingAndLeavesNothingForTheNextDialog)
{
    startSim();
    auto base = makeBase();
    {
        // The inner scope destroys the first dialog before the second is built. A change that
        // still showed up afterwards could then have survived only outside the dialog, for example
        // in the shared base station object.
        CConfigContainer dialog(base.get());
        ASSERT_TRUE(dialog.Initialize());
        // The change goes in through the widget, and the check that follows proves that the combo
        // box passes it on to the configuration logic. Without that check the test would also pass
        // if the selection were never noticed.
        dialog.m_info->m_txPower->setCurrentIndex(3);
        ASSERT_TRUE(dialog.Logic().Changed(FLAG_TX_POWER));
        sim->clearTranscript();
        dialog.reject();
        EXPECT_TRUE(WrittenEepromWords(*sim).empty());
    }
    CConfigContainer next(base.get());
    ASSERT_TRUE(next.Initialize());
    EXPECT_FALSE(next.Logic().Changed(FLAG_TX_POWER));
    sim->clearTranscript();
    // OK with nothing changed still closes the dialog as accepted. Word 94 keeps 0x6413, the value
    // from before the cancelled choice of entry 3.
    next.accept();
    EXPECT_EQ(next.result(), QDialog::Accepted);
    EXPECT_TRUE(WrittenEepromWords(*sim).empty());
    EXPECT_EQ(sim->eepromWord(94), 0x6413);
}

TEST_F(ConfigurationTest, FailedSaveIsReportedAndTheDialogStaysOpen)
{
    startSim();
    auto base = makeBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.m_info->m_txPower->setCurrentIndex(1);
    // Set after Initialize(), so the load is untouched and the save fails at its first changed
    // word.
    sim->faults().refuseNext(sim::Match::write(94), sim::Faults::kAlways);
    // Two boxes follow each other: the failed write asks whether to go on, and after No the dialog
    // reports that the save failed. Both must be queued before accept(), which does not return
    // until they have been answered.
    prompt.expect("Write error.  Continue?", PromptAnswer::No);
    prompt.expect("could not be saved", PromptAnswer::Ok);
    dialog.accept();
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The change stays marked after the failure, which is what lets the second OK below write it
    // without the user choosing again. The power is not cycled after a failed write.
    EXPECT_TRUE(dialog.Logic().Changed(FLAG_TX_POWER));
    EXPECT_EQ(sim->counters().powerCycles, 0u);
    // The log keeps each Apply's outcome.
    const std::string station = "Base Station Com " + std::to_string(base->m_comPort);
    // Looks for a line with exactly this text and kind at level 0, so an error line with the right
    // words but the wrong kind does not count.
    auto logged = [](const std::string& text, int kind)
    {
        for (const auto& line : LogCollector::instance().lines())
            if (line.text == text && line.kind == kind && line.level == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("The base station configuration could not be saved to " + station, LOG_KIND_ERROR))
        << LogCollector::instance().text();
    EXPECT_FALSE(logged("Base station configuration saved to " + station, LOG_KIND_SUCCESS));
    // Once the base station takes the write again, OK saves and closes.
    sim->faults().clear();
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Entry 1 of the power list, chosen before the failed attempt and not touched since.
    EXPECT_EQ(sim->eepromWord(94), 0x640F);
    EXPECT_TRUE(logged("Base station configuration saved to " + station, LOG_KIND_SUCCESS))
        << LogCollector::instance().text();
}

// The load's window and its first log line, and the channel shown from the low byte of word 90.
TEST_F(ConfigurationTest, LoadShowsItsWindowLogsItsStartAndShowsTheChannel)
{
    // The page looks at the low byte alone: 0x0112 has the low byte 0x12 = 18 and shows channel
    // 18. 10 and 27 lie just outside the 2.4 GHz channel numbers 11 to 26, and 0xFFFF gives 255,
    // so these show as unknown. The radio dialog is stricter and compares the whole word.
    const std::pair<std::uint16_t, const char*> channels[] = {
        {15, "15 (2.425 Ghz)"}, {0x0112, "18 (2.440 Ghz)"}, {10, "Unknown"}, {27, "Unknown"}, {0xFFFF, "Unknown"}};
    for (const auto& [word, shown] : channels)
    {
        SCOPED_TRACE(word);
        startSim();
        sim->setEepromWord(90, word);
        auto base = makeBase();
        LogCollector::instance().clear();
        // The windows of earlier rows stay in the record, so the first window this load opens sits
        // at the index noted here.
        const std::size_t windowsBefore = progress.windows().size();
        BaseConfiguration config(base.get());
        ASSERT_TRUE(config.Load(nullptr));
        EXPECT_EQ(config.Info().frequency, shown);
        ASSERT_GT(progress.windows().size(), windowsBefore);
        const ProgressRecord& w = *progress.windows()[windowsBefore];
        EXPECT_EQ(w.options.title, "Loading base station information");
        EXPECT_EQ(w.lower, 0);
        EXPECT_EQ(w.upper, 52);
        EXPECT_EQ(w.step, 1);
        EXPECT_TRUE(w.modal);
        ASSERT_FALSE(w.texts.empty());
        EXPECT_EQ(w.texts.front(), "Loading...");
        // If the line occurs more than once, the last one decides, since each match overwrites the
        // flag with its own level and kind.
        bool logged = false;
        for (const auto& line : LogCollector::instance().lines())
            if (line.text == "------- Loading base station configuration -------")
                logged = line.level == 0 && line.kind == 0;
        EXPECT_TRUE(logged) << LogCollector::instance().text();
        base.reset();
        sim->stop();
    }
}

// A save with something to write: its window, and the ways it ends before writing (cancelled at either of its
// first two steps, a port that does not open, a base station that does not answer) with nothing written, the port
// closed and the change kept for the next save; a close that fails at the end is tried once more.
TEST_F(ConfigurationTest, SaveShowsItsWindowAndStopsBeforeWritingWhenItCannotGoOn)
{
    // The ways a save can end. Saved and CloseFails count as success; the other four must leave
    // the words, the power and the pending change as they were.
    enum class End
    {
        Saved,
        CancelAtOpening,
        CancelAtTest,
        PortGone,
        NoAnswer,
        CloseFails
    };
    struct Row
    {
        const char* what;
        End end;
        const char* cancelAt;
    } rows[] = {
        {"saved", End::Saved, ""},
        {"cancel at opening", End::CancelAtOpening, "Opening connection"},
        {"cancel at the link test", End::CancelAtTest, "Testing link"},
        {"port gone", End::PortGone, ""},
        {"no answer", End::NoAnswer, ""},
        {"close fails", End::CloseFails, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        startSim();
        auto base = makeBase();
        // Keeps the row with the silent base station short, because its ping has to run into the
        // time-out.
        base->m_readTimeout = 50;
        BaseConfiguration config(base.get());
        ASSERT_TRUE(config.Load(nullptr));
        config.SelectTxPower(2);
        ASSERT_TRUE(config.Changed(FLAG_TX_POWER));
        sim->clearTranscript();
        const auto ports = folder.path() / "ports";
        const auto aside = folder.path() / "aside";
        // The port is made to vanish after the load by moving the entries of the ports folder
        // aside. They are moved back once the save has returned, before the simulator is stopped.
        if (row.end == End::PortGone)
        {
            std::filesystem::create_directories(aside);
            for (const auto& entry : std::filesystem::directory_iterator(ports))
                std::filesystem::rename(entry.path(), aside / entry.path().filename());
        }
        if (row.end == End::NoAnswer)
            sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
        std::unique_ptr<FailingCloses> failing;
        // Made after the load so that the load's own close is not counted. The 1 makes one close
        // fail, so closes() at 2 means one failure and one repeat.
        if (row.end == End::CloseFails)
            failing = std::make_unique<FailingCloses>(base.get(), 1);
        progress.setScript(ProgressScript{.cancelWhenText = row.cancelAt});
        const std::size_t windowsBefore = progress.windows().size();
        const SaveResult result = config.Save(nullptr);
        // The script and the faults are lifted as soon as the save has returned, so they touch
        // nothing but the call under test.
        progress.setScript({});
        sim->faults().clear();
        if (row.end == End::PortGone)
            for (const auto& entry : std::filesystem::directory_iterator(aside))
                std::filesystem::rename(entry.path(), ports / entry.path().filename());
        if (failing)
        {
            EXPECT_EQ(failing->closes(), 2) << "closed once more";
            // Released here because it works on the base station object, which is destroyed at the
            // end of the row.
            failing.reset();
        }
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        ASSERT_GT(progress.windows().size(), windowsBefore);
        const ProgressRecord& w = *progress.windows()[windowsBefore];
        EXPECT_EQ(w.options.title, "Saving base station information");
        EXPECT_EQ(w.upper, 3) << "one change and two steps";
        EXPECT_TRUE(w.modal);
        // By the time the port is closed the words are already written, so a first close that
        // fails still counts as saved. A load is treated differently: there a failed last close
        // makes the load fail.
        const bool saved = row.end == End::Saved || row.end == End::CloseFails;
        if (saved)
        {
            EXPECT_EQ(result, SaveResult::Saved);
            EXPECT_EQ(sim->eepromWord(94), 0x640B);
            EXPECT_FALSE(config.Changed(FLAG_TX_POWER));
        }
        else
        {
            EXPECT_NE(result, SaveResult::Saved);
            EXPECT_TRUE(WrittenEepromWords(*sim).empty());
            EXPECT_TRUE(config.Changed(FLAG_TX_POWER)) << "kept for the next save";
            EXPECT_EQ(sim->counters().powerCycles, 0u);
        }
        // In these two rows the save ends before anything is sent. The silent base station does
        // receive a ping, so received bytes are not checked for it.
        if (row.end == End::CancelAtOpening || row.end == End::PortGone)
        {
            EXPECT_TRUE(sim->receivedBytes().empty());
        }
        base.reset();
        sim->stop();
    }
}

// Enter and Esc pressed in a field of a page neither save nor close the dialog.
TEST_F(ConfigurationTest, EnterAndEscInsideAPageDoNothing)
{
    startSim();
    auto base = makeBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    // Qt gives keyboard focus to a widget only in the active window, so the window is activated
    // before setFocus() is used.
    QApplication::setActiveWindow(&dialog);
    // Leaves a change pending. If a key press slipped through to OK, the save would write word 94
    // and the check in the loop would catch it.
    dialog.m_info->m_txPower->setCurrentIndex(1);
    sim->clearTranscript();
    // Return is the key on the main block and Enter the one on the keypad; Qt reports them as
    // different keys, so both are tried.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
    {
        SCOPED_TRACE(key);
        dialog.m_info->m_label->setFocus();
        QTest::keyClick(dialog.m_info->m_label, key);
        QApplication::processEvents();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(WrittenEepromWords(*sim).empty());
    }
    // Outside the pages Esc is still the dialog's Cancel.
    auto* ok = dialog.findChild<QPushButton*>("1");
    ASSERT_NE(ok, nullptr);
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(WrittenEepromWords(*sim).empty());
}

TEST_F(ConfigurationTest, LoadThatCannotReachTheBaseStationDoesNotOpen)
{
    startSim();
    sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
    auto base = makeBase();
    base->m_readTimeout = 20;
    // An empty text accepts a box whatever it says; the exact wording is checked by
    // FailureBoxesShowTheTextOfTheirCode.
    prompt.expect("", PromptAnswer::Ok);
    CConfigContainer dialog(base.get());
    EXPECT_FALSE(dialog.Initialize());
    EXPECT_EQ(prompt.pending(), 0u);
}

// The plug-in's boxes take a failure's text from the record its entry was given, as its log lines do; the
// process's own record here has no preferences, so a text taken from it would read "Language file error".
TEST_F(ConfigurationTest, FailureBoxesShowTheTextOfTheirCode)
{
    // The string table goes into the fixture's own preferences, the record handed to the plug-in
    // entry. The process-wide pointer is set to null below, so a correct text can have come only
    // from this record.
    prefs.m_resourceModule = &HostStringTable();
    // Takes the process-wide preferences away for the length of the test. The destructor puts them
    // back, also when a fatal check returns early, so later tests find them again.
    struct NoProcessPreferences
    {
        CPreferences* kept = std::exchange(ThePluginHost()->prefs, nullptr);
        ~NoProcessPreferences() { ThePluginHost()->prefs = kept; }
    } without;
    struct Case
    {
        const char* name;
        // Applied once the simulator runs and before the row's code talks to it.
        std::function<void(sim::Faults&)> fault;
        std::function<bool(CBasestation*)> run;
        std::string text;
    };
    const Case cases[] = {
        {"a base station that does not answer its ping",
         [](sim::Faults& f) { f.dropNextReply(sim::Match::ping(), sim::Faults::kAlways); },
         [](CBasestation* base) { return BaseConfiguration(base).Load(nullptr); },
         "Error 301 : Invalid response from base station."},
        {"a word it refuses to read, asked again and again",
         [](sim::Faults& f) { f.refuseNext(sim::Match::read(MODEL_NUMBER), sim::Faults::kAlways); },
         [](CBasestation* base)
         {
             std::uint16_t word = 0;
             // This row calls the retrying read directly. Load() opens the port for itself, but
             // here the row has to do it, and the ClosePort() at the end of the loop undoes it.
             EXPECT_EQ(base->OpenPort(), 0);
             return ReadBaseEepromRetrying(base, MODEL_NUMBER, &word, {3, false, false}, nullptr);
         },
         "Error 215 : Unknown error on com.\nWould you like to continue trying?"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        startSim();
        c.fault(sim->faults());
        auto base = makeBase();
        base->m_readTimeout = 20;
        const std::size_t before = prompt.asked().size();
        // One answer serves both rows: in the first the box just reports, in the second No ends
        // the retrying. Comparing the number of boxes before and after proves that exactly one was
        // shown.
        prompt.expect("", PromptAnswer::No);
        EXPECT_FALSE(c.run(base.get()));
        ASSERT_EQ(prompt.asked().size(), before + 1);
        EXPECT_EQ(prompt.asked().back().text, c.text);
        EXPECT_EQ(prompt.asked().back().title, "Error");
        base->ClosePort();
        sim->stop();
    }
}

TEST_F(ConfigurationTest, CancelledLoadClosesThePort)
{
    startSim();
    auto base = makeBase();
    // In the load order checked above, 48 comes before 118. A cancel at this text therefore leaves
    // 48 among the words read and 118 not, which shows that the load stopped midway instead of
    // running to its end first.
    progress.setScript({.cancelWhenText = "Loading radio type"});
    BaseConfiguration config(base.get());
    EXPECT_FALSE(config.Load(nullptr));
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
    const auto read = readWords(*sim);
    EXPECT_NE(std::find(read.begin(), read.end(), 48), read.end());
    EXPECT_EQ(std::find(read.begin(), read.end(), 118), read.end());
}

// A last close that fails is answered by a second close, and the load has failed even when that one succeeds.
TEST_F(ConfigurationTest, LoadWhoseLastCloseFailsHasFailed)
{
    startSim();
    auto base = makeBase();
    // Declared after the base station object it works on, so it is destroyed before it. The load
    // is expected to return false although its words were read without trouble.
    FailingCloses failing(base.get(), 1);
    BaseConfiguration config(base.get());
    EXPECT_FALSE(config.Load(nullptr));
    EXPECT_EQ(failing.closes(), 2);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the second close went through";
    EXPECT_TRUE(prompt.asked().empty()) << "no box of its own";
}

TEST_F(ConfigurationTest, RadioDialogMovesTheBaseStationToTheChosenChannel)
{
    startSim();
    auto base = makeBase();
    CConfigRadio radio(base.get());
    radio.Initialize();
    // Channels 11 to 24 give 14 entries, so an entry's index is its channel minus 11. Channel 20
    // sits at index 9, which is how the index is worked out below.
    ASSERT_EQ(radio.m_frequency->count(), 14);
    EXPECT_EQ(radio.m_frequency->currentData().toInt(), 15);
    radio.m_frequency->setCurrentIndex(20 - 11);
    radio.OnWrite();
    EXPECT_EQ(sim->eepromWord(90), 20);
    // The simulator takes up the new channel a little after the word is stored, so the test waits
    // for it instead of checking at once.
    EXPECT_TRUE(sim->waitUntil([&] { return sim->channel() == 20; }, 2s));

    // Channel 25 is not offered: the first entry is chosen.
    sim->setEepromWord(90, 25);
    CConfigRadio again(base.get());
    again.Initialize();
    EXPECT_EQ(again.m_frequency->currentData().toInt(), 11);
}

// Sets a text and calls the handler for leaving the field directly. An empty field counts as too
// small and becomes 10, 99999 is brought down to 30000, and 250 stays. 123456 becomes 12345 and
// not 30000, so the text is cut to five characters before the range is applied.
TEST_F(ConfigurationTest, TimeoutOutOfRangeIsCorrectedWhenTheFieldIsLeft)
{
    startSim();
    auto base = makeBase();
    CConfigTimeout dialog(base.get());
    EXPECT_EQ(dialog.m_edit->text(), "300");
    EXPECT_EQ(dialog.m_range->text(), "Value must be between 10 ms and 30000 ms");
    const struct
    {
        const char* typed;
        const char* shown;
    } cases[] = {{"5", "10"}, {"", "10"}, {"99999", "30000"}, {"250", "250"}, {"123456", "12345"}};
    for (const auto& c : cases)
    {
        dialog.m_edit->setText(c.typed);
        dialog.OnTimeoutKillFocus();
        EXPECT_EQ(dialog.m_edit->text(), c.shown) << c.typed;
    }
    // Letters never get in.
    int position = 0;
    // validate() takes its text and position by non-const reference, so both have to be named
    // variables.
    QString letters = "12a";
    EXPECT_NE(dialog.m_edit->validator()->validate(letters, position), QValidator::Acceptable);
}

// Follows the order the dialog asks for: a changed value leaves Apply disabled, a successful test
// enables it, and Apply hands the value over. The base station keeps its old time-out until that
// last step, although the test itself already pings with the new one.
TEST_F(ConfigurationTest, ChangedTimeoutIsAppliedOnlyAfterASuccessfulTest)
{
    startSim();
    auto base = makeBase();
    base->m_baudKnown = true;
    CConfigTimeout dialog(base.get());
    dialog.m_edit->setText("120");
    // Called by the test itself, so the dialog handles the new text even if setText() alone did
    // not trigger it.
    dialog.OnTimeoutChanged();
    EXPECT_FALSE(dialog.m_apply->isEnabled());

    dialog.OnTestValue();
    EXPECT_EQ(dialog.m_result->text(), "Ping Success");
    EXPECT_TRUE(dialog.m_apply->isEnabled());
    EXPECT_EQ(base->m_readTimeout, 300) << "a test keeps the time-out it found";
    EXPECT_EQ(sim->counters().count(sim::CommandKind::Ping), 3u);
    EXPECT_EQ(progress.windows().back()->upper, 3);
    EXPECT_EQ(progress.windows().back()->texts.back(), "Ping 2 successful.\nAttempting ping 3");
    EXPECT_EQ(base->m_comm.m_handle, nullptr);

    dialog.OnApply();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(base->m_readTimeout, 120);
}

TEST_F(ConfigurationTest, TimeoutTestFindsTheBaseStationAt115200WhenTheRateIsUnknown)
{
    auto d = stationDescription();
    d.baudRate = 115200;
    // Makes the simulated station deaf to any other rate, so the pings at 921600 fail and the test
    // has to move on to 115200.
    d.strictBaud = true;
    startSim(d);
    auto base = makeBase();
    base->m_readTimeout = 40;
    base->m_baudKnown = false;
    CConfigTimeout dialog(base.get());
    dialog.m_edit->setText("60");
    dialog.OnTimeoutChanged();
    dialog.OnTestValue();
    EXPECT_EQ(dialog.m_result->text(), "Ping Success");
    EXPECT_EQ(base->m_baudRate, 115200);
    EXPECT_TRUE(base->m_baudKnown);
    // The value tested was 60, but the time-out found at the start is put back. The rate is
    // different: once found, it stays with the base station object even though Apply was not
    // pressed.
    EXPECT_EQ(base->m_readTimeout, 40);
    const auto texts = progress.allTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Attempting ping 1 using new parameters"), texts.end());
    // With an unknown rate the window has room for two series of three pings, one per rate; with a
    // known rate it has room for three.
    EXPECT_EQ(progress.windows().back()->upper, 6);
}

TEST_F(ConfigurationTest, FailedOrCancelledTimeoutTestKeepsApplyDisabled)
{
    startSim();
    auto base = makeBase();
    base->m_baudKnown = true;
    base->m_readTimeout = 30;
    CConfigTimeout dialog(base.get());
    dialog.m_edit->setText("20");
    dialog.OnTimeoutChanged();
    // The first ping goes unanswered: the series ends there.
    sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
    // One unanswered ping settles the result, so a series that fails at its first ping sends one
    // and not three.
    dialog.OnTestValue();
    EXPECT_EQ(dialog.m_result->text(), "Ping Failure");
    // The unanswered ping may reach a loaded simulator only after the dialog gave up on it.
    EXPECT_TRUE(sim->waitUntil([&] { return sim->counters().count(sim::CommandKind::Ping) >= 1; }, 2s));
    EXPECT_EQ(sim->counters().count(sim::CommandKind::Ping), 1u);
    EXPECT_FALSE(dialog.m_apply->isEnabled());
    EXPECT_EQ(base->m_readTimeout, 30);

    sim->faults().clear();
    // The faults are cleared first, so the cancel alone can stop this second test. A cancelled
    // test shows an empty result, neither success nor failure, and that tells it apart from the
    // first half.
    progress.setScript({.cancelAfterPumps = 1});
    dialog.OnTestValue();
    EXPECT_EQ(dialog.m_result->text(), "");
    EXPECT_FALSE(dialog.m_apply->isEnabled());
    EXPECT_EQ(base->m_readTimeout, 30);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

// The dialog compares the whole word with the offered channels. 0x010F has the low byte 15, an
// offered channel, but as a word it is 271 and falls back to the first entry. The fallback raises
// no box, unlike a load that fails.
TEST_F(ConfigurationTest, RadioDialogSelectsTheStoredChannelOnlyWhenItIsOffered)
{
    const struct
    {
        const char* name;
        std::uint16_t word;
        int selected;
    } cases[] = {
        {"the first channel", 11, 11},        {"the last channel offered", 24, 24},
        {"a channel past the list", 26, 11},  {"a high byte that is not zero", 0x010F, 11},
        {"a word never written", 0xFFFF, 11},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startSim(stationDescription(15));
        // Changes the stored word behind the running station, so the test reaches values that a
        // normal write from the dialog would not leave there.
        sim->setEepromWord(90, c.word);
        auto base = makeBase();
        CConfigRadio radio(base.get());
        radio.Initialize();
        ASSERT_EQ(radio.m_frequency->count(), 14);
        EXPECT_EQ(radio.m_frequency->itemText(0), "11 (2.405 Ghz)");
        EXPECT_EQ(radio.m_frequency->itemText(13), "24 (2.470 Ghz)");
        EXPECT_EQ(radio.m_frequency->currentData().toInt(), c.selected);
        EXPECT_TRUE(prompt.asked().empty());
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        base.reset();
        sim->stop();
    }
}

// Breaks the load at the ping, by a refused read and by a read that gets no answer. All three end
// alike: one box, the full list with channel 11 chosen, and a closed port. The dialog stays
// usable, while the configuration and lock dialogs refuse to open when the ping fails.
TEST_F(ConfigurationTest, RadioDialogThatCannotLoadSaysSoAndOffersTheFirstChannel)
{
    const struct
    {
        const char* name;
        std::function<void(sim::Faults&)> fault;
    } cases[] = {
        {"no answer to the ping", [](sim::Faults& f) { f.dropNextReply(sim::Match::ping(), sim::Faults::kAlways); }},
        {"location 90 refused", [](sim::Faults& f) { f.refuseNext(sim::Match::read(90), sim::Faults::kAlways); }},
        {"location 90 never answered",
         [](sim::Faults& f) { f.dropNextReply(sim::Match::read(90), sim::Faults::kAlways); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The station is set up with 20 and not 11, so an 11 in the dialog shows that the default
        // was used and not a word that was read after all.
        startSim(stationDescription(20));
        auto base = makeBase();
        base->m_readTimeout = 30;
        c.fault(sim->faults());
        prompt.expect("An error occured during the radio configuration loading sequence.\nDefault values will be used.",
                      PromptAnswer::Ok);
        CConfigRadio radio(base.get());
        radio.Initialize();
        EXPECT_EQ(prompt.pending(), 0u);
        ASSERT_FALSE(prompt.asked().empty());
        EXPECT_EQ(prompt.asked().back().title, "Error");
        EXPECT_EQ(prompt.asked().back().icon, PromptIcon::Error);
        EXPECT_EQ(radio.m_frequency->count(), 14);
        EXPECT_EQ(radio.m_frequency->currentData().toInt(), 11);
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        base.reset();
        sim->stop();
    }
}

TEST_F(ConfigurationTest, RadioWriteShowsItsStepsAndReportsNothing)
{
    startSim();
    auto base = makeBase();
    base->m_readTimeout = 30;
    CConfigRadio radio(base.get());
    radio.Initialize();
    // Looks the entry up by channel number, so the test does not depend on its position.
    radio.m_frequency->setCurrentIndex(radio.m_frequency->findData(13));
    radio.OnWrite();
    EXPECT_EQ(sim->eepromWord(90), 13);
    ASSERT_FALSE(progress.windows().empty());
    const auto& window = *progress.windows().back();
    EXPECT_EQ(window.options.title, "Writing Configuration");
    EXPECT_EQ(window.upper, 10);
    EXPECT_TRUE(window.modal);
    EXPECT_EQ(window.texts,
              (std::vector<std::string>{"Writing...", "Opening connection", "Testing link", "Closing connection"}));
    // The bar stops at 3 of 10: the window closes when the work is done and does not run to its
    // end.
    EXPECT_EQ(window.positions, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(window.destroyed);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);

    // A base station that neither takes the write nor answers the ping: nothing changes, and no box.
    sim->faults().refuseNext(sim::Match::any(), sim::Faults::kAlways);
    sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
    radio.m_frequency->setCurrentIndex(radio.m_frequency->findData(22));
    radio.OnWrite();
    EXPECT_EQ(sim->eepromWord(90), 13);
    EXPECT_TRUE(prompt.asked().empty());
    EXPECT_EQ(progress.windows().back()->texts.back(), "Closing connection");
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

TEST_F(ConfigurationTest, CyclePowerWritesTheCycleWordOnlyToABaseStationThatAnswers)
{
    startSim();
    auto base = makeBase();
    base->m_readTimeout = 30;
    CConfigRadio radio(base.get());
    radio.Initialize();

    // The ping guards the write: without an answer, word 250 must not be sent. The second half
    // lifts the fault and repeats the same call, which shows that the ping alone made the
    // difference.
    sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
    sim->clearTranscript();
    radio.OnCyclePower();
    EXPECT_TRUE(WrittenEepromWords(*sim).empty());
    EXPECT_TRUE(prompt.asked().empty());
    EXPECT_EQ(base->m_comm.m_handle, nullptr);

    sim->faults().clear();
    sim->clearTranscript();
    radio.OnCyclePower();
    EXPECT_EQ(WrittenEepromWords(*sim), (std::vector<std::uint16_t>{250}));
    EXPECT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

// A close that fails after the radio dialog's load or its power cycle is tried once more, and the port ends closed.
TEST_F(ConfigurationTest, RadioCloseThatFailsIsTriedOnceMore)
{
    startSim();
    auto base = makeBase();
    CConfigRadio radio(base.get());
    {
        // A scope of its own for each operation, so the count starts again at 0 and the first
        // close of the power cycle fails just as that of the load did.
        FailingCloses failing(base.get(), 1);
        radio.Initialize();
        EXPECT_EQ(failing.closes(), 2);
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
    }
    EXPECT_EQ(radio.m_frequency->currentData().toInt(), 15) << "the load itself went through";
    {
        FailingCloses failing(base.get(), 1);
        radio.OnCyclePower();
        EXPECT_EQ(failing.closes(), 2);
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
    }
    EXPECT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
    EXPECT_TRUE(prompt.asked().empty());
}

TEST_F(ConfigurationTest, TimeoutTestPingsWithTheValueBeingTested)
{
    startSim();
    auto base = makeBase();
    base->m_baudKnown = true;
    // Every answer takes 150 ms: a time-out of 500 ms waits for it, one of 40 ms does not.
    sim->faults().delayNextReply(150ms, sim::Match::ping(), sim::Faults::kAlways);
    const struct
    {
        const char* typed;
        const char* result;
        // A running total, because both rows use the same simulator: three answered pings in the
        // first row, then one that fails in the second, makes 4.
        std::uint64_t pings;
    } cases[] = {{"500", "Ping Success", 3}, {"40", "Ping Failure", 4}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        CConfigTimeout dialog(base.get());
        dialog.m_edit->setText(c.typed);
        dialog.OnTimeoutChanged();
        dialog.OnTestValue();
        EXPECT_EQ(dialog.m_result->text(), c.result);
        // The tested value applies to the pings alone; 300 is back after success and after
        // failure.
        EXPECT_EQ(base->m_readTimeout, 300);
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        EXPECT_TRUE(sim->waitUntil([&] { return sim->counters().count(sim::CommandKind::Ping) >= c.pings; }, 2s));
        EXPECT_EQ(sim->counters().count(sim::CommandKind::Ping), c.pings) << "the series stops at the first failure";
    }
}

TEST_F(ConfigurationTest, TimeoutTestShowsEachPingItAttempts)
{
    const struct
    {
        const char* name;
        // Read by the check before the test starts: -1 installs no fault, 1 lets the first ping be
        // answered and drops the replies that follow.
        int answeredPings; // -1: all
        const char* result;
        // The complete list in order. A ping's success is reported together with the start of the
        // next one, so a third successful ping adds no text, and a failing second ping leaves the
        // list at its attempt.
        std::vector<std::string> texts;
    } cases[] = {
        {"three answered pings",
         -1,
         "Ping Success",
         {"Opening Connection", "\nAttempting ping 1", "Ping 1 successful.\nAttempting ping 2",
          "Ping 2 successful.\nAttempting ping 3"}},
        {"the second ping unanswered",
         1,
         "Ping Failure",
         {"Opening Connection", "\nAttempting ping 1", "Ping 1 successful.\nAttempting ping 2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startSim();
        auto base = makeBase();
        base->m_baudKnown = true;
        CConfigTimeout dialog(base.get());
        dialog.m_edit->setText("50");
        dialog.OnTimeoutChanged();
        if (c.answeredPings >= 0)
        {
            sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways).sparingFirst(c.answeredPings);
        }
        dialog.OnTestValue();
        EXPECT_EQ(dialog.m_result->text(), c.result);
        ASSERT_FALSE(progress.windows().empty());
        const auto& window = *progress.windows().back();
        EXPECT_EQ(window.options.title, "Testing Timeout");
        EXPECT_EQ(window.upper, 3);
        EXPECT_TRUE(window.modal);
        EXPECT_EQ(window.texts, c.texts);
        EXPECT_TRUE(window.destroyed);
        base.reset();
        sim->stop();
    }
}

// An unknown rate is searched from the fast one down. 921600 comes first, and if no answer arrives
// a second series runs at 115200. When neither works the object is left at 115200, the last rate
// tried, still marked as unknown.
TEST_F(ConfigurationTest, TimeoutTestAtAnUnknownRateEndsAtTheLastRateItTried)
{
    const struct
    {
        const char* name;
        int stationBaud;
        bool answers;
        int rateAfter;
        bool knownAfter;
        const char* result;
        // Whether the text that opens the second series appears. The first row must not show it,
        // since a station found at the fast rate makes the slow series needless.
        bool secondSeries;
    } cases[] = {
        {"found at the fast rate", 921600, true, 921600, true, "Ping Success", false},
        {"found at the slow rate", 115200, true, 115200, true, "Ping Success", true},
        {"found at neither", 921600, false, 115200, false, "Ping Failure", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto d = stationDescription();
        d.baudRate = c.stationBaud;
        d.strictBaud = true;
        startSim(d);
        auto base = makeBase();
        base->m_baudKnown = false;
        base->m_baudRate = c.stationBaud == 921600 ? 115200 : 921600; // whatever it held before, the test starts fast
        if (!c.answers)
            sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
        CConfigTimeout dialog(base.get());
        dialog.m_edit->setText("30");
        dialog.OnTimeoutChanged();
        dialog.OnTestValue();
        EXPECT_EQ(dialog.m_result->text(), c.result);
        EXPECT_EQ(base->m_baudRate, c.rateAfter);
        EXPECT_EQ(base->m_baudKnown, c.knownAfter);
        // In these rows the rate becomes known exactly when the test succeeds, so the same column
        // also tells whether Apply is enabled.
        EXPECT_EQ(dialog.m_apply->isEnabled(), c.knownAfter);
        EXPECT_EQ(base->m_readTimeout, 300);
        const auto& texts = progress.windows().back()->texts;
        const bool second =
            std::find(texts.begin(), texts.end(), "Attempting ping 1 using new parameters") != texts.end();
        EXPECT_EQ(second, c.secondSeries);
        // The range covers both series from the start, so it is 6 even in the row that finds the
        // station in the first three pings.
        EXPECT_EQ(progress.windows().back()->upper, 6);
        base.reset();
        sim->stop();
    }
}

namespace
{
// Closes every modal dialog that shows, noting its title and whether it had a parent.
class ModalCloser
{
  public:
    ModalCloser()
    {
        // A modal dialog runs its own event loop inside the call that shows it, and timers go on
        // firing there. Looking every 10 ms is how the closer gets to act while RunCommand() has
        // not yet returned.
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             // The active modal widget may be missing or something other than a
                             // QDialog; the cast gives null in both cases and the tick does
                             // nothing.
                             auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                             if (!dialog)
                                 return;
                             // Noted before the dialog is rejected, because the command may
                             // destroy it as soon as its loop ends.
                             m_seen.push_back({dialog->windowTitle().toStdString(), dialog->parentWidget() != nullptr});
                             dialog->reject();
                         });
        m_timer.start();
    }
    struct Seen
    {
        std::string title;
        bool parented;
    };
    const std::vector<Seen>& seen() const { return m_seen; }

  private:
    QTimer m_timer;
    std::vector<Seen> m_seen;
};
} // namespace

// Runs each command as a user would who presses Cancel at once. With a silent base station the
// commands differ: radio shows its box and then its dialog, time-out opens as usual, lock shows
// nothing, and configuration shows a box but no dialog. All return 0 and leave the time-out and
// the port as they were.
TEST_F(ConfigurationTest, DialogCommandsShowTheirDialogAndReturnZero)
{
    const struct
    {
        const char* name;
        int command;
        bool reachable;
        // A %1 in the title is replaced by the simulator's COM number before the comparison,
        // because that number is known only at run time.
        const char* title; // nullptr: no dialog
        const char* box;   // nullptr: none; "": one, whatever its text
        bool withoutParent; // the dispatcher gives it no parent window
    } cases[] = {
        {"radio", 23005, true, "Radio Configuration", nullptr, true},
        {"radio, base station silent", 23005, false, "Radio Configuration", "radio configuration loading sequence",
         true},
        {"time-out", 23025, true, "Configure Timeout", nullptr, true},
        {"time-out, base station silent", 23025, false, "Configure Timeout", nullptr, true},
        {"lock", 33085, true, "Base Station Lock Configuration", nullptr, true},
        {"lock, base station silent", 33085, false, nullptr, nullptr, true},
        {"EEPROM editor", 23001, true, "Basestation %1 Debug Commands", nullptr, false},
        {"configuration", 23004, true, "Base Station Configuration", nullptr, true},
        {"configuration, base station silent", 23004, false, nullptr, "", true},
        {"firmware upgrade", 23010, true, "Firmware Upgrade", nullptr, false},
        {"add node", 23011, true, "Add Node - Base Station %1", nullptr, false},
        {"USB initializer", 23003, true, "USB Base Station Initializer", nullptr, false},
    };
    FakeBridge bridge;
    // The fake replaces the USB bridge for the whole table and is taken out again at the end,
    // since it is a local object of this test.
    SetUsbBridge(&bridge);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startSim();
        auto base = makeBase();
        base->m_readTimeout = 30;
        if (!c.reachable)
            sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
        if (c.box)
            prompt.expect(c.box, PromptAnswer::Ok);
        // Must exist before the command runs: RunCommand() returns only after its dialog has
        // closed, and without the closer it would wait for a user.
        ModalCloser closer;
        EXPECT_EQ(base->RunCommand(c.command, 0, 0, 0, nullptr), 0);
        EXPECT_EQ(prompt.pending(), 0u);
        if (c.title)
        {
            // A fatal check, because the title is read from the first entry. It also makes sure
            // that the command opened one dialog and no second one.
            ASSERT_EQ(closer.seen().size(), 1u);
            QString title(c.title);
            if (title.contains("%1"))
                title = title.arg(sim->comNumber());
            EXPECT_EQ(closer.seen()[0].title, title.toStdString());
            // Rows with false here make no claim about a parent; the test simply does not look.
            if (c.withoutParent)
            {
                EXPECT_FALSE(closer.seen()[0].parented);
            }
        }
        else
        {
            EXPECT_TRUE(closer.seen().empty());
        }
        EXPECT_EQ(base->m_readTimeout, 30) << "a dialog closed with Cancel changes nothing";
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        base.reset();
        sim->stop();
    }
    SetUsbBridge(nullptr);
}

// Runs the lock dialog tests with the model's pauses replaced by a function that does nothing, so
// they do not wait in real time. The replacement is process-wide, so TearDown() has to put the
// former one back for the tests that follow.
class LockConfigTest : public ConfigurationTest
{
  protected:
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        // Setting a hook returns the one in force before, which is kept for TearDown().
        m_pause = SetModelPauseHook([](std::chrono::milliseconds) {});
    }
    void TearDown() override
    {
        SetModelPauseHook(m_pause);
        ConfigurationTest::TearDown();
    }
    // The former pause hook, held from SetUp() to TearDown().
    std::function<void(std::chrono::milliseconds)> m_pause;
};

// Stores a region and compares which words are written, and in which order. Japan's cap is 0x640B:
// 0x6413 is lowered to it, while 0x6407 already lies below and is not rewritten. 0x640F is allowed
// in Europe, and USA leaves 0x6413 alone. The power goes first, so a new region is not stored next
// to a power above its cap.
TEST_F(LockConfigTest, RegionCapsTheTransmitPowerBeforeItIsStored)
{
    const struct
    {
        const char* name;
        std::uint16_t power;
        std::uint16_t region;
        std::vector<std::uint16_t> written;
        std::uint16_t powerAfter;
    } cases[] = {
        {"Japan over a strong transmitter", 0x6413, 2, {94, 280}, 0x640B},
        {"Japan over the weakest power", 0x6407, 2, {280}, 0x6407},
        {"Europe over 10 dBm", 0x640F, 1, {280}, 0x640F},
        {"USA leaves any power", 0x6413, 0, {280}, 0x6413},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto d = stationDescription();
        d.words[94] = c.power;
        d.words[280] = 0;
        startSim(d);
        auto base = makeBase();
        CBaseLockConfig dialog(base.get());
        ASSERT_TRUE(dialog.Initialize());
        ASSERT_EQ(dialog.m_region->count(), 5);
        EXPECT_EQ(dialog.m_region->currentText(), "USA");
        // Chosen by the stored region code and not by position, because the two differ for the
        // last entry.
        dialog.m_region->setCurrentIndex(dialog.m_region->findData(int(c.region)));
        sim->clearTranscript();
        EXPECT_EQ(dialog.WriteLockOptions(), 0);
        EXPECT_EQ(WrittenEepromWords(*sim), c.written);
        EXPECT_EQ(sim->eepromWord(94), c.powerAfter);
        EXPECT_EQ(sim->eepromWord(280), c.region);
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        base.reset();
        sim->stop();
    }
}

TEST_F(LockConfigTest, StoredOtherIsTheLastEntry)
{
    auto d = stationDescription();
    // The code 3 selects index 4, while index 3 is Brazil. Position and code therefore do not
    // match along the whole list, and a selection made by index would show the wrong country.
    d.words[280] = 3;
    startSim(d);
    auto base = makeBase();
    CBaseLockConfig dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    std::vector<std::string> entries;
    for (int i = 0; i < dialog.m_region->count(); ++i)
        entries.push_back(dialog.m_region->itemText(i).toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"USA", "Europe", "Japan", "Brazil", "Other"}));
    EXPECT_EQ(dialog.m_region->currentIndex(), 4);
}

TEST_F(LockConfigTest, WithoutARegionNothingIsWritten)
{
    startSim();
    auto base = makeBase();
    base->m_readTimeout = 30;
    // The region cannot be read: the dialog opens with an empty list.
    sim->faults().dropNextReply(sim::Match::read(280), sim::Faults::kAlways);
    CBaseLockConfig dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_EQ(dialog.m_region->count(), 0);
    sim->clearTranscript();
    prompt.expect("Please choose a region.", PromptAnswer::Ok);
    dialog.OnWriteToBasestation();
    EXPECT_EQ(prompt.pending(), 0u);
    // The missing choice is noticed before the port is used: the station receives nothing, not
    // even a ping.
    EXPECT_TRUE(sim->receivedBytes().empty());
}

TEST_F(LockConfigTest, FailuresAreReported)
{
    startSim();
    auto base = makeBase();
    base->m_readTimeout = 30;
    CBaseLockConfig dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.m_region->setCurrentIndex(1);
    // The write of the region is refused after a load that went well. The port must be closed on
    // this path too, which the handle check confirms.
    sim->faults().refuseNext(sim::Match::write(280), sim::Faults::kAlways);
    prompt.expect("Failed to Write Lock Options!", PromptAnswer::Ok);
    dialog.OnWriteToBasestation();
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);

    // A base station that does not answer: the dialog is not shown.
    sim->faults().clear();
    sim->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
    CBaseLockConfig unreachable(base.get());
    EXPECT_FALSE(unreachable.Initialize());
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

// The load and the write open one window each, so the two records can be taken by index. Both bars
// must end at their upper limit, 6 and 5, and both windows must be gone afterwards.
TEST_F(LockConfigTest, LoadAndWriteShowTheirProgress)
{
    startSim();
    auto base = makeBase();
    CBaseLockConfig dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    ASSERT_EQ(progress.windows().size(), 1u);
    const auto& load = *progress.windows()[0];
    EXPECT_EQ(load.options.title, "Loading...");
    EXPECT_EQ(load.texts, (std::vector<std::string>{"Loading Base Station Configuration"}));
    EXPECT_EQ(load.upper, 6);
    ASSERT_FALSE(load.positions.empty());
    EXPECT_EQ(load.positions.back(), 6);
    EXPECT_TRUE(load.destroyed);

    dialog.m_region->setCurrentIndex(dialog.m_region->findData(1));
    EXPECT_EQ(dialog.WriteLockOptions(), 0);
    ASSERT_EQ(progress.windows().size(), 2u);
    const auto& write = *progress.windows()[1];
    EXPECT_EQ(write.options.title, "Writing to Node...");
    EXPECT_EQ(write.texts,
              (std::vector<std::string>{"Applying configuration to the Node", "Saving Configuration Complete!"}));
    EXPECT_EQ(write.upper, 5);
    EXPECT_TRUE(write.modal);
    ASSERT_FALSE(write.positions.empty());
    EXPECT_EQ(write.positions.back(), 5);
    EXPECT_TRUE(write.destroyed);
}

TEST_F(LockConfigTest, EachFailingStepStopsTheWriteAndIsReported)
{
    // Japan over a strong transmitter: the power is capped (94) before the region is stored (280).
    const struct
    {
        const char* name;
        std::function<void(sim::Faults&)> fault;
        // Counts the pumps of the write window: 1 comes before the power is read, 2 after it is
        // read and 3 after both words are written.
        int cancelAtPump; // -1: never
        // Holds the writes that were requested, taken or not. In the row with the refused power
        // write, 94 is listed although the word keeps 0x6413, and 280 is missing because the
        // region is not tried after that failure.
        std::vector<std::uint16_t> written;
        std::uint16_t powerAfter;
        std::uint16_t regionAfter;
    } cases[] = {
        {"no answer to the ping",
         [](sim::Faults& f) { f.dropNextReply(sim::Match::ping(), sim::Faults::kAlways); },
         -1,
         {},
         0x6413,
         0},
        {"power never answered",
         [](sim::Faults& f) { f.dropNextReply(sim::Match::read(94), sim::Faults::kAlways); },
         -1,
         {},
         0x6413,
         0},
        {"power read refused",
         [](sim::Faults& f) { f.refuseNext(sim::Match::read(94), sim::Faults::kAlways); },
         -1,
         {},
         0x6413,
         0},
        {"power write refused",
         [](sim::Faults& f) { f.refuseNext(sim::Match::write(94), sim::Faults::kAlways); },
         -1,
         {94},
         0x6413,
         0},
        {"cancelled before the power is read", [](sim::Faults&) {}, 1, {}, 0x6413, 0},
        {"cancelled after the power is read", [](sim::Faults&) {}, 2, {}, 0x6413, 0},
        // The words are written by then; the cancel still makes it a failure.
        {"cancelled after the writes", [](sim::Faults&) {}, 3, {94, 280}, 0x640B, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto d = stationDescription();
        d.words[94] = 0x6413;
        d.words[280] = 0;
        startSim(d);
        auto base = makeBase();
        base->m_readTimeout = 30;
        CBaseLockConfig dialog(base.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.m_region->setCurrentIndex(dialog.m_region->findData(2));
        c.fault(sim->faults());
        // Set after Initialize(), so the pumps of the load do not use up the count.
        progress.setScript({.cancelAfterPumps = c.cancelAtPump});
        sim->clearTranscript();
        prompt.expect("Failed to Write Lock Options!", PromptAnswer::Ok);
        dialog.OnWriteToBasestation();
        EXPECT_EQ(prompt.pending(), 0u);
        ASSERT_FALSE(prompt.asked().empty());
        EXPECT_EQ(prompt.asked().back().title, "Error");
        EXPECT_EQ(prompt.asked().back().icon, PromptIcon::Warning);
        EXPECT_EQ(WrittenEepromWords(*sim), c.written);
        EXPECT_EQ(sim->eepromWord(94), c.powerAfter);
        EXPECT_EQ(sim->eepromWord(280), c.regionAfter);
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        // The script would otherwise still be in force when the next row loads its dialog, and
        // could cancel that load.
        progress.setScript({});
        base.reset();
        sim->stop();
    }
}

// Two ways to end up without a region. A cancelled load does not open the dialog. The unknown code
// 9 opens it with all five entries but none selected, so a write asks for a choice and leaves the
// 9 in place instead of replacing it with some default.
TEST_F(LockConfigTest, CancelledLoadOrAStoredRegionNotInTheListLeaveNoRegion)
{
    startSim();
    auto base = makeBase();
    progress.setScript({.cancelAfterPumps = 1});
    CBaseLockConfig cancelled(base.get());
    EXPECT_FALSE(cancelled.Initialize()) << "a cancelled load does not show the dialog";
    EXPECT_EQ(base->m_comm.m_handle, nullptr);

    progress.setScript({});
    sim->setEepromWord(280, 9);
    CBaseLockConfig unknown(base.get());
    ASSERT_TRUE(unknown.Initialize());
    EXPECT_EQ(unknown.m_region->count(), 5);
    EXPECT_EQ(unknown.m_region->currentIndex(), -1);
    sim->clearTranscript();
    prompt.expect("Please choose a region.", PromptAnswer::Ok);
    unknown.OnWriteToBasestation();
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_TRUE(WrittenEepromWords(*sim).empty());
    EXPECT_EQ(sim->eepromWord(280), 9);
}

// COM 0 names no port: every dialog that cannot open its port says so in its own way and changes nothing.
TEST_F(LockConfigTest, DialogsOnAPortThatWillNotOpenChangeNothing)
{
    startSim();
    auto base = makeBase();
    // Loaded and given a new region while the port still works, so the write below can fail for
    // one reason only, the port that does not open.
    CBaseLockConfig lock(base.get());
    ASSERT_TRUE(lock.Initialize());
    lock.m_region->setCurrentIndex(lock.m_region->findData(2));
    const std::uint16_t com = base->m_comPort;
    base->m_comPort = 0;
    sim->clearTranscript();

    // -1 stands for failure here, against 0 after a write that went through. WriteLockOptions()
    // itself raises no box; in the tests above the box comes from OnWriteToBasestation().
    EXPECT_EQ(lock.WriteLockOptions(), -1);
    CBaseLockConfig unopened(base.get());
    EXPECT_FALSE(unopened.Initialize()) << "the lock dialog is not shown";
    EXPECT_TRUE(prompt.asked().empty());

    prompt.expect("An error occured during the radio configuration loading sequence.", PromptAnswer::Ok);
    CConfigRadio radio(base.get());
    radio.Initialize();
    EXPECT_EQ(radio.m_frequency->currentData().toInt(), 11);

    prompt.expect("", PromptAnswer::Ok);
    CConfigContainer configuration(base.get());
    EXPECT_FALSE(configuration.Initialize());
    EXPECT_EQ(prompt.pending(), 0u);
    // One box from the radio dialog and one from the configuration dialog. The two lock dialog
    // calls before them added none.
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[1].title, "Error");
    EXPECT_EQ(prompt.asked()[1].icon, PromptIcon::Error);

    EXPECT_TRUE(sim->receivedBytes().empty());
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
    EXPECT_EQ(sim->eepromWord(280), 0);
    // Gives the object its real port number back before it and the simulator are torn down.
    base->m_comPort = com;
}

TEST(EepromFloatTest, WordsHoldTheSingleLeastSignificantByteFirst)
{
    // Each word gives its high byte first, and the four bytes form a single with the least
    // significant byte first. 0x0000 and 0x4040 give 00 00 40 40, which is 0x40400000 = 3.0.
    EXPECT_EQ(BaseConfiguration::EepromWordsToFloat(0x0000, 0x4040), 3.0f);
    // This pair shows the byte order inside a word: FF FF FF 7F becomes 0x7FFFFFFF, which is not a
    // number. Joining the words without swapping their bytes would give 0xFF7FFFFF, a finite
    // negative value, and the check would fail.
    EXPECT_TRUE(std::isnan(BaseConfiguration::EepromWordsToFloat(0xFFFF, 0xFF7F)));
}
} // namespace halvane::test
