/*
 * Drives the main frame as a user, a plug-in or the window system would, and checks bars, docks,
 * menus, commands, closing and the layout kept between runs. Most tests share a fixture that puts
 * its own preferences into the global plug-in host record, then creates and shows a frame.
 * Commands are given by number, and scripted prompts and a recording opener let a test read back
 * what was asked or opened. Effects that arrive through the event loop are awaited with waitFor,
 * since checking them at once would depend on timing.
 */
#include "HostFixture.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "app/Ccorvex2App.h"
#include "frame/CControlBarRegistry.h"
#include "frame/CMainFrame.h"
#include "frame/CServerTab.h"
#include "frame/ToolBarUpdate.h"
#include "log/ActionLog.h"
#include "messages/QtMessageTarget.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "settings/RegistryAccess.h"
#include "streaming/CGraphKey.h"
#include "RunAgain.h"
#include "TestEnv.h"
#include "tree/CServerPage.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace
{

using halvane::test::waitFor;

TEST(CControlBarRegistryTest, AddFindAndStates)
{
    QToolBar a, b, c;
    // The registry keeps the addresses of these entries, as the checks on Entries() show, so they
    // must outlive it. Being declared before it, they are destroyed after it.
    SControlBarEntry first{"{A}", &a, 0}, duplicate{"{A}", &b, 0}, second{"{B}", &b, 0}, front{"{C}", &c, 0};
    CControlBarRegistry registry;
    EXPECT_EQ(registry.Add(&first, -1), 0);
    EXPECT_EQ(registry.Add(&duplicate, -1), -1);
    EXPECT_EQ(registry.FindBar("{A}"), &a) << "the first keeps the key";
    EXPECT_EQ(registry.FindBar("{a}"), nullptr) << "keys compare exactly";
    EXPECT_EQ(registry.Add(&second, 7), 0) << "a position past the end appends";
    // Position 0 inserts in front of what is there. With the duplicate refused, the order is now
    // {C}, {A}, {B}.
    EXPECT_EQ(registry.Add(&front, 0), 0);
    ASSERT_EQ(registry.Entries().size(), 3u);
    EXPECT_EQ(registry.Entries()[0], &front);
    EXPECT_EQ(registry.Entries()[2], &second);

    // HasState wants every bit of the mask: 0b1010 holds 0b0010, but of 0b0110 it has only one
    // bit, so that case fails. A mask of 0 holds for a known key and fails for an unknown one.
    // State -1 has all bits set, so it holds 4096 as well.
    struct Case
    {
        const char* key;
        int state;
        int mask;
        bool has;
    } cases[] = {
        {"{A}", 0, 0, true},     {"{Z}", -1, 0, false}, {"{A}", 0b1010, 0b0010, true}, {"{A}", 0b1010, 0b0110, false},
        {"{A}", -1, 4096, true}, {"{A}", 0, 1, false},
    };
    for (const Case& k : cases)
    {
        registry.SetState(k.key, k.state);
        EXPECT_EQ(registry.HasState(k.key, k.mask), k.has) << k.key << " " << k.state << " " << k.mask;
    }
}

// The member order matters: folders comes first, so the environment already names the private
// folders when the preferences and the frame are made. TearDown ends the frame before the members
// are destroyed in reverse order.
class MainFrameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ThePluginHost()->prefs = &prefs;
        frame = std::make_unique<CMainFrame>();
        ASSERT_TRUE(frame->Create());
        frame->resize(1000, 700);
        frame->show();
    }
    void TearDown() override
    {
        // The frame goes first, while the host record still points to live preferences. Clearing
        // the pointer before this would leave the frame to shut down with a null one.
        frame.reset();
        ThePluginHost()->prefs = nullptr;
    }
    // False for a greyed command and also for one the frame does not have, so a false answer alone
    // does not show that the action exists.
    bool enabled(int id) { return frame->Command(id) && frame->Command(id)->isEnabled(); }

    halvane::test::IsolatedFolders folders;
    CPreferences prefs;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(MainFrameTest, BarsDocksAndTheirStartingStates)
{
    const char* captions[] = {"Com Port and Basestation Controls", "Node Controls", "Streaming Controls"};
    const char* keys[] = {halvane::kComPortBarKey, halvane::kNodeBarKey, halvane::kStreamingBarKey};
    for (int i = 0; i < 3; ++i)
    {
        QToolBar* bar = frame->Registry().FindBar(keys[i]);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->windowTitle(), captions[i]);
        EXPECT_EQ(frame->toolBarArea(bar), Qt::TopToolBarArea);
    }
    EXPECT_EQ(frame->dockWidgetArea(frame->Controller()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(frame->Controller()->windowTitle(), "Controller");
    EXPECT_FALSE(frame->Controller()->isAreaAllowed(Qt::BottomDockWidgetArea));
    EXPECT_EQ(frame->dockWidgetArea(frame->ActionLog()), Qt::BottomDockWidgetArea);
    EXPECT_EQ(frame->ActionLog()->windowTitle(), "Action Log");
    EXPECT_EQ(ThePluginHost()->mainWnd, frame.get());

    struct Case
    {
        int id;
        bool enabled;
    } cases[] = {{32926, true}, {32927, true}, {32928, false}, {32930, false}, {32903, true},
                 {33073, true}, {32916, true}, {32895, false}, {32902, false}};
    // With no stream window the streaming buttons have nothing to act on.
    for (const Case& c : cases)
        EXPECT_EQ(enabled(c.id), c.enabled) << c.id;
    for (int id : halvane::PendingFrameCommands())
        EXPECT_FALSE(enabled(id)) << id;

    // The plug-ins reach the frame by registered messages to the host record's window.
    halvane::Message disable(WMU_DISABLE_NODE_TOOLBAR);
    halvane::SendMessageTo(ThePluginHost()->mainWnd, disable);
    EXPECT_FALSE(frame->Registry().HasState(halvane::kNodeBarKey, 1));
    halvane::Message create(WMU_MDI_CREATE_VIEW, 3);
    EXPECT_EQ(halvane::SendMessageTo(ThePluginHost()->mainWnd, create), -1);
    // The two messages above are sent and their effect is checked at once. This one is posted, so
    // it takes effect only when events are pumped, hence the wait.
    ASSERT_TRUE(halvane::PostMessageTo(ThePluginHost()->mainWnd, halvane::Message(WMU_ENABLE_MAIN_MENU, 0)));
    ASSERT_TRUE(waitFor([&] { return !frame->MenuEnabled(); }));
    EXPECT_FALSE(frame->menuBar()->actions().front()->isEnabled());
}

TEST_F(MainFrameTest, NodeBarFollowsItsStateWord)
{
    const int nodeCommands[] = {32903, 32904, 32905, 32906, 32908, 32909, 32911,
                                32912, 32914, 32929, 32916, 32917, 33073};
    frame->OnDisableNodeToolbar();
    for (int id : nodeCommands)
        EXPECT_FALSE(enabled(id)) << id;
    // -1 sets every bit of the state word, so each command finds the bits it needs, whichever they
    // are.
    frame->Registry().SetState(halvane::kNodeBarKey, -1);
    for (int id : nodeCommands)
        EXPECT_TRUE(enabled(id)) << id;
    // A word of 4098 turns on 32904 and 33073 and leaves 32903 off: a command looks at particular
    // bits, and a word that is merely not zero is not enough.
    frame->Registry().SetState(halvane::kNodeBarKey, 2 | 4096);
    EXPECT_TRUE(enabled(32904));
    EXPECT_TRUE(enabled(33073));
    EXPECT_FALSE(enabled(32903));
    frame->Registry().SetState(halvane::kComPortBarKey, 15);
    EXPECT_TRUE(enabled(32930));
}

// Does without the fixture because the two options must be set before Create, and the fixture has
// already created its frame when a test body starts.
TEST(MainFrameOptionsTest, PowerAndStreamingOff)
{
    halvane::test::IsolatedFolders folders;
    CPreferences prefs;
    prefs.m_enablePower = 0;
    prefs.m_enableStreaming = 0;
    ThePluginHost()->prefs = &prefs;
    {
        // The inner block ends the frame before the host record's pointer is cleared and before
        // prefs goes out of scope.
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        frame.show();
        // These commands are missing altogether rather than greyed, so code that looks up a
        // command must be ready for null. The streaming bar, in contrast, is still registered and
        // only hidden.
        for (int id : {32914, 32929, 32916, 32905})
            EXPECT_EQ(frame.Command(id), nullptr) << id;
        EXPECT_NE(frame.Command(32912), nullptr);
        EXPECT_FALSE(frame.Registry().FindBar(halvane::kStreamingBarKey)->isVisible());
    }
    ThePluginHost()->prefs = nullptr;
}

// An exception from a button's state test does not leave RunToolBarUpdateTest: it becomes the
// answer false, which greys the button. For some commands a box with that command's own text is
// shown too, while others, such as 32903, fail without one.
TEST(ToolBarUpdateTest, AFailedTestShowsTheCommandsBoxAndDisablesIt)
{
    struct Case
    {
        int id;
        std::string box; // empty: the command fails quietly
    } cases[] = {
        {32904, "Error while attempting to configure node! Error code: B"},
        {32905, "Error while attempting to stream! Error code: G"},
        {32912, "Error while attempting to range test node! Error code: A"},
        {32929, "Error while attempting to wake node! Error code: A"},
        {33073, "Error while attempting to stop node! Error code: A"},
        {32895, "Error while attempting to stream node! Error code: H"},
        {32903, ""},
        {32897, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        halvane::test::ScriptedPrompt prompt;
        if (!c.box.empty())
            prompt.expect(c.box, halvane::PromptAnswer::Ok);
        EXPECT_FALSE(halvane::RunToolBarUpdateTest(c.id, []() -> bool { throw std::runtime_error("no node"); }));
        ASSERT_EQ(prompt.asked().size(), c.box.empty() ? 0u : 1u);
        if (!c.box.empty())
        {
            EXPECT_EQ(prompt.asked()[0].text, c.box);
        }
        // A test that answers is the command's state, without a box.
        EXPECT_TRUE(halvane::RunToolBarUpdateTest(c.id, [] { return true; }));
        // A plain false is an ordinary answer and not a failure, so the number of boxes asked must
        // be the same as after the throw.
        EXPECT_FALSE(halvane::RunToolBarUpdateTest(c.id, [] { return false; }));
        EXPECT_EQ(prompt.asked().size(), c.box.empty() ? 0u : 1u);
    }
}

TEST_F(MainFrameTest, MenuEnableFlagAndResize)
{
    // The argument 2 clears the remembered flag but leaves the menu titles as they are. They turn
    // grey only when a later resize applies the flag, while the argument 1 below sets the flag and
    // enables the titles at once.
    frame->OnEnableMainMenu(2);
    for (QAction* a : frame->menuBar()->actions())
        EXPECT_TRUE(a->isEnabled());
    EXPECT_FALSE(frame->MenuEnabled());
    frame->showMaximized();
    ASSERT_TRUE(waitFor([&] { return frame->isMaximized(); }));
    for (QAction* a : frame->menuBar()->actions())
        EXPECT_FALSE(a->isEnabled()) << "the next resize greys the menu";
    frame->OnEnableMainMenu(1);
    EXPECT_TRUE(frame->MenuEnabled());
    EXPECT_TRUE(frame->menuBar()->actions().front()->isEnabled());
}

// Maximising docks the node and streaming bars again beside the one before them, the first time only: a bar the
// user moves while the window stays maximised stays where it was put.
TEST_F(MainFrameTest, MaximisingDocksTheBarsAgainOnlyWhenItWasNotMaximised)
{
    QToolBar* com = frame->Registry().FindBar(halvane::kComPortBarKey);
    QToolBar* node = frame->Registry().FindBar(halvane::kNodeBarKey);
    QToolBar* streaming = frame->Registry().FindBar(halvane::kStreamingBarKey);
    ASSERT_TRUE(com && node && streaming);
    streaming->show();
    // Puts both bars at the bottom, as a user's drag would. The ASSERT inside returns from the
    // lambda only, so the test goes on after a failure here.
    const auto moveAway = [&]
    {
        frame->addToolBar(Qt::BottomToolBarArea, node);
        frame->addToolBar(Qt::BottomToolBarArea, streaming);
        ASSERT_EQ(frame->toolBarArea(node), Qt::BottomToolBarArea);
    };
    frame->showNormal();
    ASSERT_TRUE(waitFor([&] { return !frame->isMaximized(); }));
    moveAway();
    frame->showMaximized();
    ASSERT_TRUE(waitFor([&] { return frame->isMaximized(); }));
    EXPECT_EQ(frame->toolBarArea(node), frame->toolBarArea(com));
    EXPECT_EQ(frame->toolBarArea(streaming), frame->toolBarArea(com));
    // Maximised again while maximised: the bars stay where the user put them.
    moveAway();
    // The window stays maximised through both calls, and only the active bit is added and then
    // dropped. A state change that starts from maximised must not count as maximising, or the
    // user's placement would be lost.
    frame->setWindowState(frame->windowState() | Qt::WindowMaximized | Qt::WindowActive);
    QCoreApplication::processEvents();
    frame->setWindowState(Qt::WindowMaximized);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->toolBarArea(node), Qt::BottomToolBarArea);
    EXPECT_EQ(frame->toolBarArea(streaming), Qt::BottomToolBarArea);
    // Back to normal and maximised: docked again.
    frame->showNormal();
    ASSERT_TRUE(waitFor([&] { return !frame->isMaximized(); }));
    frame->showMaximized();
    ASSERT_TRUE(waitFor([&] { return frame->isMaximized(); }));
    EXPECT_EQ(frame->toolBarArea(node), frame->toolBarArea(com));
}

TEST_F(MainFrameTest, APlainResizeGreysTheMenuAgainAndEnablesTheController)
{
    frame->OnEnableMainMenu(2);
    frame->EnableDeviceControls(0);
    ASSERT_FALSE(frame->Controller()->isEnabled());
    // The new size must differ from the 1000 by 700 of SetUp, because Qt sends no resize event for
    // an unchanged size. One resize then has two effects: it greys the titles from the remembered
    // flag and enables the controller that was switched off above.
    frame->resize(900, 650);
    EXPECT_TRUE(waitFor(
        [&]
        {
            for (QAction* a : frame->menuBar()->actions())
                if (a->isEnabled())
                    return false;
            return true;
        }))
        << "a resize that is no maximising re-applies the remembered menu state";
    EXPECT_TRUE(frame->Controller()->isEnabled());
    EXPECT_FALSE(frame->isMaximized());
}

TEST_F(MainFrameTest, TheGraphKeyItemIsCheckedWhileTheKeyIsOpen)
{
    QAction* item = frame->Command(halvane::commands::ID_VIEW_GRAPH_KEY);
    ASSERT_NE(item, nullptr);
    QMenu* viewMenu = nullptr;
    // The menu is found by the action it holds and not by its title, so a change of wording does
    // not break this test.
    for (QAction* top : frame->menuBar()->actions())
        if (top->menu() && top->menu()->actions().contains(item))
            viewMenu = top->menu();
    ASSERT_NE(viewMenu, nullptr);
    // The check mark is read while the menu is open, since popup() emits aboutToShow and a mark
    // refreshed at that moment is then up to date. Hiding the menu lets the next call open it
    // afresh.
    auto checkedWhenOpened = [&]
    {
        viewMenu->popup(frame->mapToGlobal(QPoint(10, 10)));
        const bool checked = item->isChecked();
        viewMenu->hide();
        return checked;
    };
    EXPECT_FALSE(checkedWhenOpened());
    item->trigger();
    ASSERT_NE(OpenGraphKey(), nullptr);
    EXPECT_TRUE(checkedWhenOpened());
    item->trigger(); // a second press opens no second key and leaves the item checked
    EXPECT_TRUE(checkedWhenOpened());
    OpenGraphKey()->close();
    // The menu is opened again only after OpenGraphKey() gives null, because the key may go away
    // some events after close() returns.
    ASSERT_TRUE(waitFor([] { return OpenGraphKey() == nullptr; }));
    EXPECT_FALSE(checkedWhenOpened());
}

TEST_F(MainFrameTest, MenuTexts)
{
    QStringList titles;
    for (QAction* a : frame->menuBar()->actions())
        titles << a->text();
    // Alt+E and Alt+L belong to Erase and Load Node Information, so those two titles carry no mnemonic.
    EXPECT_EQ(titles, (QStringList{"&File", "Edit", "&View", "Launch Application", "&Help"}));
    EXPECT_EQ(frame->Command(57664)->text(), QString::fromUtf8("&About Halvane®"));
    EXPECT_EQ(frame->Command(32961)->text(), "Explore &Data Directory");
}

// Each command flips its bar or dock, so sending 32843 twice brings the controller back.
// isVisible() is true only while the frame is shown too, so the checks rely on the show() in
// SetUp.
TEST_F(MainFrameTest, ViewTogglesHideAndShowTheBars)
{
    ASSERT_TRUE(frame->Controller()->isVisible());
    frame->OnCommand(32843);
    EXPECT_FALSE(frame->Controller()->isVisible());
    frame->OnCommand(32843);
    EXPECT_TRUE(frame->Controller()->isVisible());
    frame->OnCommand(32844);
    EXPECT_FALSE(frame->ActionLog()->isVisible());
    frame->OnCommand(32921);
    EXPECT_FALSE(frame->Registry().FindBar(halvane::kStreamingBarKey)->isVisible());
}

// Both ways in, triggering the action and calling OnCommand directly, hand the number to the
// router, in the order of the calls.
TEST_F(MainFrameTest, CommandsReachTheRouterFirst)
{
    std::vector<int> routed;
    frame->SetCommandRouter([&](int id) { routed.push_back(id); });
    frame->Command(32926)->trigger();
    frame->OnCommand(32843);
    EXPECT_EQ(routed, (std::vector<int>{32926, 32843}));
}

TEST_F(MainFrameTest, AltKeysReachTheirNodeCommands)
{
    // All bits are set so that the node commands are enabled, since the shortcut of a disabled
    // QAction does not fire.
    frame->Registry().SetState(halvane::kNodeBarKey, -1);
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get())) << "window shortcuts need the active window";
    std::vector<int> routed;
    frame->SetCommandRouter([&](int id) { routed.push_back(id); });
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int command;
    } cases[] = {
        {Qt::Key_L, Qt::AltModifier, 32903},
        {Qt::Key_E, Qt::AltModifier, 32911},
        {Qt::Key_P, Qt::AltModifier, 32947},
        {Qt::Key_D, Qt::AltModifier | Qt::ShiftModifier, 32913},
    };
    for (const Case& c : cases)
    {
        routed.clear();
        QTest::keyClick(frame.get(), c.key, c.modifiers);
        EXPECT_EQ(routed, std::vector<int>{c.command}) << c.command;
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no menu opens for " << c.command;
        // Reached with a popup only when the check above has failed. An open menu would take the
        // next key press and make the following cases fail as well.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }
}

TEST_F(MainFrameTest, ManualFailures)
{
    struct Case
    {
        halvane::OpenResult result;
        const char* message; // null: no box
    } cases[] = {
        {halvane::OpenResult::Ok, nullptr},
        {halvane::OpenResult::FileNotFound, "Manual not found."},
        {halvane::OpenResult::PathNotFound, "The path to the manual is invalid."},
        {halvane::OpenResult::NoApplication,
         "No application associated with PDF's exists.\nPlease make sure Adobe Acrobat is installed."},
        {halvane::OpenResult::Failed, "Failed to open the user manual."},
    };
    for (const Case& c : cases)
    {
        // Opener and prompts are made anew for each case, so the counts below start from zero and
        // a box from one result cannot be taken for that of the next.
        halvane::test::RecordingOpener opener;
        opener.documentResult = c.result;
        halvane::test::ScriptedPrompt prompts;
        if (c.message)
            prompts.expect(c.message, halvane::PromptAnswer::Ok);
        frame->OnCommand(32968);
        ASSERT_EQ(opener.documents.size(), 1u);
        EXPECT_EQ(std::filesystem::path(opener.documents[0]).filename(), "HalvaneUserManual.pdf");
        EXPECT_EQ(prompts.pending(), 0u);
        if (c.message)
        {
            ASSERT_EQ(prompts.asked().size(), 1u);
            EXPECT_EQ(prompts.asked()[0].title, "Error");
            EXPECT_EQ(prompts.asked()[0].icon, halvane::PromptIcon::Error);
        }
    }
}

TEST_F(MainFrameTest, DataDirectoryIsMadeAndOpened)
{
    // The host record points to this same object, so a folder set after Create still reaches the
    // command. The folder does not exist yet, and the command has to make it before opening it.
    prefs.m_baseDir = folders.path("data/Data");
    halvane::test::RecordingOpener opener;
    frame->OnCommand(32961);
    EXPECT_TRUE(std::filesystem::is_directory(prefs.m_baseDir));
    EXPECT_EQ(opener.documents, std::vector<std::string>{prefs.m_baseDir});

    // Written while the frame is already running: the command picks the address up when it is
    // used, with no new start needed.
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex", "UploadAddress",
                                    "https://own.example/Cirrova/csv/uploader/"));
    frame->OnCommand(33088);
    EXPECT_EQ(opener.urls, std::vector<std::string>{"https://own.example/Cirrova/csv/uploader/"});
    EXPECT_EQ(opener.documents.size(), 2u) << "upload also opens the data folder";
}

TEST_F(MainFrameTest, UploadWithoutAnAddressSaysWhichSettingIsMissing)
{
    prefs.m_baseDir = folders.path("data/Data");
    // The order of the two rounds matters. The empty text writes nothing, so the first round runs
    // with the setting absent; the second stores a plain http address, which is treated the same
    // as none. A stored value would stay for any round after it.
    for (const char* stored : {"", "http://plain.example/Cirrova/csv/uploader/"})
    {
        if (*stored)
        {
            ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex", "UploadAddress", stored));
        }
        halvane::test::RecordingOpener opener;
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("UploadAddress", halvane::PromptAnswer::Ok);
        frame->OnCommand(33088);
        EXPECT_TRUE(opener.urls.empty()) << "no address that cannot resolve is opened (" << stored << ")";
        EXPECT_EQ(prompts.pending(), 0u) << stored;
        EXPECT_EQ(opener.documents, std::vector<std::string>{prefs.m_baseDir}) << "the data folder still opens";
    }
}

TEST_F(MainFrameTest, TheManualAskedForIsTheOneBuiltBesideTheProgram)
{
#ifndef HALVANE_MANUAL_BUILT
    GTEST_SKIP() << "no LibreOffice writer here: the manual is not built";
#else
    halvane::test::RecordingOpener opener;
    frame->OnCommand(32968);
    ASSERT_EQ(opener.documents.size(), 1u);
    // Only the file name is taken from what the command asked for, and it is looked up in the
    // build's program folder. This ties the name in the command to the name of the file the build
    // makes, whatever folder the command uses.
    const std::filesystem::path built =
        std::filesystem::path(HALVANE_PROGRAM_DIR) / std::filesystem::path(opener.documents[0]).filename();
    std::ifstream pdf(built, std::ios::binary);
    ASSERT_TRUE(pdf) << built;
    char head[5] = {};
    // A PDF begins with these five bytes. The buffer starts as zeros, so a file that is too short
    // fails the comparison instead of matching by chance.
    pdf.read(head, 5);
    EXPECT_EQ(std::string(head, 5), "%PDF-");
#endif
}

TEST_F(MainFrameTest, UploadAddressSettingMustBeSecure)
{
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex", "UploadAddress",
                                    "http://plain.example/Cirrova/csv/uploader/"));
    EXPECT_EQ(halvane::UploadPageAddress(), "") << "a plain address is not taken";
    // Stored over the plain address without restarting anything. The second call gives the new
    // value, so the answer must not be cached from the first.
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex", "UploadAddress",
                                    "https://own.example/Cirrova/csv/uploader/"));
    EXPECT_EQ(halvane::UploadPageAddress(), "https://own.example/Cirrova/csv/uploader/");
}

// A data window that will not close until told to.
class StubbornChild : public QWidget
{
  public:
    bool refuse = true;
    bool sawClosing = false;

    StubbornChild()
    {
        new halvane::QtMessageTarget(this,
                                     [this](halvane::Message& m) -> std::intptr_t
                                     {
                                         if (m.id != WMU_CLOSEING_APP)
                                             return 0;
                                         sawClosing = true;
                                         // The parent is the MDI subwindow that addSubWindow put
                                         // around this widget, and that is what has to close. The
                                         // handler answers 0 whether it refuses or not, so a
                                         // refusal shows only in the subwindow still being open.
                                         if (!refuse)
                                             parentWidget()->close();
                                         return 0;
                                     });
    }
};

TEST_F(MainFrameTest, CloseWaitsForDataWindows)
{
    auto* child = new StubbornChild;
    QMdiSubWindow* sub = frame->MdiArea()->addSubWindow(child);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->show();
    frame->MdiArea()->setActiveSubWindow(sub);
    EXPECT_FALSE(frame->close()) << "a refusing window keeps the program running";
    EXPECT_TRUE(child->sawClosing);
    // The refused close left the child alive, so its flag can still be changed. After the next
    // close it may have been deleted with its subwindow and must not be touched.
    child->refuse = false;
    EXPECT_TRUE(frame->close());
}

// A device profile that cannot be saved at exit, the disk full, would be told only to the action log, which goes
// with the window: it is said on standard error and, while the window is still up, in a box over it. A page that
// ends with no window says it on standard error. The full disk is a tiny one in a mount namespace the test makes,
// so that nothing else of the machine runs short of room.
TEST_F(MainFrameTest, AProfileThatCannotBeSavedAtExitIsToldOnStandardErrorAndInABox)
{
    // The first pass only starts the test again and returns; the checks below are run by the
    // second pass, where RunningAgain() is true.
    if (!halvane::test::RunningAgain())
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a mount namespace of its own takes root";
        halvane::test::TempDir result;
        halvane::test::RunAgainOptions options;
        // unshare gives the process its own mount namespace, and marking every mount under the
        // root private keeps the small disk from spreading back to the rest of the machine.
        options.giveUpPrivilege = []
        { return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0; };
        options.resultFile = (result.path() / "full-disk-result").string();
        options.skipReason = "this system gives no mount namespace";
        options.childName = "the run on a full disk";
        halvane::test::RunThisTestAgain(options);
        return;
    }
    halvane::test::TempDir disk;
    ASSERT_EQ(::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k"), 0)
        << std::strerror(errno);
    const auto fillDisk = [&]
    {
        // Up to 64 blocks of 4096 bytes make 256 KiB, four times the size of the disk, so a write
        // has to fail, and that ends the loop. The filler stays, so the disk is still full for the
        // second page below.
        std::ofstream filler(disk.path() / "filler", std::ios::binary | std::ios::app);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i)
        {
        }
    };
    CServerPage::Options options;
    options.dataFolder = disk.path();
    options.loadProfile = false;
    const std::string lost = "The device profile could not be saved; the changes since its last save are lost.";
    {
        auto page = std::make_unique<CServerPage>(options);
        fillDisk();
        page->MarkProfileChanged();
        halvane::test::ScriptedPrompt prompt;
        // Only the fixed part of the message is scripted. The system's own reason follows it and
        // is looked for separately in the text that was asked.
        prompt.expect(lost, halvane::PromptAnswer::Ok);
        // The capture starts right before the close, so the text holds only what closing prints.
        // It must be fetched before another capture begins, as gtest allows one at a time.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(frame->close());
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(prompt.asked().size(), 1u) << said;
        EXPECT_EQ(prompt.asked()[0].title, "Error");
        EXPECT_EQ(prompt.asked()[0].icon, halvane::PromptIcon::Warning);
        EXPECT_NE(prompt.asked()[0].text.find("No space left on device"), std::string::npos) << prompt.asked()[0].text;
        EXPECT_NE(said.find("Halvane: " + lost), std::string::npos) << said;
        testing::internal::CaptureStderr();
        page.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "told once, not again as the page ends";
    }
    {
        auto page = std::make_unique<CServerPage>(options);
        page->MarkProfileChanged();
        halvane::test::ScriptedPrompt prompt;
        testing::internal::CaptureStderr();
        // The frame is closed by now, so the page's own end is what tries to save and has to
        // report the failure.
        page.reset();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Halvane: " + lost), std::string::npos) << said;
        EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
        EXPECT_TRUE(prompt.asked().empty()) << "no window is up to show a box over";
    }
    // MNT_DETACH takes the disk out of the tree at once, even if something still holds a file on
    // it open.
    EXPECT_EQ(::umount2(disk.path().c_str(), MNT_DETACH), 0);
    // Stays the last step: a failed ASSERT returns earlier and so never gets to this report.
    halvane::test::ReportChecksPassed();
}

TEST_F(MainFrameTest, TheDockLayoutIsKeptFromOneRunToTheNext)
{
    frame->resizeDocks({frame->Controller()}, {410}, Qt::Horizontal);
    frame->resizeDocks({frame->ActionLog()}, {260}, Qt::Vertical);
    // The layout may settle some events after resizeDocks, so closing waits until both sizes are
    // really in place.
    ASSERT_TRUE(waitFor([&] { return frame->Controller()->width() == 410 && frame->ActionLog()->height() == 260; }));
    ASSERT_TRUE(frame->close());
    frame.reset();

    // The second frame uses the same private folders, which is how it finds what the first one
    // stored. It also gets the same window size, so the docks have the same room as before.
    frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(frame->Create());
    frame->resize(1000, 700);
    frame->show();
    EXPECT_TRUE(waitFor([&] { return frame->Controller()->width() == 410; })) << frame->Controller()->width();
    EXPECT_TRUE(waitFor([&] { return frame->ActionLog()->height() == 260; })) << frame->ActionLog()->height();
}

TEST_F(MainFrameTest, ExternalApplicationLaunch)
{
    // This table is global and outlives the test, so it is emptied at the end; otherwise the
    // entries would show up in tests that run later.
    ExternalApps() = {{12001, "/opt/tools/viewer", "Viewer"}, {12002, "/opt/tools/broken", "Broken"}};
    halvane::test::RecordingOpener opener;
    Ccorvex2App app;
    ThePluginHost()->prefs = &prefs;
    app.OnLaunchExternalApp(12001);
    opener.startResult = false;
    opener.startError = "Permission denied\r\nwhile starting";
    app.OnLaunchExternalApp(12002);
    // No entry has this number, so nothing is started and the count of started programs stays at
    // two.
    app.OnLaunchExternalApp(12500);
    ASSERT_EQ(opener.started.size(), 2u);
    EXPECT_EQ(opener.started[0].program, "/opt/tools/viewer");
    EXPECT_TRUE(opener.started[0].arguments.empty());
    auto& lines = *frame->ActionLog()->Container()->Lines();
    ASSERT_TRUE(waitFor([&] { return lines.rowCount() >= 2; }));
    EXPECT_EQ(lines.LineText(0), "Executing Viewer");
    EXPECT_EQ(lines.LineColour(0), QColor(6, 156, 0));
    // The line break is cut out of the error without a space in its place, which joins "denied"
    // and "while". Two spaces and the program's path follow, whereas the line for a success uses
    // the entry's title.
    EXPECT_EQ(lines.LineText(1), "Permission deniedwhile starting  /opt/tools/broken");
    EXPECT_EQ(lines.LineColour(1), QColor(255, 0, 0)) << "a program that did not start is no success";
    ExternalApps().clear();
}

} // namespace
