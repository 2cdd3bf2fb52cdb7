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
class TypedFields : public ModelConfigFixture
{
  protected:
    // Clicks into the field, types over what it shows and leaves it with Tab; the text shown before leaving.
    static QString typeAndLeave(QSpinBox* spin, const QString& typed)
    {
        QWidget* window = spin->window();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "focus needs the active window";
        QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(6, spin->height() / 2));
        EXPECT_TRUE(spin->hasFocus());
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, typed);
        const QString before = spin->text();
        QTest::keyClick(spin, Qt::Key_Tab);
        EXPECT_FALSE(spin->hasFocus()) << "Tab leaves the field";
        return before;
    }
};

// What a case opens: the window, the field in view, and what the window keeps of it (-1: nothing to read back).
struct Opened
{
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
    QSpinBox* spin = field(*dialog);
    for (int tab = 0; tab < dialog->m_tabs->count(); ++tab)
        if (dialog->m_tabs->widget(tab)->isAncestorOf(spin))
            dialog->m_tabs->setCurrentIndex(tab);
    if (which >= 0)
        QTest::mouseClick(dialog->m_advanced[which], Qt::LeftButton, {},
                          QPoint(6, dialog->m_advanced[which]->height() / 2));
    CConfigContainer* raw = dialog.get();
    return {std::move(dialog), spin, [raw, kept]
            {
                QTest::mouseClick(raw->m_apply, Qt::LeftButton);
                return kept();
            }};
}
} // namespace

TEST_F(TypedFields, AValueTypedOutsideTheRangeComesToTheNearerBoundWhenTheFieldIsLeft)
{
    const std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> sync = {
        {12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, 0x7400}, {260, 5}, {70, 600}, {100, 0}, {102, 0}};
    const std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> bursts = {
        {12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, 0xF600}, {268, 600}, {100, 0}, {102, 0}};
    auto word = [this](std::uint16_t location) { return [this, location] { return int(simNode->eepromWord(location)); }; };
    const struct
    {
        const char* field;
        std::uint16_t firmware;
        std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> words;
        std::function<Opened(CNode*)> open;
        const char* typed;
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
         [&](CNode* n)
         {
             auto dialog = std::make_unique<QuorinConfig>(n);
             EXPECT_TRUE(dialog->Initialize());
             dialog->show();
             QSpinBox* spin = dialog->m_inactivity;
             QPushButton* apply = dialog->m_apply;
             return Opened{std::move(dialog), spin, [this, apply]
                           {
                               QTest::mouseClick(apply, Qt::LeftButton);
                               return int(simNode->eepromWord(70));
                           }};
         },
         "9000", 7200},
        {"thermocouple beacon lost timeout", kFirmware729, {{70, 600}, {260, 5}},
         [&](CNode* n)
         {
             auto dialog = std::make_unique<QuorinConfig>(n);
             EXPECT_TRUE(dialog->Initialize());
             dialog->show();
             QSpinBox* spin = dialog->m_beacon;
             QPushButton* apply = dialog->m_apply;
             return Opened{std::move(dialog), spin, [this, apply]
                           {
                               QTest::mouseClick(apply, Qt::LeftButton);
                               return int(simNode->eepromWord(260));
                           }};
         },
         "70", 60},
        {"initialize address 65535", kFirmware822, {},
         [](CNode* n)
         {
             auto dialog = std::make_unique<CNodeInitialize>(n);
             dialog->show();
             CNodeInitialize* raw = dialog.get();
             QSpinBox* spin = dialog->m_address;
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
             return Opened{std::move(dialog), spin, [raw] { return int(raw->Choice().address); }};
         },
         "70000", 65534},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        startModel(std::string(c.field).starts_with("thermocouple") ? 23 : 28, c.firmware, c.words);
        Opened opened = c.open(node.get());
        QSpinBox* spin = opened.field;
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
            QTest::keyClick(spin, Qt::Key_Up);
            EXPECT_EQ(shown + 1, spin->value());
            QTest::keyClick(spin, Qt::Key_Down);
        }
        EXPECT_EQ(std::to_string(shown), spin->text().toStdString());
        EXPECT_EQ(shown, opened.kept());
    }
}
