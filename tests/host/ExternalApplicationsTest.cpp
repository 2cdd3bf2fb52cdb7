/*
 * Follows a user's external programs from the settings store to the launch menu and on to a
 * started process. An entry is a subkey of kExternalAppsKey, named after the program, with its
 * path in the value "Location". Building the menu reads those entries, fills the list behind
 * ExternalApps() and numbers the items from 12001; triggering an item goes back through the
 * frame's OnCommand, which starts the program or logs why not. The menu is a snapshot, so a change
 * in the store shows only after a rebuild, which the dialogs' commands and the opening or
 * activating of a data window bring about.
 */
#include "HostFixture.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "app/Ccorvex2App.h"
#include "frame/CMainFrame.h"
#include "frame/ExternalAppMenu.h"
#include "log/ActionLog.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "prefs/ExternalApplications.h"
#include "sampled/CDataCollectionContainer.h"
#include "streaming/CGraphContainer.h"
#include "settings/RegistryAccess.h"
#include "settings/SettingsStore.h"
#include "tools/CExternalAppName.h"
#include "tools/CRemovePlugin.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace
{

using halvane::test::waitFor;
using namespace halvane;
using namespace halvane::commands;

// Gives each test a real main frame, its own preferences and a temporary folder for scripts. The
// plugin host and ExternalApps() outlive a test, so whatever the fixture puts there has to be
// taken out again.
class ExternalAppsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The host gets a bare pointer to a member of this fixture. It is set before the frame is
        // created and cleared after the frame is gone, so the frame has preferences for its whole
        // life.
        ThePluginHost()->prefs = &prefs;
        frame = std::make_unique<CMainFrame>();
        ASSERT_TRUE(frame->Create());
        frame->show();
        ASSERT_TRUE(tools.isValid());
    }
    void TearDown() override
    {
        frame.reset();
        // This list is shared by the whole process; left filled, it would carry one test's
        // programs into the next.
        ExternalApps().clear();
        ThePluginHost()->prefs = nullptr;
    }
    QMenu* launchMenu() { return frame->findChild<QMenu*>("launchMenu"); }
    // The launch menu as text: items by id, "-" for a separator.
    std::vector<std::string> menuItems()
    {
        std::vector<std::string> items;
        // The number is the command id kept in the action's data, and the text keeps its mnemonic
        // mark, so an item reads "12001 Viewer" or "33057 &Add Application".
        for (QAction* a : launchMenu()->actions())
            items.push_back(a->isSeparator() ? "-" : std::to_string(a->data().toInt()) + " " + a->text().toStdString());
        return items;
    }
    std::string logLines()
    {
        std::string all;
        // Reads what the log window holds at this moment. Lines may arrive after the call that
        // logged them, so tests wait for an expected text before they rely on this.
        auto& lines = *frame->ActionLog()->Container()->Lines();
        for (int i = 0; i < lines.rowCount(); ++i)
            all += lines.LineText(i).toStdString() + "\n";
        return all;
    }
    // The file the script `name` writes when it runs (a plain name: the script quotes it).
    QString markOf(const std::string& name) { return tools.path() + "/mark" + QString::number(qHash(QString::fromStdString(name))); }
    // A shell script that writes the count of its arguments into its mark.
    std::string script(const char* name, bool executable = true)
    {
        const std::string path = (tools.path() + "/" + name).toStdString();
        // The mark is derived from the full path, not from `name`, so callers must pass the
        // returned path to markOf. Its file name is only "mark" and a number, so quotes in the
        // script's name cannot end the quoted string in the shell line.
        const std::string mark = markOf(path).toStdString();
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before its permissions change or anything starts it. Started without
        // arguments it writes "ran 0".
        std::ofstream(path) << "#!/bin/sh\necho ran \"$#\" > '" << mark << "'\n";
        std::filesystem::permissions(path,
                                     executable ? std::filesystem::perms::owner_all
                                                : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return path;
    }
    // Runs `drive` on the next modal dialog `open` shows.
    void onModal(const std::function<void()>& open, const std::function<void(QWidget*)>& drive)
    {
        bool driven = false;
        // The timer is queued before open() because open() blocks in the dialog's own event loop,
        // and that loop is what fires it. `drive` must close the dialog, or open() does not
        // return.
        QTimer::singleShot(0, [&]
                           {
                               QWidget* modal = QApplication::activeModalWidget();
                               ASSERT_NE(modal, nullptr);
                               drive(modal);
                               // Set last: an ASSERT returns only from the lambda it stands in, so
                               // when no dialog is found the flag stays false and the check after
                               // open() fails too.
                               driven = true;
                           });
        open();
        EXPECT_TRUE(driven);
    }

    // Declared first, so it is constructed before the preferences, the frame and the tools folder,
    // and destroyed after them.
    test::IsolatedFolders folders;
    CPreferences prefs;
    std::unique_ptr<CMainFrame> frame;
    // Removes its folder, with the scripts and their marks, when the fixture is destroyed.
    QTemporaryDir tools;
};

TEST_F(ExternalAppsTest, StoreAddsReplacesRemovesAndRefusesBadNames)
{
    EXPECT_TRUE(ReadExternalApplications().empty()) << "no key yet";
    EXPECT_FALSE(RemoveExternalApplication("Viewer"));
    ASSERT_TRUE(AddExternalApplication("Viewer", "/opt/old/viewer"));
    ASSERT_TRUE(AddExternalApplication("Viewer", "/opt/new/viewer"));
    ASSERT_TRUE(AddExternalApplication("Analyser", "/usr/bin/analyser"));
    auto apps = ReadExternalApplications();
    ASSERT_EQ(apps.size(), 2u) << "one entry per name";
    // "Analyser" was added last yet comes first: the list is ordered by name, not by time of
    // addition.
    EXPECT_EQ(apps[0].name, "Analyser");
    EXPECT_EQ(apps[1].location, "/opt/new/viewer") << "the later addition holds";

    // Each row breaks one rule and keeps its other half valid, so the expected fragment of the
    // message shows which rule refused it. A name of blanks counts as no name, and a backslash
    // would split the name into nested keys.
    struct Case
    {
        std::string name, location;
        const char* why;
    } refused[] = {
        {"", "/bin/true", "needs a name"},
        {"  ", "/bin/true", "needs a name"},
        {"Tools\\Viewer", "/bin/true", "backslash"},
        {"Tab\there", "/bin/true", "control"},
        {std::string(1024, 'n'), "/bin/true", "too long"},
        {"Relative", "bin/true", "not absolute"},
        {"Empty", "", "No program"},
        {"Newline", "/bin/true\n/bin/rm", "not a usable path"},
    };
    for (const Case& c : refused)
    {
        // Fresh for each row: the first two expect the same text, and a message left over from one
        // would pass for the other.
        std::string error;
        EXPECT_FALSE(AddExternalApplication(c.name, c.location, &error)) << c.name;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(ReadExternalApplications().size(), 2u) << "refusals store nothing";

    EXPECT_TRUE(RemoveExternalApplication("viewer")) << "names compare without case";
    apps = ReadExternalApplications();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "Analyser");
}

TEST_F(ExternalAppsTest, BadStoredEntriesAreLeftOutWithALogLineEach)
{
    ASSERT_TRUE(AddExternalApplication("Good", "/usr/bin/good"));
    const std::string key = kExternalAppsKey;
    // Written straight to the store, because AddExternalApplication refuses a relative or empty
    // path and these entries could not get in through it.
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, key + "\\Relative", "Location", "tools/run"));
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, key + "\\Blank", "Location", ""));
    // The location is 1101 characters, the slash and 1100 more.
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, key + "\\Huge", "Location", "/" + std::string(1100, 'x')));
    ASSERT_TRUE(WriteRegistryDword(HKEY_LOCAL_MACHINE, key + "\\NoLocation", "Other", 1));
    // In name order this good entry follows "Blank", "Huge" and "NoLocation", so finding it shows
    // that the reading goes on past entries it leaves out.
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, key + "\\Other", "Location", "/usr/bin/other"));

    const auto apps = ReadExternalApplications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].name, "Good");
    EXPECT_EQ(apps[1].name, "Other");
    ASSERT_TRUE(waitFor([&] { return logLines().find("\"Blank\" ignored") != std::string::npos; }));
    const std::string log = logLines();
    EXPECT_NE(log.find("External application \"Relative\" ignored: The program path is not absolute."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("NoLocation"), std::string::npos) << "a key without a location is no entry at all";
    EXPECT_EQ(log.find("Huge"), std::string::npos) << "a location too long to read is no entry at all";
    // Asks the store itself, since the list no longer shows the entry: reading must neither delete
    // nor correct what it ignores.
    std::optional<settings::Value> kept =
        settings::SettingsStore::forRoot(settings::Root::LocalMachine).value(key + "\\Relative", "Location");
    ASSERT_TRUE(kept.has_value()) << "a bad entry is left as stored";
    EXPECT_EQ(kept->text, "tools/run");
}

TEST_F(ExternalAppsTest, EntriesTheMenuLeavesOutCanStillBeRemoved)
{
    ASSERT_TRUE(AddExternalApplication("Good", "/usr/bin/good"));
    const std::string key = kExternalAppsKey;
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, key + "\\Relative", "Location", "tools/run"));
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, key + "\\Blank", "Location", ""));
    ASSERT_TRUE(WriteRegistryDword(HKEY_LOCAL_MACHINE, key + "\\NoLocation", "Other", 1));

    onModal([&] { frame->OnCommand(ID_REMOVE_APPLICATION); },
            [](QWidget* dialog)
            {
                // The dialogs' widgets are found by number as object name: 1051 is the list, 1030
                // the Remove button, 1168 the name field, 1 the button that closes with OK and 2
                // Cancel.
                auto* names = dialog->findChild<QListWidget*>("1051");
                std::vector<std::string> listed;
                for (int i = 0; i < names->count(); ++i)
                    listed.push_back(names->item(i)->text().toStdString());
                EXPECT_EQ(listed, (std::vector<std::string>{"Blank", "Good", "Relative"}))
                    << "every entry with a location, in the store's order";
                auto* remove = dialog->findChild<QPushButton*>("1030");
                for (const char* bad : {"Relative", "Blank"})
                {
                    // Looked up anew in each round, because Remove acts on the current row and
                    // takes its item out of the list.
                    const auto found = names->findItems(bad, Qt::MatchExactly);
                    ASSERT_EQ(found.size(), 1);
                    names->setCurrentItem(found[0]);
                    remove->click();
                }
                ASSERT_EQ(names->count(), 1);
                // Nothing selects "Good" here; the selection has to move to the remaining row by
                // itself.
                EXPECT_EQ(names->currentItem()->text(), "Good");
                dialog->findChild<QPushButton*>("1")->click();
            });
    auto& store = settings::SettingsStore::forRoot(settings::Root::LocalMachine);
    EXPECT_FALSE(store.keyExists(key + "\\Relative"));
    EXPECT_FALSE(store.keyExists(key + "\\Blank"));
    EXPECT_TRUE(store.keyExists(key + "\\NoLocation")) << "a key without a location is no entry to remove";
    const auto apps = ReadExternalApplications();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "Good");
}

TEST_F(ExternalAppsTest, ListSurvivesARestartOfTheStore)
{
    ASSERT_TRUE(AddExternalApplication("Viewer", "/opt/tools/viewer"));
    // The space in the path is deliberate: the location must come back from the file whole.
    ASSERT_TRUE(AddExternalApplication("Plotter", "/opt/tools/plot ter"));
    // A fresh store object reads only what reached the file.
    settings::SettingsStore restarted(settings::SettingsStore::fileForRoot(settings::Root::LocalMachine));
    const auto names = restarted.subkeys(kExternalAppsKey);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"Plotter", "Viewer"}));
    const auto location = restarted.value(std::string(kExternalAppsKey) + "\\Plotter", "Location");
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->text, "/opt/tools/plot ter");
}

TEST_F(ExternalAppsTest, MenuListsAppsBeforeTheTwoCommandsAndRenumbers)
{
    QMenu* menu = launchMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"33057 &Add Application", "33077 &Remove Application"}));
    EXPECT_TRUE(frame->Command(ID_ADD_APPLICATION)->isEnabled());
    EXPECT_TRUE(frame->Command(ID_REMOVE_APPLICATION)->isEnabled());

    for (const char* name : {"Alpha", "Beta", "Gamma"})
        ASSERT_TRUE(AddExternalApplication(name, std::string("/opt/") + name));
    // The callback receives the id of a triggered item. It is empty here because this test only
    // looks at the items.
    BuildExternalAppMenu(menu, [](int) {});
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"12001 Alpha", "12002 Beta", "12003 Gamma", "-",
                                                     "33057 &Add Application", "33077 &Remove Application"}));
    ASSERT_EQ(ExternalApps().size(), 3u);
    // Ids follow the position in the list: the third program gets 12001 + 2 = 12003.
    EXPECT_EQ(ExternalApps()[2].commandId, 12003);
    EXPECT_EQ(ExternalApps()[2].location, "/opt/Gamma");

    ASSERT_TRUE(RemoveExternalApplication("Alpha"));
    BuildExternalAppMenu(menu, [](int) {});
    // With "Alpha" gone, "Beta" moves from 12002 to 12001, so an id is good only until the next
    // rebuild. The old items are replaced, not added to.
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"12001 Beta", "12002 Gamma", "-", "33057 &Add Application",
                                                     "33077 &Remove Application"}));
}

// An application stored while the program runs (by another copy of it, say) is offered once a data window opens.
TEST_F(ExternalAppsTest, OpeningADataWindowReadsTheApplicationsAgain)
{
    const std::vector<std::string> fixed = {"33057 &Add Application", "33077 &Remove Application"};
    EXPECT_EQ(menuItems(), fixed);

    ASSERT_TRUE(AddExternalApplication("Viewer", "/opt/viewer"));
    // No explicit rebuild here or below: opening the window has to refresh the menu itself.
    ASSERT_NE(OpenSampledDataWindow(), nullptr);
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"12001 Viewer", "-", fixed[0], fixed[1]}));

    ASSERT_TRUE(AddExternalApplication("Analyser", "/opt/analyser"));
    ASSERT_NE(OpenStreamingWindow(), nullptr);
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"12001 Analyser", "12002 Viewer", "-", fixed[0], fixed[1]}));
    ASSERT_EQ(ExternalApps().size(), 2u);
    // The new "Analyser" pushed "Viewer" to the second place, and its location must move along
    // with its name and id.
    EXPECT_EQ(ExternalApps()[1].location, "/opt/viewer");

    // Going back to the first window reads them again too.
    ASSERT_TRUE(RemoveExternalApplication("Viewer"));
    QList<QMdiSubWindow*> windows = frame->MdiArea()->subWindowList();
    ASSERT_EQ(windows.size(), 2);
    // The list is in order of creation, so index 0 is the sampled data window. The streaming
    // window was opened last, which makes this a real change of the active window.
    frame->MdiArea()->setActiveSubWindow(windows[0]);
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"12001 Analyser", "-", fixed[0], fixed[1]}));
}

TEST_F(ExternalAppsTest, AddLaunchAndRemoveThroughTheMenu)
{
    // Quotes and spaces in the name make the launch fail if the path is split at blanks or read as
    // shell text.
    const std::string program = script("tool with 'quotes' and spaces.sh");
    test::ScriptedChooser chooser;
    // Answers are used in order: the path serves the first Add command, the empty one cancels the
    // second Add further down.
    chooser.answer(program).answer(std::nullopt);
    onModal([&] { frame->OnCommand(ID_ADD_APPLICATION); },
            [](QWidget* dialog)
            {
                ASSERT_EQ(dialog->objectName(), "CExternalAppName");
                dialog->findChild<QLineEdit*>("1168")->setText("My Tool");
                dialog->findChild<QPushButton*>("1")->click();
            });
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_TRUE(chooser.requests()[0].executablesOnly);
    EXPECT_EQ(menuItems()[0], "12001 My Tool");

    launchMenu()->actions()[0]->trigger();
    const QString mark = markOf(program);
    // Waits for content, not for the file to exist: the shell creates the mark empty for the
    // redirection before echo writes to it.
    ASSERT_TRUE(waitFor([&] { return QFile(mark).size() > 0; }, 10000)) << "the script did not run";
    QFile out(mark);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll().trimmed(), "ran 0") << "started with no arguments";
    ASSERT_TRUE(waitFor([&] { return logLines().find("Executing My Tool") != std::string::npos; }));

    frame->OnCommand(ID_ADD_APPLICATION); // the chooser is cancelled: no naming dialog
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(ReadExternalApplications().size(), 1u);

    onModal([&] { frame->OnCommand(ID_REMOVE_APPLICATION); },
            [](QWidget* dialog)
            {
                auto* names = dialog->findChild<QListWidget*>("1051");
                ASSERT_EQ(names->count(), 1);
                // The dialog opens with its first row already chosen, so Remove works without a
                // selection.
                EXPECT_EQ(names->currentItem()->text(), "My Tool");
                auto* remove = dialog->findChild<QPushButton*>("1030");
                remove->click();
                EXPECT_EQ(names->count(), 0);
                EXPECT_FALSE(remove->isEnabled()) << "the last removal disables Remove";
                dialog->findChild<QPushButton*>("1")->click();
            });
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"33057 &Add Application", "33077 &Remove Application"}));
    EXPECT_TRUE(ReadExternalApplications().empty());
}

// With nothing stored the removal list is empty and Remove cannot be pressed; Cancel in the naming dialog stores
// nothing and leaves the menu as it was.
TEST_F(ExternalAppsTest, NothingStoredAndACancelledNameLeaveTheStoreAsItWas)
{
    onModal([&] { frame->OnCommand(ID_REMOVE_APPLICATION); },
            [](QWidget* dialog)
            {
                EXPECT_EQ(dialog->findChild<QListWidget*>("1051")->count(), 0);
                EXPECT_FALSE(dialog->findChild<QPushButton*>("1030")->isEnabled());
                dialog->findChild<QPushButton*>("1")->click();
            });

    const std::string program = script("viewer.sh");
    test::ScriptedChooser chooser;
    chooser.answer(program);
    onModal([&] { frame->OnCommand(ID_ADD_APPLICATION); },
            [](QWidget* dialog)
            {
                ASSERT_EQ(dialog->objectName(), "CExternalAppName");
                dialog->findChild<QLineEdit*>("1168")->setText("Viewer");
                auto* cancel = dialog->findChild<QPushButton*>("2");
                ASSERT_NE(cancel, nullptr);
                cancel->click();
            });
    // The chooser had already returned a path, so this shows that nothing is stored before the
    // name is confirmed.
    EXPECT_TRUE(ReadExternalApplications().empty());
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"33057 &Add Application", "33077 &Remove Application"}));
}

TEST_F(ExternalAppsTest, LaunchRefusesMissingAndNonExecutablePrograms)
{
    const std::string plain = script("plain.sh", false);
    const std::string missing = (tools.path() + "/gone").toStdString();
    // All three are accepted because adding checks only the form of the path. Whether it is an
    // existing, executable file is checked at launch.
    ASSERT_TRUE(AddExternalApplication("Plain", plain));
    ASSERT_TRUE(AddExternalApplication("Gone", missing));
    ASSERT_TRUE(AddExternalApplication("Folder", tools.path().toStdString()));
    // Unlike the empty callbacks elsewhere, this one passes the id to the frame, so that a trigger
    // reaches the launch code.
    BuildExternalAppMenu(launchMenu(), [this](int id) { frame->OnCommand(id); });
    // The range check skips the separator, whose id reads as 0, and the two fixed commands, which
    // would open dialogs.
    for (QAction* a : launchMenu()->actions())
        if (a->data().toInt() >= kFirstExternalAppCommand && a->data().toInt() <= kLastExternalAppCommand)
            a->trigger();
    // The items run in name order, Folder, Gone, Plain, so the line for plain.sh belongs to the
    // last launch tried.
    ASSERT_TRUE(waitFor([&] { return logLines().find("plain.sh") != std::string::npos; }));
    const std::string log = logLines();
    EXPECT_NE(log.find("The program path is not a file.  " + tools.path().toStdString()), std::string::npos) << log;
    EXPECT_NE(log.find("The program file does not exist.  " + missing), std::string::npos) << log;
    EXPECT_NE(log.find("The program file is not executable.  " + plain), std::string::npos) << log;
    EXPECT_FALSE(QFile::exists(markOf(plain)));
}

TEST_F(ExternalAppsTest, NamingDialogAsksAgainForAnUnusableName)
{
    test::ScriptedPrompt prompts;
    prompts.expect("backslash", PromptAnswer::Ok);
    // The dialog is not run modally; OnOK is called directly. Rejected is also the result a dialog
    // starts with, so the check after the first OnOK means only that it was not accepted.
    CExternalAppName dialog("/usr/bin/viewer", frame.get());
    dialog.m_name->setText("Tools\\Viewer");
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "still open";
    EXPECT_TRUE(ReadExternalApplications().empty());
    dialog.m_name->setText("Viewer");
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(ReadExternalApplications().size(), 1u);
    // The one expected prompt was used up by the bad name, and the good name needed none.
    EXPECT_EQ(prompts.pending(), 0u);
}

} // namespace
