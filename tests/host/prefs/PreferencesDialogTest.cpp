// The preferences: the checks and limits of the fields as tables, the frame's
// page handling with pages that count what is asked of them, the pages run
// from the main frame's menu, and the plug-in page against the fixture
// plug-ins.
#include "../HostFixture.h"
#include "ScriptedPrompt.h"
#include "ScriptedDesktop.h"
#include "TestEnv.h"
#include "frame/CMainFrame.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginHost.h"
#include "prefs/CPluginInfo.h"
#include "prefs/CPreferences.h"
#include "prefs/CPrefsGeneral.h"
#include "prefs/CPrefsGraphing.h"
#include "prefs/CPrefsPlugins.h"
#include "prefs/CSAPrefsDialog.h"
#include "prefs/CSAPrefsStatic.h"
#include "prefs/CSAPrefsSubDlg.h"
#include "prefs/PluginCatalog.h"
#include "prefs/PreferenceEdits.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLabel>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace halvane;

namespace
{

// Tests the preferences from the single field up to the whole dialog: the limits and text checks,
// saving and reading back, the frame that shows pages and collects them on OK, and the plug-in
// page over a folder of fixture libraries. The frame tests use pages that count their calls, while
// the page tests run the main frame's command and work the open dialog from a timer. Values reach
// the CPreferences object after OK, so many checks compare it before and after. Tests that lend
// the plug-in host a local CPreferences take the pointer back at the end.
fs::path fixtureDir()
{
    // Without HALVANE_BIN_DIR the path starts from bin below the current folder, so the tests then
    // depend on where they are started.
    const char* dir = std::getenv("HALVANE_BIN_DIR");
    return (dir ? fs::path(dir) : fs::path("bin")) / ".." / "tests" / "fixture_plugins" / "plugins";
}

// The limits are 0.1 and 500. Infinity gives 0.1 and not 500, so a value that is not finite is
// treated like NaN and does not count as too large.
TEST(PreferenceFields, DiskSpaceIsKeptWithinItsLimits)
{
    struct Case
    {
        double typed;
        float kept;
    } cases[] = {{0.05, 0.1f},  {750, 500.0f}, {0, 0.1f},   {-3, 0.1f},      {0.1, 0.1f},
                 {500, 500.0f}, {1.5, 1.5f},   {NAN, 0.1f}, {INFINITY, 0.1f}};
    for (const Case& c : cases)
        EXPECT_EQ(ClampMinDiskSpace(c.typed), c.kept) << c.typed;
}

TEST(PreferenceFields, HistoryLengthAndDataDirectoryChecks)
{
    struct Case
    {
        const char* typed;
        bool ok;
        int value;
    } cases[] = {{"100000", true, 100000}, {" 5000 ", true, 5000}, {"250000", true, 250000},  {"2", true, 2},
                 {"1", false, 0},          {"0", false, 0},        {"-100", false, 0},        {"", false, 0},
                 {"abc", false, 0},        {"12.5", false, 0},     {"99999999999", false, 0}, {"10 000", false, 0}};
    for (const Case& c : cases)
    {
        // The parser gets a value it would not produce, so a refused text that still wrote to it
        // would be noticed.
        int value = -7;
        const FieldCheck check = ParseChartHistory(c.typed, value);
        EXPECT_EQ(check.ok, c.ok) << c.typed;
        // The error text is empty exactly when the check passes, so a caller can show it on a
        // refusal without looking for a missing one.
        EXPECT_EQ(check.error.empty(), c.ok) << c.typed;
        EXPECT_EQ(value, c.ok ? c.value : -7) << "a refused text leaves the value alone: " << c.typed;
    }
    EXPECT_FALSE(CheckDataDirectory("").ok);
    // Blanks alone count as no directory, while blanks inside a path are accepted.
    EXPECT_FALSE(CheckDataDirectory("  \t").ok);
    EXPECT_TRUE(CheckDataDirectory("/srv/Messdaten mit Leerzeichen").ok);
}

// One step is 100 and the result is kept within 1000 to 200000: 199950 + 100 is cut to 200000, and
// 500 + 100 is raised to 1000. Text that is no number starts from 1000, hence 1100. The typed
// field has wider limits, as ParseChartHistory accepts 250000.
TEST(PreferenceFields, HistoryArrowsStepWithinTheSpinRange)
{
    struct Case
    {
        const char* typed;
        int steps;
        int result;
    } cases[] = {{"5000", 1, 5100}, {"5000", -1, 4900},     {"1000", -1, 1000}, {"199950", 1, 200000},
                 {"500", 1, 1000},  {"300000", -1, 200000}, {"abc", 1, 1100},   {"5000", 10, 6000}};
    for (const Case& c : cases)
        EXPECT_EQ(StepChartHistory(c.typed, c.steps), c.result) << c.typed << " " << c.steps;
}

TEST(PreferenceFields, CaptionBandRunsFromBlackToTheButtonFace)
{
    EXPECT_EQ(CSAPrefsStatic::BandComponent(240, 0, 400), 0);
    EXPECT_EQ(CSAPrefsStatic::BandComponent(240, 400, 400), 240);
    // Half way along the 400 wide band the value is already 180, three quarters of 240; an even
    // ramp would give 120.
    EXPECT_EQ(CSAPrefsStatic::BandComponent(240, 200, 400), 180) << "brightens quickly";
}

// An accepted run reaches the settings object and the per-user copy; the
// preferences file written from it gives the same values back, also when the
// decimal point is a comma.
TEST(PreferenceFields, AppliedEditsAreSavedAndReadBack)
{
    test::IsolatedFolders folders;
    // German writes 2.5 as 2,5, so writing and reading must agree on the decimal sign.
    test::ScopedLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 is not installed (scripts/setup generates it)";
    fs::create_directories(folders.path("data"));
    CPreferences prefs;
    // Read before anything is saved, so these are the starting values for a user without a copy of
    // their own.
    const PreferenceEdits initial = InitialPreferenceEdits(prefs);
    EXPECT_EQ(initial.minDiskSpace, 1.0f) << "no per-user copy yet";
    EXPECT_EQ(initial.dataDirectory, prefs.m_baseDir);

    PreferenceEdits edits{"/srv/Messdaten jörg", 2.5f, 5000, 0};
    ASSERT_TRUE(ApplyPreferenceEdits(edits, prefs));
    ASSERT_TRUE(prefs.Save());
    std::ifstream in(prefs.PrefsFile());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The file itself carries the comma, which shows that the locale was in force when it was
    // written.
    EXPECT_NE(text.find("<MinDiskSpace>2,5</MinDiskSpace>"), std::string::npos) << text;

    // A new object, so the values checked below can come from the file but not from the one that
    // was edited.
    CPreferences back;
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(back.m_baseDir, "/srv/Messdaten jörg");
    EXPECT_EQ(back.m_minDiskSpace, 2.5f);
    EXPECT_EQ(back.m_chartHistory, 5000);
    EXPECT_EQ(back.m_showDropout, 0);
    EXPECT_EQ(InitialPreferenceEdits(back).minDiskSpace, 2.5f) << "the per-user copy reads back the same float";
}

// A page that counts what the frame asks of it and can refuse OK.
class CountingPage : public CSAPrefsSubDlg
{
  public:
    CountingPage() : CSAPrefsSubDlg(900) {}
    bool DoDataExchange() override
    {
        // Counted before the answer, so a refused exchange counts as well.
        ++exchanges;
        return !refuse;
    }
    void OnOK() override { ++oks; }
    // Null until OnInitDialog makes it; a test must have shown the page before it uses the field.
    QLineEdit* edit = nullptr;
    int inits = 0;
    int exchanges = 0;
    int oks = 0;
    bool refuse = false;

  protected:
    void OnInitDialog() override
    {
        // A count above 1 would mean that the frame built the page's controls a second time.
        ++inits;
        edit = new QLineEdit(this);
    }
};

TEST(PrefsFrame, PagesAreMadeWhenShownAndOnlyShownPagesAreRead)
{
    // AddPage takes the pages by reference; declared before the dialog, they are still there while
    // it is being destroyed.
    CountingPage first, second, third;
    CSAPrefsDialog dialog;
    ASSERT_TRUE(dialog.AddPage(first, "First"));
    ASSERT_TRUE(dialog.AddPage(second, "Second"));
    ASSERT_TRUE(dialog.AddPage(third, "Third"));
    dialog.SetTitle("Test Preferences");
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Test Preferences");
    EXPECT_FALSE(dialog.AddPage(first, "Late")) << "no page is added once the dialog is open";
    EXPECT_EQ(dialog.Tree()->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.CurrentPage(), 0);
    EXPECT_EQ(dialog.Caption()->Text(), "First");
    EXPECT_EQ(first.inits, 1);
    // The second page has no window before it is selected, so its fields cannot be reached
    // earlier.
    EXPECT_FALSE(second.HasWindow());

    dialog.Tree()->setCurrentItem(dialog.Tree()->topLevelItem(1));
    // The switch of pages does not have to be done when setCurrentItem returns, so the test waits
    // for it.
    ASSERT_TRUE(test::waitFor([&] { return dialog.CurrentPage() == 1; }));
    EXPECT_EQ(dialog.Caption()->Text(), "Second");
    EXPECT_TRUE(second.isVisible());
    EXPECT_FALSE(first.isVisible()) << "the page left is hidden, not destroyed";
    const QPoint where = second.pos();
    dialog.Tree()->setCurrentItem(dialog.Tree()->topLevelItem(1));
    // Lets a queued switch take place, if the repeated selection had caused one; otherwise the two
    // checks below would pass too early.
    QApplication::processEvents();
    EXPECT_EQ(second.inits, 1) << "selecting the current item does not remake the page";
    EXPECT_EQ(second.pos(), where);

    // The refusing page is left before OK is pressed, so the frame has to go back to it by itself.
    second.refuse = true;
    dialog.Tree()->setCurrentItem(dialog.Tree()->topLevelItem(0));
    ASSERT_TRUE(test::waitFor([&] { return dialog.CurrentPage() == 0; }));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible()) << "a refused page keeps the dialog open";
    EXPECT_EQ(dialog.CurrentPage(), 1) << "on the page that refused";
    EXPECT_TRUE(second.isVisible());
    // The first page had nothing to refuse and still gets no OnOK: the pages are told of the OK
    // after every shown page has passed its check.
    EXPECT_EQ(first.oks, 0);

    second.refuse = false;
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(first.oks, 1);
    EXPECT_EQ(second.oks, 1);
    EXPECT_EQ(third.exchanges, 0) << "a page never shown is not read";
    EXPECT_EQ(third.oks, 0);
}

TEST(PrefsFrame, EscIsSwallowedCancelReadsNothingEnterActsAsOk)
{
    {
        CSAPrefsDialog empty;
        empty.show();
        EXPECT_EQ(empty.Tree()->topLevelItemCount(), 0);
        // With no pages the current index is -1, so it must not be used to pick a page unchecked.
        EXPECT_EQ(empty.CurrentPage(), -1);
        EXPECT_EQ(empty.windowTitle(), "Untitled");
    }
    {
        CountingPage page;
        CSAPrefsDialog dialog;
        dialog.AddPage(page, "Page");
        dialog.show();
        // Escape is sent to a field and to the dialog itself, since the key can arrive by either
        // way.
        QTest::keyClick(page.edit, Qt::Key_Escape);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
        // The Cancel button still closes the dialog, and the zero exchanges show that the page was
        // not read.
        dialog.findChild<QPushButton*>("cancelButton")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(page.exchanges, 0);
    }
    {
        CountingPage page;
        CSAPrefsDialog dialog;
        dialog.AddPage(page, "Page");
        dialog.show();
        // The field takes the focus as it would for a user only in an active window.
        QApplication::setActiveWindow(&dialog);
        page.edit->setFocus();
        QTest::keyClick(page.edit, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << "Enter in a single-line edit is OK";
        // One exchange shows that Enter did not trigger OK twice, once from the field and once
        // from the button.
        EXPECT_EQ(page.exchanges, 1);
    }
}

// Runs the main frame's Preferences command; `drive` works the open dialog.
template <typename F> void runPreferences(CMainFrame& frame, F drive)
{
    bool driven = false;
    // The command opens a modal dialog and does not return until it closes, so the work is queued
    // beforehand and runs inside the dialog's own event loop.
    QTimer::singleShot(0,
                       [&]
                       {
                           auto* dialog = qobject_cast<CSAPrefsDialog*>(QApplication::activeModalWidget());
                           // A failed assertion leaves just this lambda; `driven` then stays false
                           // and the check after the command reports it as well.
                           ASSERT_NE(dialog, nullptr);
                           drive(*dialog);
                           driven = true;
                           // A dialog left open would keep the command from returning and hang the
                           // test.
                           if (dialog->isVisible())
                               dialog->reject();
                       });
    frame.OnCommand(commands::ID_PREFERENCES);
    // Notices a command that opened no dialog, in which case the checks in `drive` would be
    // skipped without a word.
    EXPECT_TRUE(driven);
}

void showPage(CSAPrefsDialog& dialog, int index)
{
    dialog.Tree()->setCurrentItem(dialog.Tree()->topLevelItem(index));
    // The failed wait ends this helper and not its caller, which goes on and may then act on the
    // wrong page.
    ASSERT_TRUE(test::waitFor([&] { return dialog.CurrentPage() == index; }));
}

TEST(PrefsPages, TheMenuEditsTheSettingsAndCancelChangesNothing)
{
    test::IsolatedFolders folders;
    test::ScriptedPrompt prompt;
    CPreferences prefs;
    // The host gets the address of a local object, so the pointer is cleared at the end of the
    // test, before the object goes.
    ThePluginHost()->prefs = &prefs;
    {
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        frame.show();
        ASSERT_TRUE(frame.Command(commands::ID_PREFERENCES)->isEnabled());
        std::vector<int> routed;
        frame.SetCommandRouter([&](int id) { routed.push_back(id); });
        // Counts one command id among those routed, so other commands the frame may send do not
        // disturb the result.
        auto treeGotPreferences = [&] { return std::count(routed.begin(), routed.end(), 23600); };
        int* switches[] = {&prefs.m_enableStreaming, &prefs.m_enableLowDutyCycle, &prefs.m_enablePower,
                           &prefs.m_enableRF, &prefs.m_useModelTimeouts};
        // Starts the switches at 0, since a switch that was already 1 could not show whether OK
        // had set it.
        for (int* flag : switches)
            *flag = 0;

        runPreferences(frame,
                       [&](CSAPrefsDialog& dialog)
                       {
                           EXPECT_EQ(dialog.windowTitle(), "Halvane Preferences");
                           auto* disk = dialog.findChild<QLineEdit*>("minDiskSpace");
                           EXPECT_EQ(disk->text(), "1") << "no stored value: 1 GB";
                           dialog.findChild<QLineEdit*>("dataDirectory")->setText("/srv/elsewhere");
                           disk->setText("750");
                           showPage(dialog, 1);
                           // Both pages are changed before Cancel, so the test would notice a page
                           // that writes its values while it is being edited.
                           dialog.findChild<QCheckBox*>("showDropout")->setChecked(false);
                           dialog.findChild<QPushButton*>("cancelButton")->click();
                       });
        EXPECT_NE(prefs.m_baseDir, "/srv/elsewhere");
        EXPECT_EQ(prefs.m_showDropout, 1);
        float stored = 0;
        EXPECT_FALSE(ReadStoredMinDiskSpace(stored)) << "Cancel writes nothing";
        for (int* flag : switches)
            EXPECT_EQ(*flag, 0) << "Cancel leaves the switches";
        EXPECT_EQ(treeGotPreferences(), 0);

        runPreferences(frame,
                       [&](CSAPrefsDialog& dialog)
                       {
                           dialog.findChild<QLineEdit*>("dataDirectory")->setText("/srv/elsewhere");
                           // The cursor is not moved out of the field before OK, so the limit of
                           // 500 has to be applied by OK as well as by leaving the field.
                           dialog.findChild<QLineEdit*>("minDiskSpace")->setText("750");
                           showPage(dialog, 1);
                           auto* history = dialog.findChild<QAbstractSpinBox*>("chartHistory");
                           EXPECT_EQ(history->text(), "100000");
                           history->stepBy(-1);
                           // One arrow step down is 100: 100000 becomes 99900.
                           EXPECT_EQ(history->text(), "99900");
                           dialog.findChild<QCheckBox*>("showDropout")->setChecked(false);
                           dialog.findChild<QPushButton*>("okButton")->click();
                           EXPECT_EQ(dialog.result(), QDialog::Accepted);
                       });
        EXPECT_EQ(prefs.m_baseDir, "/srv/elsewhere");
        EXPECT_EQ(prefs.m_minDiskSpace, 500.0f) << "750 is kept at 500 also when the field was not left";
        EXPECT_EQ(prefs.m_chartHistory, 99900);
        EXPECT_EQ(prefs.m_showDropout, 0);
        // Besides the object in memory the stored per-user value is read, so OK has to have
        // written it.
        ASSERT_TRUE(ReadStoredMinDiskSpace(stored));
        EXPECT_EQ(stored, 500.0f);
        for (int* flag : switches)
            EXPECT_EQ(*flag, 1) << "OK turns every feature and time-out switch on";
        EXPECT_EQ(treeGotPreferences(), 1) << "the device tree hears of the confirmed preferences";

        // Refused fields keep the dialog open on their page; nothing is applied.
        prompt.expect("Please enter an integer.", PromptAnswer::Ok);
        prompt.expect("Please enter a data directory.", PromptAnswer::Ok);
        runPreferences(frame,
                       [&](CSAPrefsDialog& dialog)
                       {
                           EXPECT_EQ(dialog.findChild<QLineEdit*>("minDiskSpace")->text(), "500");
                           EXPECT_EQ(dialog.findChild<QLineEdit*>("dataDirectory")->text(), "/srv/elsewhere");
                           showPage(dialog, 1);
                           auto* history = dialog.findChild<QAbstractSpinBox*>("chartHistory");
                           EXPECT_EQ(history->text(), "99900") << "reopened, the page shows the new value";
                           // Writes into the spin box's inner field, the way a user types, so the
                           // text is not kept within the range of the arrows.
                           history->findChild<QLineEdit*>()->setText("lots");
                           // Leaves the page with the bad value, so that showing it again is the
                           // work of the refusal.
                           showPage(dialog, 0);
                           dialog.findChild<QPushButton*>("okButton")->click();
                           EXPECT_TRUE(dialog.isVisible());
                           EXPECT_EQ(dialog.CurrentPage(), 1);
                           // The history is valid now and the directory is not. The 250000 must
                           // still not reach the settings, because one refused page holds back all
                           // of them.
                           history->findChild<QLineEdit*>()->setText("250000");
                           dialog.findChild<QLineEdit*>("dataDirectory")->setText(" ");
                           dialog.findChild<QPushButton*>("okButton")->click();
                           EXPECT_TRUE(dialog.isVisible());
                           EXPECT_EQ(dialog.CurrentPage(), 0);
                       });
        EXPECT_EQ(prefs.m_chartHistory, 99900);
        EXPECT_EQ(prefs.m_baseDir, "/srv/elsewhere");
        EXPECT_EQ(prompt.pending(), 0u);
    }
    ThePluginHost()->prefs = nullptr;
}

// The texts a widget shows: labels, group titles, button texts and list headers.
QStringList shownTexts(const QWidget& root)
{
    QStringList texts;
    for (QWidget* w : root.findChildren<QWidget*>())
    {
        // Pages already visited are hidden but still exist; without this their texts would be
        // found on the page shown now.
        if (!w->isVisible())
            continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << label->text();
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            texts << group->title();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts << button->text();
        else if (auto* tree = qobject_cast<QTreeWidget*>(w); tree && !tree->isHeaderHidden())
            for (int c = 0; c < tree->columnCount(); ++c)
                texts << tree->headerItem()->text(c);
    }
    return texts;
}

// Each page of the preferences shows its own texts under its caption, in the order General, Graphing, Plugins;
// Browse asks for the data folder under its title and a cancelled choice changes nothing; Reset to Default puts the
// default data folder back.
TEST(PrefsPages, EachPageShowsItsTextsAndTheDataFolderButtonsWork)
{
    test::IsolatedFolders folders;
    test::ScriptedPrompt prompt;
    test::ScriptedChooser chooser;
    CPreferences prefs;
    ThePluginHost()->prefs = &prefs;
    {
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        frame.show();
        runPreferences(frame,
                       [&](CSAPrefsDialog& dialog)
                       {
                           ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 3);
                           const char* captions[] = {"General", "Graphing", "Plugins"};
                           // In the order of the captions, one list per page; the loop uses the
                           // same index for both.
                           const QStringList expected[] = {
                               {"Data Directory", "Browse", "Reset to Default", "Disk Space",
                                "Minimum Disk Space Required to Collect Data:", "GB"},
                               {"Graphing History", "Sweep history length", "Show Graph Dropout"},
                               {"Available Plugins", "Rescan", "Info", "Type", "Name", "Description"},
                           };
                           for (int i = 0; i < 3; ++i)
                           {
                               SCOPED_TRACE(captions[i]);
                               EXPECT_EQ(dialog.Tree()->topLevelItem(i)->text(0), captions[i]);
                               showPage(dialog, i);
                               EXPECT_EQ(dialog.Caption()->Text(), captions[i]);
                               const QStringList shown = shownTexts(dialog);
                               // Looks for the expected texts and allows others, since the dialog
                               // also shows its frame's buttons and caption.
                               for (const QString& text : expected[i])
                                   EXPECT_TRUE(shown.contains(text))
                                       << text.toStdString() << " not in: " << shown.join(" | ").toStdString();
                           }
                           const QStringList frameTexts = shownTexts(dialog);
                           EXPECT_TRUE(frameTexts.contains("OK"));
                           EXPECT_TRUE(frameTexts.contains("Cancel"));

                           showPage(dialog, 0);
                           auto* directory = dialog.findChild<QLineEdit*>("dataDirectory");
                           // The settings object is new, so the field shows the default folder;
                           // that is why this text can also be expected after the reset.
                           const QString initial = directory->text();
                           QPushButton *browse = nullptr, *reset = nullptr;
                           // Both buttons are found by the text a user sees, and the assertion
                           // after the loop keeps a missing one from being clicked.
                           for (QPushButton* b : dialog.findChildren<QPushButton*>())
                           {
                               if (b->text() == "Browse")
                                   browse = b;
                               if (b->text() == "Reset to Default")
                                   reset = b;
                           }
                           ASSERT_TRUE(browse && reset);
                           // An answer without a path stands for a chooser that was cancelled.
                           chooser.answer(std::nullopt);
                           browse->click();
                           ASSERT_EQ(chooser.requests().size(), 1u);
                           EXPECT_EQ(chooser.requests().back().title, "Select a Starting Directory");
                           EXPECT_EQ(directory->text(), initial) << "a cancelled choice changes nothing";
                           const fs::path chosen = folders.path("chosen");
                           // The folder is made first, so that the choice names one that exists,
                           // as a real chooser would.
                           fs::create_directories(chosen);
                           chooser.answer(chosen.string());
                           browse->click();
                           EXPECT_EQ(directory->text().toStdString(), chosen.string());
                           reset->click();
                           EXPECT_EQ(directory->text(), initial) << "the default data folder";
                       });
    }
    ThePluginHost()->prefs = nullptr;
}

TEST(PrefsPages, DiskSpaceFieldIsCorrectedWhenLeft)
{
    test::IsolatedFolders folders;
    CPreferences prefs;
    ThePluginHost()->prefs = &prefs;
    {
        CPrefsGeneral general;
        CSAPrefsDialog dialog;
        dialog.AddPage(general, "General");
        dialog.show();
        // Without an active window the change of focus below might not reach the field, and the
        // correction depends on it.
        QApplication::setActiveWindow(&dialog);
        auto* disk = dialog.findChild<QLineEdit*>("minDiskSpace");
        auto* directory = dialog.findChild<QLineEdit*>("dataDirectory");
        struct Case
        {
            const char* typed;
            const char* shown;
            float kept;
        } cases[] = {{"0.05", "0.1", 0.1f}, {"750", "500", 500.0f}, {"", "0.1", 0.1f}, {"2.5", "2.5", 2.5f}};
        for (const Case& c : cases)
        {
            // The order matters: the field is entered, filled and left, and leaving it is what
            // starts the correction. An empty field becomes 0.1 as if 0 had been typed.
            disk->setFocus();
            disk->setText(c.typed);
            directory->setFocus();
            EXPECT_EQ(disk->text(), c.shown) << c.typed;
            // The page's own value follows the corrected text, so both hold 500 after 750 was
            // typed.
            EXPECT_EQ(general.m_minDiskSpace, c.kept) << c.typed;
        }
        dialog.findChild<QPushButton*>("resetButton")->click();
        EXPECT_EQ(directory->text().toStdString(), prefs.m_defaultBaseDir);
        // The reset has to change the page's value along with the field; otherwise OK could still
        // apply the old folder.
        EXPECT_EQ(general.m_dataDirectory, prefs.m_defaultBaseDir);
    }
    ThePluginHost()->prefs = nullptr;
}

// OK tells what it cannot use and keeps the dialog open on the General page: a data directory that can be neither
// found nor made, or one that takes no file, and a negative disk space; nothing is applied.
TEST(PrefsPages, OkSaysWhatItCannotUse)
{
    test::IsolatedFolders folders;
    test::ScriptedPrompt prompt;
    CPreferences prefs;
    ThePluginHost()->prefs = &prefs;
    const fs::path file = folders.path("a file");
    // A plain file serves two rows: a folder below it cannot be made, and the file itself cannot
    // take other files.
    std::ofstream(file) << "not a folder";
    const fs::path usable = folders.path("data");
    {
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        frame.show();
        // Known values set beforehand, against which each refused OK is compared.
        prefs.m_baseDir = usable.string();
        prefs.m_minDiskSpace = 2.0f;
        struct Case
        {
            std::string directory;
            const char* disk;
            std::string said;
        } cases[] = {
            {"/proc/nonexistent/x", "1", "The data directory /proc/nonexistent/x cannot be used"},
            {(file / "x").string(), "1", "The data directory " + (file / "x").string() + " cannot be used"},
            {file.string(), "1", "The data directory " + file.string() + " cannot be used"},
            {usable.string(), "-5", "The minimum disk space cannot be -5 GB"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.directory + " " + c.disk);
            // The message has to carry the typed directory or number, so that a user can see which
            // entry was refused.
            prompt.expect(c.said, PromptAnswer::Ok);
            runPreferences(frame,
                           [&](CSAPrefsDialog& dialog)
                           {
                               dialog.findChild<QLineEdit*>("dataDirectory")->setText(QString::fromStdString(c.directory));
                               auto* disk = dialog.findChild<QLineEdit*>("minDiskSpace");
                               disk->setFocus();
                               disk->setText(c.disk);
                               // The field is left before OK and -5 must survive that. If leaving
                               // it raised the value to 0.1, as ClampMinDiskSpace does with -3,
                               // there would be nothing left to refuse.
                               dialog.findChild<QLineEdit*>("dataDirectory")->setFocus();
                               dialog.findChild<QPushButton*>("okButton")->click();
                               EXPECT_TRUE(dialog.isVisible()) << "OK took what it cannot use";
                               EXPECT_EQ(dialog.CurrentPage(), 0);
                               // Closes the dialog the refused OK left open, so that the command
                               // returns and the next row starts with a new one.
                               dialog.findChild<QPushButton*>("cancelButton")->click();
                           });
            EXPECT_EQ(prompt.pending(), 0u);
            EXPECT_EQ(prefs.m_baseDir, usable.string());
            EXPECT_EQ(prefs.m_minDiskSpace, 2.0f);
        }
        // Stops the test here if nothing was asked, because the next line reads the first entry.
        ASSERT_FALSE(prompt.asked().empty());
        // The first row's prompt also gives the system's reason, and not just that the directory
        // cannot be used.
        EXPECT_NE(prompt.asked()[0].text.find("No such file or directory"), std::string::npos) << prompt.asked()[0].text;
        // A folder not there yet that can be made is taken as typed.
        const fs::path later = folders.path("data") + "/not yet";
        runPreferences(frame,
                       [&](CSAPrefsDialog& dialog)
                       {
                           dialog.findChild<QLineEdit*>("dataDirectory")->setText(QString::fromStdString(later.string()));
                           dialog.findChild<QPushButton*>("okButton")->click();
                           EXPECT_EQ(dialog.result(), QDialog::Accepted);
                       });
        EXPECT_EQ(prefs.m_baseDir, later.string());
        EXPECT_FALSE(fs::exists(later)) << "the check makes nothing";
    }
    ThePluginHost()->prefs = nullptr;
}

TEST(PluginsPage, NoTextOfTheProgramsPluginsIsCutAtTheDialogsSize)
{
    CPrefsPlugins page;
    // Uses the plug-ins built with the program, so a longer name or description in one of them can
    // fail this test.
    page.SetPluginFolder(fs::path(HALVANE_PROGRAM_DIR) / "plugins");
    CSAPrefsDialog dialog;
    dialog.AddPage(page, "Plugins");
    dialog.show();
    QTreeWidget* list = page.List();
    // Without a row the loops below would check nothing and the test would still pass.
    ASSERT_GT(list->topLevelItemCount(), 0);
    for (int c = 0; c < list->columnCount(); ++c)
        for (int r = 0; r < list->topLevelItemCount(); ++r)
        {
            const QString text = list->topLevelItem(r)->text(c);
            // The text's width in the list's own font must fit the column at the size the dialog
            // opens with.
            EXPECT_GE(list->columnWidth(c), list->fontMetrics().horizontalAdvance(text)) << text.toStdString();
        }
}

TEST(PrefsPlugins, TheFolderIsListedFromTheLibrariesThemselves)
{
    const fs::path fixtures = fixtureDir();
    ASSERT_TRUE(fs::is_directory(fixtures)) << fixtures;
    test::IsolatedFolders folders;
    const fs::path folder = folders.path("plugins");
    // The first scan finds no folder, gives an empty list and creates the folder; the copies below
    // need it to be there.
    EXPECT_TRUE(ScanPluginFolder(folder, ThePluginHost()).empty());
    EXPECT_TRUE(fs::is_directory(folder)) << "a missing plug-in folder is created";
    // Taken before any library is loaded, to compare with the folder after the page has scanned
    // them.
    const auto cwd = fs::current_path();
    for (const char* name : {"fixture_good.so", "fixture_second.so", "fixture_refuses.so", "fixture_no_entry.so",
                             "fixture_no_descriptor.so", "fixture_text.so"})
        fs::copy_file(fixtures / name, folder / name);

    CPrefsPlugins page;
    page.SetPluginFolder(folder);
    CSAPrefsDialog dialog;
    dialog.AddPage(page, "Plugins");
    dialog.show();
    QTreeWidget* list = page.List();
    // Two of the six copied files become rows; a refusal, a missing entry, a missing descriptor or
    // a text file leaves a file out without stopping the scan.
    ASSERT_EQ(list->topLevelItemCount(), 2) << "only libraries whose entry gives a descriptor";
    EXPECT_EQ(fs::current_path(), cwd) << "the current folder stays";
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));

    // Each row stays bound to its own file after a re-sort.
    list->sortByColumn(2, Qt::DescendingOrder);
    for (int i = 0; i < list->topLevelItemCount(); ++i)
    {
        list->setCurrentItem(list->topLevelItem(i));
        // Reads the details again from the file the page names for this row and compares them with
        // the texts the row shows.
        const auto details = ReadPluginDetails(page.SelectedFile(), ThePluginHost());
        ASSERT_TRUE(details);
        EXPECT_EQ(list->topLevelItem(i)->text(1).toStdString(), details->name);
        EXPECT_EQ(list->topLevelItem(i)->text(2).toStdString(), details->description);
        EXPECT_EQ(list->topLevelItem(i)->text(0).toStdString(), details->category);
    }

    {
        CPluginInfo info((folder / "fixture_good.so").string(), nullptr);
        EXPECT_EQ(info.Value("name"), "Fixture");
        EXPECT_EQ(info.Value("description"), "good");
        EXPECT_EQ(info.Value("location").toStdString(), (folder / "fixture_good.so").string());
        EXPECT_FALSE(info.Value("version").isEmpty());
        // "Static" is what a field holds before it is filled, so the version must have been
        // replaced and not merely be present.
        EXPECT_NE(info.Value("version"), "Static");
    }
    {
        CPluginInfo refused((folder / "fixture_refuses.so").string(), nullptr);
        EXPECT_EQ(refused.windowTitle(), "Plugin Info");
        EXPECT_EQ(refused.Value("name"), "Static") << "an entry that refuses leaves the placeholders";
    }

    fs::remove(folder / "fixture_second.so");
    // The list does not follow the folder by itself; it is read again here and drops the deleted
    // file.
    page.Rescan();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(2), "good");
    fs::remove(folder / "fixture_good.so");
    page.Rescan();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    // With no rows left there is no selection, and the page gives an empty path and not the last
    // file.
    EXPECT_TRUE(page.SelectedFile().empty());
    page.ShowInfo(); // no row: nothing opens (a modal box here would hang the test)
}

} // namespace
