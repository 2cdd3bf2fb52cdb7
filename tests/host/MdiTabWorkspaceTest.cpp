/*
 * Drives a tab strip over a QMdiArea in a real QMainWindow and checks that the two stay in step
 * both ways: opening, hiding, renaming or closing windows changes the tabs, and clicks, double
 * clicks and drags on the tabs change the windows. The fixture makes the area the frame's central
 * widget before it attaches the workspace, because Attach refuses a frame without one. Tests open
 * windows through the fixture and read the tabs back after a forced Synchronize. The last test
 * leaves the fixture and looks at the strip that the main window makes for itself.
 */
#include "HostFixture.h"
#include "frame/CMainFrame.h"
#include "frame/CMdiTabWorkspace.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMimeData>
#include <QMdiSubWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

using halvane::test::waitFor;

// The workspace is declared after the frame, so it is destroyed first, while the frame it is
// attached to still exists.
class MdiTabWorkspaceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The frame takes ownership of the area, so the raw pointer kept here is never deleted by
        // the fixture.
        frame.setCentralWidget(area = new QMdiArea);
        frame.resize(800, 600);
        ASSERT_TRUE(tabs.Attach(&frame));
        frame.show();
    }
    // The title goes on the inner widget, and the subwindow takes it over from there. With show
    // set to false the window exists in the area but has not been shown.
    QMdiSubWindow* open(const QString& title, bool show = true)
    {
        auto* w = new QWidget;
        w->setWindowTitle(title);
        QMdiSubWindow* sub = area->addSubWindow(w);
        // A closed window is deleted, not just hidden, so a pointer returned from here must not be
        // used once its window has been closed.
        sub->setAttribute(Qt::WA_DeleteOnClose);
        if (show)
            sub->show();
        return sub;
    }
    // Synchronizes first, so the answer matches the windows as they stand now. Some tests call it
    // only for that effect, to have the tabs in place before they use an index or a rectangle.
    QStringList texts()
    {
        tabs.Synchronize();
        QStringList t;
        for (int i = 0; i < tabs.Tabs()->count(); ++i)
            t << tabs.Tabs()->tabText(i);
        return t;
    }

    QMainWindow frame;
    QMdiArea* area = nullptr;
    COXTabClientWndWithClose tabs;
};

TEST_F(MdiTabWorkspaceTest, AttachIsRefusedTwiceAndWithoutDocumentArea)
{
    EXPECT_FALSE(tabs.Attach(&frame));
    COXTabClientWndWithClose other;
    // This workspace is itself unattached; the refusal comes from the area, which can serve one
    // workspace at a time. After the Detach below the same call succeeds.
    EXPECT_FALSE(other.Attach(&frame)) << "the area has its workspace already";
    QMainWindow plain;
    plain.setCentralWidget(new QWidget);
    EXPECT_FALSE(other.Attach(&plain));
    EXPECT_TRUE(tabs.Detach());
    EXPECT_EQ(frame.centralWidget(), area);
    EXPECT_FALSE(tabs.Detach());
    EXPECT_TRUE(other.Attach(&frame));
}

TEST_F(MdiTabWorkspaceTest, TabsFollowWindowsAndTheCloseButtonCloses)
{
    EXPECT_EQ(tabs.Tabs()->CloseButton(), nullptr) << "no window, no close button";
    QMdiSubWindow* first = open("Graph 1");
    open("Sampling");
    EXPECT_EQ(texts(), (QStringList{"Graph 1", "Sampling"}));
    area->setActiveSubWindow(first);
    // The selection has to reach tab 0 before the close button is read, since the button belongs
    // to the selected tab.
    ASSERT_TRUE(waitFor([&] { return tabs.Tabs()->currentIndex() == 0; }));
    QWidget* close = tabs.Tabs()->CloseButton();
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisible());
    // The unselected tab does hold a button widget, which is dereferenced here; it is merely not
    // visible.
    EXPECT_FALSE(tabs.Tabs()->tabButton(1, QTabBar::RightSide)->isVisible()) << "only the selected tab has one";
    QTest::mouseClick(close, Qt::LeftButton);
    // The click deletes the first window, so from here on only titles are compared. Each poll
    // synchronizes again through texts().
    ASSERT_TRUE(waitFor([&] { return texts() == QStringList{"Sampling"}; }));
}

TEST_F(MdiTabWorkspaceTest, SelectingATabActivatesItsWindow)
{
    QMdiSubWindow* first = open("One");
    QMdiSubWindow* second = open("Two");
    texts();
    // Starting from the second window gives the selection of tab 0 something to change. The check
    // after it does not wait, so the activation must happen within setCurrentIndex.
    area->setActiveSubWindow(second);
    tabs.Tabs()->setCurrentIndex(0);
    EXPECT_EQ(area->activeSubWindow(), first);
}

TEST_F(MdiTabWorkspaceTest, TitlesHiddenWindowsAndTwins)
{
    QMdiSubWindow* amp = open("Nodes & Channels");
    // QTabBar reads a single ampersand as a shortcut marker, so a literal one has to be doubled in
    // the tab text.
    EXPECT_EQ(texts(), QStringList{"Nodes && Channels"}) << "shown with the ampersand, not as a mnemonic";
    QMdiSubWindow* hidden = open("Later", false);
    EXPECT_EQ(texts().size(), 1);
    hidden->show();
    EXPECT_EQ(texts().size(), 2);
    amp->hide();
    EXPECT_EQ(texts(), QStringList{"Later"});
    open("Later");
    EXPECT_EQ(texts(), (QStringList{"Later", "Later"})) << "equal titles keep separate tabs";
    // The window that was opened first of the two twins is renamed, and only the first tab
    // changes: tabs belong to windows, not to titles.
    hidden->setWindowTitle("Renamed");
    EXPECT_EQ(texts(), (QStringList{"Renamed", "Later"}));
}

// The strip is shown and hidden with the document area when the area itself is, and is left alone when the frame
// around both is.
TEST_F(MdiTabWorkspaceTest, TheStripFollowsTheDocumentAreaShownOrHiddenByItself)
{
    open("Graph 1");
    COXTabWorkspaceWithClose* strip = tabs.Tabs();
    ASSERT_TRUE(strip->isVisible());
    area->hide();
    EXPECT_FALSE(strip->isVisible());
    area->show();
    EXPECT_TRUE(strip->isVisible());

    // Hiding the frame makes the area invisible too, so the area's visibility alone cannot tell
    // this case from the one above.
    frame.hide();
    frame.show();
    EXPECT_TRUE(strip->isVisible()) << "the frame's hiding is not the area's own";

    frame.hide();
    // The area is already invisible here, so this call changes only its own hidden state. That
    // state must still count when the frame returns.
    area->hide(); // while nothing shows
    frame.show();
    EXPECT_FALSE(strip->isVisible());
    area->show();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(texts(), QStringList{"Graph 1"});
}

TEST_F(MdiTabWorkspaceTest, DoubleClickTogglesMaximised)
{
    QMdiSubWindow* sub = open("Graph");
    area->setActiveSubWindow(sub);
    texts();
    // Starting maximised fixes the direction: the first double click restores the window and the
    // second maximises it again.
    sub->showMaximized();
    const QPoint centre = tabs.Tabs()->tabRect(0).center();
    QTest::mouseDClick(tabs.Tabs(), Qt::LeftButton, {}, centre);
    EXPECT_FALSE(sub->isMaximized());
    QTest::mouseDClick(tabs.Tabs(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(sub->isMaximized());
}

// Something dragged over the strip activates the window of each tab it passes over, once per tab until it leaves the
// strip; nothing is dropped.
TEST_F(MdiTabWorkspaceTest, DraggingOverATabActivatesItsWindow)
{
    QMdiSubWindow* first = open("One");
    QMdiSubWindow* second = open("Two");
    texts();
    area->setActiveSubWindow(second);
    COXTabWorkspaceWithClose* strip = tabs.Tabs();
    EXPECT_TRUE(strip->acceptDrops()) << "the strip is a drop target";
    QMimeData data;
    data.setText("a node");
    const QPoint overFirst = strip->tabRect(0).center();
    // Sends the drag events straight to the strip, with no real drag under way, so their effect is
    // complete when the call returns.
    const auto drag = [&](QEvent::Type type, QPoint at)
    {
        if (type == QEvent::DragEnter)
        {
            QDragEnterEvent e(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(strip, &e);
        }
        else
        {
            QDragMoveEvent e(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(strip, &e);
        }
    };
    drag(QEvent::DragEnter, overFirst);
    drag(QEvent::DragMove, overFirst);
    EXPECT_EQ(area->activeSubWindow(), first);

    // Still over the same tab: the user's own choice of window stands.
    area->setActiveSubWindow(second);
    // One pixel further is still inside tab 0, so this move must not activate the first window
    // again.
    drag(QEvent::DragMove, overFirst + QPoint(1, 0));
    EXPECT_EQ(area->activeSubWindow(), second);

    // Left and entered again: the tab counts anew.
    QDragLeaveEvent leave;
    QApplication::sendEvent(strip, &leave);
    drag(QEvent::DragEnter, overFirst);
    drag(QEvent::DragMove, overFirst);
    EXPECT_EQ(area->activeSubWindow(), first);

    QDropEvent drop(overFirst, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so that a set flag afterwards could only come from the strip.
    drop.setAccepted(false);
    QApplication::sendEvent(strip, &drop);
    EXPECT_FALSE(drop.isAccepted()) << "nothing is dropped";
    EXPECT_EQ(texts(), (QStringList{"One", "Two"}));
}

// The document windows lie below the strip, never under it.
TEST_F(MdiTabWorkspaceTest, TheDocumentAreaStartsBelowTheTabs)
{
    open("Graph 1");
    open("Graph 2");
    texts();
    // Lets pending layout work run before the geometry is read.
    QCoreApplication::processEvents();
    COXTabWorkspaceWithClose* strip = tabs.Tabs();
    // Both rectangles are mapped into the frame's coordinates, since a widget's own position is
    // relative to its parent.
    const QRect tabsInFrame(strip->mapTo(&frame, QPoint(0, 0)), strip->size());
    const QRect areaInFrame(area->mapTo(&frame, QPoint(0, 0)), area->size());
    EXPECT_FALSE(areaInFrame.intersects(tabsInFrame));
    // QRect::bottom() is the last row inside: a strip at 0 with height 24 has bottom 23, and an
    // area right below it starts at 24.
    EXPECT_GE(areaInFrame.top(), tabsInFrame.bottom());
    // An empty area would pass the intersection check, so its height is checked as well.
    EXPECT_GT(areaInFrame.height(), 0);
}

// The program's own main window has its tab strip from the start.
TEST(MainFrameTabsTest, TheMainWindowHasItsTabStripFromTheStart)
{
    halvane::test::IsolatedFolders folders;
    CPreferences prefs;
    ThePluginHost()->prefs = &prefs;
    {
        // The inner scope destroys the frame while the preferences it was created with are still
        // set in the plug-in host.
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        EXPECT_TRUE(frame.TabClient().IsAttached());
        ASSERT_NE(frame.TabClient().Tabs(), nullptr);
        EXPECT_FALSE(frame.TabClient().Attach(&frame)) << "attached once";
    }
    // The preferences are local to this test and the host outlives it, so the pointer must not
    // stay behind.
    ThePluginHost()->prefs = nullptr;
}

} // namespace
