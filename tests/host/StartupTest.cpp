/*
 * Starts the complete application object inside the test process and checks what a user or a
 * plug-in then finds: splash texts, main window, log lines, documents, preferences on disk and
 * data windows opened by message. A start follows a fixed order: isolated folders first, then any
 * files the start should find, then the application with its splash and arguments, then
 * InitInstance, and ExitInstance after a start that succeeded. Much of what follows a start
 * arrives through the event loop, so those checks wait for a condition. The remaining tests take
 * the splash, the credits window and the number format on their own, without an application.
 */
#include "HostFixture.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "app/AppStartup.h"
#include "app/Ccorvex2App.h"
#include "model/CPXFormViewList.h"
#include "tree/CServerPage.h"
#include "tree/CServerPageView.h"
#include "app/NoGroupingNumPunct.h"
#include "frame/CMainFrame.h"
#include "frame/CServerTab.h"
#include "messages/QtMessageTarget.h"
#include "plugin/PluginHost.h"
#include "log/ActionLog.h"
#include "settings/RegistryAccess.h"
#include "splash/CSplashWnd.h"
#include "tools/CCredits.h"
#include "version/CVersionInfo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace
{

using halvane::test::waitFor;

struct Shown
{
    std::string title;
    std::string detail;
};

// Looks through all top-level windows, so it also finds a splash that no one holds a pointer to
// any more. Hidden ones are in that list too, hence the visibility check.
bool aSplashIsOnScreen()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CSplashPravex*>(w) && w->isVisible())
            return true;
    return false;
}

TEST(StartupTest, SplashStepsFrameAndShutdown)
{
    halvane::test::IsolatedFolders folders;
    // The program's preferences are made once per process, with the folders of the test that came first.
    halvane::ThePreferences() = CPreferences();
    // Declared outside the inner scope because the splash's signal writes into it for as long as
    // the application runs.
    std::vector<Shown> shown;
    {
        Ccorvex2App app;
        auto* splash = new CMySplashWnd;
        QObject::connect(splash, &CSplashPravex::descriptionShown,
                         [&](const QString& t, const QString& d) {
                             shown.push_back({t.toStdString(), d.toStdString()});
                         });
        // Handed over only after the signal is connected, so the first title is not missed.
        app.SetSplashWindow(splash);
        ASSERT_TRUE(app.InitInstance());

        std::vector<std::string> titles;
        for (const Shown& s : shown)
            if (s.detail.empty()) // plug-in lines carry a detail under "Loading Plugins..."
                titles.push_back(s.title);
        std::vector<std::string> expected = {"Verifying Halvane state...", "Loading Halvane Configuration...",
                                             "Creating Plug-in Universe...", "Loading Plugins..."};
        // Step 7 alone carries a text after the dots: "Initializing (7 of 11)...Checking Base
        // Station Communication".
        for (int i = 1; i <= 11; ++i)
            expected.push_back("Initializing (" + std::to_string(i) + " of 11)..." +
                               (i == 7 ? "Checking Base Station Communication" : ""));
        EXPECT_EQ(titles, expected);

        CMainFrame* frame = app.MainFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_TRUE(frame->windowState() & Qt::WindowMaximized);
        // findChildren searches at all depths, so a tool bar nested in another widget would count
        // as well.
        EXPECT_EQ(frame->findChildren<QToolBar*>().size(), 3);
        EXPECT_TRUE(frame->Controller()->isVisible());
        // The Controller bar shows the device tree over the program's one page.
        auto* tree = qobject_cast<CServerPageView*>(frame->Controller()->m_page);
        ASSERT_NE(tree, nullptr);
        // The view has to show the one shared page, not a second page of its own.
        EXPECT_EQ(tree->Page(), CServerPage::Instance());
        EXPECT_TRUE(std::filesystem::exists(tree->Page()->ProfilePath()));
        EXPECT_TRUE(frame->ActionLog()->isVisible());
        EXPECT_NE(frame->TabClient().Tabs(), nullptr);
        EXPECT_EQ(app.MainFrame()->findChild<CSplashPravex*>(), nullptr);
        EXPECT_FALSE(aSplashIsOnScreen()) << "closed once the window is up";

        std::string location, version;
        const bool machine =
            ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tessivo\\Pravex", "AppLocation", location);
        EXPECT_TRUE(machine);
        // The value must lead to something that exists on disk, not merely be present.
        EXPECT_TRUE(std::filesystem::exists(location)) << location;
        // The test program carries no version block, so only the value's presence is ours to check.
        EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tessivo\\Pravex", "Version", version));

        // A line logged now reaches the frame's bar, after what the device tree logged at start.
        auto& lines = *frame->ActionLog()->Container()->Lines();
        // Taken before logging, so that the search below passes over the lines the start has
        // written.
        const int before = lines.rowCount();
        LogMessage(0, LOG_KIND_NOTE, "------- Test Line -------");
        int row = -1;
        // The line need not be in the list when LogMessage returns. The row is kept because the
        // colour check needs it.
        ASSERT_TRUE(waitFor(
            [&]
            {
                for (int r = before; r < lines.rowCount(); ++r)
                    if (lines.LineText(r) == "------- Test Line -------")
                        row = r;
                return row >= 0;
            }));
        EXPECT_EQ(lines.LineColour(row), QColor(0, 0, 255));

        // A look at the layout.
        frame->resize(1280, 800);
        QCoreApplication::processEvents();
        // Saving a picture does not create folders, so the output folder is made first. The test
        // checks only that the picture could be written, not what it shows.
        QDir().mkpath(HALVANE_TEST_OUTPUT_DIR);
        const QString png = QString(HALVANE_TEST_OUTPUT_DIR) + "/main-window.png";
        ASSERT_TRUE(frame->grab().save(png));

        // Changed just before the end, so that finding 6 in the file can only be the work of the
        // shutdown.
        app.Preferences().m_loggingLevel = 6;
        app.ExitInstance(0);
    }
    const std::string prefsFile = folders.path("data") + "/prefs.xml";
    ASSERT_TRUE(std::filesystem::exists(prefsFile)) << "shutdown writes the preferences";
    // A second object reads the file, so the value cannot come from the running program's memory.
    CPreferences reread;
    ASSERT_TRUE(reread.Load(prefsFile));
    EXPECT_EQ(reread.m_loggingLevel, 6);

    // The device tree's page factory went with the application: a frame made later gets no page of it.
    CMainFrame later;
    ASSERT_TRUE(later.Create());
    EXPECT_EQ(qobject_cast<CServerPageView*>(later.Controller()->m_page), nullptr);
}

// What the start says before its window exists (here: the preferences file kept aside) is in the action log.
TEST(StartupTest, LinesLoggedBeforeTheWindowReachTheActionLog)
{
    halvane::test::IsolatedFolders folders;
    halvane::ThePreferences() = CPreferences();
    const std::filesystem::path prefsFile = folders.path("data") + "/prefs.xml";
    std::filesystem::create_directories(prefsFile.parent_path());
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the start reads it.
        std::ofstream(prefsFile) << "not a preferences file";
    }
    Ccorvex2App app;
    app.SetSplashWindow(new CMySplashWnd);
    // The first argument stands for the program's own name and is not taken as a file to open.
    app.SetArguments({"Halvane"});
    ASSERT_TRUE(app.InitInstance());
    auto& lines = *app.MainFrame()->ActionLog()->Container()->Lines();
    const std::string said = "prefs.xml is not readable XML";
    // The position of the line is unknown, so all rows are searched, and for a part of the text,
    // since a line may hold more than that.
    EXPECT_TRUE(waitFor(
        [&]
        {
            for (int r = 0; r < lines.rowCount(); ++r)
                if (lines.LineText(r).toStdString().find(said) != std::string::npos)
                    return true;
            return false;
        }))
        << said;
    app.ExitInstance(0);
}

TEST(StartupTest, AFileOnTheCommandLineOpensAsADocumentAndAnUnreadableOneEndsTheStart)
{
    halvane::test::IsolatedFolders folders;
    // The space in the name checks that one argument stays one path.
    const std::filesystem::path file = folders.path("data") + "/Bench run.dat";
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream(file) << "anything";
    }
    // The starts field is the expected result of InitInstance; windows holds the titles of the
    // document windows expected after a successful start.
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        bool starts;
        std::vector<std::string> windows;
    };
    const Case cases[] = {
        {"no file", {"Halvane"}, true, {}},
        {"a file", {"Halvane", file.string()}, true, {"Bench run.dat"}},
        {"the program's own switch is no file", {"Halvane", "--quit-after-start"}, true, {}},
        {"a missing file", {"Halvane", (file.parent_path() / "missing.dat").string()}, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so no case inherits windows or a command line from the one
        // before it.
        Ccorvex2App app;
        app.SetSplashWindow(new CMySplashWnd);
        app.SetArguments(c.arguments);
        ASSERT_EQ(app.InitInstance(), c.starts);
        // A refused start has no main window to look at and gets no ExitInstance.
        if (!c.starts)
            continue;
        std::vector<std::string> windows;
        for (QMdiSubWindow* w : app.MainFrame()->findChildren<QMdiSubWindow*>())
            windows.push_back(w->windowTitle().toStdString());
        // The title is the file name without its folder, so an argument ending in "/Bench run.dat"
        // gives "Bench run.dat".
        EXPECT_EQ(windows, c.windows);
        if (!windows.empty())
        {
            EXPECT_NE(TheFormViewList()->FindView(FORM_VIEW_STREAMING_GRAPH), nullptr)
                << "a streaming-graph document, in the program's list of views";
        }
        app.ExitInstance(0);
    }
}

// A shell command that fails ends the start without a word, and the splash goes with it.
TEST(StartupTest, AStartEndedByItsShellCommandSaysNothingAndLeavesNoSplashBehind)
{
    halvane::test::IsolatedFolders folders;
    // Set up before the start so that it notes any message put to the user. An empty list
    // afterwards shows that the start ended silently.
    halvane::test::ScriptedPrompt prompt;
    Ccorvex2App app;
    app.SetSplashWindow(new CMySplashWnd);
    app.SetArguments({"Halvane", folders.path("data") + "/missing.dat"});
    ASSERT_FALSE(app.InitInstance());
    EXPECT_TRUE(prompt.asked().empty());
    // Gives a splash that is closed or deleted through the event loop the chance to go before the
    // screen is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(aSplashIsOnScreen());
}

// What a plug-in asks of the running program by message: which kind of data window it opens, and which one
// comes to the front.
TEST(StartupTest, PlugInsOpenDataWindowsByKindAndBringOneToTheFront)
{
    halvane::test::IsolatedFolders folders;
    Ccorvex2App app;
    app.SetSplashWindow(new CMySplashWnd);
    app.SetArguments({"Halvane"});
    ASSERT_TRUE(app.InitInstance());
    QMdiArea* area = app.MainFrame()->MdiArea();
    // Kinds 0 and 1 open a window and return 0. Kind 2 and the largest unsigned value, which is
    // what -1 becomes, lie outside that range and return -1 with the window list unchanged.
    struct Case
    {
        std::uintptr_t kind;
        std::intptr_t result;
        const char* opens; // the class of the window's content, or nothing
    };
    const Case cases[] = {
        {0, 0, "CGraphContainer"},
        {1, 0, "CDataCollectionContainer"},
        {2, -1, nullptr},
        {static_cast<std::uintptr_t>(-1), -1, nullptr},
    };
    std::vector<QMdiSubWindow*> opened;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // A copy of the list, against which the new window is found afterwards.
        const auto before = area->subWindowList();
        halvane::Message create(WMU_MDI_CREATE_VIEW, c.kind);
        EXPECT_EQ(halvane::SendMessageTo(ThePluginHost()->mainWnd, create), c.result);
        QCoreApplication::processEvents();
        const auto after = area->subWindowList();
        if (!c.opens)
        {
            EXPECT_EQ(after.size(), before.size()) << "nothing opens";
            continue;
        }
        ASSERT_EQ(after.size(), before.size() + 1);
        QMdiSubWindow* added = nullptr;
        // The new window is the one that was not there before; its place in the list is not relied
        // on.
        for (QMdiSubWindow* w : after)
            if (!before.contains(w))
                added = w;
        ASSERT_NE(added, nullptr);
        ASSERT_NE(added->widget(), nullptr);
        // The class name comes from Qt's meta object, so the test needs no declaration of the
        // container classes.
        EXPECT_STREQ(added->widget()->metaObject()->className(), c.opens);
        opened.push_back(added);
    }
    ASSERT_EQ(opened.size(), 2u);
    // Goes through the windows in opening order. The first one lies behind the second when its
    // turn comes, so its activation is a real change.
    for (QMdiSubWindow* w : opened)
    {
        // The window itself is the argument, passed as an integer in the message's first
        // parameter.
        halvane::Message activate(WMU_MDI_ACTIVATE_VIEW, reinterpret_cast<std::uintptr_t>(w));
        EXPECT_EQ(halvane::SendMessageTo(ThePluginHost()->mainWnd, activate), 0);
        EXPECT_TRUE(waitFor([&] { return area->activeSubWindow() == w; }))
            << w->widget()->metaObject()->className() << " in front";
    }
    app.ExitInstance(0);
}

// A change made while the program runs reaches prefs.xml only at the end, so a program that dies keeps the old file.
TEST(StartupTest, PreferencesChangedWhileRunningAreWrittenOnlyAtTheEnd)
{
    halvane::test::IsolatedFolders folders;
    halvane::ThePreferences() = CPreferences();
    const std::filesystem::path prefsFile = folders.path("data") + "/prefs.xml";
    std::filesystem::create_directories(prefsFile.parent_path());
    const std::string before = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Preferences><General><LoggingLevel>6"
                               "</LoggingLevel></General></Preferences>\n";
    {
        std::ofstream(prefsFile) << before;
    }
    // Opens the file anew at each call and returns its full text, so that even a rewrite with the
    // same settings but another layout would show.
    auto fileText = [&]
    {
        std::ifstream in(prefsFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    Ccorvex2App app;
    app.SetSplashWindow(new CMySplashWnd);
    app.SetArguments({"Halvane"});
    ASSERT_TRUE(app.InitInstance());
    // The start must have taken 6 from the file. Otherwise the change to 7 below would prove
    // nothing about the old file.
    ASSERT_EQ(app.Preferences().m_loggingLevel, 6);

    {
        // "Debug" from the action log's menu; the menu goes before its window does.
        std::unique_ptr<QMenu> menu(app.MainFrame()->ActionLog()->Container()->BuildContextMenu(app.MainFrame()));
        // Picked by position: the fourth entry in the submenu of the menu's third entry. A change
        // in the menu's order breaks this line, and the check after it would show that.
        menu->actions().at(2)->menu()->actions().at(3)->trigger();
    }
    ASSERT_EQ(app.Preferences().m_loggingLevel, 7);
    // A save that was merely queued would run here and show up in the comparison that follows.
    QCoreApplication::processEvents();
    EXPECT_EQ(fileText(), before) << "nothing written while running";

    app.ExitInstance(0);
    // Read back into a fresh object, so that 7 must have come from the file written by
    // ExitInstance.
    CPreferences reread;
    ASSERT_TRUE(reread.Load(prefsFile));
    EXPECT_EQ(reread.m_loggingLevel, 7);
}

TEST(StartupTest, TheProfilesBaseStationsAreVerifiedOnceTheWindowIsUp)
{
    halvane::test::IsolatedFolders folders;
    const std::filesystem::path profile = folders.path("data") + "/profiles/localhost/config.xml";
    std::filesystem::create_directories(profile.parent_path());
    {
        // A profile with a single base station on port 5, written before the start so that the
        // page finds it.
        std::ofstream(profile) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Server><Basestation><Port>5</Port>"
                                  "<Label /></Basestation></Server>\n";
    }
    Ccorvex2App app;
    app.SetSplashWindow(new CMySplashWnd);
    app.SetArguments({"Halvane"});
    ASSERT_TRUE(app.InitInstance());
    CServerPage* page = CServerPage::Instance();
    // Had the start checked COM5, it would have done so before the window was shown, unseen here.
    std::vector<int> checked;
    QObject::connect(page, &CServerPage::checkingPort, [&](int com) { checked.push_back(com); });
    // The file is read while the window comes up; its base stations follow.
    ASSERT_TRUE(waitFor([&] { return page->FindBasestationByPort(5) != nullptr; })) << "restored by the start";
    EXPECT_TRUE(waitFor([&] { return !checked.empty(); })) << "verified once the window is up";
    // The same port may be announced several times, once for each rate tried. The set folds a list
    // such as 5, 5, 5 into 5, so only a different port would fail.
    EXPECT_EQ(std::set<int>(checked.begin(), checked.end()), std::set<int>{5}) << "at each rate";
    app.ExitInstance(0);
}

// A user's number format with a decimal comma and grouping points. The grouping string holds a
// byte of value 3, not the digit character, and its last group size repeats, so 1234567 becomes
// 1.234.567.
struct GroupedComma : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(NoGroupingNumPunctTest, UserPointWithoutGrouping)
{
    // A locale owns the facets given to it with new, so neither of the two is deleted here.
    const std::locale user(std::locale::classic(), new GroupedComma);
    std::ostringstream grouped, plain;
    grouped.imbue(user);
    // The facet is built from the user's locale and then replaces that locale's own number format,
    // so it can pass on the user's decimal comma.
    plain.imbue(std::locale(user, new NoGroupingNumPunct(user)));
    grouped << std::fixed;
    plain << std::fixed;
    grouped.precision(1);
    plain.precision(1);
    // A floating-point and an integer value, because grouping applies to both.
    grouped << 1234567.5 << ' ' << 100000;
    plain << 1234567.5 << ' ' << 100000;
    EXPECT_EQ(grouped.str(), "1.234.567,5 100.000");
    EXPECT_EQ(plain.str(), "1234567,5 100000");
    const auto& facet = std::use_facet<std::numpunct<char>>(plain.getloc());
    // The user's separator is still reported. The digits stay together because the facet reports
    // no grouping, not because the separator is gone.
    EXPECT_EQ(facet.thousands_sep(), '.');
    EXPECT_EQ(facet.truename(), "true");
}

TEST(SplashTest, ClosingIgnoredTextsAndAfterHide)
{
    CSplashScreen screen;
    auto* window = new CMySplashWnd;
    std::vector<Shown> shown;
    QObject::connect(window, &CSplashPravex::descriptionShown,
                     [&](const QString& t, const QString& d) {
                         shown.push_back({t.toStdString(), d.toStdString()});
                     });
    ASSERT_EQ(screen.Show(window), 1);
    EXPECT_TRUE(window->isVisible());
    // close() returns false when the window refuses the close event. The window then stays
    // visible, and only Hide ends it.
    EXPECT_FALSE(window->close()) << "the user cannot close the splash";
    EXPECT_TRUE(window->isVisible());

    // Each title differs from the one before it, so the wait below cannot be met by an older text.
    // The last case shows that an empty title replaces the previous one and does not keep it.
    struct Case
    {
        std::string title, detail;
    } cases[] = {{"Loading Plugins...", "Successfully loaded serial"}, {"Title only", ""}, {"", "Detail only"}};
    for (const Case& c : cases)
    {
        screen.SetDescription(c.title, c.detail);
        ASSERT_TRUE(waitFor([&] { return !shown.empty() && shown.back().title == c.title; }));
        EXPECT_EQ(window->Title().toStdString(), c.title);
        EXPECT_EQ(window->Detail().toStdString(), c.detail);
    }
    // Drawn: the picture differs where the detail stands.
    const QImage withDetail = window->grab().toImage();
    screen.SetDescription("", "");
    // Waits on the detail because the title was already empty in the last case, and only the
    // detail changes here.
    ASSERT_TRUE(waitFor([&] { return shown.back().detail.empty(); }));
    EXPECT_NE(window->grab().toImage(), withDetail);

    // The first call ends the splash and returns 1; the second finds no window and returns 0. The
    // local window pointer is not used after this.
    EXPECT_EQ(screen.Hide(nullptr), 1);
    EXPECT_EQ(screen.Hide(nullptr), 0);
    screen.SetDescription("late", "dropped"); // no window left: nothing happens
    EXPECT_EQ(screen.Window(), nullptr);
}

// Columns where two pictures of the splash differ, leftmost and rightmost; {-1, -1} when they are the same.
std::pair<int, int> changedColumns(const QImage& a, const QImage& b)
{
    // Columns are visited from left to right, so the first difference fixes the left edge and each
    // later one moves the right edge. Pictures that differ in columns 50 to 120 give {50, 120},
    // whatever lies between.
    int left = -1, right = -1;
    // Only the part that both pictures have is compared, so a difference in size alone is not
    // reported.
    for (int x = 0; x < std::min(a.width(), b.width()); ++x)
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            if (a.pixel(x, y) != b.pixel(x, y))
            {
                if (left < 0)
                    left = x;
                right = x;
                // One differing pixel settles the column, so the rest of it is skipped.
                break;
            }
    return {left, right};
}

TEST(SplashTest, TheTitleStandsAtTheMarginAndTheDetailAfterItOrInItsPlace)
{
    CSplashScreen screen;
    auto* window = new CMySplashWnd;
    int shown = 0;
    QObject::connect(window, &CSplashPravex::descriptionShown, [&] { ++shown; });
    ASSERT_EQ(screen.Show(window), 1);
    // Counts the signal and does not compare texts, so the wait ends only for a description shown
    // after this call. The picture is taken after that, with the new text in place.
    auto picture = [&](const std::string& title, const std::string& detail)
    {
        const int before = shown;
        screen.SetDescription(title, detail);
        EXPECT_TRUE(waitFor([&] { return shown > before; }));
        return window->grab().toImage();
    };
    const QImage blank = picture("", "");
    const QImage title = picture("Loading Plugins...", "");
    const QImage detail = picture("", "Successfully loaded serial");
    const QImage both = picture("Loading Plugins...", "Successfully loaded serial");

    // A few pixels of the glyphs' own bearing are allowed.
    const auto [titleLeft, titleRight] = changedColumns(blank, title);
    // The margin is 50, with up to four pixels allowed before the first glyph shows.
    EXPECT_GE(titleLeft, 50);
    EXPECT_LE(titleLeft, 54);
    const auto [detailLeft, detailRight] = changedColumns(blank, detail);
    EXPECT_GE(detailLeft, 50) << "a detail without a title at the margin";
    EXPECT_LE(detailLeft, 54);
    // The detail must cover more than one column, which an empty drawing or a lone dot would not.
    EXPECT_GT(detailRight, detailLeft);

    // Beside a title the detail starts a small gap after the title's end.
    const int afterTitle = changedColumns(title, both).first;
    ASSERT_GE(afterTitle, 0) << "the detail is drawn beside the title";
    EXPECT_GE(afterTitle, titleRight + 2) << "the detail does not run into the title";
    EXPECT_LE(afterTitle, titleRight + 12);
    EXPECT_EQ(screen.Hide(nullptr), 1);
}

TEST(SplashTest, ADragWithTheLeftButtonMovesTheSplash)
{
    // A real window system moves the window itself on the real mouse, which no sent event stands for.
    if (QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "the drag is followed by the window system on " << QGuiApplication::platformName().toStdString();
    // The window follows the pointer only when the left button is held and the window is
    // draggable; the other two cases each take one of these away.
    struct Case
    {
        const char* what;
        Qt::MouseButton button;
        bool draggable;
        bool moves;
    } cases[] = {
        {"left button", Qt::LeftButton, true, true},
        {"right button", Qt::RightButton, true, false},
        {"not draggable", Qt::LeftButton, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CSplashScreen screen;
        auto* window = new CMySplashWnd;
        window->m_draggable = c.draggable;
        ASSERT_EQ(screen.Show(window), 1);
        window->move(100, 80);
        QCoreApplication::processEvents();
        // Read back from the window, not assumed to be the position asked for.
        const QPoint start = window->pos();
        const QPoint local(30, 30);
        const QPoint global = window->mapToGlobal(local);
        const QPoint step(40, 25);
        // Press, move and release follow Qt's conventions: the move names no button as its cause
        // but lists the held one, and the release names the button and lists none as held.
        QMouseEvent press(QEvent::MouseButtonPress, local, global, c.button, c.button, Qt::NoModifier);
        QApplication::sendEvent(window, &press);
        QMouseEvent drag(QEvent::MouseMove, local + step, global + step, Qt::NoButton, c.button, Qt::NoModifier);
        QApplication::sendEvent(window, &drag);
        QMouseEvent release(QEvent::MouseButtonRelease, local + step, global + step, c.button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(window, &release);
        QCoreApplication::processEvents();
        // From (100, 80) a step of (40, 25) ends at (140, 105); in the cases that do not move, the
        // position must be exactly the old one.
        EXPECT_EQ(window->pos(), c.moves ? start + step : start);
        EXPECT_EQ(screen.Hide(nullptr), 1);
    }
}

// The window that follows the splash gets the focus when the splash goes.
TEST(SplashTest, HidingHandsTheFocusToTheWindowThatFollows)
{
    // A second window competes for the focus, so that the next one becomes active through Hide and
    // not because it is the only window left.
    QWidget other;
    other.setWindowTitle("other");
    other.show();
    QWidget next;
    next.setWindowTitle("next");
    next.show();
    CSplashScreen screen;
    ASSERT_EQ(screen.Show(new CMySplashWnd), 1);
    other.activateWindow();
    // The other window must really be active first, or the change at the end would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(screen.Hide(&next), 1);
    // On failure the message names the window that is active, or says that there is none.
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &next; }))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none");
}

// The window shows the product's picture; OK and the close box end it.
TEST(CreditsTest, ThePictureShowsAndOkOrTheCloseBoxEndsIt)
{
    for (bool closeBox : {false, true})
    {
        SCOPED_TRACE(closeBox ? "the close box" : "OK");
        // A fresh window for each way of ending it, since the first way leaves it closed.
        CCredits credits;
        credits.show();
        ASSERT_NE(credits.Picture(), nullptr);
        EXPECT_FALSE(credits.Picture()->pixmap().isNull()) << "no picture";
        // Found by its object name and then cast, so the pointer is null both when the widget is
        // missing and when it is not a button.
        auto* ok = qobject_cast<QAbstractButton*>(credits.findChild<QWidget*>("ok"));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), "OK");
        if (closeBox)
            credits.close();
        else
            QTest::mouseClick(ok, Qt::LeftButton);
        // Checked without waiting: both ways must hide the window before they return.
        EXPECT_FALSE(credits.isVisible());
    }
}

TEST(CreditsTest, LinesAndLink)
{
    CCredits credits;
    const QStringList lines = credits.Lines();
    // Fatal, because the lines are read by index below.
    ASSERT_EQ(lines.size(), 6);
    // The sign after the name is not ASCII, so the literal is decoded explicitly as UTF-8.
    EXPECT_EQ(lines[0], QString::fromUtf8("Halvane® v. ") + halvane::ProductVersionText());
    EXPECT_EQ(lines[1], QString::fromUtf8("Halvane is a product of Tessivo. © 2026"));
    // Catches the addresses handed on for opening, so no browser starts. Emitting the label's
    // signal stands for a click on the link.
    halvane::test::RecordingOpener opener;
    emit credits.Link()->linkActivated("https://www.tessivo.example/");
    EXPECT_EQ(opener.urls, std::vector<std::string>{"https://www.tessivo.example/"});
    EXPECT_EQ(credits.palette().color(QPalette::Window), QColor(76, 140, 214));

    // The whole address shows, and every line stands clear of the picture and the button, inside the window.
    EXPECT_GE(credits.Link()->width(), credits.Link()->sizeHint().width());
    const QList<QRect> rects = credits.LineRects();
    // The rectangles run parallel to the lines, and the loop uses one index for both.
    ASSERT_EQ(rects.size(), lines.size());
    const QRect picture = credits.Picture()->geometry();
    const QRect ok = credits.findChild<QWidget*>("ok")->geometry();
    for (int i = 0; i < rects.size(); ++i)
    {
        SCOPED_TRACE(lines[i].toStdString());
        // The comparison is strict because bottom() is still a row of the picture; a line starting
        // on that row would overlap it.
        EXPECT_GT(rects[i].top(), picture.bottom());
        EXPECT_FALSE(rects[i].intersects(credits.Link()->geometry()));
        EXPECT_LT(rects[i].bottom(), ok.top());
        EXPECT_TRUE(credits.rect().contains(rects[i]));
        // The first line has none above it to compare with. The others must each start lower than
        // the one before, which keeps them in reading order.
        if (i > 0)
        {
            EXPECT_GT(rects[i].top(), rects[i - 1].top());
        }
    }
}

} // namespace
