// What the channels tab hands to the save, through the "..." button of a row and the channel window it opens,
// against a simulated node: a gain the model's channels share, a conversion of one channel, a label, and a window
// closed with OK and nothing changed.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTest>

#include <functional>

#include "FirmwareVersions.h"
#include "ConfigWindowFixture.h"
#include "ScriptedPrompt.h"
#include "config/CConfigContainer.h"
#include "config/channel/CEditUnitsDlg.h"
#include "ui/CEditNumericFloat.h"

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;

namespace
{
class ChannelsTabSave : public ConfigWindowFixture
{
  protected:
    std::unique_ptr<CConfigContainer> open() { return openConfigWindow(); }

    // The row's "..." opens the channel window; `edit` works in it, then it is closed with OK (or Cancel).
    static bool configure(CConfigContainer& dialog, int channel, const std::function<void(CEditUnitsDlg&)>& edit,
                          bool cancel = false)
    {
        bool driven = false;
        QTimer::singleShot(0,
                           [&]
                           {
                               auto* window = dynamic_cast<CEditUnitsDlg*>(QApplication::activeModalWidget());
                               if (window == nullptr)
                                   return;
                               edit(*window);
                               driven = true;
                               (cancel ? window->m_cancel : window->m_ok)->click();
                           });
        dialog.m_channelConfigure[static_cast<std::size_t>(channel)]->click();
        return driven;
    }

    halvane::test::ScriptedPrompt m_prompt;
};
} // namespace

// OK with nothing changed writes no word; a label is the node's own; a new conversion of channel 2 is written in
// its own block only.
TEST_F(ChannelsTabSave, TheChannelWindowHandsOnlyItsChangesToTheSave)
{
    startModel(28, kFirmware822, {{12, 0b11}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}});
    setCalibration(1, 4, 9, 0.5f, 10.0f);
    setCalibration(2, 4, 9, 0.25f, 1.0f);
    reopen();
    auto dialog = open();
    m_prompt.answerOthersWith(PromptAnswer::Ok);

    ASSERT_TRUE(configure(*dialog, 0, [](CEditUnitsDlg&) {}));
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_TRUE(settingWrites().empty()) << "nothing changed";

    ASSERT_TRUE(configure(*dialog, 0, [](CEditUnitsDlg& w) { w.m_label->setText("North girder"); }));
    EXPECT_EQ("North girder", dialog->m_channelLabels[0]->text().toStdString());
    simNode->clearEepromWrites();
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_TRUE(settingWrites().empty()) << "a label costs no word";
    EXPECT_EQ("North girder", node->m_channels.m_labels[0]);

    ASSERT_TRUE(configure(*dialog, 1,
                          [](CEditUnitsDlg& w)
                          {
                              w.m_slopeEdit->setText("2.5");
                              emit w.m_slopeEdit->editingFinished();
                              w.m_offsetEdit->setText("-3");
                              emit w.m_offsetEdit->editingFinished();
                          }));
    simNode->clearEepromWrites();
    ASSERT_EQ(0, dialog->OnApply());
    std::vector<sim::SimWrite> expected = {{160, static_cast<std::uint16_t>(simNode->eepromWord(160))}};
    for (const sim::SimWrite& w : floatWrites(162, 2.5f))
        expected.push_back(w);
    for (const sim::SimWrite& w : floatWrites(166, -3.0f))
        expected.push_back(w);
    EXPECT_EQ(expected, settingWrites()) << "channel 2's block, and nothing of channel 1";
}

// Model 28's eight channels share one amplifier gain: a gain picked on channel 3 is every channel's, and the node
// gets it in channel 1's word; opened again, every row shows it.
TEST_F(ChannelsTabSave, AGainTheChannelsShareIsWrittenOnceForAll)
{
    startModel(28, kFirmware822, {{12, 0b111}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}});
    // A conversion of its own: the channel window leaves an erased one (equation 0xFF) as equation 0, which the
    // save then writes, and that is not what this test is about.
    setCalibration(3, 4, 9, 0.5f, 10.0f);
    reopen();
    auto dialog = open();
    m_prompt.answerOthersWith(PromptAnswer::Ok);
    const QString before = dialog->m_channelGains[2]->text();
    QString picked;
    ASSERT_TRUE(configure(*dialog, 2,
                          [&](CEditUnitsDlg& w)
                          {
                              ASSERT_TRUE(w.m_gain->isEnabled());
                              // The amplifier takes the nearest gain it has, when the field is left.
                              w.m_gain->setValue(w.m_gain->value() / 4);
                              emit w.m_gain->editingFinished();
                              picked = QString::number(w.m_gain->value());
                          }));
    ASSERT_NE(before, dialog->m_channelGains[2]->text());
    EXPECT_EQ(picked, dialog->m_channelGains[2]->text());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(dialog->m_channelGains[2]->text(), dialog->m_channelGains[static_cast<std::size_t>(i)]->text())
            << "channel " << i + 1;
    ASSERT_EQ(0, dialog->OnApply());
    const auto writes = settingWrites();
    ASSERT_EQ(1u, writes.size()) << "one word for the shared gain";
    EXPECT_EQ(128, writes[0].address);

    const QString shown = dialog->m_channelGains[2]->text();
    node = makeNode(kAddress);
    auto again = open();
    EXPECT_EQ(shown, again->m_channelGains[0]->text());
}

// Model 24's input ranges go by pairs of channels: a range picked on channel 2 is channel 1's too and is written in
// channel 1's word; channel 3 keeps its own.
TEST_F(ChannelsTabSave, AnInputRangeIsThePairsAndWrittenInItsFirstChannelsWord)
{
    startModel(24, kFirmware822, {{12, 0b1111}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}});
    for (int ch = 1; ch <= 4; ++ch)
        setCalibration(ch, 4, 9, 0.5f, 10.0f);
    reopen();
    auto dialog = open();
    m_prompt.answerOthersWith(PromptAnswer::Ok);
    const QString third = dialog->m_channelGains[2]->text();
    QString picked;
    ASSERT_TRUE(configure(*dialog, 1,
                          [&](CEditUnitsDlg& w)
                          {
                              ASSERT_GT(w.m_gainList->count(), 1);
                              w.m_gainList->setCurrentIndex((w.m_gainList->currentIndex() + 1) % w.m_gainList->count());
                              emit w.m_gainList->activated(w.m_gainList->currentIndex());
                              picked = w.m_gainList->currentText();
                          }));
    EXPECT_EQ(picked, dialog->m_channelGains[1]->text());
    EXPECT_EQ(picked, dialog->m_channelGains[0]->text()) << "the pair's";
    EXPECT_EQ(third, dialog->m_channelGains[2]->text());
    ASSERT_EQ(0, dialog->OnApply());
    const auto writes = settingWrites();
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(128, writes[0].address);

    node = makeNode(kAddress);
    auto again = open();
    EXPECT_EQ(picked, again->m_channelGains[0]->text());
    EXPECT_EQ(picked, again->m_channelGains[1]->text());
    EXPECT_EQ(third, again->m_channelGains[2]->text());
}

namespace
{
void chooseIn(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}
} // namespace

// A channel switched to bits is told to the node in its action word alone: equation 0 with the unit it had, and
// the slope and offset words, which still hold what the node had, are not written again. Cancel hands nothing back.
TEST_F(ChannelsTabSave, BitsWritesTheActionWordAloneAndCancelHandsBackNothing)
{
    startModel(28, kFirmware822, {{12, 0b11}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}});
    setCalibration(1, 4, 6, 0.001f, 0.5f);
    setCalibration(2, 4, 6, 0.002f, 0.25f);
    reopen();
    auto dialog = open();
    m_prompt.answerOthersWith(PromptAnswer::Ok);

    ASSERT_TRUE(configure(
        *dialog, 1, [](CEditUnitsDlg& w) { chooseIn(w.m_class, "A/D Value"); w.m_label->setText("never"); }, true));
    EXPECT_FALSE(dialog->Logic().IsSettingChanged(KEY_CHANNEL_DIALOG)) << "Cancel";
    EXPECT_EQ("V", dialog->m_channelUnits[1]->text().toStdString());
    EXPECT_EQ("", dialog->m_channelLabels[1]->text().toStdString());

    ASSERT_TRUE(configure(*dialog, 0, [](CEditUnitsDlg& w) { chooseIn(w.m_class, "A/D Value"); }));
    EXPECT_TRUE(dialog->Logic().IsSettingChanged(KEY_CHANNEL_DIALOG));
    EXPECT_EQ("A/D Value", dialog->m_channelOutputs[0]->text().toStdString());
    EXPECT_EQ("bits", dialog->m_channelUnits[0]->text().toStdString());
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ((std::vector<sim::SimWrite>{{150, 0x0006}}), settingWrites());
    EXPECT_FLOAT_EQ(0.001f, nodeFloat(152));
    EXPECT_FLOAT_EQ(0.5f, nodeFloat(156));
    EXPECT_EQ(0x0406, simNode->eepromWord(160)) << "channel 2 as it was";
}

// The low-pass filter is one for the node: chosen in one channel's window it is every channel's, and the save
// writes it once.
TEST_F(ChannelsTabSave, AFilterChosenOnOneChannelIsEveryChannelsAndWrittenOnce)
{
    // A second generation accelerometer: three channels with a filter, and no sensitivity to compute coefficients.
    startModel(29, kFirmware822, {{12, 0b11}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {330, 0}, {440, 1000}});
    for (int ch = 1; ch <= 3; ++ch)
        setCalibration(ch, 4, 4, 1.0f, 0.0f);
    reopen();
    auto dialog = open();
    m_prompt.answerOthersWith(PromptAnswer::Ok);
    ASSERT_TRUE(configure(*dialog, 1,
                          [](CEditUnitsDlg& w)
                          {
                              ASSERT_TRUE(w.m_filter->isVisibleTo(&w));
                              EXPECT_EQ(1000, w.m_filter->currentData().toInt());
                              chooseIn(w.m_filter, "200 Hz");
                          }));
    EXPECT_TRUE(dialog->Logic().IsSettingChanged(KEY_FILTER));
    int shown = 0;
    ASSERT_TRUE(configure(*dialog, 0, [&](CEditUnitsDlg& w) { shown = w.m_filter->currentData().toInt(); }));
    EXPECT_EQ(200, shown) << "channel 1 has the filter chosen on channel 2";
    ASSERT_EQ(0, dialog->OnApply());
    // The load marked the streaming flag these nodes always have; no conversion is written.
    EXPECT_EQ((std::vector<sim::SimWrite>{{440, 200}, {100, 1}}), settingWrites());
}

// A conversion changed on the channel the datalogging trigger watches makes its threshold meaningless: the trigger
// is switched off in the window and on the node; a change on another channel leaves it alone.
TEST_F(ChannelsTabSave, ANewConversionOfTheWatchedChannelSwitchesTheTriggerOff)
{
    const struct
    {
        const char* name;
        int changed; // 0-based channel given a new slope
        bool switchedOff;
    } cases[] = {
        {"its channel", 0, true},
        {"another channel", 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Firmware 8.10, no event-driven triggers; channels 1 and 2 on, the datalogging trigger on channel 1.
        startModel(28, 0x080A,
                   {{12, 0b11}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {100, 1}, {6, 100}, {8, 1}, {10, 1}});
        setCalibration(1, 4, 6, 0.5f, 1.0f);
        setCalibration(2, 4, 6, 0.5f, 1.0f);
        reopen();
        auto dialog = open();
        m_prompt.answerOthersWith(PromptAnswer::Ok);
        ASSERT_TRUE(dialog->m_triggerEnabled->isChecked());
        ASSERT_TRUE(dialog->m_triggerChannel->isEnabled());
        ASSERT_TRUE(configure(*dialog, c.changed,
                              [](CEditUnitsDlg& w)
                              {
                                  w.m_modify->click();
                                  w.m_slopeEdit->selectAll();
                                  QTest::keyClicks(w.m_slopeEdit, "0.25");
                                  w.m_modify->click();
                              }));
        EXPECT_EQ(!c.switchedOff, dialog->m_triggerEnabled->isChecked());
        EXPECT_EQ(!c.switchedOff, dialog->m_triggerChannel->isEnabled());
        EXPECT_EQ(!c.switchedOff, dialog->m_threshold->isEnabled());
        simNode->clearEepromWrites();
        ASSERT_EQ(0, dialog->OnApply());
        EXPECT_FLOAT_EQ(0.25f, nodeFloat(152 + 10 * c.changed));
        EXPECT_EQ(c.switchedOff ? 0 : 1, simNode->eepromWord(10));
        EXPECT_EQ(c.switchedOff, written(10).has_value()) << "the trigger is written only when switched off";
    }
}
