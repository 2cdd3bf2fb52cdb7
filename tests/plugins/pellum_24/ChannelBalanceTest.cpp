// The channel dialog's balance and sample against a simulated strain node whose bridge the node trims with the
// channel's offset word: the completed balance and each way it can end early leave the node's gain and offset
// words as they were found.
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "PellumStationFixture.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "WaitUntil.h"
#include "config/channel/CEditUnitsDlg.h"
#include "config/channel/ChannelBalance.h"
#include "tables/NodeModelTables.h"

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;

namespace
{
// Gives each test a simulated node with known gain and offset words, 128 and 26 in its EEPROM. The
// tests run a balance or sample that changes those words for a while, then compare the node's
// memory with the starting values.
class ChannelBalance : public PellumStationFixture
{
  protected:
    static constexpr std::uint16_t kNodeOffset = 400;
    static constexpr double kBaseline = 1700;

    // The base setup and startWithStation come first, since the lines after them use simNode and
    // node. Model type 10 matches the 10 passed to HardwareGainToCode, so the gain words compared
    // belong to the model under test.
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
        simNode->setEepromWord(112, 2110);
        simNode->setEepromWord(128, nodeGain());
        simNode->setEepromWord(26, kNodeOffset);
        simNode->setBridge(halvane::sim::SimBridge{0, kBaseline, 300, 400, 120});
        node->m_modelType = 10;
        node->SetFirmwareVersion(8, 22);
        node->RefreshFeatureSet();
        // The wait after the balance command lets it leave the line before the next command purges the port; here
        // it lasts until the node has taken it.
        halvane::SetModelPauseHook(
            [this](std::chrono::milliseconds d)
            {
                // Only pauses of 800 ms or more wait, for at most two seconds, until the balance
                // log outgrows the last count. The outcome is not checked here; a balance that
                // never arrived shows up in the tests' own counts.
                if (d >= std::chrono::milliseconds(800))
                    halvane::test::WaitUntil([&] { return simNode->autoBalances().size() > m_balancesSeen; }, 2s);
                // Refreshed at each pause, so the next long pause waits for a new balance and is
                // not satisfied by an old one.
                m_balancesSeen = simNode->autoBalances().size();
            });
    }

    static std::uint16_t nodeGain() { return static_cast<std::uint16_t>(HardwareGainToCode(10, 100)); }
    static int balanceGain() { return HardwareGainToCode(10, 500); }

    // Reads the simulated EEPROM directly, so it checks what the node really holds rather than
    // what the code under test believes it restored.
    void expectWordsAsFound()
    {
        EXPECT_EQ(nodeGain(), simNode->eepromWord(128));
        EXPECT_EQ(kNodeOffset, simNode->eepromWord(26));
    }

    halvane::test::ScopedScriptedProgress m_progress;
    halvane::test::ScriptedPrompt m_prompt;
    std::size_t m_balancesSeen = 0;
};
} // namespace

TEST_F(ChannelBalance, CompletedBalanceReportsTheNewOffsetAndRestoresTheWords)
{
    // If both gains had the same code, the gain check at the end would pass even with nothing
    // restored.
    ASSERT_NE(nodeGain(), balanceGain());
    m_prompt.expect("Channel 1 balanced to 2048.  The offset for this\nchannel has been updated to 487",
                    PromptAnswer::Ok);
    // Starts with neither word read, so the balance has to fetch them from the node itself; the
    // flags checked below show that it did.
    AmplifierWords words;
    const BalanceResult r = BalanceChannel(node.get(), 0, 2048, balanceGain(), words, nullptr);
    EXPECT_EQ(BalanceEnd::Balanced, r.end);
    EXPECT_EQ(487, r.offset); // 400 + (2048 - 1700) / 4
    EXPECT_EQ(2048, r.value);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(0u, m_prompt.pending());
    expectWordsAsFound();
    ASSERT_EQ(1u, simNode->autoBalances().size());
    // The channel is passed as index 0, but the command and the messages count from 1.
    EXPECT_EQ(1, simNode->autoBalances()[0][0]);
    EXPECT_TRUE(words.gainRead && words.offsetRead);
    EXPECT_EQ(nodeGain(), words.gain);
    const auto texts = m_progress.allTexts();
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Restoring hardware gain"));
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Restoring hardware offset"));
}

// Each case arranges one fault that strikes after the balance command has gone out, then expects
// the matching end, restored set, and both words back in the node.
TEST_F(ChannelBalance, EveryEarlyEndRestoresGainAndOffset)
{
    struct Case
    {
        const char* name;
        std::function<void(halvane::sim::SimNode&, halvane::test::ScopedScriptedProgress&,
                           halvane::test::ScriptedPrompt&)>
            arrange;
        BalanceEnd end;
    };
    const Case cases[] = {
        {"No to the retry question while reading the new offset",
         [](auto& sim, auto&, auto& prompt)
         {
             // Reads of the offset word go unanswered from the start, so putting it back depends
             // on the value already held in words.
             sim.leaveReadsUnanswered(26, -1);
             prompt.expect("Exceeded maximum read attempts.  Would you like to try again?", PromptAnswer::No);
         },
         BalanceEnd::GaveUp},
        {"Cancel while the node does not answer its ping after the balance",
         [](auto& sim, auto& progress, auto&)
         {
             sim.leaveCommandsUnanswered(0x0002, -1);
             // The cancel is tied to the progress text, not to a delay, so it lands in the same
             // phase on each run.
             progress.setScript({.cancelWhenText = "Sampling the node"});
         },
         BalanceEnd::Cancelled},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the faults of the previous case, and the two words are rewritten, so a failed
        // restore in one case cannot make the next one fail too.
        simNode->leaveReadsUnanswered(26, 0);
        simNode->leaveCommandsUnanswered(0x0002, 0);
        simNode->setEepromWord(128, nodeGain());
        simNode->setEepromWord(26, kNodeOffset);
        // A fresh prompt per case, so the pending count below covers only the question this case
        // expects.
        halvane::test::ScriptedPrompt prompt;
        m_progress.setScript({});
        // The dialog read the words at its first balance: the node's own words are known.
        AmplifierWords words{true, true, nodeGain(), kNodeOffset};
        // The log keeps growing over the cases, so the difference is compared. Exactly one new
        // entry shows the run got as far as the balance and did not send it again.
        const std::size_t balancesBefore = simNode->autoBalances().size();
        c.arrange(*simNode, m_progress, prompt);
        const BalanceResult r = BalanceChannel(node.get(), 0, 2048, balanceGain(), words, nullptr);
        EXPECT_EQ(c.end, r.end);
        EXPECT_EQ(0u, prompt.pending());
        EXPECT_TRUE(r.restored);
        EXPECT_EQ(1u, simNode->autoBalances().size() - balancesBefore);
        expectWordsAsFound();
    }
}

TEST_F(ChannelBalance, YesToTheRetryQuestionGoesOn)
{
    // The words start unread here, so these 21 unanswered reads hit the first fetch of the offset.
    // They bring up the retry question once, and after Yes the reading succeeds.
    simNode->leaveReadsUnanswered(26, 21);
    m_prompt.expect("Exceeded maximum read attempts", PromptAnswer::Yes);
    m_prompt.expect("balanced to 2048", PromptAnswer::Ok);
    AmplifierWords words;
    const BalanceResult r = BalanceChannel(node.get(), 0, 2048, balanceGain(), words, nullptr);
    EXPECT_EQ(BalanceEnd::Balanced, r.end);
    // The stored word must be the 400 found before the balance, not the new 487; otherwise the
    // restore would write the wrong value.
    EXPECT_EQ(kNodeOffset, words.offset);
    expectWordsAsFound();
}

TEST_F(ChannelBalance, SampleReadsAtTheWantedWordsAndGivesTheNodesBack)
{
    AmplifierWords words;
    // The wanted gain and the offset of 450 both differ from the node's own words, so the check
    // after it proves they were put back.
    const SampleResult r = SampleChannelValue(node.get(), 0, true, balanceGain(), 450, words, nullptr);
    EXPECT_EQ(SampleEnd::Sampled, r.end);
    EXPECT_EQ(1700, r.value);
    expectWordsAsFound();

    simNode->setSilent(true);
    m_prompt.expect("Unable to communicate with node", PromptAnswer::Ok);
    // A new, unread set of words, so nothing learned in the first sample can stand in for the
    // silent node.
    AmplifierWords unread;
    EXPECT_NE(SampleEnd::Sampled, SampleChannelValue(node.get(), 0, true, balanceGain(), 450, unread, nullptr).end);
}

// "Sample Channel" in the channel dialog shows the A/D value and, in a unit, the value the channel's own equation
// gives for it (the legacy strain form here, (1700 + -12) x 0.25); in bits the calibrated field stays empty.
TEST_F(ChannelBalance, TheDialogsSampleShowsTheValueTheChannelsEquationGives)
{
    SChannelSettings settings;
    settings.channelClass = 3;
    settings.hardwareGain = 100;
    settings.hardwareOffset = kNodeOffset;
    const struct
    {
        int equation;
        int unit;
        const char* label;
        const char* calibrated;
    } cases[] = {
        {1, 3, "Calibrated Value:\n(µStrain)", "422"},
        {0, 1, "\nCalibrated Value:", "---"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.equation);
        settings.calibration = SChannelCalibration(c.equation, c.unit);
        // Slope and offset are set in both cases, so the dashes in the second come from its
        // equation and unit, not from missing coefficients.
        settings.calibration.slope = 0.25f;
        settings.calibration.offset = -12.0f;
        CEditUnitsDlg dialog(node.get(), 0, settings);
        dialog.m_sample->click();
        EXPECT_EQ("1700", dialog.m_adValue->text().toStdString());
        EXPECT_EQ(c.label, dialog.m_calibratedLabel->text().toStdString());
        EXPECT_EQ(c.calibrated, dialog.m_calibrated->text().toStdString());
        expectWordsAsFound();
    }
}

// "Auto-Balance" in the channel dialog balances to the target chosen, under its channel's title, and the dialog
// then shows the node's new offset, which OK hands back.
TEST_F(ChannelBalance, TheDialogBalancesToTheChosenTargetAndShowsTheNewOffset)
{
    SChannelSettings settings;
    settings.channelClass = 3;
    settings.hardwareGain = 100;
    settings.hardwareOffset = kNodeOffset;
    const struct
    {
        int radio; // High, Midscale, Low
        int target;
    } cases[] = {{2, 1024}, {1, 2048}, {0, 3072}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        // Both logs run on over the cases; the counts taken here pick out the entries this round
        // adds.
        const std::size_t balances = simNode->autoBalances().size();
        const std::size_t windows = m_progress.windows().size();
        CEditUnitsDlg dialog(node.get(), 0, settings);
        dialog.show();
        // The button must stay disabled until a target is chosen; without that check the click
        // below would not show that the choice enables it.
        ASSERT_FALSE(dialog.m_balance->isEnabled());
        dialog.m_targets[static_cast<std::size_t>(c.radio)]->click();
        // Queued before the click because the balance runs, and asks its question, inside click().
        m_prompt.expect("Channel 1 balanced to " + std::to_string(c.target) + ".", PromptAnswer::Ok);
        dialog.m_balance->click();
        EXPECT_EQ(0u, m_prompt.pending());
        ASSERT_EQ(balances + 1, simNode->autoBalances().size());
        const auto sent = simNode->autoBalances().back();
        EXPECT_EQ(1, sent[0]);
        // The target travels high byte first: 2048 is sent as 8 and 0, 3072 as 12 and 0.
        EXPECT_EQ(c.target, sent[1] << 8 | sent[2]);
        ASSERT_GT(m_progress.windows().size(), windows);
        // The old count is the index of the first window opened by this balance; the assertion
        // before it keeps the index in range.
        EXPECT_EQ("Balancing channel 1", m_progress.windows()[windows]->options.title);
        dialog.m_ok->click();
        const int offset = dialog.GetSettings().hardwareOffset;
        EXPECT_NE(kNodeOffset, offset);
        // The percentage is taken of 1024 and rounded to nearest by adding half the divisor: 487
        // gives 49212 / 1024, shown as 48 %.
        EXPECT_EQ(std::to_string((offset * 100 + 512) / 1024) + " %", dialog.m_offsetPercent->text().toStdString());
        EXPECT_NE(std::string::npos, m_prompt.asked().back().text.find("updated to " + std::to_string(offset)));
        // The new offset is handed back only in the dialog's settings; the node's own word must be
        // 400 again.
        expectWordsAsFound();
    }
}
