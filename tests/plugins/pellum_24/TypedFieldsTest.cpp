// The numeric fields of the node windows as the user types into them: a value outside a field's range stands while
// it is typed, leaving the field brings it to the nearer bound, and the bound is what the window keeps.
#include <functional>
#include <memory>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "FirmwareVersions.h"
#include "ModelConfigFixture.h"
#include "config/CConfigContainer.h"
#include "config/models/QuorinConfig.h"
#include "maintenance/CNodeInitialize.h"

using namespace pellumtest;

namespace
{
// Drives real configuration windows with simulated mouse and key input against a simulated node,
// then compares what the field shows and what the window hands over with the expected bound. The
// table test builds its rows first. For each row it starts a node with seeded words, opens a
// window on it, types into one field, leaves the field and finally reads the result back. The
// helpers that open a window return it together with the field and a reader, so one loop serves
// different window classes. The other two tests work a whole tab by hand and check the words
// written after Apply. The order matters throughout: node, window, visible tab, input, Apply,
// read.
class TypedFields : public ModelConfigFixture
{
  protected:
    // Clicks into the field, types over what it shows and leaves it with Tab; the text shown before leaving.
    static QString typeAndLeave(QSpinBox* spin, const QString& typed)
    {
        // Keyboard focus exists only in the active window, so it is activated and awaited first.
        // Without that the focus checks below fail, and leaving the field may not trigger its
        // correction.
        QWidget* window = spin->window();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "focus needs the active window";
        // The click lands near the left edge at half height, on the text and away from the arrows
        // that usual styles draw at the right, so it gives focus without stepping the value.
        QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(6, spin->height() / 2));
        EXPECT_TRUE(spin->hasFocus());
        // Ctrl+A selects the present text so that the typed digits replace it instead of being
        // added to it.
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, typed);
        // This has to be read before Tab, because losing focus is what replaces an out-of-range
        // text with the bound.
        const QString before = spin->text();
        QTest::keyClick(spin, Qt::Key_Tab);
        EXPECT_FALSE(spin->hasFocus()) << "Tab leaves the field";
        return before;
    }
};

// What a case opens: the window, the field in view, and what the window keeps of it (-1: nothing to read back).
struct Opened
{
    // Owns the window. `field` and `kept` point into it without owning anything, so they may be
    // used only while this object lives.
    std::unique_ptr<QWidget> window;
    QSpinBox* field = nullptr;
    std::function<int()> kept;
};

// The node's configuration window with its advanced options shown on tab `which` (0 synchronized, 1 low duty
// cycle, -1 none); `kept` reads the node after Apply.
Opened configWindow(CNode* node, int which, std::function<QSpinBox*(CConfigContainer&)> field,
                    std::function<int()> kept)
{
    auto dialog = std::make_unique<CConfigContainer>(node);
    EXPECT_TRUE(dialog->Initialize());
    dialog->show();
    // The field is picked through a callback after Initialize, and its tab is then found by
    // ancestry, which works for a widget on a tab that is not showing. Rows therefore need not
    // name a tab index.
    QSpinBox* spin = field(*dialog);
    for (int tab = 0; tab < dialog->m_tabs->count(); ++tab)
        if (dialog->m_tabs->widget(tab)->isAncestorOf(spin))
            dialog->m_tabs->setCurrentIndex(tab);
    // The tab must already be current here, since the click needs a visible box. The offset of 6
    // pixels aims at the box itself rather than at the middle of a wide widget.
    if (which >= 0)
        QTest::mouseClick(dialog->m_advanced[which], Qt::LeftButton, {},
                          QPoint(6, dialog->m_advanced[which]->height() / 2));
    // The plain pointer is taken before the move: the braces are evaluated left to right, so
    // `dialog` is already empty when the lambda is built. Moving a unique_ptr leaves the window at
    // the same address, so `raw` stays good.
    CConfigContainer* raw = dialog.get();
    return {std::move(dialog), spin, [raw, kept]
            {
                QTest::mouseClick(raw->m_apply, Qt::LeftButton);
                return kept();
            }};
}

// The thermocouple node's window; `kept` reads the node after Apply.
Opened quorinWindow(CNode* node, std::function<QSpinBox*(QuorinConfig&)> field, std::function<int()> kept)
{
    auto dialog = std::make_unique<QuorinConfig>(node);
    EXPECT_TRUE(dialog->Initialize());
    dialog->show();
    QSpinBox* spin = field(*dialog);
    QuorinConfig* raw = dialog.get();
    return {std::move(dialog), spin, [raw, kept]
            {
                QTest::mouseClick(raw->m_apply, Qt::LeftButton);
                return kept();
            }};
}
} // namespace

TEST_F(TypedFields, AValueTypedOutsideTheRangeComesToTheNearerBoundWhenTheFieldIsLeft)
{
    // Each pair is an EEPROM location and the value it starts with. Copying an initializer_list
    // does not copy its elements, so these named lists must live as long as `cases`, which refers
    // to them.
    const std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> sync = {
        {12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, 0x7400}, {260, 5}, {70, 600}, {100, 0}, {102, 0}};
    const std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> bursts = {
        {12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, 0xF600}, {268, 600}, {100, 0}, {102, 0}};
    const std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> delayMs = {
        {12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, 0x7400}, {260, 5}, {70, 600}, {100, 0}, {102, 0}, {34, 250}};
    const std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> delaySec = {
        {12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, 0x7400}, {260, 5}, {70, 600}, {100, 0}, {102, 0}, {34, 0x8005}};
    // Returns a reader rather than a value. The table is built before any node of the loop is
    // started, so `simNode` must be looked up when the reader runs, after Apply. `location` is
    // copied because the parameter is gone by then.
    auto word = [this](std::uint16_t location) { return [this, location] { return int(simNode->eepromWord(location)); }; };
    const struct
    {
        const char* field;
        std::uint16_t firmware;
        std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> words;
        std::function<Opened(CNode*)> open;
        const char* typed;
        // For a non-negative entry this one number is checked twice: as the field's text after Tab
        // and as the value read back.
        int shown; // -1: the lowest value the field's arrows reach
    } cases[] = {
        {"retransmit attempts", kFirmware6, sync,
         [&](CNode* n) { return configWindow(n, 1, [](CConfigContainer& d) { return d.m_retransmitAttempts[1]; },
                                             [this] { return simNode->eepromWord(44) & 0xFF; }); },
         "60", 50},
        {"retransmit delay", kFirmware6, sync,
         [&](CNode* n) { return configWindow(n, 1, [](CConfigContainer& d) { return d.m_retransmitDelay[1]; },
                                             [this] { return simNode->eepromWord(44) >> 8; }); },
         "300", 255},
        {"buffered packets", kFirmware6, sync,
         [&](CNode* n) { return configWindow(n, 1, [](CConfigContainer& d) { return d.m_bufferedPackets[1]; },
                                             word(40)); },
         "0", 1},
        {"beacon lost timeout", kFirmware822, sync,
         [&](CNode* n) { return configWindow(n, 0, [](CConfigContainer& d) { return d.m_beaconMinutes; }, word(260)); },
         "70", 60},
        {"beacon lost timeout, short", kFirmware822, sync,
         [&](CNode* n) { return configWindow(n, 0, [](CConfigContainer& d) { return d.m_beaconMinutes; }, word(260)); },
         "1", 2},
        {"sampling delay in ms", kFirmware822, delayMs,
         [&](CNode* n) { return configWindow(n, 0, [](CConfigContainer& d) { return d.m_delay[0]; }, word(34)); },
         "1500", 999},
        {"sampling delay in sec on the low duty cycle tab", kFirmware822, delaySec,
         [&](CNode* n)
         {
             // The seconds form of word 34 carries 0x8000 on top of the number: the seed 0x8005 is
             // 5 s, and 600 s is stored as 0x8258. Subtracting instead of masking makes the case
             // fail with a negative number if the top bit is lost.
             return configWindow(n, 1, [](CConfigContainer& d) { return d.m_delay[1]; },
                                 [this] { return simNode->eepromWord(34) - 0x8000; });
         },
         "900", 600},
        {"user inactivity, short", kFirmware822, sync,
         [&](CNode* n) { return configWindow(n, -1, [](CConfigContainer& d) { return d.m_inactivity; }, word(70)); },
         "5", 10},
        {"user inactivity, long", kFirmware822, sync,
         [&](CNode* n) { return configWindow(n, -1, [](CConfigContainer& d) { return d.m_inactivity; }, word(70)); },
         "9000", 7200},
        {"time between bursts", kFirmware822, bursts,
         [&](CNode* n) { return configWindow(n, -1, [](CConfigContainer& d) { return d.m_timeBetween; }, word(268)); },
         "1", -1},
        {"thermocouple inactivity", kFirmware729, {{70, 600}, {260, 5}},
         [&](CNode* n) { return quorinWindow(n, [](QuorinConfig& d) { return d.m_inactivity; }, word(70)); }, "9000", 7200},
        {"thermocouple beacon lost timeout", kFirmware729, {{70, 600}, {260, 5}},
         [&](CNode* n) { return quorinWindow(n, [](QuorinConfig& d) { return d.m_beacon; }, word(260)); }, "70", 60},
        {"initialize address 65535", kFirmware822, {},
         [](CNode* n)
         {
             auto dialog = std::make_unique<CNodeInitialize>(n);
             dialog->show();
             CNodeInitialize* raw = dialog.get();
             QSpinBox* spin = dialog->m_address;
             // Nothing is applied here: `kept` asks the dialog for its choice directly, so no word
             // of the node is read.
             return Opened{std::move(dialog), spin, [raw] { return int(raw->Choice().address); }};
         },
         "65535", 65534},
        {"initialize address 70000", kFirmware822, {},
         [](CNode* n)
         {
             auto dialog = std::make_unique<CNodeInitialize>(n);
             dialog->show();
             CNodeInitialize* raw = dialog.get();
             QSpinBox* spin = dialog->m_address;
             // 70000 does not fit in 16 bits and would wrap to 4464, so expecting 65534 tells
             // limiting apart from cutting off the high bits.
             return Opened{std::move(dialog), spin, [raw] { return int(raw->Choice().address); }};
         },
         "70000", 65534},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        // The row's name selects the node: a name starting with "thermocouple" gets model 23, any
        // other 28. Renaming a row can therefore change what it tests.
        startModel(std::string(c.field).starts_with("thermocouple") ? 23 : 28, c.firmware, c.words);
        // Declared inside the loop so that the window is destroyed before the next round starts
        // another node.
        Opened opened = c.open(node.get());
        QSpinBox* spin = opened.field;
        // A failed ASSERT returns from the whole test, so the remaining rows do not run; the
        // EXPECT checks below let the loop go on.
        ASSERT_TRUE(spin->isVisible());
        ASSERT_TRUE(spin->isEnabled());
        EXPECT_EQ(c.typed, typeAndLeave(spin, c.typed).toStdString()) << "what is typed stands until the field is left";
        int shown = c.shown;
        if (shown < 0)
        {
            // Below the minimum: the field shows it, and its down arrow goes no lower.
            shown = spin->value();
            EXPECT_GT(shown, QString(c.typed).toInt());
            QTest::keyClick(spin, Qt::Key_Down);
            EXPECT_EQ(shown, spin->value()) << "the arrows stop at the minimum";
            // Going up one and back shows that the arrow keys do work, so the Down that changed
            // nothing really met the minimum. The last Down restores `shown` for the checks that
            // follow.
            QTest::keyClick(spin, Qt::Key_Up);
            EXPECT_EQ(shown + 1, spin->value());
            QTest::keyClick(spin, Qt::Key_Down);
        }
        EXPECT_EQ(std::to_string(shown), spin->text().toStdString());
        // Comes last because for the configuration windows calling `kept` clicks Apply.
        EXPECT_EQ(shown, opened.kept());
    }
}

// The power tab: each setting the user changes is written to its own word with its own progress text, and
// "Disabled" greys the time-out and writes 0xFFFF whatever the field shows.
TEST_F(TypedFields, ThePowerTabWritesEachChangedSettingWithItsText)
{
    // Words 70 and 66 start at 600 and 7680, so the later checks can tell a new value from the
    // seeded one.
    startModel(28, kFirmware822, {{12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, 0x7400}, {70, 600}, {66, 7680}});
    auto dialog = std::make_unique<CConfigContainer>(node.get());
    ASSERT_TRUE(dialog->Initialize());
    dialog->show();
    for (int tab = 0; tab < dialog->m_tabs->count(); ++tab)
        if (dialog->m_tabs->widget(tab)->isAncestorOf(dialog->m_inactivity))
            dialog->m_tabs->setCurrentIndex(tab);
    ASSERT_TRUE(dialog->m_inactivity->isVisible());
    ASSERT_TRUE(dialog->m_inactivity->isEnabled());
    // Down moves the list one entry on, but does nothing on the last entry. The index is compared
    // so that such a start fails here and not as a missing write later.
    const int radio = dialog->m_checkRadio->currentIndex();
    QTest::keyClick(dialog->m_checkRadio, Qt::Key_Down);
    ASSERT_NE(radio, dialog->m_checkRadio->currentIndex());
    QTest::keyClick(dialog->m_bootMode, Qt::Key_Down);
    QTest::mouseClick(dialog->m_inactivityOff, Qt::LeftButton, {}, QPoint(6, dialog->m_inactivityOff->height() / 2));
    ASSERT_TRUE(dialog->m_inactivityOff->isChecked());
    EXPECT_FALSE(dialog->m_inactivity->isEnabled()) << "\"Disabled\" greys the time-out";
    QTest::mouseClick(dialog->m_apply, Qt::LeftButton);
    EXPECT_EQ(0xFFFF, written(70));
    EXPECT_TRUE(written(66).has_value());
    // If nothing was written, value_or yields 7680 and the check fails, so it needs no access to
    // an empty optional.
    EXPECT_NE(7680, written(66).value_or(7680));
    EXPECT_TRUE(written(18).has_value());
    // Kept in a local because the search needs begin and end of the same container. The match is
    // by substring, so a progress text may hold more than the phrase.
    const auto texts = m_progress.allTexts();
    for (const char* text :
         {"Saving check radio interval", "Saving user inactivity timeout", "Saving boot mode information"})
        EXPECT_NE(texts.end(), std::find_if(texts.begin(), texts.end(), [text](const std::string& t)
                                            { return t.find(text) != std::string::npos; }))
            << text;
}

// The low duty cycle tab at "2 Hz": 90 s typed are 180 sweeps, which the 100-sweep step makes 200, shown as 100 s;
// the retransmit arrows stop at the ends of their ranges.
TEST_F(TypedFields, TheLowDutyCycleDurationAndRetransmitArrows)
{
    // The shift binds before the "or", so word 44 is 0xFF32: delay 255 in the high byte, attempts
    // 50 in the low byte. With word 40 at 1, all three fields start at an end of their range.
    startModel(28, kFirmware6, {{12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, 0x7400}, {44, 50 | 255 << 8}, {40, 1}});
    auto dialog = std::make_unique<CConfigContainer>(node.get());
    ASSERT_TRUE(dialog->Initialize());
    dialog->show();
    for (int tab = 0; tab < dialog->m_tabs->count(); ++tab)
        if (dialog->m_tabs->widget(tab)->isAncestorOf(dialog->m_ldcRate))
            dialog->m_tabs->setCurrentIndex(tab);
    const int twoHertz = dialog->m_ldcRate->findText("2 Hz");
    ASSERT_GE(twoHertz, 0);
    // The rate is set before the duration is typed, since it turns seconds into sweeps: 90 s at 2
    // Hz is 180 sweeps.
    dialog->m_ldcRate->setCurrentIndex(twoHertz);
    QLineEdit* duration = dialog->m_ldcDuration;
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    duration->setFocus();
    duration->selectAll();
    QTest::keyClicks(duration, "90");
    QTest::keyClick(duration, Qt::Key_Tab);
    EXPECT_EQ("100", duration->text().toStdString());

    QTest::mouseClick(dialog->m_advanced[1], Qt::LeftButton, {}, QPoint(6, dialog->m_advanced[1]->height() / 2));
    ASSERT_TRUE(dialog->m_retransmitAttempts[1]->isVisible());
    // Each key pushes outward from the end where the field already stands, so an unchanged value
    // means that the step was refused.
    QTest::keyClick(dialog->m_retransmitAttempts[1], Qt::Key_Up);
    QTest::keyClick(dialog->m_retransmitDelay[1], Qt::Key_Up);
    QTest::keyClick(dialog->m_bufferedPackets[1], Qt::Key_Down);
    EXPECT_EQ(50, dialog->m_retransmitAttempts[1]->value());
    EXPECT_EQ(255, dialog->m_retransmitDelay[1]->value());
    EXPECT_EQ(1, dialog->m_bufferedPackets[1]->value());
    QTest::mouseClick(dialog->m_apply, Qt::LeftButton);
    // The word counts hundreds of sweeps, so 200 is stored as 2. It was seeded with 20, which
    // keeps the old value from passing for the new one.
    EXPECT_EQ(2, written(16)) << "200 sweeps";
}
