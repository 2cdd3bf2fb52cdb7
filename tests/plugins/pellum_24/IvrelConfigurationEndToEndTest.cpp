// The shock node's configuration against a simulated Ivrel node: what its page 1 or its single words show, the
// changed thresholds written in the node's own encoding, thresholds in the wrong order refused before any
// connection, and a failed save kept for the retry.
#include "ModelConfigFixture.h"
#include "PausesInView.h"
#include "ScriptedPrompt.h"
#include "config/models/IvrelConfig.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using sim::SimWrite;

namespace
{
// Checks the Ivrel configuration from load to save, through the logic class alone and through its
// dialog. Each test calls startIvrel to give the simulated node its seven setting words, loads
// them, changes some and then compares the node's recorded EEPROM writes, the texts of the
// progress window and the state of the link. The progress records and the simulator are shared by
// the whole test, so a test that loops over cases starts the node again for each case and counts
// the progress windows from a remembered position.
class IvrelEndToEnd : public ModelConfigFixture
{
  protected:
    // Word 300 takes the rate as given, so a test can store a code that the rate table lacks. The
    // other words give 10 G (160 / 16), a period of 30 s, temperature alarms at -40 °C and 60 °C,
    // and humidity alarms at 10 % and 90 %. A temperature word is the °C value less 60: 0xFF9C is
    // -100, thus -40 °C, and 0 is 60 °C.
    void startIvrel(std::uint16_t rate)
    {
        startModel(52, 0x0710,
                   {{300, rate}, {302, 160}, {312, 30}, {324, 0xFF9C}, {326, 0}, {328, 10}, {330, 90}});
    }

    // The progress windows made since `from`.
    std::vector<std::shared_ptr<halvane::test::ProgressRecord>> windowsSince(std::size_t from) const
    {
        // A position past the end gives an empty list, since the start is held down to the number
        // of windows. The shared pointers are copied, so the records stay valid when more windows
        // are added later.
        const auto& all = m_progress.windows();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    // The whole text must match; a part of it does not count.
    static bool shown(const halvane::test::ProgressRecord& w, const std::string& text)
    {
        return std::find(w.texts.begin(), w.texts.end(), text) != w.texts.end();
    }
};
} // namespace

TEST_F(IvrelEndToEnd, PageOneAndSingleWordsShowTheSameSettings)
{
    // The same expectations run twice. With page 1 unanswered, the load has to fetch each setting
    // word by itself, and both ways must end in the same form.
    for (bool pages : {true, false})
    {
        SCOPED_TRACE(pages ? "page 1" : "single words");
        startIvrel(999);
        simNode->setPagesUnanswered(!pages);
        IvrelConfiguration config(node.get());
        {
            // This watches the pauses of the load alone, so it is created just before it and ends
            // with the block.
            PausesInView shown(m_progress);
            ASSERT_EQ(0, config.Load(nullptr));
            int at = -1;
            EXPECT_EQ(250, shown.msShowing("Closing connection", &at)) << "the last text stays up, then the link closes";
            EXPECT_EQ(45, at);
            // The last position equals the window's upper limit of 45, so a finished load leaves a
            // full bar.
            EXPECT_EQ(45, m_progress.windows().back()->positions.back());
        }
        const IvrelForm& f = config.Form();
        // The form holds an index into its rate table, not the code. The code 999 matches no
        // entry, and the load settles on the 100 Hz entry instead of failing.
        EXPECT_EQ("100 Hz", f.rates[static_cast<std::size_t>(f.rate)].text) << "a code outside the table";
        EXPECT_EQ(10, f.thresholdG) << "160 is 10 G";
        EXPECT_EQ(30, f.period);
        EXPECT_EQ(60, f.temperatureHigh) << "a word of 0 is 60 °C";
        EXPECT_EQ(-40, f.temperatureLow) << "-100 is -40 °C";
        EXPECT_EQ(90, f.rhHigh);
        EXPECT_EQ(10, f.rhLow);
        // A null handle means the link is closed again after the load.
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        // Without a change the save still reports success, but it must leave the EEPROM untouched.
        EXPECT_EQ(0, config.Save(nullptr)) << "nothing changed";
        EXPECT_TRUE(simNode->eepromWrites().empty());
    }
}

TEST_F(IvrelEndToEnd, ChangedSettingsAreWrittenInTheNodesEncoding)
{
    // Each case names one edit and the exact writes it must cause, in order. A word that is
    // missing or one too many fails the comparison.
    const struct
    {
        const char* name;
        // A plain function pointer is enough here because the edits capture nothing; they reach
        // the configuration through their argument.
        void (*edit)(IvrelConfiguration&);
        std::vector<SimWrite> writes;
    } cases[] = {
        {"threshold", [](IvrelConfiguration& c) { c.SetThreshold(12); }, {{302, 192}}},
        {"rate", [](IvrelConfiguration& c) { c.SetRate(0); }, {{300, 400}}},
        {"fahrenheit",
         [](IvrelConfiguration& c)
         {
             // The unit change comes first, so 150 is taken as °F: (150 - 32) / 1.8 is 65.6,
             // rounded to 66 °C, and 66 - 60 gives the word 6. The low threshold is written as
             // well, although -40 °F is -40 °C and its word stays 0xFF9C.
             c.SetFahrenheit(true);
             c.SetTemperatureHigh(150);
         },
         {{324, 0xFF9C}, {326, 6}}},
        {"humidity", [](IvrelConfiguration& c) { c.SetRhLow(20), c.SetRhHigh(80); }, {{328, 20}, {330, 80}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startIvrel(100);
        IvrelConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        // The count is taken after the load, so that only power cycles caused by the save are
        // compared.
        const auto cycles = powerCycles();
        c.edit(config);
        PausesInView shown(m_progress);
        ASSERT_EQ(0, config.Save(nullptr));
        int at = -1;
        EXPECT_EQ(500, shown.msShowing("Saving Configuration Complete!", &at)) << "the completion stays up";
        EXPECT_EQ(55, at);
        EXPECT_EQ(c.writes, settingWrites());
        // One save cycles the power once, however many words it wrote.
        EXPECT_EQ(cycles + 1, powerCycles());
        // A successful save clears the set of changes, so a second save would have nothing to
        // write.
        EXPECT_TRUE(config.Changes().Empty());
    }
    // 150 °F is 66 °C: read back in °C.
    reopen();
    // A fresh configuration object has no form of its own yet, so its values must come from the
    // node. The humidity case ran last, and its 80 % is the value looked at.
    IvrelConfiguration again(node.get());
    ASSERT_EQ(0, again.Load(nullptr));
    EXPECT_EQ(80, again.Form().rhHigh);
}

// Words outside the spins' ranges are shown at the range's edge, and that edge is the setting: a unit change
// converts what the window shows, and the save writes what it shows.
TEST_F(IvrelEndToEnd, StoredValuesOutsideTheRangesAreTakenAsTheWindowShowsThem)
{
    // Five of these words decode to values beyond their spins: 0xFFFF / 16 is 4095 G, 0xFF00 is
    // -256 and thus -196 °C, and 100 is 160 °C. Only the rate and the RH low word are ordinary.
    startModel(52, 0x0710,
               {{300, 100}, {302, 0xFFFF}, {312, 9999}, {324, 0xFF00}, {326, 100}, {328, 10}, {330, 250}});
    IvrelConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    const IvrelForm& f = dialog.Logic().Form();
    const struct
    {
        const char* name;
        QSpinBox* spin;
        int shown;
        // This is copied from the form when the table is built, before the unit change below, so
        // it shows what the load left in the form.
        int held;
    } shown[] = {
        {"threshold 4095 G", dialog.m_threshold, 16, f.thresholdG},
        {"period 9999 s", dialog.m_period, 600, f.period},
        {"temperature high 160 °C", dialog.m_temperatureHigh, 120, f.temperatureHigh},
        {"temperature low -196 °C", dialog.m_temperatureLow, -40, f.temperatureLow},
        {"RH high 250 %", dialog.m_rhHigh, 100, f.rhHigh},
    };
    for (const auto& s : shown)
    {
        SCOPED_TRACE(s.name);
        // The spin and the form are checked separately: a spin limits its own value, while the
        // form would keep the raw one unless the edge were handed back to it.
        EXPECT_EQ(s.shown, s.spin->value());
        EXPECT_EQ(s.shown, s.held);
    }
    dialog.m_unit->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user, so the test emits it itself.
    emit dialog.m_unit->activated(1);
    // The conversion starts from the edge of 120 °C: 120 * 1.8 + 32 is 248. The stored 160 °C
    // would have given 320.
    EXPECT_EQ(248, dialog.m_temperatureHigh->value());
    EXPECT_EQ(-40, dialog.m_temperatureLow->value());
    ASSERT_EQ(0, dialog.OnApply());
    // Both temperature words change on the node although no temperature was edited: 326 goes from
    // 100 to 60 and 324 from 0xFF00 to 0xFF9C.
    EXPECT_EQ(std::optional<std::uint16_t>(60), written(326)) << "248 °F is 120 °C";
    EXPECT_EQ(std::optional<std::uint16_t>(0xFF9C), written(324)) << "-40 °F is -40 °C";
}

TEST_F(IvrelEndToEnd, ThresholdsInTheWrongOrderAreRefusedBeforeAnyConnection)
{
    startIvrel(100);
    IvrelConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    // Initialize has already talked to the node, so the frames are counted from here. The two
    // refusals below must not add to them.
    const auto frames = simNode->counters().frames;
    {
        halvane::test::ScriptedPrompt prompts;
        // The prompt is expected by its full text, and the pending count of 0 afterwards proves
        // that it was really shown.
        prompts.expect("The Temperature high alarm threshold is below\nthe Temperature low alarm threshold.",
                       PromptAnswer::Ok);
        // The high threshold is 60 °C as well, so equal thresholds are refused too, not just a low
        // one above the high one.
        dialog.m_temperatureLow->setValue(60);
        dialog.accept();
        EXPECT_EQ(0u, prompts.pending());
    }
    EXPECT_TRUE(dialog.isVisible());
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("The RH high alarm threshold is below\nthe RH low alarm threshold.", PromptAnswer::Ok);
        // 59 is below 60 and clears the temperature check, which lets the humidity check be
        // reached. There 90 against 90 is again a tie.
        dialog.m_temperatureLow->setValue(59);
        dialog.m_rhLow->setValue(90);
        // A refusal has its own result, -2, apart from the -1 of a save that finds no link.
        EXPECT_EQ(-2, dialog.OnApply());
        EXPECT_EQ(0u, prompts.pending());
    }
    EXPECT_EQ(frames, simNode->counters().frames);

    // 89 against 90 puts the humidity pair in order, so the next save gets past the checks and
    // reaches the node.
    dialog.m_rhLow->setValue(89);
    simNode->writesDoNotStick(1000);
    {
        halvane::test::ScriptedPrompt prompts;
        // Any question the failing save asks is answered with No, so that it gives up instead of
        // trying on.
        prompts.answerOthersWith(PromptAnswer::No);
        dialog.accept();
    }
    EXPECT_TRUE(dialog.isVisible()) << "a failed save keeps the window";
    simNode->writesDoNotStick(0);
    // No field is touched between the two attempts. The success and the words below show that the
    // failed save kept its changes pending.
    EXPECT_EQ(0, dialog.OnApply());
    // 59 - 60 is -1, which as a 16-bit word is 0xFFFF.
    EXPECT_EQ(0xFFFF, simNode->eepromWord(324)) << "59 °C";
    EXPECT_EQ(89, simNode->eepromWord(328));
}

// A number typed outside a field's range is not taken: leaving the field shows again the value it held, which OK
// writes as the field's setting (its text changed); a number within the range is written in the node's encoding.
TEST_F(IvrelEndToEnd, ATypedNumberOutsideItsRangeGivesWayToTheLastValidOne)
{
    // Each row gives the keys typed, the text the field shows once it is left, and the single
    // write that OK must then make. Rows whose typed and shown texts differ cover numbers out of
    // range: 20 G neither stops at the limit of 16 nor is cut to 2, but goes back to the loaded
    // 10, written as 10 * 16 = 160.
    const struct
    {
        const char* field;
        // The dialog is made anew for each row, so the table holds a way to find the spin instead
        // of a pointer to it.
        std::function<QSpinBox*(IvrelConfig&)> spin;
        const char* typed;
        const char* shown;
        SimWrite write;
    } cases[] = {
        {"threshold 20 G", [](IvrelConfig& d) { return d.m_threshold; }, "20", "10", {302, 160}},
        {"threshold 12 G", [](IvrelConfig& d) { return d.m_threshold; }, "12", "12", {302, 192}},
        {"period 700 s", [](IvrelConfig& d) { return d.m_period; }, "700", "30", {312, 30}},
        {"period 0 s", [](IvrelConfig& d) { return d.m_period; }, "0", "30", {312, 30}},
        {"period 45 s", [](IvrelConfig& d) { return d.m_period; }, "45", "45", {312, 45}},
        {"temperature high 130", [](IvrelConfig& d) { return d.m_temperatureHigh; }, "130", "60", {326, 0}},
        {"temperature low -50", [](IvrelConfig& d) { return d.m_temperatureLow; }, "-50", "-40", {324, 0xFF9C}},
        {"temperature low -20", [](IvrelConfig& d) { return d.m_temperatureLow; }, "-20", "-20", {324, 0xFFB0}},
        {"RH high 101", [](IvrelConfig& d) { return d.m_rhHigh; }, "101", "90", {330, 90}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        startIvrel(100);
        IvrelConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.activateWindow();
        // Keyboard focus needs an active window; without this wait the focus checks below could
        // fail by chance.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QSpinBox* spin = c.spin(dialog);
        // The click lands near the left edge, in the text part, away from the arrow buttons that
        // would step the value.
        QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(6, spin->height() / 2));
        ASSERT_TRUE(spin->hasFocus());
        // Selecting everything makes the typed digits replace the old number instead of adding to
        // it.
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, c.typed);
        // Tab moves the focus away, and leaving the field is what makes it settle on a valid
        // value.
        QTest::keyClick(spin, Qt::Key_Tab);
        ASSERT_FALSE(spin->hasFocus());
        EXPECT_EQ(c.shown, spin->text().toStdString());
        dialog.accept();
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        // Exactly one write is allowed, so passing through the field must not mark its neighbours
        // as changed.
        EXPECT_EQ(std::vector<SimWrite>{c.write}, settingWrites());
    }
}

// The load's window is "Loading Information" over 45 steps and names each step; page 1 spares the single words, whose
// texts come one by one when the page does not. A load that cannot go on, wherever it stops, closes the link and the
// window and opens no window: a port that does not open, a base station that does not answer, Cancel at each look at
// the window, and a word the node does not give after the user gave up asking.
TEST_F(IvrelEndToEnd, TheLoadNamesEachStepAndOpensNoWindowWhereItCannotGoOn)
{
    // These four texts open the load on either path; the single words follow only if the page
    // download fails.
    const std::vector<std::string> start = {"Loading Node Information", "Opening connection", "Testing connection",
                                            "Attempting page download"};
    // The order is that of the words on the node, from 300 to 330, with each low threshold before
    // its high one.
    const std::vector<std::string> words = {
        "Loading Accelerometer sample rate",          "Loading Accelerometer alarm threshold",
        "Loading Temperature/RH sample period",       "Loading Temperature low alarm threshold",
        "Loading Temperature high alarm threshold",   "Loading RH low alarm threshold",
        "Loading RH high alarm threshold"};
    std::vector<std::string> wordPath = start;
    wordPath.insert(wordPath.end(), words.begin(), words.end());
    wordPath.push_back("Closing connection");
    const struct
    {
        // Each row sets up a fault and a script for the progress window, then says whether the
        // dialog opens, whether the user is asked to go on, which texts must appear in order, and
        // one text that must not appear. A null absent text skips that last check.
        const char* what;
        std::function<void()> fault;
        halvane::test::ProgressScript script;
        bool opens;
        bool asked;
        std::vector<std::string> texts;
        const char* absent;
    } cases[] = {
        {"page 1", [] {}, {}, true, false,
         {"Loading Node Information", "Opening connection", "Testing connection", "Attempting page download",
          "Closing connection"},
         "Loading Accelerometer sample rate"},
        {"single words", [this] { simNode->setPagesUnanswered(true); }, {}, true, false, wordPath, nullptr},
        {"port does not open", [this] { base->m_comPort = 254; }, {}, false, false,
         {"Loading Node Information", "Opening connection"}, "Testing connection"},
        {"base station silent",
         [this] { simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways); }, {}, false, false,
         {"Opening connection", "Testing connection"}, "Attempting page download"},
        {"cancelled after opening", [] {}, {1, "", -1}, false, false, {"Opening connection"}, "Testing connection"},
        {"cancelled after testing", [] {}, {-1, "Testing connection", -1}, false, false, {"Testing connection"},
         "Attempting page download"},
        {"cancelled between page attempts", [this] { simNode->setPagesUnanswered(true); },
         {-1, "Attempting page download", -1}, false, false, {"Attempting page download"},
         "Loading Accelerometer sample rate"},
        {"a word not given", [this]
         {
             // The page has to fail first, or word 324 would arrive with it and never be asked for
             // alone. The words before it in the load order are still read, and the one after it
             // is not reached.
             simNode->setPagesUnanswered(true);
             simNode->leaveReadsUnanswered(324, -1);
         },
         {}, false, true, {"Loading Temperature/RH sample period", "Loading Temperature low alarm threshold"},
         "Loading Temperature high alarm threshold"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        startIvrel(100);
        // The fault comes after the start because it acts on the node, base station or simulator
        // that this case uses.
        c.fault();
        m_progress.setScript(c.script);
        // Windows of earlier cases stay in the record, so the new ones are counted from here.
        const std::size_t from = m_progress.windows().size();
        bool opened = false;
        {
            halvane::test::ScriptedPrompt prompts;
            // Answering No to the retry question ends the load; the question's text is checked
            // further down.
            prompts.answerOthersWith(PromptAnswer::No);
            IvrelConfig dialog(node.get());
            opened = dialog.Initialize();
            if (!opened)
            {
                // A load that fails also leaves the dialog rejected, not merely unopened.
                EXPECT_EQ(QDialog::Rejected, dialog.result());
            }
            EXPECT_EQ(c.asked, !prompts.asked().empty());
            for (const auto& asked : prompts.asked())
                EXPECT_EQ("Failed to read from the node.  Continue trying?", asked.text);
        }
        // The script is cleared so that a Cancel meant for this case cannot reach a later window.
        m_progress.setScript({});
        EXPECT_EQ(c.opens, opened);
        const auto made = windowsSince(from);
        // This must stop the case, since the next step takes the first element.
        ASSERT_FALSE(made.empty());
        const auto& w = *made.front();
        EXPECT_EQ("Loading Information", w.options.title);
        EXPECT_EQ(0, w.lower);
        EXPECT_EQ(45, w.upper);
        EXPECT_EQ(1, w.step);
        EXPECT_TRUE(w.modal);
        ASSERT_FALSE(w.texts.empty());
        EXPECT_EQ("Loading Node Information", w.texts.front());
        EXPECT_TRUE(halvane::test::ShownInOrder(w.texts, c.texts)) << ::testing::PrintToString(w.texts);
        if (c.absent)
        {
            EXPECT_FALSE(shown(w, c.absent)) << ::testing::PrintToString(w.texts);
        }
        if (!c.opens)
        {
            // A load that breaks off closes the link without naming that step, so the text marks a
            // finished load only.
            EXPECT_FALSE(shown(w, "Closing connection"));
        }
        EXPECT_TRUE(w.destroyed) << "the window is removed";
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed";
        EXPECT_TRUE(simNode->eepromWrites().empty());
    }
}

// The save's window is "Saving Node Information" over 55 steps; it names the link's steps and each changed setting in
// the save's order, then the power cycle and the closing. A port that does not open or a base station that does not
// answer ends the save before any write, the link closed; the change stays for the next Apply.
TEST_F(IvrelEndToEnd, TheSaveNamesItsStepsAndWritesNothingWithoutALink)
{
    // The first row is the full save; the other two lose the link before any setting is sent, and
    // their last text marks the step they must not reach.
    const struct
    {
        const char* what;
        std::function<void()> fault;
        int result;
        std::vector<std::string> texts;
        const char* absent;
    } cases[] = {
        {"link", [] {}, 0,
         {"Opening Node Connection", "Testing Connection", "Saving accelerometer sample rate",
          "Saving accelerometer alarm threshold", "Saving temp/rh sample period",
          "Saving temperature low alarm threshold", "Saving temperature high alarm threshold",
          "Saving RH low alarm threshold", "Saving RH high alarm threshold", "Cycling power on the node",
          "Closing node connection", "Saving Configuration Complete!"},
         nullptr},
        {"port does not open", [this] { base->m_comPort = 254; }, -1, {"Opening Node Connection"},
         "Testing Connection"},
        {"base station silent",
         [this] { simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways); }, -1,
         {"Opening Node Connection", "Testing Connection"}, "Saving accelerometer sample rate"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        startIvrel(100);
        // The port is kept because one of the faults overwrites it and the retry needs the right
        // one.
        const auto port = base->m_comPort;
        IvrelConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        // Changed in the reverse of the save's order.
        QTest::keyClick(dialog.m_rhHigh, Qt::Key_Down);
        QTest::keyClick(dialog.m_rhLow, Qt::Key_Up);
        QTest::keyClick(dialog.m_temperatureHigh, Qt::Key_Up);
        QTest::keyClick(dialog.m_temperatureLow, Qt::Key_Up);
        QTest::keyClick(dialog.m_period, Qt::Key_Up);
        QTest::keyClick(dialog.m_threshold, Qt::Key_Up);
        // Up selects the previous entry of the list, which takes the rate from 100 to 200.
        QTest::keyClick(dialog.m_rate, Qt::Key_Up);
        // The fault is set only now, because the dialog needs a working link for its load.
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
        EXPECT_EQ("Saving Node Information", w.options.title);
        EXPECT_EQ(0, w.lower);
        EXPECT_EQ(55, w.upper);
        EXPECT_EQ(1, w.step);
        EXPECT_TRUE(w.modal);
        EXPECT_TRUE(halvane::test::ShownInOrder(w.texts, c.texts)) << ::testing::PrintToString(w.texts);
        if (c.absent)
        {
            EXPECT_FALSE(shown(w, c.absent)) << ::testing::PrintToString(w.texts);
        }
        EXPECT_TRUE(w.destroyed);
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        // Every word is one step from its start: 11 G is 11 * 16 = 176, -39 °C is -99 or 0xFF9D,
        // 61 °C is 1, and 89 % is one below 90. The order is the save's, not that of the key
        // presses.
        const std::vector<SimWrite> all = {{300, 200}, {302, 176}, {312, 31}, {324, 0xFF9D},
                                           {326, 1},   {328, 11},  {330, 89}};
        if (c.result == 0)
        {
            EXPECT_EQ(all, settingWrites());
            continue;
        }
        EXPECT_TRUE(simNode->eepromWrites().empty());
        EXPECT_TRUE(dialog.isVisible());
        // The link is repaired without touching a field, so the second Apply can only send what
        // the first one left pending.
        simulator->faults().clear();
        base->m_comPort = port;
        EXPECT_EQ(0, dialog.OnApply()) << "the changes stay for the next Apply";
        EXPECT_EQ(all, settingWrites());
    }
}

// The window is "Ivrel Configuration"; each arrow steps its field by one; Close and Esc end it with nothing written,
// whatever was changed.
TEST_F(IvrelEndToEnd, TheArrowsStepByOneAndCloseWritesNothing)
{
    startIvrel(100);
    {
        IvrelConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        EXPECT_EQ("Ivrel Configuration", dialog.windowTitle().toStdString());
        // The numbers are the loaded settings, which each spin must show before its first key
        // press.
        const struct
        {
            const char* name;
            QSpinBox* spin;
            int shown;
        } spins[] = {
            {"threshold", dialog.m_threshold, 10},           {"period", dialog.m_period, 30},
            {"temperature high", dialog.m_temperatureHigh, 60}, {"temperature low", dialog.m_temperatureLow, -40},
            {"RH high", dialog.m_rhHigh, 90},                {"RH low", dialog.m_rhLow, 10},
        };
        for (const auto& s : spins)
        {
            SCOPED_TRACE(s.name);
            ASSERT_EQ(s.shown, s.spin->value());
            EXPECT_EQ(1, s.spin->singleStep());
            QTest::keyClick(s.spin, Qt::Key_Up);
            EXPECT_EQ(s.shown + 1, s.spin->value());
            // Five more presses with a short delay bring the total to six. For the threshold that
            // is 10 + 6 = 16, just its upper limit, so a longer run would stop short there.
            for (int i = 0; i < 5; ++i)
                QTest::keyClick(s.spin, Qt::Key_Up, Qt::NoModifier, 10);
            EXPECT_EQ(s.shown + 6, s.spin->value());
            QTest::keyClick(s.spin, Qt::Key_Down);
            EXPECT_EQ(s.shown + 5, s.spin->value());
        }
        // By now all six spins hold changed values, and Close must drop every one of them.
        QTest::mouseClick(dialog.m_close, Qt::LeftButton);
        EXPECT_EQ(QDialog::Rejected, dialog.result());
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        // A new dialog loads from the node again, so its own two changes are what Esc has to
        // discard.
        IvrelConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        QTest::keyClick(dialog.m_period, Qt::Key_Up);
        QTest::keyClick(dialog.m_rate, Qt::Key_Down);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(QDialog::Rejected, dialog.result());
        EXPECT_FALSE(dialog.isVisible());
    }
    // This one check covers both dialogs, as neither the loads nor the two ways of closing may
    // write.
    EXPECT_TRUE(simNode->eepromWrites().empty());
}

// "Configure Node" on an Ivrel node, from the menu (23235) or the tree (32904), opens its own window over the node
// that shows the node's settings; what it ends with is handed back.
TEST_F(IvrelEndToEnd, TheConfigureCommandsOpenTheShockWindow)
{
    for (int command : {23235, 32904})
    {
        SCOPED_TRACE(command);
        startIvrel(100);
        node->m_state = NODE_STATE_AVAILABLE;
        std::string title;
        int period = 0;
        // RunCommand does not return while the window is open, so a timer does the user's part
        // from inside the window's own event loop.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout,
                         [&]
                         {
                             // Another modal window, such as the load's progress, may be the
                             // active one at first. The cast gives null for it, and the timer
                             // simply tries again.
                             auto* window = dynamic_cast<IvrelConfig*>(QApplication::activeModalWidget());
                             if (window == nullptr)
                                 return;
                             // The timer stops before the click on OK, because the save can run
                             // events and would let the timer fire into the same window again.
                             poll.stop();
                             title = window->windowTitle().toStdString();
                             period = window->m_period->value();
                             // One step up, from 30 to 31, gives OK something to write, which the
                             // last check of the loop looks for.
                             QTest::keyClick(window->m_period, Qt::Key_Up);
                             QTest::mouseClick(window->m_ok, Qt::LeftButton);
                         });
        poll.start(20);
        // -7 is neither Accepted nor Rejected, so the later check proves that the command stored
        // the window's result here.
        int result = -7;
        EXPECT_EQ(0, node->RunCommand(nullptr, command, 0, 0, 0, &result));
        poll.stop();
        EXPECT_EQ("Ivrel Configuration", title);
        EXPECT_EQ(30, period);
        EXPECT_EQ(QDialog::Accepted, result);
        EXPECT_EQ((std::vector<SimWrite>{{312, 31}}), settingWrites());
    }
}
