#pragma once
// A model node's configuration window as the user drives it: opened, a tab brought forward by its title, an edit
// typed over and left.
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <memory>

#include "ModelConfigFixture.h"
#include "config/CConfigContainer.h"

namespace pellumtest
{
class ConfigWindowFixture : public ModelConfigFixture
{
  protected:
    // Shown, with what was written to the node so far forgotten. `active`: brought to the front first, as a test
    // that leaves an edit by its focus needs.
    std::unique_ptr<CConfigContainer> openConfigWindow(bool active = false)
    {
        auto dialog = std::make_unique<CConfigContainer>(node.get());
        EXPECT_TRUE(dialog->Initialize());
        dialog->show();
        if (active)
        {
            dialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get())) << "focus leaves an edit only in the active window";
        }
        simNode->clearEepromWrites();
        return dialog;
    }

    // The tab as the user brings it forward: a click on its title.
    static void clickTab(CConfigContainer& dialog, const QString& title)
    {
        QTabBar* bar = dialog.m_tabs->tabBar();
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == title)
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
    }

    // Typed over what the edit holds, then left with Tab.
    static void typeInto(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Tab);
    }
};
} // namespace pellumtest
