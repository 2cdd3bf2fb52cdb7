// The event-driven sampling window over an image of the node's event-driven words: the total against the longest
// time the node's buffer holds, the clamps of the durations and thresholds, thresholds kept in counts but typed in
// the channel's unit, and what an unchecked trigger keeps.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "NodeEEprom.h"
#include "config/channel/CConfigEventDriven.h"
#include "model/CNode.h"
#include "tables/ModelFamilies.h"
#include "ui/CEditNumericFloat.h"

namespace
{
// Holds what the dialog needs: a node, an image in which the even addresses 328 to 398 exist, and
// timing data with two calibrations, the first converting to a unit and the second leaving raw
// counts. Tests change these fields before they construct CConfigEventDriven, then set widgets,
// call a handler by hand where a step needs one, and compare the words of the image. The dialog is
// never put on screen.
class EventDrivenDialog : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        node.m_modelType = 28;
        node.m_adcMax = 4095;
        for (std::uint16_t at = 328; at <= 398; at += 2)
            image.Insert(at, 0);
        // Word 330 holds the enable bits, the lowest one for trigger 1. Words 332 and 334 hold the
        // seconds before and after the event.
        image.SetValueClean(330, 0x01);
        image.SetValueClean(332, 10);
        image.SetValueClean(334, 5);
        image.SetValueClean(336, 1); // trigger 1 on channel 1, above 1000 counts
        image.SetValueClean(338, 1);
        image.SetValueClean(340, 1000);
        timing.rate = 100;
        timing.channels = 1;
        timing.bytesPerSample = 2;
        SChannelCalibration volts(4, 6);
        volts.slope = 2;
        volts.offset = 0;
        // Listed by channel, channel 1 first; the default entry makes channel 2 show raw counts.
        timing.calibrations = {volts, SChannelCalibration{}};
    }

    // Sends the key straight to the widget and returns once it has been handled, so neither focus
    // nor a running event loop is needed. The event can live on the stack because sendEvent does
    // not take ownership.
    static void press(QWidget* w, Qt::Key key)
    {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &down);
    }

    static std::uint16_t word(const EE_EventDriven& image, std::uint16_t at)
    {
        // Preset so that the result is defined even if the read leaves it alone.
        std::uint16_t v = 0;
        image.GetValue(at, &v);
        return v;
    }

    CNode node{0x0123, nullptr, nullptr, 0};
    EE_EventDriven image;
    SEventTimingInfo timing;
};
} // namespace

TEST_F(EventDrivenDialog, TotalAgainstTheLongestTimeTheNodeHolds)
{
    CConfigEventDriven dialog(&node, &image, timing);
    EXPECT_EQ(723, dialog.MaxDuration());
    EXPECT_EQ("15 out of 723 seconds", dialog.m_total->text().toStdString());
    EXPECT_TRUE(dialog.m_ok->isEnabled());
    // 500 and 300 are each below 723, so it takes their sum to raise the error.
    dialog.m_pre->setValue(500);
    dialog.m_post->setValue(300);
    EXPECT_EQ("800 out of 723 seconds", dialog.m_total->text().toStdString());
    EXPECT_TRUE(dialog.OverLimit());
    EXPECT_FALSE(dialog.m_ok->isEnabled());
    // isVisible would be false because the dialog is not shown; isVisibleTo asks whether the label
    // would appear along with it.
    EXPECT_TRUE(dialog.m_error->isVisibleTo(&dialog));
    EXPECT_EQ(500, word(image, 332)) << "edits reach the image at once";
    EXPECT_EQ(300, word(image, 334));
    dialog.m_pre->setValue(9999);
    // Called by hand because setValue moves no focus.
    dialog.OnEnKillfocusPreEvent();
    EXPECT_EQ(3600, dialog.m_pre->value());
    EXPECT_EQ(3600, word(image, 332));

    timing.rate = 1;
    // The limit is the smaller of the time the buffer lasts and 3600 seconds: the buffer decided
    // above, the hour decides here.
    CConfigEventDriven slow(&node, &image, timing);
    EXPECT_EQ(3600, slow.MaxDuration()) << "the cap, not 31428";
}

TEST_F(EventDrivenDialog, TheArrowsKeepTheDurationsWithinAnHour)
{
    image.SetValueClean(332, 3599);
    image.SetValueClean(334, 1);
    // Lifts the buffer's limit out of the way, so the hour is the bound under test.
    timing.rate = 1;
    CConfigEventDriven dialog(&node, &image, timing);
    // Both fields start one step from their bound, 3599 and 1, so the first press reaches it and
    // the second must change nothing. Going below 0 would wrap the unsigned word to 65535.
    press(dialog.m_pre, Qt::Key_Up);
    press(dialog.m_pre, Qt::Key_Up);
    EXPECT_EQ(3600, dialog.m_pre->value());
    EXPECT_EQ(3600, word(image, 332)) << "the arrow stops at an hour";
    press(dialog.m_post, Qt::Key_Down);
    press(dialog.m_post, Qt::Key_Down);
    EXPECT_EQ(0, dialog.m_post->value());
    EXPECT_EQ(0, word(image, 334));
}

TEST_F(EventDrivenDialog, ThresholdsAreTypedInTheUnitAndKeptInCounts)
{
    CConfigEventDriven dialog(&node, &image, timing);
    auto& t = dialog.m_triggers[0];
    EXPECT_EQ("2000", t.value->text().toStdString()) << "1000 counts at 2 V a count";
    EXPECT_EQ("V", t.unit->text().toStdString());
    // An odd value falls between two counts: 101 / 2 = 50.5 is kept as 50, and the edit then shows
    // 50 x 2 = 100.
    t.value->setText("101");
    dialog.OnEnKillfocusTriggerValue(0);
    EXPECT_EQ(50, word(image, 340));
    EXPECT_EQ("100", t.value->text().toStdString());
    // 99999 / 2 = 49999 would still fit a 16-bit word, so it is the converter's range that has to
    // hold the value here.
    t.value->setText("99999");
    dialog.OnEnKillfocusTriggerValue(0);
    EXPECT_EQ(4095, word(image, 340)) << "held at 2 x the converter's maximum first";

    // Channel 2 has no conversion: bits.
    t.source->setCurrentIndex(t.source->findData(2));
    // The entry was looked up by channel number, not by its position in the list. Word and unit
    // are compared after this handler has run.
    dialog.OnCbnSelchangeSource(0);
    EXPECT_EQ(2, word(image, 336));
    EXPECT_EQ("bits", t.unit->text().toStdString());
}

TEST_F(EventDrivenDialog, AWideConverterKeepsTheThresholdWithinItsWord)
{
    node.m_adcMax = 16777215; // 24-bit
    image.SetValue(336, 2);   // channel 2, in bits
    CConfigEventDriven dialog(&node, &image, timing);
    auto& t = dialog.m_triggers[0];
    // 70000 lies below the converter's 16777215, so that bound lets it pass and the size of the
    // word has to stop it.
    t.value->setText("70000");
    dialog.OnEnKillfocusTriggerValue(0);
    EXPECT_EQ(65535, word(image, 340)) << "not 70000 wrapped to 4464";
    EXPECT_EQ("65535", t.value->text().toStdString()) << "the edit shows what the node keeps";
}

TEST_F(EventDrivenDialog, AnUncheckedTriggerKeepsItsSettings)
{
    CConfigEventDriven dialog(&node, &image, timing);
    auto& t = dialog.m_triggers[0];
    EXPECT_TRUE(t.enable->isChecked());
    t.enable->setChecked(false);
    dialog.OnBnClickedTrigger(0);
    EXPECT_EQ(0, word(image, 330));
    EXPECT_FALSE(t.source->isEnabled());
    EXPECT_EQ(1, word(image, 336));
    EXPECT_EQ(1, word(image, 338));
    EXPECT_EQ(1000, word(image, 340));
    dialog.m_triggers[2].enable->setChecked(true);
    // The handler takes the trigger's index counted from 0: index 2 sets bit 2, which is 0x04,
    // while bit 0 stays cleared.
    dialog.OnBnClickedTrigger(2);
    EXPECT_EQ(0x04, word(image, 330));
    // Trigger 1 is still unchecked, yet its new operation is stored: the entry at index 1 stands
    // for the value 2.
    t.operation->setCurrentIndex(1);
    dialog.OnCbnSelchangeOperation(0);
    EXPECT_EQ(2, word(image, 338));
}

// The lists a trigger offers: only the channels the node's model has, in order, each standing for its own number,
// and the two directions. The model is one whose channels leave a gap, where the catalogue has one, else the one
// with the fewest channels.
TEST_F(EventDrivenDialog, TheSourceListOffersTheModelsChannelsAndTheOperationBothDirections)
{
    // Probes the numbers 1 to 16, so the list comes out in ascending order.
    auto channelsOf = [](int type)
    {
        std::vector<int> channels;
        for (int c = 1; c <= 16; ++c)
            if (ModelHasChannel(type, c))
                channels.push_back(c);
        return channels;
    };
    int chosen = 0;
    // One more than the 16 channels probed, so the first model with two or more channels is taken
    // whatever its size.
    std::size_t fewest = 17;
    for (int type = 1; type <= 70; ++type)
    {
        const auto channels = channelsOf(type);
        // Also keeps back() below from being called on an empty list.
        if (channels.size() < 2)
            continue;
        // Ascending numbers from 1 without a gap end at their own count: 1, 2, 3 ends at 3, but 1,
        // 2, 4 ends at 4 with three entries.
        const bool gap = channels.back() != static_cast<int>(channels.size());
        if (gap)
        {
            chosen = type;
            break;
        }
        if (channels.size() < fewest)
        {
            fewest = channels.size();
            chosen = type;
        }
    }
    ASSERT_NE(0, chosen);
    node.m_modelType = chosen;
    const auto expected = channelsOf(chosen);
    CConfigEventDriven dialog(&node, &image, timing);
    auto& t = dialog.m_triggers[0];
    // Ends the test on a different count, since the loop below reads the list by index.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(t.source->count())) << "model type " << chosen;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ("Channel " + std::to_string(expected[i]), t.source->itemText(static_cast<int>(i)).toStdString());
        EXPECT_EQ(expected[i], t.source->itemData(static_cast<int>(i)).toInt());
    }
    // In a model with a gap the last entry tells number from position: with channels 1, 2, 4 it
    // sits at index 2 and must store 4, not 3.
    const int last = t.source->count() - 1;
    t.source->setCurrentIndex(last);
    dialog.OnCbnSelchangeSource(0);
    EXPECT_EQ(expected.back(), word(image, 336));

    ASSERT_EQ(2, t.operation->count());
    EXPECT_EQ("greater than (>)", t.operation->itemText(0).toStdString());
    EXPECT_EQ(1, t.operation->itemData(0).toInt());
    EXPECT_EQ("less than (<)", t.operation->itemText(1).toStdString());
    EXPECT_EQ(2, t.operation->itemData(1).toInt());
}
