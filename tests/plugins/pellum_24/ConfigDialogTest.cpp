// The node configuration window over a simulated node: the tabs its model shows, OK that keeps the window and
// the change when the save failed, and how Cancel, Apply and Esc end it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabWidget>

#include "PellumStationFixture.h"
#include "PellumHost.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "config/CConfigContainer.h"
#include "db/ShippedDatabases.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

using namespace pellumtest;
using halvane::PromptAnswer;

namespace
{
class ConfigDialog : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
        // Model type 28 (eight channels), continuous synchronized sampling at 256 Hz.
        for (const auto& [location, value] : std::initializer_list<std::pair<std::uint16_t, std::uint16_t>>{
                 {112, 2128}, {46, 0xFFFF}, {48, 0xFFFF}, {12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}})
            simNode->setEepromWord(location, value);
        node = makeNode(kAddress);
    }

    static QStringList tabTitles(const CConfigContainer& dialog)
    {
        QStringList titles;
        for (int i = 0; i < dialog.m_tabs->count(); ++i)
            titles << dialog.m_tabs->tabText(i);
        return titles;
    }

    static void pick(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }

    halvane::test::ScopedScriptedProgress m_progress;
};
} // namespace

TEST_F(ConfigDialog, OpensWithTheModelsTabsAndTheNodesValues)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_EQ((QStringList{"Channels", "Streaming", "Synchronized Sampling", "Low Duty Cycle", "Datalogging", "Power",
                           "RF", "Info"}),
              tabTitles(dialog));
    EXPECT_EQ("Configuration - Node 291", dialog.windowTitle());
    EXPECT_EQ("256 Hz", dialog.m_syncRate->currentText());
    EXPECT_EQ("512 Hz", dialog.m_datalogRate->currentText());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

TEST_F(ConfigDialog, OkAfterAFailedSaveKeepsTheWindowAndTheChange)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    pick(dialog.m_syncRate, "64 Hz");
    simNode->writesDoNotStick(1000);
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        dialog.accept();
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ("64 Hz", dialog.m_syncRate->currentText());
    EXPECT_EQ(105, simNode->eepromWord(72));

    simNode->writesDoNotStick(0);
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(107, simNode->eepromWord(72));
}

TEST_F(ConfigDialog, CancelEscAndApply)
{
    {
        CConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.reject();
        EXPECT_EQ(QDialog::Rejected, dialog.result()) << "Cancel without Apply";
    }
    {
        CConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        // The user typing: only edits are changes.
        for (QChar c : QString("Pier 4"))
        {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(dialog.m_label, &key);
        }
        EXPECT_EQ(0, dialog.OnApply());
        EXPECT_EQ("Pier 4", node->GetLabel());
        dialog.reject();
        EXPECT_EQ(QDialog::Accepted, dialog.result()) << "Cancel after Apply";
    }
    {
        CConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        EXPECT_EQ(0, dialog.OnApply()) << "nothing to write";
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        dialog.keyPressEvent(&enter);
        EXPECT_TRUE(dialog.isVisible()) << "Enter never presses OK";
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        dialog.keyPressEvent(&esc);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(QDialog::Rejected, dialog.result()) << "Esc after Apply";
    }
}

TEST_F(ConfigDialog, AdvancedOptionsShowTheSamplingDelayOnce)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_TRUE(dialog.m_delayRow->isHidden());
    dialog.m_advanced->setChecked(true);
    EXPECT_FALSE(dialog.m_delayRow->isHidden());
    EXPECT_FALSE(dialog.m_advanced->isEnabled());
    // The erased word reads as a sensor always on.
    EXPECT_TRUE(dialog.m_alwaysOn->isChecked());
    EXPECT_FALSE(dialog.m_delay->isEnabled());
    dialog.m_alwaysOn->setChecked(false);
    pick(dialog.m_delayUnit, "sec");
    dialog.m_delay->setValue(5);
    dialog.accept();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(0x8005, simNode->eepromWord(34));
}
