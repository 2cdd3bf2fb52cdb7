// How the node configuration window reads a simulated node that answers no page request: every location on its
// own, in the load's order; and a location that never answers, which keeps the window closed and the link shut.
#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <algorithm>
#include <sstream>

#include "FirmwareVersions.h"
#include "ModelConfigFixture.h"
#include "ScriptedPrompt.h"
#include "config/CConfigContainer.h"

using namespace pellumtest;
using halvane::PromptAnswer;

namespace
{
class ConfigLoad : public ModelConfigFixture
{
  protected:
    // Where `wanted` stops being a subsequence of `reads`: wanted.size() when it is one.
    static std::size_t followedUpTo(const std::vector<std::uint16_t>& reads, const std::vector<std::uint16_t>& wanted)
    {
        std::size_t next = 0;
        for (std::uint16_t location : reads)
            if (next < wanted.size() && location == wanted[next])
                ++next;
        return next;
    }

    static std::string list(const std::vector<std::uint16_t>& words)
    {
        std::ostringstream out;
        for (std::uint16_t w : words)
            out << w << " ";
        return out.str();
    }
};
} // namespace

TEST_F(ConfigLoad, WithoutPagesEveryLocationIsReadInTheLoadsOrder)
{
    startModel(28, kFirmware822,
               {{12, 0b11}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {70, 600}, {66, 1920}, {330, 0}});
    simNode->setPagesUnanswered(true);
    reopen();
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    std::vector<std::uint16_t> wanted = {12, 128, 130, 132, 134, 26, 28, 30, 32};
    for (std::uint16_t ch = 0; ch < 8; ++ch)
        for (std::uint16_t at = 150; at <= 158; at += 2)
            wanted.push_back(static_cast<std::uint16_t>(at + 10 * ch));
    for (std::uint16_t at : {16, 100, 72, 18, 38, 76, 44, 40, 102, 14, 6, 8, 10, 66, 70, 114, 20, 22, 108, 120, 118,
                             94, 90, 116, 268, 280, 272, 260, 34, 504, 506, 508, 510, 262, 258})
        wanted.push_back(at);
    const auto reads = simNode->eepromReads();
    const std::size_t reached = followedUpTo(reads, wanted);
    EXPECT_EQ(wanted.size(), reached) << "stopped at " << (reached < wanted.size() ? wanted[reached] : 0)
                                      << "\nreads: " << list(reads);
    EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed after the load";
    EXPECT_EQ("4 s", dialog.m_checkRadio->currentText().toStdString());
    EXPECT_TRUE(dialog.m_channelEnabled[1]->isChecked());
    EXPECT_FALSE(dialog.m_channelEnabled[2]->isChecked());
}

// A location that never answers: the user is asked whether to go on, says no, and the window does not open.
TEST_F(ConfigLoad, ALocationThatNeverAnswersKeepsTheWindowClosed)
{
    for (const bool pages : {false, true})
    {
        SCOPED_TRACE(pages ? "pages" : "single words");
        startModel(28, kFirmware822, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}});
        simNode->setPagesUnanswered(!pages);
        // 258 is read on its own on both paths.
        simNode->leaveReadsUnanswered(258, -1);
        reopen();
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        CConfigContainer dialog(node.get());
        EXPECT_FALSE(dialog.Initialize());
        ASSERT_FALSE(prompts.asked().empty());
        EXPECT_NE(std::string::npos, prompts.asked().front().text.find("Continue trying?"));
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "closed on the way out";
    }
}

// Read word by word, the load tells each step in its window, in the load's order, and ends saying it is done.
TEST_F(ConfigLoad, WithoutPagesEachStepIsToldInTheLoadsOrder)
{
    startModel(28, kFirmware822,
               {{12, 0b11}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {70, 600}, {66, 1920}, {330, 0}});
    simNode->setPagesUnanswered(true);
    reopen();
    const std::size_t windows = m_progress.windows().size();
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    ASSERT_GT(m_progress.windows().size(), windows);
    const auto& load = *m_progress.windows()[windows];
    EXPECT_EQ("Loading information", load.options.title);
    std::vector<std::string> wanted = {"Loading information", "Opening connection", "Testing link",
                                       "Attempting page download.", "Loading model number", "Loading active channels",
                                       "Loading hardware gain"};
    for (int ch = 1; ch <= 4; ++ch)
        wanted.push_back("Loading offset for channel " + std::to_string(ch));
    for (int ch = 1; ch <= 8; ++ch)
        wanted.push_back("Loading Calibration Coefficients on channel " + std::to_string(ch) + ".");
    for (const char* text :
         {"Loading samples per data set", "Checking for continuous streaming", "Loading LDC information",
          "Loading boot mode information", "Loading LDC action information", "Loading LDC packet information",
          "Loading Number of Retransmit Attempts", "Loading Number of Buffered Packets",
          "Checking for continuous datalogging", "Loading sampling frequency",
          "Loading sensor event driven trigger threshold", "Loading sensor event driven trigger channel",
          "Loading sensor event driven trigger", "Loading check radio interval", "Loading user inactivity timeout",
          "Loading serial number", "Loading firmware verison", "Loading microcontroller ID", "Loading radio ID",
          "Loading transmit power", "Loading control channel", "Loading memory size",
          "Loading Event Driven Sampling Options", "Loading Time Between Sessions", "Loading Retransmissions",
          "Loading Beacon Lost Timeout", "Loading Sampling Delay"})
        wanted.emplace_back(text);
    for (int ch = 5; ch <= 8; ++ch)
        wanted.push_back("Loading Channel Offset on Channel " + std::to_string(ch));
    wanted.emplace_back("Closing connection");
    wanted.emplace_back("Configuration Loaded!");
    std::size_t at = 0;
    for (const std::string& text : load.texts)
        if (at < wanted.size() && text == wanted[at])
            ++at;
    std::ostringstream shown;
    for (const std::string& text : load.texts)
        shown << text << " | ";
    EXPECT_EQ(wanted.size(), at) << "missing or out of order: " << (at < wanted.size() ? wanted[at] : "")
                                 << "\ntexts: " << shown.str();
}
