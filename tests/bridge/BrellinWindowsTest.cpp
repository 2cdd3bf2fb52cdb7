// The bridge program's windows, offscreen: the main dialog on the real
// services (inside a network namespace, as discovery searches at start), the
// manual entry, the tray behaviour, the layout and the recovery dialog.
#include "BridgeTestSupport.h"
#include "PortFolder.h"
#include "ScriptedDesktop.h"
#include "SanitizerReport.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "app/Autostart.h"
#include "app/GUIEvents.h"
#include "devices/BrellinPaths.h"
#include "devices/DeviceListFile.h"
#include "ui/BrellinProgram.h"
#include "ui/CAddZUPHDlg.h"
#include "ui/KeyState.h"
#include "ui/CSerialConnectorTestDlg.h"
#include "ui/ZUPHRecoveryDlg.h"
#include "util/Paths.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QCursor>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using namespace bridgetest;
namespace fs = std::filesystem;
using halvane::PromptAnswer;

// Waits with the user interface's events delivered meanwhile.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s)
{
    // Returns as soon as the predicate holds, and asks it one last time after the deadline, so a
    // condition that came true in the final round still counts. A plain sleep would not do: the
    // window under test lives on this thread, and what is posted to it arrives while events are
    // processed. A timeout raises no failure here, so the caller has to check the result.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents can return at once when nothing is pending; this short sleep keeps the
        // wait from spinning and leaves time to child processes and other threads.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `f` on the modal dialog of type T once it is open.
template <class T> void onModal(std::function<void(T*)> f)
{
    // Has to be armed before the action that opens the dialog, since a click such as the one on
    // Add comes back after the dialog has closed; the timer fires inside the dialog's own event
    // loop. It polls every 5 ms and deletes itself after one use. If no dialog of type T is the
    // active modal widget within 10 seconds it gives up without a failure and `f` does not run, so
    // a test must look for some effect of `f`.
    auto* timer = new QTimer;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    QObject::connect(timer, &QTimer::timeout,
                     [timer, f, deadline]
                     {
                         auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
                         if (!d && std::chrono::steady_clock::now() < deadline)
                             return;
                         // Stopped before `f` runs: the callback may itself process events, and a
                         // timer still running would then call it a second time on the same
                         // dialog.
                         timer->stop();
                         timer->deleteLater();
                         if (d)
                             f(d);
                     });
    timer->start(5);
}

void saveShot(QWidget& w, const char* name)
{
    // mkpath also succeeds when the folder is already there, so each shot can ask for it. Nothing
    // here compares the picture with an earlier one; the check is that it could be written.
    QDir().mkpath(BRELLIN_TEST_OUTPUT_DIR);
    const QString png = QString(BRELLIN_TEST_OUTPUT_DIR) + "/" + name;
    EXPECT_TRUE(w.grab().save(png)) << png.toStdString();
}

QString cell(QTreeWidgetItem* row, int column)
{
    // A missing row gives a text that no expectation asks for, so a lookup that comes back null
    // fails a comparison readably instead of being dereferenced, and a wait can poll for a row
    // that is still to come.
    return row ? row->text(column) : QString("<no row>");
}

std::vector<std::shared_ptr<ZUPH>> savedDevices()
{
    // Reads the file from disk through a new DeviceListFile rather than asking the running
    // program, so a test sees what a later start would find.
    std::vector<std::shared_ptr<ZUPH>> saved;
    DeviceListFile(brellin::devicesFile().string()).Load(saved);
    return saved;
}

// The whole program in this process, on folders of the test's own.
struct Program
{
    // The order of these members matters. The folders are in place before anything asks for a path
    // in them, and `port` comes before `echo`, whose initializer uses it. Destruction runs the
    // other way round, so the program goes first, while its echo server, prompt and folders still
    // exist.
    IsolatedFolders folders;
    halvane::test::ScriptedPrompt prompt;
    // An aggregator that echoes what it gets.
    int port = freeTcpPort();
    Child echo{echoServer(port)};
    std::unique_ptr<BrellinProgram> program;

    void start(const std::string& file = {})
    {
        // The instance channel is taken first and then handed to Start, which gets it by move.
        // Outcome First means that no other Brellin answers on the socket in these folders. The
        // ASSERT macros need a function that returns void, and they leave this function alone, not
        // the test that called it.
        program = std::make_unique<BrellinProgram>(file, brellin::settingsFile(), brellin::devicesFile());
        auto instance = BrellinProgram::TakeInstance(brellin::instanceSocket(), file);
        ASSERT_EQ(instance.outcome, InstanceChannel::Outcome::First);
        ASSERT_TRUE(program->Start(std::move(instance)));
    }
    CSerialConnectorTestDlg& dlg() { return program->Dialog(); }
    QTreeWidgetItem* row(const std::string& key) { return dlg().List()->FindRow(key); }
};

TEST(BrellinWindows, ManualEntryBecomesARowConnectsToACOMPortAndRemoveSavesTheList)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Program p;
    int port = p.port;
    p.start();
    auto& dlg = p.dlg();
    ASSERT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), "Brellin 2.1.3");
    EXPECT_FALSE(dlg.ConnectButton()->isEnabled());
    EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
    EXPECT_FALSE(dlg.ViewButton()->isEnabled());

    // Armed ahead of the click on Add below, which does not return until this lambda has pressed
    // OK and the dialog has closed.
    onModal<CAddZUPHDlg>(
        [&](CAddZUPHDlg* d)
        {
            EXPECT_EQ(d->windowTitle(), "ZUPH Manual Entry");
            EXPECT_EQ(d->PortEdit()->text(), "5000");
            QTest::keyClicks(d->NameEdit(), "Bench aggregator");
            QTest::keyClicks(d->AddressEdit(), "127.0.0.1/");
            d->PortEdit()->setText(QString::number(port));
            saveShot(*d, "brellin-manual-entry.png");
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    dlg.AddButton()->click();
    const std::string key = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(pumpUntil([&] { return p.row(key) != nullptr; })) << "the manual entry has no row";
    QTreeWidgetItem* row = p.row(key);
    EXPECT_EQ(row->parent(), dlg.List()->Group(0)) << "in the user-defined group";
    EXPECT_EQ(cell(row, 1), "Bench aggregator");
    EXPECT_EQ(cell(row, 2), "Disconnected");
    // The list has to be on disk as soon as the entry has its row, not just when the program ends.
    auto saved = savedDevices();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]->DeviceKey(), key);
    EXPECT_EQ(saved[0]->Name(), "Bench aggregator");

    dlg.List()->setCurrentItem(row);
    EXPECT_TRUE(dlg.ConnectButton()->isEnabled());
    EXPECT_EQ(dlg.ConnectButton()->text(), "Connect");
    EXPECT_TRUE(dlg.RemoveButton()->isEnabled());
    EXPECT_TRUE(dlg.ViewButton()->isEnabled());

    dlg.ConnectButton()->click();
    // Status and port are separate cells that may fill at different moments, so both are waited
    // for together. The row is looked up anew on each try instead of using the pointer from above,
    // which would dangle if the row were ever replaced.
    ASSERT_TRUE(pumpUntil([&] { return cell(p.row(key), 2) == "Established" && cell(p.row(key), 3) == "COM1"; }))
        << cell(p.row(key), 2).toStdString() << " " << cell(p.row(key), 3).toStdString();
    EXPECT_EQ(dlg.ConnectButton()->text(), "Disconnect");
    // Number 1 is the COM1 shown in the row. The bytes go through that port to the echo child and
    // come back, so both directions of the bridge are proved, not just the status text.
    EXPECT_TRUE(echoesOn(1, allByteValues())) << "the port is bridged to the aggregator";
    dlg.resize(dlg.width() + 120, dlg.height());
    QCoreApplication::processEvents();
    saveShot(dlg, "brellin-main.png");

    {
        halvane::test::RecordingOpener opener;
        dlg.ViewButton()->click();
        EXPECT_EQ(opener.urls, std::vector<std::string>{"http://127.0.0.1"});
        // With no browser the user is told, not left waiting for a page.
        opener.urlResult = halvane::OpenResult::NoApplication;
        p.prompt.expect("The web page http://127.0.0.1 could not be opened: no web browser is set up on this desktop.",
                        PromptAnswer::Ok);
        dlg.ViewButton()->click();
        EXPECT_EQ(p.prompt.pending(), 0u);
    }

    // Escape clears the selection and closes nothing; Enter does nothing.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.List()->selectedItems().isEmpty());
    EXPECT_FALSE(dlg.ConnectButton()->isEnabled());
    // Escape has just cleared the selection, and click() on a disabled button does nothing, so the
    // row must be selected again before Disconnect can be pressed.
    dlg.List()->setCurrentItem(p.row(key));

    dlg.ConnectButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return cell(p.row(key), 2) == "Disconnected" && cell(p.row(key), 3).isEmpty(); }))
        << cell(p.row(key), 2).toStdString();
    EXPECT_EQ(dlg.ConnectButton()->text(), "Connect");
    EXPECT_FALSE(halvane::portfolder::resolve(1)) << "the port is gone with the bridge";

    dlg.RemoveButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return p.row(key) == nullptr; }));
    EXPECT_TRUE(savedDevices().empty()) << "Devices.xml still lists the removed aggregator";
    EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
    // Counts the boxes of the whole test, so one raised by any earlier step without being expected
    // shows up here.
    EXPECT_EQ(p.prompt.asked().size(), 1u) << "the one box: View with no browser";
}

TEST(BrellinWindows, ASecondStartHandsItsFileToTheRunningWindow)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Program p;
    int port = p.port;
    p.start();
    p.dlg().hide(); // as in the notification area
    auto file = p.folders.root / "bench.brellin";
    // br_host carries the host and port that make up the row's key. The unnamed stream is closed
    // at the end of this statement, so the file is complete before the second process can read it.
    std::ofstream(file) << "<brellin Version=\"2\"><device><label>Handed</label><br_host>127.0.0.1:" << port
                        << "</br_host><cp_host>http://127.0.0.1</cp_host></device></brellin>";
    // A real second process of the built program, which finds the first one's instance socket in
    // the same folders. The first program runs inside this test, so its events have to be
    // delivered while the child hands over; a blocking wait here would stop them.
    Child second({BRELLIN_EXE, file.string()});
    EXPECT_TRUE(pumpUntil([&] { return !second.running(); })) << second.output();
    EXPECT_EQ(second.stop(0), 0) << second.output();
    EXPECT_TRUE(second.waitForOutput("handed over")) << second.output();
    const std::string key = "127.0.0.1:" + std::to_string(port);
    // No Connect is clicked in this test: a record that comes from a handed-over file is expected
    // to connect by itself.
    ASSERT_TRUE(pumpUntil([&] { return cell(p.row(key), 2) == "Established"; })) << cell(p.row(key), 2).toStdString();
    EXPECT_EQ(cell(p.row(key), 1), "Handed");
    EXPECT_EQ(cell(p.row(key), 3), "COM1");
    EXPECT_TRUE(p.dlg().isVisible()) << "a second start shows the window";
}

// Types an entry into the manual entry dialog that Add opens, and presses OK.
void enterManually(CSerialConnectorTestDlg& dlg, const std::string& name, const std::string& address, int port)
{
    // Captures by value because the timer in onModal can outlive this call: if the dialog were
    // slow to appear, references to the parameters would no longer be valid when the lambda ran.
    onModal<CAddZUPHDlg>(
        [=](CAddZUPHDlg* d)
        {
            QTest::keyClicks(d->NameEdit(), QString::fromStdString(name));
            QTest::keyClicks(d->AddressEdit(), QString::fromStdString(address));
            d->PortEdit()->setText(QString::number(port));
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    dlg.AddButton()->click();
}

// An entry typed again with the key of a connected aggregator replaces its record: the new row shows the running
// link's status and port, the link keeps running, and what it reports from then on reaches the new record.
TEST(BrellinWindows, AManualEntryWithAConnectedKeyTakesOverItsLink)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Program p;
    p.start();
    auto& dlg = p.dlg();
    const std::string key = "127.0.0.1:" + std::to_string(p.port);
    enterManually(dlg, "First", "127.0.0.1", p.port);
    ASSERT_TRUE(pumpUntil([&] { return p.row(key) != nullptr; }));
    dlg.List()->setCurrentItem(p.row(key));
    dlg.ConnectButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return cell(p.row(key), 2) == "Established" && cell(p.row(key), 3) == "COM1"; }));
    // Held as a shared pointer so that the replaced record outlives its place in the list and its
    // last status can still be read at the end of the test.
    auto first = p.program->App().FindDevice(key);

    enterManually(dlg, "Second", "127.0.0.1", p.port);
    ASSERT_TRUE(pumpUntil([&] { return cell(p.row(key), 1) == "Second"; })) << cell(p.row(key), 1).toStdString();
    auto second = p.program->App().FindDevice(key);
    // The same key must now lead to another object. If it were still the old one, the later checks
    // on `first` and `second` would be looking at one record.
    ASSERT_NE(second, first);
    EXPECT_EQ(dlg.List()->Group(0)->childCount(), 1) << "the old row went";
    EXPECT_EQ(cell(p.row(key), 2), "Established");
    EXPECT_EQ(cell(p.row(key), 3), "COM1");
    EXPECT_TRUE(echoesOn(1, "still bridged"));

    // The old row took its selection with it, so the new one is selected by hand. The button reads
    // Disconnect because the new record already carries the status of the running link.
    dlg.List()->setCurrentItem(p.row(key));
    ASSERT_EQ(dlg.ConnectButton()->text(), "Disconnect");
    dlg.ConnectButton()->click();
    // The link was opened for `first`, so its closing report reaches `second` just when the link
    // has been handed the new record. The record is checked apart from its cells, to tell a
    // misdirected report from a row that was not redrawn.
    EXPECT_TRUE(pumpUntil([&] { return second->Status() == Disconnected && second->PortText().empty(); }))
        << "the link reports to the record it replaced: " << ZUPHStatusText(second->Status());
    EXPECT_TRUE(pumpUntil([&] { return cell(p.row(key), 2) == "Disconnected" && cell(p.row(key), 3).isEmpty(); }));
    EXPECT_EQ(first->Status(), Established) << "the replaced record hears nothing more";
}

// Whatever a second start hands over, the running window comes forward: shown from the notification area,
// restored when minimized. A path longer than any file can have opens nothing.
TEST(BrellinWindows, ASecondStartBringsTheRunningWindowForward)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    // Four characters are added while the length is at most 20000, so the loop ends at 20004; with
    // a.brellin appended the argument has 20013 characters, far above the 4096 that Linux allows
    // for a path.
    std::string tooLong;
    while (tooLong.size() <= 20000)
        tooLong += "far/";
    struct Case
    {
        const char* name;
        bool minimized;       // else hidden, as in the notification area
        std::string argument; // empty: none
    };
    const std::vector<Case> cases = {
        {"no argument, hidden", false, ""},
        {"no argument, minimized", true, ""},
        {"a path too long to hand over, hidden", false, tooLong + "a.brellin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a program and folders of its own, so neither rows nor the state of the
        // window carry over from the case before.
        Program p;
        p.start();
        auto& dlg = p.dlg();
        if (c.minimized)
        {
            dlg.showMinimized();
            // Waited for before the second start, as otherwise the final check could pass on a
            // window that had not been minimized at all.
            ASSERT_TRUE(pumpUntil([&] { return dlg.isMinimized(); }));
        }
        else
            dlg.hide();
        std::vector<std::string> argv = {BRELLIN_EXE};
        if (!c.argument.empty())
            argv.push_back(c.argument);
        Child second(argv);
        EXPECT_TRUE(pumpUntil([&] { return !second.running(); })) << second.output();
        EXPECT_EQ(second.stop(0), 0) << second.output();
        EXPECT_TRUE(second.waitForOutput("handed over")) << second.output();
        // Both states are tested because Qt counts a minimized window as visible: isVisible()
        // alone would pass for a window that was not restored.
        EXPECT_TRUE(pumpUntil([&] { return dlg.isVisible() && !dlg.isMinimized(); }))
            << "visible " << dlg.isVisible() << ", minimized " << dlg.isMinimized();
        EXPECT_EQ(dlg.List()->Group(0)->childCount(), 0) << "nothing is opened";
    }
}

TEST(BrellinWindows, ServiceFailureIsShownInABox)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Program p;
    p.start();
    // The answer is scripted before the failure is posted, since the box opens from the window's
    // event queue during the wait below and has to find its answer there.
    p.prompt.expect("Failed to communicate with serial service.", PromptAnswer::Ok);
    CSerialConnectorTestDlg::PostServiceFailed(&p.dlg(), Brellin::kServiceFailedText);
    EXPECT_TRUE(pumpUntil([&] { return p.prompt.pending() == 0; }));
    ASSERT_EQ(p.prompt.asked().size(), 1u);
    EXPECT_EQ(p.prompt.asked()[0].title, "Brellin");
}

// The search cannot be set up when the program has no descriptor left: the user is told and the program ends
// instead of running without discovery.
TEST(BrellinWindows, ASearchThatCannotBeSetUpIsToldAndEndsTheStart)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Program p;
    p.program = std::make_unique<BrellinProgram>(std::string(), brellin::settingsFile(), brellin::devicesFile());
    // Taken while descriptors are still to be had: the instance channel needs a socket of its own,
    // and the failure wanted here is the one of the search.
    auto instance = BrellinProgram::TakeInstance(brellin::instanceSocket(), "");
    ASSERT_EQ(instance.outcome, InstanceChannel::Outcome::First);
    p.prompt.expect("Failed to initialize UPnPService", PromptAnswer::Ok);
    // Starts as true, so the check after the block proves that Start itself returned false.
    bool started = true;
    {
        // Every descriptor taken, under a limit of this test's own that is given back before it ends.
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        std::vector<int> taken;
        rlimit low = before;
        // Lowers the soft limit to 4096 at most, so that filling the table takes a bounded number
        // of dup calls: a limit of 1048576 becomes 4096, one of 1024 stays as it is. The hard
        // limit is left alone, which allows the old soft limit to be set again without privileges.
        low.rlim_cur = 4096 < before.rlim_cur ? 4096 : before.rlim_cur;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        const int null = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(null, 0);
        taken.push_back(null);
        // dup returns -1 once the table is full, and that ends the loop. Each number is kept so
        // that all of them can be closed right after Start, before the rest of the test run needs
        // descriptors again.
        for (int fd; (fd = ::dup(null)) >= 0;)
            taken.push_back(fd);
        started = p.program->Start(std::move(instance));
        for (int fd : taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &before);
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(p.prompt.pending(), 0u);
    ASSERT_EQ(p.prompt.asked().size(), 1u);
    EXPECT_EQ(p.prompt.asked()[0].title, "Brellin");
    EXPECT_FALSE(p.dlg().isVisible());
}

// The dialog alone, on events that only record.
struct RecordingEvents : ISerialConnectorDlgEvents
{
    // Takes the place of the application's device list. The dialog reaches the record behind a row
    // through FindDevice, so a test can make window and list disagree by changing this map alone.
    std::map<std::string, std::shared_ptr<ZUPH>> records;
    // One text for each call, in order, with the arguments after the name, so a test can compare
    // the whole sequence, its length or just the last entry.
    std::vector<std::string> calls;
    void OnDialogReady() override { calls.push_back("ready"); }
    void OnExit() override { calls.push_back("exit"); }
    void OnConnect(const std::string& key) override { calls.push_back("connect " + key); }
    void OnDisconnect(const std::string& key) override { calls.push_back("disconnect " + key); }
    void OnAddDevice(const std::string& hostAndPort, const std::string& label) override
    {
        calls.push_back("add " + hostAndPort + " " + label);
    }
    void OnOpenDeviceFile(const std::string& path) override { calls.push_back("open " + path); }
    void OnViewDevice(const std::string& key) override { calls.push_back("view " + key); }
    void OnRefresh() override { calls.push_back("refresh"); }
    // As the application does: the record leaves the list, whose listener takes its row away.
    void OnRemoveDevice(const std::string& key) override
    {
        // Logged before the lookup, so a request for an unknown key shows as well. The copy `r`
        // keeps the record alive past erase, which invalidates the iterator and drops the map's
        // reference. The listener comes last, when FindDevice no longer finds the key.
        calls.push_back("remove " + key);
        auto it = records.find(key);
        if (it == records.end())
            return;
        auto r = it->second;
        records.erase(it);
        if (removed)
            removed(r);
    }
    std::function<void(const std::shared_ptr<ZUPH>&)> removed;
    std::shared_ptr<ZUPH> FindDevice(const std::string& key) override
    {
        auto it = records.find(key);
        return it == records.end() ? nullptr : it->second;
    }
};

struct Dialog
{
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::unique_ptr<CSerialConnectorTestDlg> dlg;
    bool exited = false;

    explicit Dialog(bool tray)
    {
        // Tray availability belongs to the class, not to one window, so it is replaced before the
        // dialog is built and reset by the destructor; left in place it would decide the behaviour
        // of later tests. The removal listener is set before OnInitDialog, so it is ready before
        // the dialog reports anything. The last processEvents lets the shown window settle before
        // a test measures it.
        CResizableTrayDlg::SetTrayAvailability([tray] { return tray; });
        dlg = std::make_unique<CSerialConnectorTestDlg>(events);
        QObject::connect(dlg.get(), &CSerialConnectorTestDlg::exitChosen, [this] { exited = true; });
        // The removal is posted, not carried out on the spot, so after a click on Remove a test
        // has to process events before it looks for the row.
        events->removed = [this](const std::shared_ptr<ZUPH>& r)
        { CSerialConnectorTestDlg::PostDevicesRemoved(dlg.get(), {r}); };
        dlg->OnInitDialog();
        dlg->show();
        QCoreApplication::processEvents();
    }
    ~Dialog() { CResizableTrayDlg::SetTrayAvailability(nullptr); }

    std::shared_ptr<ZUPH> add(const std::string& host, int status)
    {
        auto r = std::make_shared<ZUPH>(NetAddress(host, "http"), NetAddress(host, "5000"), host);
        r->SetStatus(status);
        events->records[r->DeviceKey()] = r;
        CSerialConnectorTestDlg::PostDeviceAdded(dlg.get(), r);
        EXPECT_TRUE(pumpUntil([&] { return dlg->List()->FindRow(r->DeviceKey()) != nullptr; }));
        return r;
    }
};

TEST(BrellinWindows, WithoutANotificationAreaTheCloseBoxIsExit)
{
    Dialog d(false);
    EXPECT_FALSE(d.dlg->TrayIconAdded());
    d.dlg->close();
    EXPECT_TRUE(d.exited) << "a hidden window with no icon would leave a process nobody can reach";
    // The whole sequence is compared, so an exit reported twice would fail as well. The first
    // entry comes from OnInitDialog in the constructor of Dialog.
    EXPECT_EQ(d.events->calls, (std::vector<std::string>{"ready", "exit"}));
}

TEST(BrellinWindows, WithANotificationAreaCloseHidesAndTheMenuShowsOrExits)
{
    Dialog d(true);
    ASSERT_TRUE(d.dlg->TrayIconAdded());
    EXPECT_EQ(d.dlg->TrayTip(), "Brellin");
    d.dlg->close();
    EXPECT_FALSE(d.dlg->isVisible());
    EXPECT_FALSE(d.exited) << "the connections stay up";
    QList<QAction*> actions;
    // Qt lists separators among a menu's actions, so they are left out before the entries are
    // counted and addressed by position.
    for (QAction* action : d.dlg->TrayMenu()->actions())
        if (!action->isSeparator())
            actions.push_back(action);
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Show");
    EXPECT_EQ(actions[1]->text(), "Start at Login");
    EXPECT_EQ(actions[2]->text(), "Exit");
    EXPECT_EQ(d.dlg->TrayMenu()->defaultAction(), actions[0]);
    actions[0]->trigger();
    EXPECT_TRUE(d.dlg->isVisible());
    // Show has just made the window visible again, so its disappearance after this line is the
    // work of minimizing and not left over from close().
    d.dlg->showMinimized();
    EXPECT_TRUE(pumpUntil([&] { return !d.dlg->isVisible(); })) << "minimize goes to the notification area";
    actions[2]->trigger();
    EXPECT_TRUE(d.exited);
    // A text of 200 characters comes back with 127, the longest tip that is kept.
    EXPECT_EQ(CResizableTrayDlg::CutTip(std::string(200, 'x')).size(), 127);
}

// Start at Login is off until the user turns it on; on, it is an XDG autostart entry that starts this Brellin, and
// off again removes it. A program path with a space or a quote is quoted as the desktop's Exec key wants.
TEST(BrellinWindows, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    halvane::test::TempDir home;
    // Set before the dialog is built, so the menu entry's first state is read from the empty
    // folder. The ASSERT on the path that follows stops the test before it could write to the
    // autostart folder of the user who runs it.
    halvane::test::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    const auto entry = home.path() / "autostart" / "Brellin.desktop";
    ASSERT_EQ(brellin::autostartEntry(), entry);

    Dialog d(true);
    QAction* login = d.dlg->TrayMenu()->findChild<QAction*>("trayStartAtLogin");
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isCheckable());
    EXPECT_FALSE(login->isChecked()) << "off until the user turns it on";
    EXPECT_FALSE(std::filesystem::exists(entry));

    login->trigger();
    EXPECT_TRUE(login->isChecked());
    std::ifstream written(entry);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    // The line breaks at both ends make this match the whole Exec line, so quotes around this path
    // or an added argument would fail it.
    EXPECT_NE(text.find("\nExec=" + (halvane::executableDir() / "Brellin").string() + "\n"), std::string::npos)
        << text;
    // The validator belongs to the desktop's tools and may not be installed, so it adds a check
    // where it is found; the text checks above hold without it.
    if (std::system("command -v desktop-file-validate >/dev/null") == 0)
    {
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
    }

    login->trigger();
    EXPECT_FALSE(login->isChecked());
    EXPECT_FALSE(std::filesystem::exists(entry)) << "off removes the entry";

    // Made outside Brellin (the desktop's own settings), the entry shows as on when the menu opens.
    ASSERT_EQ(brellin::SetAutostart(true, "/opt/my tools/it's \"Brellin\""), "");
    // Raised by hand in place of opening the menu. The change above went past the menu action, so
    // the tick can be right just if the state is read from disk again at this moment.
    emit d.dlg->TrayMenu()->aboutToShow();
    EXPECT_TRUE(login->isChecked());
    std::ifstream quoted(entry);
    const std::string quotedText((std::istreambuf_iterator<char>(quoted)), std::istreambuf_iterator<char>());
    // Unescaped, the expected line is Exec="/opt/my tools/it's \\"Brellin\\"". The blank makes
    // quotes around the whole path necessary, each inner quote then gets a backslash, and that
    // backslash is doubled because it also stands in a string value of the desktop file. The
    // apostrophe needs nothing inside double quotes.
    EXPECT_NE(quotedText.find("\nExec=\"/opt/my tools/it's \\\\\"Brellin\\\\\"\"\n"), std::string::npos)
        << quotedText;
    if (std::system("command -v desktop-file-validate >/dev/null") == 0)
    {
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
    }

    // A folder that cannot be made is a clear refusal, not a silent off.
    halvane::test::ScopedEnv blocked("XDG_CONFIG_HOME", "/proc/self");
    // SetAutostart answers with an empty text on success, as asked above, and with the reason
    // otherwise. No folder can be created under /proc/self, not even by root, so this also works
    // when the tests run as root.
    EXPECT_NE(brellin::SetAutostart(true, "/usr/bin/Brellin"), "");
}

// The icon's clicks as the notification area reports them: a single click does nothing, a double-click shows the
// window, a right click or the context-menu key opens Show and Exit above the cursor.
TEST(BrellinWindows, TrayIconClicksShowTheWindowOrOpenItsMenuAboveTheCursor)
{
    Dialog d(true);
    auto* icon = d.dlg->findChild<QSystemTrayIcon*>();
    ASSERT_NE(icon, nullptr);
    d.dlg->close();
    ASSERT_FALSE(d.dlg->isVisible());
    // The signal is raised by hand in place of the desktop's notification area; the events are
    // then processed so that a window or menu opened late would be seen by the checks.
    emit icon->activated(QSystemTrayIcon::Trigger);
    QCoreApplication::processEvents();
    EXPECT_FALSE(d.dlg->isVisible()) << "a single click shows nothing";
    QMenu* menu = d.dlg->TrayMenu();
    EXPECT_FALSE(menu->isVisible()) << "a single click opens no menu";

    const QPoint cursor(300, 400);
    QCursor::setPos(cursor);
    // Made sure of first, because the menu's position is measured against it below; on a platform
    // that ignored setPos those checks would say nothing.
    ASSERT_EQ(QCursor::pos(), cursor);
    emit icon->activated(QSystemTrayIcon::Context);
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->geometry().left(), cursor.x());
    // bottom() of a QRect is the last pixel row inside it, one less than top plus height. With the
    // cursor at y 400 the menu's last row is therefore 399, and the 1 makes up the difference.
    EXPECT_EQ(menu->geometry().bottom() + 1, cursor.y()) << "the menu's foot is at the cursor";
    EXPECT_EQ(menu->defaultAction(), menu->actions().value(0));
    EXPECT_FALSE(d.dlg->isVisible());
    // Put away before the double-click, so the next step starts with both menu and window closed.
    menu->hide();

    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(d.dlg->isVisible());
    EXPECT_FALSE(d.exited);
}

// Escape and Enter as the user types them, to whichever control has the focus: Escape clears the selection and
// disables the record buttons, Enter does nothing, and neither closes the window or runs a command.
TEST(BrellinWindows, EscapeDeselectsAndEnterDoesNothingWhereverTheFocusIs)
{
    Dialog d(false);
    auto& dlg = *d.dlg;
    auto r = d.add("10.0.0.9", Disconnected);
    const std::vector<std::pair<const char*, QWidget*>> focus = {{"the list", dlg.List()},
                                                                 {"Add", dlg.AddButton()},
                                                                 {"Connect", dlg.ConnectButton()},
                                                                 {"Refresh", dlg.RefreshButton()}};
    for (const auto& [name, widget] : focus)
    {
        SCOPED_TRACE(name);
        // Selected again in each round, as the Escape of the round before cleared it, and ahead of
        // setFocus, because a disabled Connect button cannot take the focus.
        dlg.List()->setCurrentItem(dlg.List()->FindRow(r->DeviceKey()));
        ASSERT_TRUE(dlg.ConnectButton()->isEnabled());
        widget->setFocus();
        const auto calls = d.events->calls;
        // Return and the keypad's Enter are different keys in Qt, so both are sent. With the focus
        // on a button they might press it, which would show as a new entry in the calls or as an
        // open dialog.
        QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClick(widget, Qt::Key_Enter);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "Enter opened a dialog";
        EXPECT_EQ(d.events->calls, calls) << "Enter ran a command";
        EXPECT_EQ(dlg.List()->SelectedKey(), r->DeviceKey());
        QTest::keyClick(widget, Qt::Key_Escape);
        EXPECT_TRUE(dlg.List()->selectedItems().isEmpty());
        EXPECT_FALSE(dlg.ConnectButton()->isEnabled());
        EXPECT_FALSE(dlg.ViewButton()->isEnabled());
        EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_FALSE(d.exited);
        EXPECT_EQ(d.events->calls, calls);
    }
}

TEST(BrellinWindows, WideningMovesTheButtonsAndStretchesTheListTallerOnlyLengthensIt)
{
    Dialog d(false);
    auto& dlg = *d.dlg;
    // Copies of the starting geometry. All later checks refer to them, so the two resizes add up:
    // after 100 more in width and 80 more in height the list has grown by both, while Add has
    // moved 100 across and nothing down.
    QRect list = dlg.List()->geometry(), add = dlg.AddButton()->geometry(), refresh = dlg.RefreshButton()->geometry();
    dlg.resize(dlg.width() + 100, dlg.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.AddButton()->geometry(), add.translated(100, 0));
    EXPECT_EQ(dlg.RefreshButton()->geometry(), refresh.translated(100, 0));
    EXPECT_EQ(dlg.List()->geometry(), list.adjusted(0, 0, 100, 0));
    dlg.resize(dlg.width(), dlg.height() + 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.AddButton()->geometry(), add.translated(100, 0));
    EXPECT_EQ(dlg.List()->geometry(), list.adjusted(0, 0, 100, 80));
    // The buttons stand in a column right of the list.
    EXPECT_GT(add.left(), list.right());
    EXPECT_GT(refresh.top(), add.bottom());
}

TEST(BrellinWindows, RowsFollowTheirRecordsAndTheSelectedOneDrivesTheButtons)
{
    Dialog d(false);
    auto& dlg = *d.dlg;
    auto a = d.add("10.0.0.1", Disconnected);
    auto b = d.add("10.0.0.2", Established);
    // The newest row is on top of its group.
    EXPECT_EQ(dlg.List()->Group(0)->child(0)->text(0), "10.0.0.2:5000");
    dlg.List()->setCurrentItem(dlg.List()->FindRow(a->DeviceKey()));
    EXPECT_EQ(dlg.ConnectButton()->text(), "Connect");
    // Another row changes: only its own row does.
    b->SetStatus(Error);
    b->SetPortText("COM4");
    // Nothing is posted by the test here: the record reports its own change to the window. The
    // wait is needed because the cell follows while events are processed. The button stays at
    // Connect, since the selected row is still the one of `a`.
    ASSERT_TRUE(pumpUntil([&] { return cell(dlg.List()->FindRow(b->DeviceKey()), 2) == "Error"; }));
    EXPECT_EQ(cell(dlg.List()->FindRow(b->DeviceKey()), 3), "COM4");
    EXPECT_EQ(dlg.ConnectButton()->text(), "Connect");
    // The selected one changes: the button follows as soon as it reports.
    a->SetStatus(Connecting);
    // Connecting already counts as a link that can be ended, so the button offers Disconnect
    // before the link is established.
    EXPECT_TRUE(pumpUntil([&] { return dlg.ConnectButton()->text() == "Disconnect"; }));
    dlg.ConnectButton()->click();
    EXPECT_EQ(d.events->calls.back(), "disconnect 10.0.0.1:5000");
    // The same key added again keeps one row.
    CSerialConnectorTestDlg::PostDeviceAdded(&dlg, a);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.List()->Group(0)->childCount(), 2);
    // A selected row whose record is gone goes with it.
    d.events->records.erase(b->DeviceKey());
    dlg.DeselectAll();
    dlg.List()->setCurrentItem(dlg.List()->FindRow(b->DeviceKey()));
    EXPECT_EQ(dlg.List()->FindRow(b->DeviceKey()), nullptr);
    // The device name's cell alone carries a tip.
    QTreeWidgetItem* row = dlg.List()->FindRow(a->DeviceKey());
    EXPECT_EQ(row->toolTip(1), "10.0.0.1");
    EXPECT_TRUE(row->toolTip(0).isEmpty());
    EXPECT_TRUE(row->toolTip(2).isEmpty());
}

// What the window shows of each kind of record: its group, its status and port cells, and what the buttons
// offer once its row is selected.
TEST(BrellinWindows, EachKindOfRecordHasItsGroupItsCellsAndItsButtons)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<ZUPH>()> make;
        // Index for Group(): 0 holds the entered records, 1 the discovered ones.
        int group;
        const char* status;
        const char* port;
        bool removeEnabled;
        bool connectEnabled;
        // nullptr where Connect is disabled; its text is then left unchecked.
        const char* connectText;
    };
    auto entered = [](const std::string& host, int status, const std::string& port)
    {
        // Status and port are set before the window knows the record, so the row has to show them
        // from its first appearance and not through a later change.
        auto r = std::make_shared<ZUPH>(NetAddress(host, "http"), NetAddress(host, "5000"), "Entered " + host);
        r->SetStatus(status);
        r->SetPortText(port);
        return r;
    };
    // The record decides by itself whether there is a base station: it is built with the service
    // type urn:base and compares that with the types the device announces. With the list left
    // empty its status starts as No Basestation.
    auto found = [](const std::string& host, bool withBasestation)
    {
        UPnPDevice dev;
        dev.friendlyName = "Found " + host;
        dev.udn = "uuid:" + host;
        dev.presentationURL = "http://" + host + "/";
        dev.locationHost = host;
        if (withBasestation)
            dev.serviceTypes = {"urn:base"};
        return std::static_pointer_cast<ZUPH>(std::make_shared<ZUPHUPnP>(dev, "urn:base"));
    };
    // The fourth case sets COM9 together with NoBasestation and expects an empty port cell, so a
    // leftover port is not shown there, whereas a record in Error keeps its port and offers
    // Disconnect. Remove follows the group: enabled for entered records, disabled for discovered
    // ones. Connect follows the base station alone.
    const std::vector<Case> cases = {
        {"entered, disconnected", [&] { return entered("10.0.3.1", Disconnected, ""); }, 0, "Disconnected", "",
         true, true, "Connect"},
        {"entered, established", [&] { return entered("10.0.3.2", Established, "COM7"); }, 0, "Established",
         "COM7", true, true, "Disconnect"},
        {"entered, in error", [&] { return entered("10.0.3.3", Error, "COM8"); }, 0, "Error", "COM8", true, true,
         "Disconnect"},
        {"entered, no base station, a port left over", [&] { return entered("10.0.3.4", NoBasestation, "COM9"); },
         0, "No Basestation", "", true, false, nullptr},
        {"discovered with a base station", [&] { return found("10.0.3.5", true); }, 1, "Disconnected", "", false,
         true, "Connect"},
        {"discovered without a base station", [&] { return found("10.0.3.6", false); }, 1, "No Basestation", "",
         false, false, nullptr},
    };
    Dialog d(false);
    auto& dlg = *d.dlg;
    QTreeWidgetItem* header = dlg.List()->headerItem();
    EXPECT_EQ(header->text(0), "Net Host");
    EXPECT_EQ(header->text(1), "Device Name");
    EXPECT_EQ(header->text(2), "Status");
    EXPECT_EQ(header->text(3), "Port");
    EXPECT_EQ(dlg.List()->Group(0)->text(0), "User Defined ZUPHs");
    EXPECT_EQ(dlg.List()->Group(1)->text(0), "UPnP Discovered ZUPHs");
    // The buttons from top to bottom.
    const std::vector<std::pair<const char*, QPushButton*>> column = {{"Add", dlg.AddButton()},
                                                                      {"Remove", dlg.RemoveButton()},
                                                                      {"Connect", dlg.ConnectButton()},
                                                                      {"View", dlg.ViewButton()},
                                                                      {"Refresh", dlg.RefreshButton()}};
    for (size_t i = 0; i < column.size(); ++i)
    {
        EXPECT_EQ(column[i].second->text(), column[i].first);
        // The first button has none above it to be compared with.
        if (i)
        {
            EXPECT_GT(column[i].second->geometry().top(), column[i - 1].second->geometry().bottom())
                << column[i].first;
        }
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto r = c.make();
        d.events->records[r->DeviceKey()] = r;
        CSerialConnectorTestDlg::PostDeviceAdded(&dlg, r);
        ASSERT_TRUE(pumpUntil([&] { return dlg.List()->FindRow(r->DeviceKey()) != nullptr; }));
        QTreeWidgetItem* row = dlg.List()->FindRow(r->DeviceKey());
        EXPECT_EQ(row->parent(), dlg.List()->Group(c.group));
        EXPECT_EQ(cell(row, 0).toStdString(), r->DeviceKey());
        EXPECT_EQ(cell(row, 1).toStdString(), r->Name());
        EXPECT_EQ(cell(row, 2), c.status);
        EXPECT_EQ(cell(row, 3), c.port);
        dlg.List()->setCurrentItem(row);
        EXPECT_EQ(dlg.RemoveButton()->isEnabled(), c.removeEnabled);
        EXPECT_EQ(dlg.ConnectButton()->isEnabled(), c.connectEnabled);
        if (c.connectText)
        {
            EXPECT_EQ(dlg.ConnectButton()->text(), c.connectText);
        }
        EXPECT_TRUE(dlg.ViewButton()->isEnabled());
        // View is offered for each kind of record, even without a base station. The size is
        // compared as well as the last entry, so a click that made two calls would fail.
        const auto calls = d.events->calls;
        dlg.ViewButton()->click();
        ASSERT_EQ(d.events->calls.size(), calls.size() + 1);
        EXPECT_EQ(d.events->calls.back(), "view " + r->DeviceKey());
        // Clears the selection so that the buttons checked in the next case are set by that case's
        // own row.
        dlg.DeselectAll();
    }
}

// The device name's tip holds at most 80 characters of the name; an empty name gives none.
TEST(BrellinWindows, TheDeviceNameTipHoldsAtMostEightyCharacters)
{
    struct Case
    {
        int length;
        int tip;
    };
    // The lengths stand on both sides of the limit: 79 and 80 pass whole, 81 loses one character
    // and 300 loses 220. Length 0 expects an empty tip.
    const Case cases[] = {{0, 0}, {1, 1}, {79, 79}, {80, 80}, {81, 80}, {300, 80}};
    Dialog d(false);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        // Gives each case a key of its own while the last part stays a valid octet: 300 becomes
        // 50, and the other lengths stay as they are.
        const std::string host = "10.0.4." + std::to_string(c.length % 250);
        std::string name;
        // The letters run through the alphabet instead of repeating one, so a tip taken from the
        // wrong end or from a shifted position would differ from the expected start of the name.
        for (int i = 0; i < c.length; ++i)
            name += char('a' + i % 26);
        auto r = std::make_shared<ZUPH>(NetAddress(host, "http"), NetAddress(host, "5000"), name);
        d.events->records[r->DeviceKey()] = r;
        CSerialConnectorTestDlg::PostDeviceAdded(d.dlg.get(), r);
        ASSERT_TRUE(pumpUntil([&] { return d.dlg->List()->FindRow(r->DeviceKey()) != nullptr; }));
        QTreeWidgetItem* row = d.dlg->List()->FindRow(r->DeviceKey());
        EXPECT_EQ(row->text(1).toStdString(), name) << "the cell keeps the whole name";
        EXPECT_EQ(row->toolTip(1).toStdString(), name.substr(0, c.tip));
    }
}

// A row that goes takes its selection with it: no other row becomes selected by itself, so a second click on
// Remove, or a click meant for the row that went, acts on nothing.
TEST(BrellinWindows, ARowThatGoesLeavesNoRowSelected)
{
    struct Case
    {
        const char* name;
        std::function<void(CSerialConnectorTestDlg& dlg, const std::shared_ptr<ZUPH>& selected)> takeAway;
    };
    const std::vector<Case> cases = {
        {"Remove clicked",
         [](CSerialConnectorTestDlg& dlg, const std::shared_ptr<ZUPH>&) { dlg.RemoveButton()->click(); }},
        {"its record replaced under its key",
         [](CSerialConnectorTestDlg& dlg, const std::shared_ptr<ZUPH>& r)
         {
             // The same two addresses give the same key, so the window has to replace the row, and
             // the selection must not pass to the new one.
             auto again = std::make_shared<ZUPH>(r->ControlAddress(), r->DataAddress(), "again");
             CSerialConnectorTestDlg::PostDeviceAdded(&dlg, again);
         }},
        {"removed after Escape cleared the selection",
         [](CSerialConnectorTestDlg& dlg, const std::shared_ptr<ZUPH>& r)
         {
             QTest::keyClick(dlg.List(), Qt::Key_Escape);
             CSerialConnectorTestDlg::PostDevicesRemoved(&dlg, {r});
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dialog d(false);
        auto& dlg = *d.dlg;
        auto bottom = d.add("10.0.2.1", Disconnected);
        auto middle = d.add("10.0.2.2", Disconnected);
        auto top = d.add("10.0.2.3", Disconnected);
        // The middle one of three rows is selected, so a neighbour stands on either side. Qt's
        // item views move the current item to a neighbour when a row is removed, and that must not
        // turn into a selection here.
        dlg.List()->setCurrentItem(dlg.List()->FindRow(middle->DeviceKey()));
        ASSERT_TRUE(dlg.RemoveButton()->isEnabled());
        c.takeAway(dlg, middle);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dlg.List()->selectedItems().isEmpty()) << dlg.List()->SelectedKey();
        EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
        EXPECT_FALSE(dlg.ConnectButton()->isEnabled());
        EXPECT_FALSE(dlg.ViewButton()->isEnabled());
        // On disabled buttons click() does nothing. Should a neighbour have become selected after
        // all, these clicks would act on it, and its key would appear in the calls searched below.
        dlg.RemoveButton()->click();
        dlg.ConnectButton()->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(dlg.List()->FindRow(bottom->DeviceKey()));
        EXPECT_TRUE(dlg.List()->FindRow(top->DeviceKey()));
        for (const auto& call : d.events->calls)
            EXPECT_EQ(call.find(bottom->DeviceKey()), std::string::npos) << call;
        for (const auto& call : d.events->calls)
            EXPECT_EQ(call.find(top->DeviceKey()), std::string::npos) << call;
    }
}

// The status column opens wide enough for every status text, at the font the list is made with.
TEST(BrellinWindows, StatusColumnShowsEveryStatusWholeAtItsFont)
{
    const QFont normal = QApplication::font();
    // 0 stands for the font the application came with; the others are point sizes. The font is set
    // before the dialog is built, because the column is measured when the list is made, and the
    // inner block destroys the dialog before the old font returns.
    for (int points : {0, 6, 11, 20})
    {
        QFont font = normal;
        if (points)
            font.setPointSize(points);
        QApplication::setFont(font);
        {
            Dialog d(false);
            CListCtrl_ZUPHList* list = d.dlg->List();
            // The status value becomes the last part of the address, so the five records have
            // different keys and each status has a row that counts in the column's size hint.
            for (int status : {NoBasestation, Disconnected, Connecting, Established, Error})
                d.add("10.0.1." + std::to_string(status), status);
            const int width = list->columnWidth(CListCtrl_ZUPHList::Status);
            EXPECT_GE(width, 85) << points;
            // The cast is needed because QTreeView makes sizeHintForColumn protected, while it is
            // public in QAbstractItemView; the virtual call still reaches the tree's own version.
            EXPECT_GE(width, static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(CListCtrl_ZUPHList::Status))
                << "a status is cut at " << QApplication::font().toString().toStdString();
            EXPECT_GE(width, list->header()->sectionSizeHint(CListCtrl_ZUPHList::Status)) << points;
        }
        QApplication::setFont(normal);
    }
}

// Refresh asks for a new search; with Ctrl held it opens the recovery dialog instead and asks for nothing.
TEST(BrellinWindows, RefreshSearchesAndCtrlRefreshOpensTheRecoveryDialog)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Dialog d(false);
    d.dlg->RefreshButton()->click();
    EXPECT_EQ(d.events->calls.back(), "refresh");
    const auto calls = d.events->calls;
    // onModal gives up silently, so without this flag the test could not tell a dialog that was
    // closed from one that did not open.
    bool opened = false;
    onModal<ZUPHRecoveryDlg>(
        [&](ZUPHRecoveryDlg* m)
        {
            opened = true;
            EXPECT_EQ(m->windowTitle(), "ZUPH Recovery");
            m->reject();
        });
    // Ctrl is simulated in an object shared by the whole process. The click returns after the
    // dialog has been rejected, and the key has to be released then, or later clicks in other
    // tests would still count as Ctrl clicks.
    halvane::KeyState::instance().setKeyDown(Qt::Key_Control, true);
    d.dlg->RefreshButton()->click();
    halvane::KeyState::instance().setKeyDown(Qt::Key_Control, false);
    EXPECT_TRUE(opened);
    EXPECT_EQ(d.events->calls, calls);
}

TEST(BrellinWindows, CtrlAddOpensADeviceListFileAndAddTakesTheEntryWithoutSlashes)
{
    Dialog d(false);
    halvane::test::ScriptedChooser chooser;
    // The path is answered but need not exist: the events object just records the request and
    // opens nothing.
    chooser.answer(std::string("/tmp/lab.brellin"));
    halvane::KeyState::instance().setKeyDown(Qt::Key_Control, true);
    d.dlg->AddButton()->click();
    halvane::KeyState::instance().setKeyDown(Qt::Key_Control, false);
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].filter, "Brellin (*.brellin)|*.brellin||");
    EXPECT_EQ(d.events->calls.back(), "open /tmp/lab.brellin");

    onModal<CAddZUPHDlg>(
        [](CAddZUPHDlg* m)
        {
            // Slashes go from both ends, however many there are: /agg.local// becomes agg.local,
            // and with the port the entry is handed over as agg.local:6001.
            m->AddressEdit()->setText("/agg.local//");
            m->NameEdit()->setText("Roof");
            m->PortEdit()->setText("6001");
            m->accept();
        });
    d.dlg->AddButton()->click();
    EXPECT_EQ(d.events->calls.back(), "add agg.local:6001 Roof");
    onModal<CAddZUPHDlg>([](CAddZUPHDlg* m) { m->reject(); });
    // Compares the number of calls, because the last entry would still be the earlier add and
    // could not show that nothing new came.
    size_t before = d.events->calls.size();
    d.dlg->AddButton()->click();
    EXPECT_EQ(d.events->calls.size(), before) << "Cancel adds nothing";
}

// The manual entry's fields under their labels, and what OK hands over: an entry left empty is taken as it is,
// its key then the colon and the port alone.
TEST(BrellinWindows, ManualEntryFieldsAndWhatOkHandsOver)
{
    {
        CAddZUPHDlg m;
        auto* form = m.findChild<QFormLayout*>();
        ASSERT_NE(form, nullptr);
        const std::vector<std::pair<const char*, QLineEdit*>> fields = {
            {"Device Name:", m.NameEdit()}, {"Address:", m.AddressEdit()}, {"Port:", m.PortEdit()}};
        for (int i = 0; i < int(fields.size()); ++i)
        {
            // Goes from the field to its label through the form's own pairing, so a label that
            // stands beside the wrong edit is found as well as a wrong text.
            QWidget* field = form->itemAt(i, QFormLayout::FieldRole)->widget();
            auto* label = qobject_cast<QLabel*>(form->labelForField(field));
            ASSERT_NE(label, nullptr) << fields[i].first;
            EXPECT_EQ(label->text(), fields[i].first);
            EXPECT_EQ(field, fields[i].second) << fields[i].first;
        }
        EXPECT_TRUE(m.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isDefault());
    }
    struct Case
    {
        const char* name;
        const char* address;
        const char* port; // nullptr: the field as it opens
        const char* handed;
    };
    // An empty name leaves the blank before it at the end of the recorded text, hence "add :5000
    // ". The port is handed over as typed and not as a number: 0600 keeps its zero, and 0 is
    // accepted.
    const Case cases[] = {
        {"", "", nullptr, "add :5000 "},
        {"", "agg.local", nullptr, "add agg.local:5000 "},
        {"Lab bench", "", "6001", "add :6001 Lab bench"},
        {"Roof", "//10.0.0.7/", "0", "add 10.0.0.7:0 Roof"},
        {"Port typed with a lead zero", "agg.local", "0600", "add agg.local:0600 Port typed with a lead zero"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + "|" + c.address);
        Dialog d(false);
        onModal<CAddZUPHDlg>(
            [&](CAddZUPHDlg* m)
            {
                QTest::keyClicks(m->NameEdit(), c.name);
                QTest::keyClicks(m->AddressEdit(), c.address);
                if (c.port)
                {
                    // The field opens holding 5000, so it is emptied before the port of the case
                    // is typed.
                    m->PortEdit()->clear();
                    QTest::keyClicks(m->PortEdit(), c.port);
                }
                m->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
        d.dlg->AddButton()->click();
        EXPECT_EQ(d.events->calls.back(), c.handed);
    }
}

TEST(BrellinWindows, ManualEntryPortFieldAndAnEmptyPort)
{
    halvane::test::ScriptedPrompt prompt;
    CAddZUPHDlg d;
    d.show();
    d.PortEdit()->setText("7000");
    // 70000 lies above 65535, so the field goes back to the last text it accepted. 7000 is set
    // first so that this can be told from the 5000 the field opens with.
    d.PortEdit()->setText("70000");
    EXPECT_EQ(d.PortEdit()->text(), "7000") << "a port above 65535 turns back";
    QTest::keyClick(d.PortEdit(), Qt::Key_A);
    EXPECT_EQ(d.PortEdit()->text(), "7000") << "digits only";
    d.PortEdit()->clear();
    prompt.expect("Enter an integer.", PromptAnswer::Ok);
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
    // Pressing OK must not have marked the dialog as accepted. Just the state is excluded here, as
    // QDialog's result starts out as Rejected before anything is pressed.
    EXPECT_NE(d.result(), QDialog::Accepted);
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

// An address that is no host name nor IP address is refused at OK with a box, and the dialog stays open; an
// empty one is taken as it is.
TEST(BrellinWindows, ManualEntryRefusesAnAddressThatIsNoHostName)
{
    struct Case
    {
        const char* address;
        bool taken;
    };
    // The refused rows each break one rule: blanks and punctuation, an underscore, a leading
    // hyphen, an empty label, an octet above 255. Slashes at the ends are removed before the
    // check, so /agg-2.local/ passes, and IPv6 is taken with or without brackets.
    const Case cases[] = {
        {"bad host name!", false}, {"agg_1.local", false}, {"-agg.local", false}, {"agg..local", false},
        {"10.0.0.300", false},     {"agg.local", true},    {"/agg-2.local/", true}, {"192.168.0.10", true},
        {"::1", true},             {"[fe80::2]", true},    {"", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        halvane::test::ScriptedPrompt prompt;
        CAddZUPHDlg d;
        d.show();
        d.AddressEdit()->setText(c.address);
        if (!c.taken)
            prompt.expect(std::string(c.address) + " is not a host name or an IP address.", PromptAnswer::Ok);
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(prompt.pending(), 0u);
        // Looks at the boxes actually asked as well as the ones still expected, so an accepted
        // address that raised a box would fail too.
        EXPECT_EQ(prompt.asked().size(), c.taken ? 0u : 1u);
        EXPECT_EQ(d.result() == QDialog::Accepted, c.taken);
        EXPECT_EQ(d.isVisible(), !c.taken) << "the dialog stays open on a refusal";
    }
}

// What a desktop start never shows on standard error is told in a box once the window is up: a file argument
// that is not there, one that leads nowhere, and settings of another root element.
TEST(BrellinWindows, AMissingFileArgumentAndForeignSettingsAreToldInABox)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        // A fresh Program in each round brings new folders, so the link and the settings file of
        // one round are not seen by the next.
        Program p;
        std::string file = (p.folders.root / "none.brellin").string();
        std::string told = file + " does not exist; no devices are read from it.";
        if (round == 1)
        {
            // The target is never created. The expected message names both the link and the place
            // it leads to, since the link itself is there for the user to see.
            fs::create_symlink(p.folders.root / "gone.brellin", p.folders.root / "dangling.brellin");
            file = (p.folders.root / "dangling.brellin").string();
            told = file + " leads to " + (p.folders.root / "gone.brellin").string() +
                   ", which does not exist; no devices are read from it.";
        }
        if (round == 2)
        {
            file.clear();
            // The settings folder may not exist yet, and the file has to be written before
            // p.start, which builds the program with its path. The file argument is cleared so
            // that the settings are the one thing to tell.
            fs::create_directories(brellin::settingsFile().parent_path());
            std::ofstream(brellin::settingsFile()) << "<Other><CAFile>/x.pem</CAFile></Other>";
            told = brellin::settingsFile().string() + " has the root element <Other>, not <Brellin>; defaults are used.";
        }
        // Expected before the start, as the box may already open while start is running; the wait
        // afterwards covers one that comes later.
        p.prompt.expect(told, PromptAnswer::Ok);
        p.start(file);
        EXPECT_TRUE(pumpUntil([&] { return p.prompt.pending() == 0; })) << told;
    }
}

TEST(BrellinWindows, AnIpv6ManualEntryRoundTripsThroughDevicesXml)
{
    IsolatedFolders folders;
    const auto devices = folders.config / "Devices.xml";
    {
        // The block ends this application before the second one is built, so what the second finds
        // can have come from the file alone.
        Brellin app({}, devices.string(), nullptr);
        GUIEvents events(&app, "", nullptr);
        // In ::1:6000 the last colon parts the host from the port, and the host gets brackets in
        // the key: [::1]:6000. An entry that comes with brackets keeps a single pair. BareHost
        // gives the address without them.
        events.OnAddDevice("::1:6000", "Six");
        events.OnAddDevice("[fe80::2]:6001", "Link");
        auto r = app.FindDevice("[::1]:6000");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->DataAddress().BareHost(), "::1");
        EXPECT_EQ(r->ControlAddress().ToString(), "http://[::1]");
        EXPECT_TRUE(app.FindDevice("[fe80::2]:6001"));
    }
    Brellin again({}, devices.string(), nullptr);
    auto r = again.FindDevice("[::1]:6000");
    ASSERT_TRUE(r) << "the saved IPv6 entry does not read back";
    EXPECT_EQ(r->Name(), "Six");
    EXPECT_EQ(r->DataAddress(), NetAddress("[::1]", "6000"));
    EXPECT_TRUE(again.FindDevice("[fe80::2]:6001"));
}

TEST(BrellinWindows, RecoveryDialogListsEachProbingAggregatorOnceNewestFirst)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    // Two addresses are passed and one listener is expected, so the IPv6 loopback is left out
    // without an error.
    ZUPHRecoveryDlg dlg(nullptr, {boost::asio::ip::make_address("127.0.0.1"), boost::asio::ip::make_address("::1")});
    EXPECT_EQ(dlg.ListenerCount(), 1u) << "IPv6 addresses get no listener";
    EXPECT_EQ(dlg.windowTitle(), "ZUPH Recovery");
    dlg.show();
    auto probe = [](const std::string& name)
    {
        // Runs a script that sends one probe and waits for it to end, so the order in which the
        // probes are sent is the order of the calls. What it sent is seen by the dialog when
        // events are processed afterwards.
        Child c(nodeScript("mdns-send.js", {"probe", name}));
        EXPECT_EQ(c.stop(0, 10s), 0) << c.output();
    };
    auto* list = dlg.List();
    probe("zuph-0123456789abcdef.local");
    ASSERT_TRUE(pumpUntil([&] { return list->topLevelItemCount() == 1; }));
    // The row shows the name without its zuph- prefix and .local ending, and beside it the address
    // the probe came from.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "0123456789abcdef");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "127.0.0.1");
    // The aggregator restarts and probes for its name again; then another one comes up.
    probe("zuph-0123456789abcdef.local");
    probe("zuph-fedcba9876543210.local");
    ASSERT_TRUE(pumpUntil([&] { return list->topLevelItemCount() == 2; }));
    // The repeated probe must not have made a second row for its name: with two rows in all, the
    // new name is on top and the old one below it.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "fedcba9876543210");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "0123456789abcdef");
    // Enter keeps it open; Escape closes it and stops listening.
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    // Closing the dialog hides it but keeps the rows that were found.
    EXPECT_EQ(list->topLevelItemCount(), 2);
}
} // namespace

namespace
{
// Refresh with thousands of discovered rows took the window 3.2 s: each row removed wrote Devices.xml and took
// its own turn of the window's loop. The window's longest step through the whole Refresh stays short.
TEST(BrellinWindows, RefreshWithThousandsOfDiscoveredRowsKeepsTheWindowResponsive)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Program p;
    p.start();
    auto& app = p.program->App();
    const std::string base = BrellinSettings{}.BasestationServiceType();
    std::vector<std::shared_ptr<ZUPH>> discovered;
    // The two address parts come from the counter: i 2879 gives 10.11.129.1. Dividing by 250 keeps
    // both parts valid octets and makes all 2880 addresses, and so the keys, different.
    for (int i = 0; i < 2880; ++i)
    {
        UPnPDevice d;
        d.friendlyName = "Found " + std::to_string(i);
        d.udn = "uuid:" + std::to_string(i);
        d.presentationURL = "http://10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1/";
        d.serviceTypes = {base};
        discovered.push_back(std::make_shared<ZUPHUPnP>(d, base));
    }
    app.Devices().AddAll(discovered);
    // Counts the records that still have a row by looking each one up, so it holds whatever the
    // order in which rows come and go.
    auto rows = [&]
    {
        int n = 0;
        for (auto& r : discovered)
            n += p.row(r->DeviceKey()) != nullptr;
        return n;
    };
    // Filling the window is not what is measured, so it gets a generous limit of 60 seconds.
    ASSERT_TRUE(pumpUntil([&] { return rows() == 2880; }, 60s));

    using Clock = std::chrono::steady_clock;
    auto longest = Clock::duration::zero();
    auto start = Clock::now();
    QTest::mouseClick(p.dlg().RefreshButton(), Qt::LeftButton);
    // The click's handler runs inside mouseClick, so this first step holds the work that Refresh
    // does directly; the loop below then times what it left in the event queue.
    longest = Clock::now() - start;
    const auto end = Clock::now() + 30s;
    while (rows() > 0 && Clock::now() < end)
    {
        start = Clock::now();
        // One call handles what is pending without a time limit, so its duration is how long a
        // user's input would have waited. The count of rows in the loop condition stays outside
        // the measured span.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, Clock::now() - start);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::cout << "figure: Refresh of 2880 discovered rows: the window's longest step took " << ms << " ms\n";
    EXPECT_EQ(rows(), 0);
    // Sanitizers slow the code down many times over, so the limit of 100 ms is applied just
    // without them; that all rows went is checked in either case.
    if (!halvane::test::kUnderSanitizer)
    {
        EXPECT_LT(ms, 100);
    }
}
} // namespace

namespace
{
// A row in Error (refused, or a name that does not resolve) still answers Disconnect and Remove, and says why it
// failed in its status tip.
TEST(BrellinWindows, ARowInErrorIsDisconnectedAndRemovedByItsButtons)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    Program p;
    p.start();
    auto& dlg = p.dlg();
    // A port that was free a moment ago has no listener, so a connection to it is refused. The
    // second host fails earlier, in name resolution, as the .invalid domain is reserved for names
    // that do not exist.
    const std::string refusedPort = std::to_string(freeTcpPort());
    for (const std::string& host : {std::string("127.0.0.1"), std::string("no-such-aggregator.invalid")})
    {
        SCOPED_TRACE(host);
        onModal<CAddZUPHDlg>(
            [&](CAddZUPHDlg* d)
            {
                d->AddressEdit()->setText(QString::fromStdString(host));
                d->PortEdit()->setText(QString::fromStdString(refusedPort));
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
        dlg.AddButton()->click();
        const std::string key = host + ":" + refusedPort;
        ASSERT_TRUE(pumpUntil([&] { return p.row(key) != nullptr; }));
        dlg.List()->setCurrentItem(p.row(key));
        dlg.ConnectButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return cell(p.row(key), 2) == "Error"; })) << cell(p.row(key), 2).toStdString();
        EXPECT_FALSE(p.row(key)->toolTip(2).isEmpty()) << "the tip says why";
        EXPECT_EQ(dlg.ConnectButton()->text(), "Disconnect");
        dlg.ConnectButton()->click();
        EXPECT_TRUE(pumpUntil([&] { return cell(p.row(key), 2) == "Disconnected"; }))
            << cell(p.row(key), 2).toStdString();
        // Disconnect has moved the row out of Error, so it is connected again and fails again;
        // Remove is then tried on a row that really is in Error.
        dlg.ConnectButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return cell(p.row(key), 2) == "Error"; }));
        dlg.RemoveButton()->click();
        EXPECT_TRUE(pumpUntil([&] { return p.row(key) == nullptr; })) << "Remove left the row in Error";
        // The row and the saved list must both be empty of the entry before the next host is
        // tried, as the file is shared by the two rounds.
        EXPECT_TRUE(savedDevices().empty());
    }
}
} // namespace
