/*
 * Exercises file filters, message boxes, file choosers, openers and key tracking, some through
 * real Qt dialogs and some through scripted doubles that answer in their place. A modal call
 * blocks the test body, so the code that acts as the user is queued on a zero timer first and runs
 * inside the dialog's own event loop. The opener test instead swaps process-wide state, namely
 * PATH, the host's log function and standard error, and puts it back before it checks what was
 * collected.
 */
#include "services/ChooserService.h"
#include "ui/KeyState.h"
#include "services/OpenerService.h"
#include "services/PromptService.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QAbstractProxyModel>
#include <fstream>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <iterator>
#include "plugin/PluginHost.h"
#include <filesystem>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace
{

using namespace halvane;

TEST(QtFilterTextTest, Table)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"Executables (*.exe)|*.exe|All Files (*.*)|*.*||", "Executables (*.exe);;All Files (*)"},
        {"Firmware|*.zhex;*.hex||", "Firmware (*.zhex *.hex)"},
        {"Node state (*.pxn)|*.pxn|", "Node state (*.pxn)"},
        {"Text (*.txt);;All (*)", "Text (*.txt);;All (*)"},
        {"", ""},
        {"Anything||", "Anything (*)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtFilterText(c.in), c.out) << c.in;
}

// Clicks in the box the real service shows, as a user would.
void answerNextBox(std::function<void(QMessageBox&)> act)
{
    // Must be called before the prompt opens: the timer can fire only once the box runs its event
    // loop, by which time the box exists.
    QTimer::singleShot(0,
                       [act]
                       {
                           auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                           if (!box)
                           {
                               // The active modal widget may not be the message box, so any
                               // visible one among the top-level windows is taken instead.
                               for (QWidget* w : QApplication::topLevelWidgets())
                                   if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                                       box = b;
                           }
                           if (box)
                               act(*box);
                           else
                               ADD_FAILURE() << "no message box shown";
                       });
}

TEST(PromptServiceTest, MessageBoxReportsButtonAndCheckBox)
{
    PromptRequest r;
    r.text = "Failed to write to the node.  Continue trying?";
    r.title = "Error";
    r.buttons = PromptButtons::YesNo;
    r.checkBoxText = "Don't ask again";
    answerNextBox(
        [](QMessageBox& box)
        {
            EXPECT_EQ(box.text().toStdString(), "Failed to write to the node.  Continue trying?");
            EXPECT_EQ(box.windowTitle(), "Error");
            // The check box is set before the click, since the click closes the box and ends the
            // prompt.
            box.checkBox()->setChecked(true);
            QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
        });
    PromptReply reply = Prompt(r);
    EXPECT_EQ(reply.answer, PromptAnswer::No);
    EXPECT_TRUE(reply.checked);
}

TEST(PromptServiceTest, CustomButtonAndDefaultTitle)
{
    PromptRequest r;
    r.text = "Which one?";
    r.buttons = PromptButtons::OkCancel;
    r.customButtons = {"First", "Second"};
    answerNextBox(
        [](QMessageBox& box)
        {
            // The request sets no title, so the box must supply the default one.
            EXPECT_EQ(box.windowTitle(), "Halvane");
            for (QAbstractButton* b : box.buttons())
                if (b->text() == "Second")
                    QTest::mouseClick(b, Qt::LeftButton);
        });
    PromptReply reply = Prompt(r);
    EXPECT_EQ(reply.answer, PromptAnswer::Custom);
    // The index counts the custom buttons from zero, so "Second" is 1, whatever standard buttons
    // stand beside it.
    EXPECT_EQ(reply.customIndex, 1);
    EXPECT_FALSE(reply.checked);
}

TEST(PromptServiceTest, EscapeAnswerByButtons)
{
    struct Case
    {
        // Escape picks Cancel where the box has it; without one it falls to No, to Abort, or to
        // the lone Ok.
        PromptButtons buttons;
        PromptAnswer answer;
    } cases[] = {{PromptButtons::Ok, PromptAnswer::Ok},
                 {PromptButtons::OkCancel, PromptAnswer::Cancel},
                 {PromptButtons::YesNo, PromptAnswer::No},
                 {PromptButtons::YesNoCancel, PromptAnswer::Cancel},
                 {PromptButtons::RetryCancel, PromptAnswer::Cancel},
                 {PromptButtons::AbortRetryIgnore, PromptAnswer::Abort}};
    for (const Case& c : cases)
        EXPECT_EQ(EscapeAnswer(c.buttons), c.answer);
}

TEST(ScriptedPromptTest, AnswersInOrderAndFailsOnSurprises)
{
    test::ScriptedPrompt prompts;
    // An expectation needs to match only part of the prompt's text: "Continue trying?" is found in
    // the longer message below, and the empty string is contained in any text, so it accepts
    // "Again?".
    prompts.expect("Continue trying?", PromptAnswer::Yes).expect("", PromptAnswer::No);
    EXPECT_EQ(Prompt(nullptr, "Failed.  Continue trying?", "", PromptButtons::YesNo), PromptAnswer::Yes);
    EXPECT_EQ(Prompt(nullptr, "Again?", "", PromptButtons::YesNo), PromptAnswer::No);
    EXPECT_EQ(prompts.pending(), 0u);
    // The script is used up here, so a further prompt must fail the test that runs it; the macro
    // catches that failure and checks its wording.
    EXPECT_NONFATAL_FAILURE(Prompt(nullptr, "Surprise", "", PromptButtons::YesNo), "unexpected prompt");
    prompts.expect("Retry", PromptAnswer::Retry);
    EXPECT_NONFATAL_FAILURE(Prompt(nullptr, "Something else", "", PromptButtons::RetryCancel), "does not contain");
    // Prompts that failed are recorded too: two answered, one unexpected and one with the wrong
    // text make four, the last at index 3.
    ASSERT_EQ(prompts.asked().size(), 4u);
    EXPECT_EQ(prompts.asked()[3].buttons, PromptButtons::RetryCancel);
}

TEST(ScriptedChooserTest, AnswersAndRecords)
{
    test::ScriptedChooser chooser;
    // Both kinds of chooser draw on one queue in order, so the file request gets the path and the
    // folder request gets nullopt, which is how a cancelled dialog answers.
    chooser.answer("/tmp/app").answer(std::nullopt);
    ChooseRequest r;
    r.title = "Add Application";
    EXPECT_EQ(ChooseOpenFile(r), std::optional<std::string>("/tmp/app"));
    EXPECT_EQ(ChooseFolder(r), std::nullopt);
    EXPECT_EQ(chooser.requests().size(), 2u);
}

TEST(OpenerServiceTest, DocumentsUrlsAndPrograms)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    // Only the file is missing here, while in the next call its folder is missing as well, and the
    // two are told apart.
    EXPECT_EQ(OpenDocument(base + "/missing.pdf"), OpenResult::FileNotFound);
    EXPECT_EQ(OpenDocument(base + "/no/such/folder/manual.pdf"), OpenResult::PathNotFound);
    struct Case
    {
        const char* url;
    } refused[] = {{"javascript:alert(1)"}, {"file:///etc/passwd"}, {"not a url at all"}, {"ftp://example.org/"}};
    for (const Case& c : refused)
        EXPECT_EQ(OpenUrl(c.url), OpenResult::Refused) << c.url;

    std::string error;
    // The program ignores its arguments, so this shows only that spaces and shell characters in
    // them do not keep it from starting.
    EXPECT_TRUE(StartProgram("/bin/true", {"a b", ";", "$(x)"}, &error));
    EXPECT_FALSE(StartProgram(base + "/no-such-program", {}, &error));
    EXPECT_FALSE(error.empty());
}

std::vector<std::string>& openerLog()
{
    // The log function set below captures nothing and reaches the lines through this static. They
    // outlast a test, so the user of the log clears them first.
    static std::vector<std::string> lines;
    return lines;
}

// Nothing on this desktop opens folders: the desktop's opener runs once, what it says goes nowhere near the terminal
// (xdg-open names each of 16 browsers it did not find), and the log says that nothing opened the folder.
TEST(OpenerServiceTest, TheDesktopsOpenerRunsOnceQuietlyAndSaysInTheLogWhenNothingOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    const std::string calls = base + "/calls";
    std::filesystem::create_directory(base + "/bin");
    std::filesystem::create_directory(base + "/Data");
    {
        // The inner scope closes the stream, so the script is complete on disk before anything
        // runs it.
        std::ofstream script(base + "/bin/xdg-open");
        // Each run adds its argument to the calls file, writes 17 lines to standard error and
        // exits with 3, a failure.
        script << "#!/bin/sh\necho \"$1\" >> '" << calls << "'\n"
               << "for b in $(seq 16); do echo \"/usr/bin/xdg-open: 882: browser$b: not found\" >&2; done\n"
               << "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    }
    std::filesystem::permissions(base + "/bin/xdg-open", std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    // The script's folder goes first so that it hides a real xdg-open; the old entries stay
    // because the script itself needs seq.
    qputenv("PATH", QByteArray::fromStdString(base + "/bin:") + path);
    SPluginHost* host = ThePluginHost();
    const LogMessageFn log = host->log;
    openerLog().clear();
    host->log = [](int, int kind, std::string text)
    {
        if (kind == LOG_KIND_ERROR)
            openerLog().push_back(std::move(text));
    };
    // The terminal is this process's standard error, caught in a file meanwhile.
    const std::string terminal = base + "/terminal";
    // Text buffered earlier is flushed before the swap, or it would end up in the caught file.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int caught = ::open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(caught, 2);
    const std::string folder = base + "/Data";
    // Ok says only that the opener was started. Its failure shows later through the log, hence the
    // wait of up to 20 seconds below, which keeps events running.
    EXPECT_EQ(OpenDocument(folder), OpenResult::Ok) << "started";
    const std::string said = "No program on this desktop opens " + folder + ".";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !openerLog().empty(); }, 20000));
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(caught);
    // Everything is restored before the results are compared, so that a failed check prints to the
    // real terminal and later tests find the usual log and PATH.
    host->log = log;
    qputenv("PATH", path);
    EXPECT_EQ(openerLog(), std::vector<std::string>{said});
    std::ifstream in(calls);
    std::vector<std::string> opened;
    for (std::string line; std::getline(in, line);)
        opened.push_back(line);
    EXPECT_EQ(opened, std::vector<std::string>{folder}) << "one run, for the folder";
    std::ifstream shown(terminal);
    const std::string output((std::istreambuf_iterator<char>(shown)), std::istreambuf_iterator<char>());
    EXPECT_EQ(output.find("not found"), std::string::npos) << output;
}

// The names the chooser lists in `folder` once its listing has settled.
QStringList listed(QFileDialog* dialog, const QString& folder)
{
    // The dialog shows its files through a proxy, so the folder's index, which belongs to the
    // source model, has to be mapped before its rows are counted. Without a proxy or a file model
    // the result is empty, and a caller waiting for names times out.
    auto* proxy = dialog->proxyModel();
    auto* files = qobject_cast<QFileSystemModel*>(proxy ? proxy->sourceModel() : nullptr);
    QStringList names;
    if (!files)
        return names;
    const QModelIndex root = proxy->mapFromSource(files->index(folder));
    for (int i = 0; i < proxy->rowCount(root); ++i)
        names << proxy->index(i, 0, root).data().toString();
    names.sort();
    return names;
}

TEST(DialogChooserTest, ProgramsFilterListsOnlyExecutableFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    std::ofstream(base + "/run.sh") << "#!/bin/sh\n";
    std::ofstream(base + "/notes.txt") << "text\n";
    std::filesystem::create_directory(base + "/sub");
    std::filesystem::permissions(base + "/run.sh", std::filesystem::perms::owner_all);
    ChooseRequest r;
    r.title = "Add Application";
    r.directory = base;
    // Both filters match every name, so only the executablesOnly flag can keep notes.txt out of
    // the first listing.
    r.filter = "Programs (*)|*|All Files (*.*)|*.*||";
    r.executablesOnly = true;
    QStringList programs, all;
    QTimer::singleShot(0, [&]
                       {
                           auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                           ASSERT_NE(dialog, nullptr);
                           // The file system model fills in the background, so the names are read
                           // only after the expected number has appeared: two here, three once the
                           // second filter is chosen.
                           EXPECT_TRUE(QTest::qWaitFor([&] { return listed(dialog, dir.path()).size() >= 2; }, 5000));
                           programs = listed(dialog, dir.path());
                           auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
                           ASSERT_NE(types, nullptr);
                           types->setFocus();
                           // One step down in the type list selects "All Files", as a user would
                           // with the keyboard.
                           QTest::keyClick(types, Qt::Key_Down);
                           EXPECT_TRUE(QTest::qWaitFor([&] { return listed(dialog, dir.path()).size() >= 3; }, 5000));
                           all = listed(dialog, dir.path());
                           dialog->reject();
                       });
    EXPECT_EQ(ChooseOpenFile(r), std::nullopt);
    // The folder stays listed under the programs filter although it is no program.
    EXPECT_EQ(programs, (QStringList{"run.sh", "sub"}));
    EXPECT_EQ(all, (QStringList{"notes.txt", "run.sh", "sub"}));
}

TEST(DialogChooserTest, ANameTypedWithoutItsExtensionOpensTheFileThatHasIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    std::ofstream(base + "/state.pxn") << "<Node_State/>\n";
    ChooseRequest r;
    r.directory = base;
    r.filter = "Halvane State File (*.pxn)|*.pxn|";
    r.defaultExtension = "pxn";
    bool typed = false;
    QTimer::singleShot(0, [&]
                       {
                           auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                           ASSERT_NE(dialog, nullptr);
                           auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                           ASSERT_NE(name, nullptr);
                           // A refusal would stop on its own box: both are closed after a while. The dialog is the
                           // timer's context: once it has gone, the timer goes with it, not into a later test.
                           QTimer::singleShot(3000, dialog, [dialog]
                                              {
                                                  if (auto* box = qobject_cast<QMessageBox*>(
                                                          QApplication::activeModalWidget()))
                                                      box->reject();
                                                  // Rejecting the dialog is queued, so it happens
                                                  // after this handler has returned and not while the
                                                  // box is still being closed.
                                                  QTimer::singleShot(0, dialog, &QDialog::reject);
                                              });
                           name->setFocus();
                           QTest::keyClicks(name, "state");
                           // Proves that the handler got as far as typing, so the path returned
                           // below came from the name "state" with the extension added.
                           typed = true;
                           QTest::keyClick(name, Qt::Key_Return);
                       });
    EXPECT_EQ(ChooseOpenFile(r), base + "/state.pxn");
    EXPECT_TRUE(typed);
}

TEST(RecordingOpenerTest, RecordsWithoutStarting)
{
    test::RecordingOpener opener;
    // The double returns this result and hands out its own error text, yet still records the call
    // with its arguments.
    opener.startResult = false;
    std::string error;
    EXPECT_FALSE(StartProgram("/opt/tool", {"--x"}, &error));
    EXPECT_EQ(error, opener.startError);
    ASSERT_EQ(opener.started.size(), 1u);
    EXPECT_EQ(opener.started[0].arguments, std::vector<std::string>{"--x"});
}

TEST(KeyStateTest, FollowsPressAndRelease)
{
    KeyState& keys = KeyState::instance();
    keys.install();
    // The key state is a single shared instance, so whatever earlier tests left held is dropped
    // first.
    keys.clear();
    QLineEdit target;
    target.show();
    QTest::keyPress(&target, Qt::Key_F3);
    EXPECT_TRUE(IsKeyHeld(Qt::Key_F3));
    EXPECT_FALSE(IsKeyHeld(Qt::Key_F4));
    QTest::keyRelease(&target, Qt::Key_F3);
    EXPECT_FALSE(IsKeyHeld(Qt::Key_F3));

    QTest::mousePress(&target, Qt::LeftButton);
    EXPECT_TRUE(keys.isMouseButtonDown(Qt::LeftButton));
    QTest::mouseRelease(&target, Qt::LeftButton);
    EXPECT_FALSE(keys.isMouseButtonDown(Qt::LeftButton));

    QTest::keyPress(&target, Qt::Key_Shift);
    QEvent deactivate(QEvent::ApplicationDeactivate);
    // Shift is still down when the application loses focus, and its release would go to another
    // program. Deactivation must therefore forget held keys, or Shift would seem stuck.
    QCoreApplication::sendEvent(qApp, &deactivate);
    EXPECT_FALSE(IsKeyHeld(Qt::Key_Shift)) << "releases elsewhere are never seen";
}

} // namespace
