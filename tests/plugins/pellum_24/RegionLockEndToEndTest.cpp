// The radio region lock against simulated nodes: a region that allows less power lowers the node's transmit power
// before the region is written, a weaker power stays, a node whose region is none of the five opens with nothing
// chosen and cannot write, older firmware reads the region singly, and firmware before 7.0 is refused.
#include "ModelConfigFixture.h"
#include "PausesInView.h"
#include "ScriptedPrompt.h"
#include "config/ConfigureCommand.h"
#include "config/models/LockOptionsConfig.h"
#include "NodeDispatch.h"
#include "plugin/CommandIds.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using sim::SimWrite;

namespace
{
class RegionLockEndToEnd : public ModelConfigFixture
{
  protected:
    void startLockable(std::uint16_t firmware, std::uint16_t power, std::uint16_t region)
    {
        startModel(23, firmware, {{94, power}, {280, region}});
    }

    static int choiceOf(const std::string& name)
    {
        const auto choices = RegionChoices();
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (choices[i].text == name)
                return static_cast<int>(i);
        return -1;
    }
};
} // namespace

TEST_F(RegionLockEndToEnd, ARegionLowersAStrongerPowerThenIsWritten)
{
    const struct
    {
        std::uint16_t power;
        const char* region;
        std::vector<SimWrite> writes;
    } cases[] = {
        {0x6413, "Europe", {{94, 0x640F}, {280, 1}}},
        {0x6407, "Japan", {{280, 2}}},
        {0x640F, "Japan", {{94, 0x640B}, {280, 2}}},
        {0x6413, "USA", {{280, 0}}},
        {0x6413, "Other", {{94, 0x640F}, {280, 3}}},
        {0x6413, "Brazil", {{280, 4}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.region) + " from power " + std::to_string(c.power));
        startLockable(0x071D, c.power, 0);
        LockOptionsConfig dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        EXPECT_EQ("USA", dialog.m_region->currentText().toStdString());
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        dialog.m_region->setCurrentIndex(choiceOf(c.region));
        PausesInView shown(m_progress);
        EXPECT_EQ(0, dialog.WriteToNode());
        int at = -1;
        EXPECT_EQ(250, shown.msShowing("Saving Configuration Complete!", &at)) << "the completion stays up";
        EXPECT_EQ(6, at);
        EXPECT_EQ(c.writes, settingWrites());
        EXPECT_EQ(nullptr, base->m_comm.m_handle);

        reopen();
        LockOptionsConfig again(node.get());
        ASSERT_TRUE(again.Initialize());
        EXPECT_EQ(c.region, again.m_region->currentText().toStdString());
    }
}

TEST_F(RegionLockEndToEnd, ARegionOutsideTheFiveOpensWithNothingToWrite)
{
    startLockable(0x071D, 0x6413, 7);
    LockOptionsConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_EQ(-1, dialog.m_region->currentIndex());
    EXPECT_FALSE(dialog.m_write->isEnabled());
    const auto frames = simNode->counters().frames;
    EXPECT_EQ(-1, dialog.WriteToNode());
    EXPECT_EQ(frames, simNode->counters().frames);
    dialog.m_region->setCurrentIndex(choiceOf("Europe"));
    EXPECT_TRUE(dialog.m_write->isEnabled());
}

TEST_F(RegionLockEndToEnd, OlderFirmwareReadsTheRegionSinglyOrIsRefused)
{
    startLockable(0x070A, 0x6413, 2);
    RegionLock lock(node.get());
    ASSERT_EQ(0, lock.Load(nullptr));
    EXPECT_EQ(choiceOf("Japan"), lock.Selected());
    EXPECT_EQ(0, simNode->pageRequests()[1]) << "7.10 has no second page";

    startLockable(0x0610, 0x6413, 2);
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("This node does not support Lock Options.", PromptAnswer::Ok);
    RegionLock old(node.get());
    EXPECT_EQ(-1, old.Load(nullptr));
    EXPECT_EQ(0u, prompts.pending());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// The page does not come: a cancel at the step that follows ends the load there, before the model is read word by
// word.
TEST_F(RegionLockEndToEnd, ACancelAfterTheFailedPageAsksTheNodeNothingMore)
{
    startLockable(0x071D, 0x6413, 2);
    simNode->setPagesUnanswered(true);
    m_progress.setScript({.cancelAfterPumps = 5});
    const auto reads = simNode->eepromReads().size();
    RegionLock lock(node.get());
    EXPECT_EQ(-1, lock.Load(nullptr));
    EXPECT_EQ(reads, simNode->eepromReads().size()) << "nothing read after the cancel";
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

TEST_F(RegionLockEndToEnd, TheDispatcherOpensTheWindowOnceTheBaseStationIsOnTheNodesChannel)
{
    startLockable(0x071D, 0x6413, 0);
    static CNode* opened = nullptr;
    opened = nullptr;
    const auto previous = pellum::SetLockOptionsRunner([](CNode* n, QWidget*) { return opened = n, 0; });
    // The dispatcher of this binary, whose window hook the test holds (the loaded module has its own).
    EXPECT_EQ(0, pellum::NodeCommandDispatch(nullptr, node.get(), halvane::commands::ID_NODE_LOCK_OPTIONS, 0, 0, 0, nullptr));
    EXPECT_EQ(node.get(), opened);
    pellum::SetLockOptionsRunner(previous);
}

// The window's caption and its regions in their order; a region write the node never takes returns -1 with the
// window open and nothing but the retry question shown, the power already lowered staying lowered.
TEST_F(RegionLockEndToEnd, AFailedRegionWriteKeepsTheWindowAndTheLoweredPower)
{
    startLockable(0x071D, 0x6413, 0);
    LockOptionsConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_EQ("Node Lock Configuration", dialog.windowTitle().toStdString());
    std::vector<std::string> regions;
    for (int i = 0; i < dialog.m_region->count(); ++i)
        regions.push_back(dialog.m_region->itemText(i).toStdString());
    EXPECT_EQ((std::vector<std::string>{"USA", "Europe", "Japan", "Brazil", "Other"}), regions);
    dialog.m_region->setCurrentIndex(choiceOf("Europe"));
    simNode->leaveWritesUnanswered(280, -1);
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        QTest::mouseClick(dialog.m_write, Qt::LeftButton);
        ASSERT_FALSE(prompts.asked().empty());
        for (const auto& asked : prompts.asked())
            EXPECT_EQ("Failed to write to the node.  Continue trying?", asked.text);
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
    EXPECT_EQ(0x640F, simNode->eepromWord(94)) << "the power was lowered first";
    EXPECT_EQ(0, simNode->eepromWord(280));
    halvane::test::ScriptedPrompt prompts;
    prompts.answerOthersWith(PromptAnswer::No);
    EXPECT_EQ(-1, dialog.WriteToNode()) << "the node still refuses it";
}
