// The channels tab: what each row shows of its channel, the enable boxes each model locks, the rows as the tab
// fills them from simulated nodes, and the channel dialog of a channel without amplifier, whose groups take the
// amplifier's place.
#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "UnitCodes.h"
#include "ModelConfigFixture.h"
#include "ScriptedPrompt.h"
#include "config/CConfigContainer.h"
#include "config/CStaticIcon.h"
#include "config/CStaticImage.h"
#include "config/channel/CEditUnitsDlg.h"
#include "config/ChannelRows.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"
#include "tables/UnitTables.h"
#include "ui/CStaticColor.h"

using namespace pellumtest;
using namespace pellum::config;

namespace
{
std::array<bool, 8> bits(unsigned mask)
{
    std::array<bool, 8> out{};
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = (mask >> i & 1) != 0;
    return out;
}

SChannelSettings settingsOf(int equation, int unit, int gain = 0, const char* range = "Other")
{
    SChannelSettings s;
    s.calibration.equation = equation;
    s.calibration.unit = unit;
    s.calibration.slope = 2.0f;
    s.calibration.offset = 1.0f;
    s.hardwareGain = gain;
    s.rangeText = range;
    return s;
}

} // namespace

TEST(ChannelRows, EnableBoxesEachModelLocks)
{
    struct Case
    {
        int model;
        unsigned atLoad;
        unsigned locked;
        unsigned enabledAfter;
    };
    const Case cases[] = {
        {8, 0b0001, 0b0010, 0b0001},   {8, 0b0011, 0b0000, 0b0011},   {9, 0b0101, 0b0010, 0b0101},
        {11, 0b0001, 0b0010, 0b0001},  {14, 0b1101, 0b0010, 0b1101},  {17, 0b0011, 0b0000, 0b0011},
        {15, 0b0100, 0b0011, 0b0100},  {15, 0b0001, 0b0010, 0b0001},  {18, 0b0001, 0b1010, 0b0001},
        {19, 0b1111, 0b0000, 0b1111},  {19, 0b0011, 0b1000, 0b0011},  {25, 0b0111, 0b1000, 0b0111},
        {39, 0b0111, 0b1000, 0b0111},  {40, 0b1111, 0b0000, 0b1111},  {26, 0x0F, 0xFF, 0x0F},
        {26, 0x00, 0xFF, 0x00},        {35, 0b0001, 0b0110, 0b0001},  {36, 0b0101, 0b0010, 0b0101},
        {37, 0b0011, 0b0100, 0b0011},  {50, 0b0000, 0b0111, 0b0001},  {50, 0b0110, 0b0001, 0b0111},
        {50, 0b1111, 0b0001, 0b1111},  {28, 0x00, 0x00, 0x00},        {24, 0x01, 0x00, 0x01},
        {10, 0b01, 0b00, 0b01},
    };
    for (const Case& c : cases)
    {
        const ChannelBoxRules rules = ChannelBoxRulesOf(c.model, bits(c.atLoad));
        EXPECT_EQ(bits(c.locked), rules.locked) << "model " << c.model << " mask " << c.atLoad;
        EXPECT_EQ(bits(c.enabledAfter), rules.enabled) << "model " << c.model << " mask " << c.atLoad;
    }
}

TEST(ChannelRows, WhatARowShows)
{
    struct Case
    {
        int model;
        int channel;
        SChannelSettings settings;
        ChannelRow row;
    };
    const int volts = UnitCode("V");
    const Case cases[] = {
        // Legacy equations name their calibration whatever unit the word holds.
        {8, 0, settingsOf(1, volts, 100), {"Legacy Strain Cal", "strain", "100", true, "BridgeChannel.png"}},
        {8, 0, settingsOf(2, volts, 100), {"Legacy Axiel Cal", "G", "100", true, "BridgeChannel.png"}},
        // A conversion that is not valid shows bits.
        {8, 3, settingsOf(4, 200), {"A/D Value", "bits", "0", false, "VoltChannel.png"}},
        {8, 3, settingsOf(0, volts), {"A/D Value", "bits", "0", false, "VoltChannel.png"}},
        {8, 1, settingsOf(4, volts), {"Volts", "V", "0", false, "BatteryChannel.png"}},
        {8, 2, settingsOf(4, UnitCode("°C")), {"Temperature", "°C", "0", false, "TempChannel.png"}},
        // The range models show every channel's input range.
        {24, 5, settingsOf(4, volts, 64, "+/-  20 mV"), {"Volts", "V", "+/-  20 mV", true, "VoltChannel.png"}},
        {30, 0, settingsOf(0, 1, 8, "Other"), {"A/D Value", "bits", "Other", true, "BridgeChannel.png"}},
        {50, 0, settingsOf(4, UnitCode("G")), {"Acceleration", "G", "0", false, "AccelChannel.png"}},
        // The humidity channel has no icon.
        {58, 2, settingsOf(4, UnitCode("%RH")), {"Relative Humidity", "%RH", "0", false, ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.row, ChannelRowOf(c.model, c.channel, c.settings)) << "model " << c.model << " channel "
                                                                       << c.channel;
    EXPECT_EQ("Input Range", GainColumnTitle(24));
    EXPECT_EQ("Input Range", GainColumnTitle(30));
    EXPECT_EQ("Hardware Gain", GainColumnTitle(28));
}

TEST(ChannelRows, ModelFiftysFourthChannelIsNeverCounted)
{
    EXPECT_FALSE(CountsAsActiveChannel(50, 3));
    EXPECT_TRUE(CountsAsActiveChannel(50, 2));
    EXPECT_TRUE(CountsAsActiveChannel(28, 3));
}

namespace
{
class ChannelsTab : public ModelConfigFixture
{
  protected:
    std::unique_ptr<CConfigContainer> open()
    {
        auto dialog = std::make_unique<CConfigContainer>(node.get());
        EXPECT_TRUE(dialog->Initialize());
        dialog->show();
        return dialog;
    }

    halvane::test::ScriptedPrompt m_prompt;
};

QStringList texts(const std::array<QLineEdit*, 8>& edits, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << edits[static_cast<std::size_t>(i)]->text();
    return out;
}
} // namespace

TEST_F(ChannelsTab, FourChannelNodeShowsItsKindsAndLocksItsSecondChannel)
{
    // Model 8: bridge, battery, temperature, voltage; channels 1 and 3 on, gain code 20 (a gain of 147) on channel 1.
    startModel(8, 0x0816, {{12, 0b0101}, {14, 3}, {72, 105}, {128, 20}});
    setCalibration(1, 1, 0, 0.5f, 2.0f);
    setCalibration(2, 4, UnitCode("V"), 0.001f, 0.0f);
    setCalibration(3, 4, UnitCode("°C"), 0.1f, -50.0f);
    setCalibration(4, 4, 200, 1.0f, 0.0f);
    auto dialog = open();
    EXPECT_EQ((QStringList{"Legacy Strain Cal", "Volts", "Temperature", "A/D Value"}),
              texts(dialog->m_channelOutputs, 4));
    EXPECT_EQ((QStringList{"strain", "V", "°C", "bits"}), texts(dialog->m_channelUnits, 4));
    // Data Output, Units and Label are read, not typed in: they do not look like edits the user can type in.
    for (const auto* fields : {&dialog->m_channelOutputs, &dialog->m_channelUnits, &dialog->m_channelLabels})
    {
        const QLineEdit* field = (*fields)[0];
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_EQ(field->palette().color(QPalette::Active, QPalette::Base),
                  field->palette().color(QPalette::Active, QPalette::Window))
            << field->objectName().toStdString();
    }
    EXPECT_EQ("Hardware Gain", dialog->m_gainHeader->text());
    EXPECT_EQ("147", dialog->m_channelGains[0]->text());
    EXPECT_TRUE(dialog->m_channelGains[0]->isVisible());
    EXPECT_TRUE(dialog->m_channelGains[0]->isEnabled()) << "the gain of an active channel is not greyed";
    EXPECT_TRUE(dialog->m_channelGains[0]->isReadOnly()) << "the gain is only shown here";
    for (int i = 1; i < 8; ++i)
        EXPECT_FALSE(dialog->m_channelGains[static_cast<std::size_t>(i)]->isVisible()) << i;
    for (int i = 0; i < 8; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(i < 4, dialog->m_channelEnabled[k]->isVisible()) << i;
        EXPECT_EQ(i < 4, dialog->m_channelPictures[k]->isVisible()) << i;
        EXPECT_EQ(i < 4, dialog->m_channelConfigure[k]->isVisible()) << i;
    }
    for (int i = 0; i < 4; ++i)
    {
        const QPixmap icon = dialog->m_channelPictures[static_cast<std::size_t>(i)]->Icon();
        EXPECT_EQ(QSize(32, 32), icon.size()) << "icon of channel " << i + 1;
    }
    // The four kinds have four different pictures.
    EXPECT_NE(dialog->m_channelPictures[0]->Icon().toImage(), dialog->m_channelPictures[1]->Icon().toImage());
    EXPECT_NE(dialog->m_channelPictures[2]->Icon().toImage(), dialog->m_channelPictures[3]->Icon().toImage());

    // Channel 2 was off: the model cannot switch it on. Channel 4 was off too but has no such rule.
    EXPECT_FALSE(dialog->m_channelEnabled[1]->isEnabled());
    EXPECT_TRUE(dialog->m_channelEnabled[3]->isEnabled());
    EXPECT_FALSE(dialog->m_channelOutputs[1]->isEnabled()) << "an inactive channel's row is greyed";
    // An active channel switched off greys its row and keeps its box, so it can be switched on again.
    dialog->m_channelEnabled[0]->click();
    EXPECT_FALSE(dialog->m_channelConfigure[0]->isEnabled());
    EXPECT_FALSE(dialog->m_channelLabels[0]->isEnabled());
    EXPECT_FALSE(dialog->m_channelGains[0]->isEnabled());
    EXPECT_TRUE(dialog->m_channelEnabled[0]->isEnabled());
    EXPECT_TRUE(dialog->Logic().IsSettingChanged(KEY_CHANNEL_MASK));
    dialog->m_channelEnabled[0]->click();
    EXPECT_TRUE(dialog->m_channelConfigure[0]->isEnabled());
    EXPECT_TRUE(dialog->m_channelGains[0]->isEnabled());
}

TEST_F(ChannelsTab, RangeNodeShowsEveryChannelsInputRange)
{
    // Model 24: eight channels; channels 1-2 share the input range of word 128, channels 3-4 that of word 130.
    const SIntChoice first = BRIDGE_GAIN_OPTIONS[2], second = BRIDGE_GAIN_OPTIONS[5], third = BRIDGE_GAIN_OPTIONS[7];
    startModel(24, 0x0816,
               {{12, 0xFF},
                {14, 3},
                {72, 105},
                {128, static_cast<std::uint16_t>(first.value)},
                {130, static_cast<std::uint16_t>(second.value)},
                {132, static_cast<std::uint16_t>(third.value)},
                {134, static_cast<std::uint16_t>(third.value)}});
    setCalibration(6, 4, UnitCode("V"), 0.001f, 0.0f);
    auto dialog = open();
    EXPECT_EQ("Input Range", dialog->m_gainHeader->text());
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(dialog->m_channelGains[static_cast<std::size_t>(i)]->isVisible()) << i;
    const QString a = QString::fromStdString(first.text), b = QString::fromStdString(second.text);
    EXPECT_EQ((QStringList{a, a, b, b}), texts(dialog->m_channelGains, 4));
    EXPECT_EQ("Volts", dialog->m_channelOutputs[5]->text());
    EXPECT_EQ("V", dialog->m_channelUnits[5]->text());
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(dialog->m_channelEnabled[static_cast<std::size_t>(i)]->isEnabled()) << "no rule on model 24";
}

TEST_F(ChannelsTab, ModelFiftyAlwaysSamplesItsFirstChannel)
{
    // Channel 1 off at load, channels 2 and 4 on.
    startModel(50, 0x0816, {{12, 0b1010}, {14, 3}, {72, 105}});
    auto dialog = open();
    EXPECT_TRUE(dialog->m_channelEnabled[0]->isChecked());
    EXPECT_FALSE(dialog->m_channelEnabled[0]->isEnabled());
    EXPECT_FALSE(dialog->m_channelEnabled[2]->isEnabled()) << "channel 3 was off";
    EXPECT_TRUE(dialog->m_channelEnabled[1]->isEnabled());
    EXPECT_EQ(2, dialog->Logic().ActiveChannels()) << "channel 4 is not counted";
    // The load's correction is written with the next save.
    EXPECT_EQ(0, dialog->OnApply());
    EXPECT_EQ(0b1011, simNode->eepromWord(12));
}

TEST_F(ChannelsTab, ModelTwentySixLocksEveryBox)
{
    startModel(26, 0x0816, {{12, 0b0011}, {14, 3}, {72, 105}});
    auto dialog = open();
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(dialog->m_channelEnabled[static_cast<std::size_t>(i)]->isEnabled()) << i;
    EXPECT_TRUE(dialog->m_channelEnabled[0]->isChecked());
    EXPECT_FALSE(dialog->m_channelEnabled[2]->isChecked());
}

namespace
{
class ChannelDialogLayout : public ModelConfigFixture
{
  protected:
    // A channel dialog for channel 1 of a node of `type`, shown so that its layout is done.
    std::unique_ptr<CEditUnitsDlg> open(int type, int channelClass)
    {
        SChannelSettings s;
        s.channelClass = channelClass;
        return open(type, 0, s);
    }

    // The dialog of channel `channel` (0-based) with the settings the channels tab hands it.
    std::unique_ptr<CEditUnitsDlg> open(int type, int channel, const SChannelSettings& s)
    {
        auto n = makeNode(static_cast<std::uint16_t>(0x0200 + type));
        n->m_modelType = type;
        n->SetFirmwareVersion(8, 22);
        n->RefreshFeatureSet();
        auto dialog = std::make_unique<CEditUnitsDlg>(n.get(), channel, s);
        dialog->show();
        dialog->layout()->activate();
        m_nodes.push_back(std::move(n));
        return dialog;
    }

    static QGroupBox* group(QWidget* dialog, const QString& title)
    {
        for (QGroupBox* g : dialog->findChildren<QGroupBox*>())
            if (g->title() == title)
                return g;
        return nullptr;
    }

    static int left(QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)).x(); }

    std::vector<std::unique_ptr<CNode>> m_nodes;
};
} // namespace

TEST_F(ChannelDialogLayout, GroupsTakeTheAmplifiersPlace)
{
    // Bridge channels of two twelve-bit nodes: model 16 has the amplifier, model 21 has none.
    auto with = open(16, 3);
    auto without = open(21, 3);
    QGroupBox* pga = group(with.get(), "PGA Settings");
    ASSERT_NE(nullptr, pga);
    EXPECT_TRUE(pga->isVisible());
    EXPECT_FALSE(group(without.get(), "PGA Settings")->isVisible());
    const int half = (left(group(with.get(), "Conversion Coefficients")) - left(pga)) / 2;
    ASSERT_GT(half, 50);
    for (const QString title : {"Conversion Coefficients", "Test"})
    {
        QGroupBox* a = group(with.get(), title);
        QGroupBox* b = group(without.get(), title);
        EXPECT_TRUE(b->isVisible()) << title.toStdString();
        EXPECT_NEAR(left(a) - half, left(b), 2) << title.toStdString() << " moves left by half the distance";
    }
    EXPECT_NEAR(with->width(), without->width(), 4) << "the window keeps its width";

    // Model 26's bridge channels have neither amplifier nor test.
    auto bare = open(26, 3);
    EXPECT_FALSE(group(bare.get(), "PGA Settings")->isVisible());
    EXPECT_FALSE(group(bare.get(), "Test")->isVisible());
    EXPECT_TRUE(group(bare.get(), "Conversion Coefficients")->isVisible());
}

TEST_F(ChannelDialogLayout, FilterMovesInUnderTheConversion)
{
    // Model 50's channels have a low-pass filter and no amplifier.
    auto dialog = open(50, 2);
    ASSERT_TRUE(dialog->m_filter->isVisible());
    const int margin = dialog->layout()->contentsMargins().left();
    EXPECT_EQ(margin + 105, left(dialog->m_filterLabel));
    EXPECT_LT(left(dialog->m_filterLabel), left(dialog->m_filter));
}

namespace
{
using ChannelDialogAlone = ChannelDialogLayout;
} // namespace

// The acceleration default of model 58 has no status line of its own, but a channel in bits still says that no
// conversion is applied: that cannot be compared with the default.
TEST_F(ChannelDialogAlone, AnAccelerationChannelInBitsSaysNoConversionIsApplied)
{
    auto dialog = open(58, 2);
    EXPECT_EQ("Output set to bits.\r\nNo conversion will be applied.", dialog->m_status->text().toStdString());
    // Acceleration takes the default in G, without a status line.
    const int acceleration = dialog->m_class->findData(2);
    ASSERT_GE(acceleration, 0);
    dialog->m_class->setCurrentIndex(acceleration);
    emit dialog->m_class->activated(acceleration);
    EXPECT_EQ(UnitCode("G"), dialog->CurrentUnit());
    EXPECT_FLOAT_EQ(0.0009765625f, dialog->WorkingSlope());
    EXPECT_FLOAT_EQ(-16.0f, dialog->WorkingOffset());
    EXPECT_EQ("", dialog->m_status->text().toStdString());
}

namespace
{
// A list entry chosen as the user chooses it: the list's own signal runs the dialog's handler.
void chooseEntry(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

SChannelSettings channelOf(int channelClass, int equation = 0, int unit = 1, float slope = 1.0f, float offset = 0.0f)
{
    SChannelSettings s;
    s.channelClass = channelClass;
    s.calibration.equation = equation;
    s.calibration.unit = unit;
    s.calibration.slope = slope;
    s.calibration.offset = offset;
    return s;
}
} // namespace

// What the dialog offers for the class the user chooses: the conversion's name, the status line, which of
// "Calibrate..." and "Reset Coefficients" stands in their place, whether the coefficients can be modified, the
// formula, and the coefficients a change into the class's kind takes.
TEST_F(ChannelDialogAlone, EachClassOffersItsButtonStatusAndFormula)
{
    enum Button
    {
        Neither,
        Tensora,
        Reset
    };
    const struct
    {
        const char* name;
        int model;
        int channel;
        SChannelSettings settings;
        const char* chosenClass; // nullptr: as opened
        const char* convert;
        const char* status;
        Button button;
        bool editable;
        const char* formula;
        float slope;
        float offset;
    } cases[] = {
        {"bits", 10, 0, channelOf(3), "A/D Value", "Bits", "Output set to bits.\r\nNo conversion will be applied.",
         Neither, false, "output=slope*bits+offset", 1.0f, 0.0f},
        {"strain on a bridge channel", 10, 0, channelOf(3), "Strain", "Bits to µStrain",
         "Click \"Tensora...\" to run the Tensora.", Tensora, true, "output=slope*bits+offset", 1.0f, 0.0f},
        {"volts on a bridge channel", 10, 0, channelOf(3, 4, UnitCode("µStrain"), 2.0f, 3.0f), "Volts", "Bits to V",
         "Unable to convert from Strain to Volts.\r\nThe coefficients have been reset.", Neither, true,
         "output=slope*bits+offset", 1.0f, 0.0f},
        {"temperature on a temperature channel", 8, 2, channelOf(5), "Temperature", "Bits to °C",
         "The coefficients have been reset to the defaults for temperature.", Reset, true,
         "output=slope*bits+offset", 0.117188f, -67.84f},
        {"volts on a voltage channel", 8, 3, channelOf(4), "Volts", "Bits to V",
         "The coefficients have been reset to the defaults for volts.", Reset, true, "output=slope*bits+offset",
         0.000732f, 0.0f},
        {"a legacy acceleration calibration", 10, 0, channelOf(3, 2, UnitCode("G"), 2.0f, 3.0f), nullptr,
         "Bits to G", "", Neither, true, "output=(bits-offset)/slope", 2.0f, 3.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto dialog = open(c.model, c.channel, c.settings);
        if (c.chosenClass)
            chooseEntry(dialog->m_class, QString::fromUtf8(c.chosenClass));
        else
            EXPECT_EQ("Legacy Axiel Cal", dialog->m_class->currentText().toStdString());
        EXPECT_EQ(c.convert, dialog->m_convertLabel->text().toStdString());
        EXPECT_EQ(c.status, dialog->m_status->text().toStdString());
        EXPECT_EQ(c.button == Tensora, dialog->m_calibrate->isVisible());
        if (c.button == Tensora)
        {
            EXPECT_EQ("Tensora...", dialog->m_calibrate->text().toStdString());
        }
        EXPECT_EQ(c.button == Reset, dialog->m_reset->isVisible());
        for (QWidget* w : std::initializer_list<QWidget*>{dialog->m_slopeEdit, dialog->m_offsetEdit,
                                                          dialog->m_modify, dialog->m_convertLabel})
            EXPECT_EQ(c.editable, w->isEnabled()) << w->objectName().toStdString();
        EXPECT_EQ(c.formula, dialog->m_formula->text().toStdString());
        EXPECT_FLOAT_EQ(c.slope, static_cast<float>(dialog->m_slopeEdit->GetValue()));
        EXPECT_FLOAT_EQ(c.offset, static_cast<float>(dialog->m_offsetEdit->GetValue()));
    }
}

// Coefficients modified away from a class's defaults are said to differ when the user locks them; "Reset
// Coefficients" brings back the defaults in the unit shown. While they are modified nothing else can be touched.
TEST_F(ChannelDialogAlone, ModifiedCoefficientsAreComparedWithTheDefaultsAndResetInTheUnitShown)
{
    const struct
    {
        const char* name;
        int channel;
        int channelClass;
        const char* unit;
        const char* differs;
        const char* reset;
        float slope;
        float offset;
    } cases[] = {
        {"volts in mV", 3, 4, "mV",
         "The Volt conversion coefficients are different from the default values.\r\nclick \"Reset Coefficients\" to "
         "reset the values back to the defaults.",
         "The coefficients have been reset to the defaults for volts.", 0.732f, 0.0f},
        {"temperature in °F", 2, 5, "°F",
         "The Temperature conversion coefficients are different from the default values.\r\nclick \"Reset "
         "Coefficients\" to reset the values back to the defaults.",
         "The coefficients have been reset to the defaults for temperature.", 0.117188f * 1.8f, -67.84f * 1.8f + 32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto dialog = open(8, c.channel, channelOf(c.channelClass));
        chooseEntry(dialog->m_class, c.channelClass == 4 ? "Volts" : "Temperature");
        chooseEntry(dialog->m_units, QString::fromUtf8(c.unit));
        EXPECT_FLOAT_EQ(c.slope, static_cast<float>(dialog->m_slopeEdit->GetValue())) << "the defaults in " << c.unit;
        dialog->m_modify->click();
        ASSERT_EQ("lock", dialog->m_modify->text().toStdString());
        EXPECT_EQ("", dialog->m_status->text().toStdString()) << "modify clears the status";
        for (QWidget* w : std::initializer_list<QWidget*>{dialog->m_label, dialog->m_class, dialog->m_units,
                                                          dialog->m_reset, dialog->m_ok, dialog->m_cancel})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString() << " while modifying";
        EXPECT_FALSE(dialog->m_slopeEdit->isReadOnly());
        EXPECT_TRUE(dialog->m_mvPerV->isEnabled());
        dialog->m_slopeEdit->selectAll();
        QTest::keyClicks(dialog->m_slopeEdit, "5");
        dialog->m_modify->click();
        ASSERT_EQ("modify", dialog->m_modify->text().toStdString());
        EXPECT_TRUE(dialog->m_slopeEdit->isReadOnly());
        EXPECT_TRUE(dialog->m_ok->isEnabled());
        EXPECT_EQ(c.differs, dialog->m_status->text().toStdString());
        dialog->m_reset->click();
        EXPECT_EQ(c.reset, dialog->m_status->text().toStdString());
        EXPECT_FLOAT_EQ(c.slope, static_cast<float>(dialog->m_slopeEdit->GetValue()));
        EXPECT_NEAR(c.offset, dialog->m_offsetEdit->GetValue(), 1e-3);
        dialog->m_ok->click();
        const SChannelCalibration cal = dialog->GetSettings().calibration;
        EXPECT_EQ(4, cal.equation);
        EXPECT_EQ(UnitCode(c.unit), cal.unit);
        EXPECT_FLOAT_EQ(c.slope, cal.slope);
    }
}

// The low-pass filter list: every cut-off on a node that has the filter, those from "1,000 Hz" down on the second
// generation accelerometers, none where there is no filter; the channel's cut-off is selected and OK takes the one
// chosen.
TEST_F(ChannelDialogAlone, TheFilterListOffersTheNodesCutOffsAndOkTakesTheChosenOne)
{
    const struct
    {
        const char* name;
        int model;
        int channelClass;
        int stored;
        int entries; // 0: no filter
        const char* first;
        const char* chosen;
        int taken;
    } cases[] = {
        {"IEPE node", 50, 2, 5000, 11, "33,000 Hz", "200 Hz", 200},
        {"second generation accelerometer", 29, 2, 500, 6, "1,000 Hz", "1,000 Hz", 1000},
        {"strain node", 10, 3, -1, 0, nullptr, nullptr, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SChannelSettings s = channelOf(c.channelClass);
        s.filterCutoff = c.stored;
        auto dialog = open(c.model, 0, s);
        EXPECT_EQ(c.entries > 0, dialog->m_filter->isVisible());
        EXPECT_EQ(c.entries > 0, dialog->m_filterLabel->isVisible());
        if (c.entries > 0)
        {
            ASSERT_EQ(c.entries, dialog->m_filter->count());
            EXPECT_EQ(c.first, dialog->m_filter->itemText(0).toStdString());
            EXPECT_EQ(c.stored, dialog->m_filter->currentData().toInt()) << "the channel's cut-off is selected";
            chooseEntry(dialog->m_filter, c.chosen);
        }
        dialog->m_ok->click();
        ASSERT_EQ(QDialog::Accepted, dialog->result());
        EXPECT_EQ(c.taken, dialog->GetSettings().filterCutoff);
    }
}

// The overview picture shows the kind of channel the dialog configures, read from the pictures beside the program.
TEST_F(ChannelDialogAlone, TheOverviewPictureIsTheChannelKinds)
{
    const struct
    {
        int model;
        int channel;
        const char* file;
    } cases[] = {
        {8, 0, "BridgeOverview.png"}, {8, 1, "BatteryOverview.png"}, {8, 2, "TempOverview.png"},
        {8, 3, "VoltOverview.png"},   {50, 0, "AccelOverview.png"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        auto dialog = open(c.model, c.channel, channelOf(0));
        const QImage expected(QCoreApplication::applicationDirPath() + "/plugins/images/" + c.file);
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(expected.convertToFormat(QImage::Format_ARGB32),
                  dialog->m_picture->pixmap().toImage().convertToFormat(QImage::Format_ARGB32));
    }
}

// The amplifier's gain is entered the model's way: a number, a list of gains, or an input range; the offset shows
// as a share of the offset word's 1024 steps.
TEST_F(ChannelDialogAlone, TheGainIsEnteredTheModelsWayAndTheOffsetShownInPercent)
{
    const QStringList ranges = {"±70 mV [21]",   "±50 mV [30]",    "±20 mV [75]",    "±10 mV [147]",
                                "±5 mV [291]",   "±2.5 mV [569]",  "±1 mV [1214]",   "±600 µV [2222]",
                                "±350 µV [3799]", "±100 µV [13074]"};
    const struct
    {
        const char* name;
        int model;
        int gain;
        int offset;
        const char* label;
        QStringList list; // empty: the number edit
        const char* shown;
        const char* percent;
    } cases[] = {
        {"number", 10, 210, 400, "Hardware Gain:", {}, "210", "39 %"},
        {"list", 9, 160, 512, "Hardware Gain:", {"20", "40", "80", "160", "320", "640", "1280", "2560"}, "160", "50 %"},
        {"list, a gain it does not hold", 9, 100, 6, "Hardware Gain:",
         {"20", "40", "80", "160", "320", "640", "1280", "2560"}, "20", "1 %"},
        {"input range", 24, 147, 5, "Input Range:", ranges, "±10 mV [147]", "0 %"},
        {"input range it does not hold", 24, 100, 0, "Input Range:", ranges, "", "0 %"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SChannelSettings s = channelOf(3);
        s.hardwareGain = c.gain;
        s.hardwareOffset = c.offset;
        auto dialog = open(c.model, 0, s);
        EXPECT_EQ(c.label, dialog->m_gainLabel->text().toStdString());
        EXPECT_EQ(c.list.isEmpty(), dialog->m_gain->isVisible());
        EXPECT_EQ(!c.list.isEmpty(), dialog->m_gainList->isVisible());
        if (c.list.isEmpty())
            EXPECT_EQ(c.shown, dialog->m_gain->text().toStdString());
        else
        {
            QStringList items;
            for (int i = 0; i < dialog->m_gainList->count(); ++i)
                items << dialog->m_gainList->itemText(i);
            EXPECT_EQ(c.list, items);
            EXPECT_EQ(c.shown, dialog->m_gainList->currentText().toStdString());
        }
        EXPECT_EQ(c.percent, dialog->m_offsetPercent->text().toStdString());
    }
}

// A gain changed after the last balance says so, and that a balance is due; back at the balanced gain the warning
// goes. "Auto-Balance" waits for a target to be chosen.
TEST_F(ChannelDialogAlone, AGainAwayFromTheBalancedOneWarnsAndAutoBalanceWaitsForATarget)
{
    SChannelSettings s = channelOf(3);
    s.hardwareGain = 210;
    auto dialog = open(10, 0, s);
    auto warned = [&]
    {
        return std::array<bool, 4>{dialog->m_warningIcon->isVisible(), dialog->m_gainWarning->isVisible(),
                                   dialog->m_balanceWarning->isVisible(), dialog->m_slopeWarning->isVisible()};
    };
    EXPECT_EQ((std::array<bool, 4>{false, false, false, false}), warned());
    EXPECT_EQ("Warning: Gain has been modified.", dialog->m_gainWarning->text().toStdString());
    EXPECT_EQ("-Auto-balance should be performed to adjust the hardware offset.",
              dialog->m_balanceWarning->text().toStdString());
    int low = 0, high = 0;
    GetHardwareGainRange(10, &low, &high);
    const int other = NearestHardwareGain(10, high);
    ASSERT_NE(210, other);
    dialog->m_gain->selectAll();
    QTest::keyClicks(dialog->m_gain, QString::number(other));
    emit dialog->m_gain->editingFinished();
    EXPECT_EQ((std::array<bool, 4>{true, true, true, false}), warned());
    dialog->m_gain->selectAll();
    QTest::keyClicks(dialog->m_gain, "210");
    emit dialog->m_gain->editingFinished();
    EXPECT_EQ((std::array<bool, 4>{false, false, false, false}), warned());

    EXPECT_FALSE(dialog->m_balance->isEnabled());
    for (QRadioButton* target : dialog->m_targets)
        EXPECT_FALSE(target->isChecked());
    dialog->m_targets[2]->click();
    EXPECT_TRUE(dialog->m_balance->isEnabled());
}
