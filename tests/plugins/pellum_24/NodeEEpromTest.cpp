// EEPROM images: dirty tracking, the two concrete groups, and their reads and commits against a simulated node.
#include "NodeEEprom.h"
#include "NodeSimFixture.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"

using namespace pellumtest;

// SetDefaults and Insert leave the dirty count alone: the first SetValue on 330 brings it to 1.
// SetValue flags a held location, and setting it twice still counts once.
TEST(NodeEEpromImage, DirtyTracking)
{
    EE_EventDriven image;
    image.SetDefaults();
    ASSERT_EQ(image.size(), 35u); // 328 has no default
    image.Insert(328, 9);
    ASSERT_EQ(image.size(), 36u);
    // Insert only adds a missing location, so the 9 at 328 survives. Changing a held value takes
    // SetValue.
    image.Insert(328, 10); // kept
    std::uint16_t v = 0;
    ASSERT_TRUE(image.GetValue(328, &v));
    EXPECT_EQ(v, 9);
    image.SetValue(330, 1);
    image.SetValue(330, 1);
    EXPECT_EQ(image.GetDirtyCount(), 1);
    image.SetValue(332, 1); // unchanged value still flags
    EXPECT_EQ(image.GetDirtyCount(), 2);
    image.SetValueClean(334, 5);
    EXPECT_FALSE(image.IsDirty(334));
    // 999 is not held by this image: SetValue neither adds nor flags it, and GetValue returns
    // false.
    image.SetValue(999, 1);
    EXPECT_FALSE(image.GetValue(999, &v));
    EXPECT_EQ(image.GetDirtyCount(), 2);
    image.MarkAllDirty();
    EXPECT_EQ(image.GetDirtyCount(), 36);
    EE_EventDriven copy = image;
    EXPECT_EQ(copy.GetDirtyCount(), 36);
}

TEST(NodeEEpromImage, PolynomialDefaultsKeepHeldLocations)
{
    EE_Polynomial image;
    // The default for 640 is 6, so a 3 after SetDefaults shows that the earlier value was kept.
    image.Insert(640, 3);
    image.SetDefaults();
    EXPECT_EQ(image.size(), 67u);
    std::uint16_t v = 0;
    ASSERT_TRUE(image.GetValue(640, &v));
    EXPECT_EQ(v, 3);
    ASSERT_TRUE(image.GetValue(636, &v));
    EXPECT_EQ(v, 0x0000);
    ASSERT_TRUE(image.GetValue(638, &v));
    // A float takes two words, low half first, each with its bytes swapped: 400.0 is 0x43C80000,
    // giving 0x0000 at 636 and 0xC843 at 638.
    EXPECT_EQ(v, 0xC843); // 400.0
    ASSERT_TRUE(image.GetValue(514 + 4 * 21, &v));
    EXPECT_EQ(v, 0x803F); // coefficient 21 is 1.0
    EXPECT_EQ(image.GetStepCount(), 35);
}

TEST(NodeEEpromImage, EventDrivenLoadCorrectsChannelsAndDirections)
{
    std::vector<std::uint16_t> block((398 - 328) / 2 + 1, 0);
    // Addresses count bytes and the block counts words, so 336 lands at index (336 - 328) / 2 = 4.
    auto set = [&](std::uint16_t a, std::uint16_t v) { block[(a - 328) / 2] = v; };
    for (std::uint16_t t = 0; t < 8; ++t)
        set(static_cast<std::uint16_t>(336 + 8 * t), 1);
    set(336, 9); // trigger 0: channel out of range
    set(338, 1);
    set(344, 3); // trigger 1: channel 3
    set(346, 1);
    set(352, 3); // trigger 2: channel 3, direction 0
    set(354, 0);
    EE_EventDriven image;
    // Flag 2 concerns channel 3: trigger 1's direction 1 loads as 2, while trigger 2's direction 0
    // stays 0.
    image.SetInvertFlag(2);
    ASSERT_TRUE(image.LoadFromValues(block.data(), 328));
    std::uint16_t v = 0;
    image.GetValue(336, &v);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(image.IsDirty(336));
    image.GetValue(346, &v);
    EXPECT_EQ(v, 2);
    image.GetValue(354, &v);
    EXPECT_EQ(v, 0);
    image.GetValue(338, &v);
    EXPECT_EQ(v, 1); // channel 1 is not inverted
    // Only the corrected channel at 336 is flagged. The direction changed at 346 is not.
    EXPECT_EQ(image.GetDirtyCount(), 1);
}

class NodeEEpromOnNode : public NodeSimFixture
{
};

TEST_F(NodeEEpromOnNode, ReadCommitAndDefaults)
{
    start(3);
    halvane::test::ScriptedPrompt prompt;
    for (std::uint16_t a = 328; a <= 398; a += 2)
        simNode->setEepromWord(a, 0);
    simNode->setEepromWord(336, 9);
    simNode->setEepromWord(344, 3);
    simNode->setEepromWord(346, 1);
    auto record = std::make_shared<halvane::test::ProgressRecord>();
    halvane::test::ScriptedProgress window(record, {});
    EE_EventDriven image;
    image.SetInvertFlag(2);
    ASSERT_TRUE(image.ReadFromNode(node.get(), &window));
    EXPECT_EQ(image.size(), 36u);
    std::uint16_t v = 0;
    image.GetValue(336, &v);
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(image.IsDirty(336)); // corrected clean: not written back
    image.GetValue(346, &v);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(record->positions.size(), 36u);

    // Baseline for both write counts below: 2 after the first commit, then 2 + 36 = 38.
    const auto writesBefore = simNode->counters().eepromWrites;
    image.SetValue(330, 42);
    image.SetValue(340, 1000);
    ASSERT_TRUE(image.Commit(node.get(), nullptr, false));
    EXPECT_EQ(simNode->counters().eepromWrites - writesBefore, 2u);
    EXPECT_EQ(simNode->eepromWord(330), 42);
    EXPECT_EQ(simNode->eepromWord(340), 1000);
    // The node still holds 9 although the image reads 1, because a commit writes flagged locations
    // only.
    EXPECT_EQ(simNode->eepromWord(336), 9);
    EXPECT_EQ(image.GetDirtyCount(), 0);

    image.SetValue(330, 1);
    image.SetValue(332, 1);
    image.MarkAllDirty();
    EXPECT_EQ(image.GetDirtyCount(), 36);
    ASSERT_TRUE(image.Commit(node.get(), nullptr, false));
    // All 36 flagged words are written, including those whose value has not changed since the
    // read.
    EXPECT_EQ(simNode->counters().eepromWrites - writesBefore, 38u);
    EXPECT_EQ(image.GetDirtyCount(), 0);

    // A cancelled commit stops at the failing location; a second one continues there.
    image.MarkAllDirty();
    halvane::test::ScriptedProgress cancelling(record, {.cancelAfterPumps = 1});
    EXPECT_FALSE(image.Commit(node.get(), &cancelling, false));
    // The cancel comes before any location is finished, so no flag is cleared.
    EXPECT_EQ(image.GetDirtyCount(), 36);

    EE_Polynomial poly;
    ASSERT_TRUE(poly.WriteDefaults(node.get(), nullptr));
    EXPECT_EQ(simNode->eepromWord(638), 0xC843);
    EXPECT_EQ(simNode->eepromWord(640), 6);
    // A fresh image holds no defaults, so the 5 at 642 must come from the node, where
    // WriteDefaults put it.
    EE_Polynomial readBack;
    ASSERT_TRUE(readBack.ReadFromNode(node.get(), nullptr));
    EXPECT_EQ(readBack.size(), 67u);
    readBack.GetValue(642, &v);
    EXPECT_EQ(v, 5);
}
