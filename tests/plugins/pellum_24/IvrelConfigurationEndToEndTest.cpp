// The shock node's configuration against a simulated Ivrel node: what its page 1 or its single words show, the
// changed thresholds written in the node's own encoding, thresholds in the wrong order refused before any
// connection, and a failed save kept for the retry.
#include "ModelConfigFixture.h"
#include "PausesInView.h"
#include "ScriptedPrompt.h"
#include "config/models/IvrelConfig.h"

#include <QComboBox>
#include <QSpinBox>
#include <QTest>

#include <functional>

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using sim::SimWrite;

namespace
{
class IvrelEndToEnd : public ModelConfigFixture
{
  protected:
    void startIvrel(std::uint16_t rate)
    {
        startModel(52, 0x0710,
                   {{300, rate}, {302, 160}, {312, 30}, {324, 0xFF9C}, {326, 0}, {328, 10}, {330, 90}});
    }
};
} // namespace

TEST_F(IvrelEndToEnd, PageOneAndSingleWordsShowTheSameSettings)
{
    for (bool pages : {true, false})
    {
        SCOPED_TRACE(pages ? "page 1" : "single words");
        startIvrel(999);
        simNode->setPagesUnanswered(!pages);
        IvrelConfiguration config(node.get());
        {
            PausesInView shown(m_progress);
            ASSERT_EQ(0, config.Load(nullptr));
            int at = -1;
            EXPECT_EQ(250, shown.msShowing("Closing connection", &at)) << "the last text stays up, then the link closes";
            EXPECT_EQ(45, at);
            EXPECT_EQ(45, m_progress.windows().back()->positions.back());
        }
        const IvrelForm& f = config.Form();
        EXPECT_EQ("100 Hz", f.rates[static_cast<std::size_t>(f.rate)].text) << "a code outside the table";
        EXPECT_EQ(10, f.thresholdG) << "160 is 10 G";
        EXPECT_EQ(30, f.period);
        EXPECT_EQ(60, f.temperatureHigh) << "a word of 0 is 60 °C";
        EXPECT_EQ(-40, f.temperatureLow) << "-100 is -40 °C";
        EXPECT_EQ(90, f.rhHigh);
        EXPECT_EQ(10, f.rhLow);
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        EXPECT_EQ(0, config.Save(nullptr)) << "nothing changed";
        EXPECT_TRUE(simNode->eepromWrites().empty());
    }
}

TEST_F(IvrelEndToEnd, ChangedSettingsAreWrittenInTheNodesEncoding)
{
    const struct
    {
        const char* name;
        void (*edit)(IvrelConfiguration&);
        std::vector<SimWrite> writes;
    } cases[] = {
        {"threshold", [](IvrelConfiguration& c) { c.SetThreshold(12); }, {{302, 192}}},
        {"rate", [](IvrelConfiguration& c) { c.SetRate(0); }, {{300, 400}}},
        {"fahrenheit",
         [](IvrelConfiguration& c)
         {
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
        const auto cycles = powerCycles();
        c.edit(config);
        PausesInView shown(m_progress);
        ASSERT_EQ(0, config.Save(nullptr));
        int at = -1;
        EXPECT_EQ(500, shown.msShowing("Saving Configuration Complete!", &at)) << "the completion stays up";
        EXPECT_EQ(55, at);
        EXPECT_EQ(c.writes, settingWrites());
        EXPECT_EQ(cycles + 1, powerCycles());
        EXPECT_TRUE(config.Changes().Empty());
    }
    // 150 °F is 66 °C: read back in °C.
    reopen();
    IvrelConfiguration again(node.get());
    ASSERT_EQ(0, again.Load(nullptr));
    EXPECT_EQ(80, again.Form().rhHigh);
}

// Words outside the spins' ranges are shown at the range's edge, and that edge is the setting: a unit change
// converts what the window shows, and the save writes what it shows.
TEST_F(IvrelEndToEnd, StoredValuesOutsideTheRangesAreTakenAsTheWindowShowsThem)
{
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
        EXPECT_EQ(s.shown, s.spin->value());
        EXPECT_EQ(s.shown, s.held);
    }
    dialog.m_unit->setCurrentIndex(1);
    emit dialog.m_unit->activated(1);
    EXPECT_EQ(248, dialog.m_temperatureHigh->value());
    EXPECT_EQ(-40, dialog.m_temperatureLow->value());
    ASSERT_EQ(0, dialog.OnApply());
    EXPECT_EQ(std::optional<std::uint16_t>(60), written(326)) << "248 °F is 120 °C";
    EXPECT_EQ(std::optional<std::uint16_t>(0xFF9C), written(324)) << "-40 °F is -40 °C";
}

TEST_F(IvrelEndToEnd, ThresholdsInTheWrongOrderAreRefusedBeforeAnyConnection)
{
    startIvrel(100);
    IvrelConfig dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    const auto frames = simNode->counters().frames;
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("The Temperature high alarm threshold is below\nthe Temperature low alarm threshold.",
                       PromptAnswer::Ok);
        dialog.m_temperatureLow->setValue(60);
        dialog.accept();
        EXPECT_EQ(0u, prompts.pending());
    }
    EXPECT_TRUE(dialog.isVisible());
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("The RH high alarm threshold is below\nthe RH low alarm threshold.", PromptAnswer::Ok);
        dialog.m_temperatureLow->setValue(59);
        dialog.m_rhLow->setValue(90);
        EXPECT_EQ(-2, dialog.OnApply());
        EXPECT_EQ(0u, prompts.pending());
    }
    EXPECT_EQ(frames, simNode->counters().frames);

    dialog.m_rhLow->setValue(89);
    simNode->writesDoNotStick(1000);
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        dialog.accept();
    }
    EXPECT_TRUE(dialog.isVisible()) << "a failed save keeps the window";
    simNode->writesDoNotStick(0);
    EXPECT_EQ(0, dialog.OnApply());
    EXPECT_EQ(0xFFFF, simNode->eepromWord(324)) << "59 °C";
    EXPECT_EQ(89, simNode->eepromWord(328));
}

// A number typed outside a field's range is not taken: leaving the field shows again the value it held, which OK
// writes as the field's setting (its text changed); a number within the range is written in the node's encoding.
TEST_F(IvrelEndToEnd, ATypedNumberOutsideItsRangeGivesWayToTheLastValidOne)
{
    const struct
    {
        const char* field;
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
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QSpinBox* spin = c.spin(dialog);
        QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(6, spin->height() / 2));
        ASSERT_TRUE(spin->hasFocus());
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, c.typed);
        QTest::keyClick(spin, Qt::Key_Tab);
        ASSERT_FALSE(spin->hasFocus());
        EXPECT_EQ(c.shown, spin->text().toStdString());
        dialog.accept();
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_EQ(std::vector<SimWrite>{c.write}, settingWrites());
    }
}
