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
