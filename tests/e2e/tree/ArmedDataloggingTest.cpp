// Armed datalogging of three simulated nodes through the real plug-ins, on a model clock that moves with the run's
// pauses: the nodes are pinged, their logging times read, armed and triggered together; two log until their time
// is up and complete, the third is cancelled and stopped while it logs. "Broadcast Stop All" goes through the base
// station plug-in's "Stop All Nodes" window, run to its end or given up early.
#include "TreeFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "FakeModelClock.h"
#include "armed/ArmedDatalogging.h"

using namespace halvane;
using namespace halvane::test;
using namespace halvane::armed;

namespace
{
class ArmedDataloggingEndToEnd : public NodeTreeEndToEnd
{
  protected:
    void SetUp() override
    {
        NodeTreeEndToEnd::SetUp();
        auto d = usbBasestation();
        d.comNumber = std::nullopt;
        sim = &startSim(d);
        // Logging pages in use: 6, 10 and 40 of 132 words, two channels at 32 Hz, continuous: 12.4 s, 20.6 s, 82.5 s.
        const std::pair<std::uint16_t, std::uint16_t> nodes[] = {{41, 6}, {42, 10}, {43, 40}};
        for (const auto& [address, pages] : nodes)
        {
            auto n = addSimNode(*sim, address, d.channel);
            n->setEepromWord(12, 0x03);
            n->setEepromWord(116, pages);
            n->setEepromWord(0, 0);
            n->setEepromWord(16, 1);
            n->setEepromWord(14, 7); // 32 Hz
            n->setEepromWord(102, 1);
            n->setEepromWord(270, 30); // seconds allowed from arming to the trigger
            simNodes[address] = n;
        }
        base = addBasestation(*sim);
        ASSERT_NE(base, nullptr);
        const NodeMap added = addAndIdentify(base, {41, 42, 43});
        ASSERT_EQ(added.size(), 3u);
        for (const auto& [address, node] : added)
            armedNodes[address].node = node;
    }

    QString status(QTreeWidgetItem* row) { return row ? row->text(1) : QString(); }

    // Waits for the first ping pass, presses "Trigger All" and waits until every node logs.
    bool triggerAll(ArmedDatalogging& window)
    {
        if (!pumpUntil([&] { return window.TriggerButton()->isEnabled(); }))
            return false;
        window.TriggerButton()->click();
        return pumpUntil([&] {
            for (int address : {41, 42, 43})
                if (status(window.RowOf(address)) != "Datalogging...")
                    return false;
            return true;
        });
    }

    // Once the node is past its time and asked in vain, it ends its logging and answers.
    bool endLoggingWhenDue(ArmedDatalogging& window, int address)
    {
        if (!pumpUntil([&] { return progressOf(window.RowOf(address)) == "99 %"; }))
            return false;
        simNodes[address]->setLogging(false);
        return true;
    }
    QString progressOf(QTreeWidgetItem* row) { return row ? row->text(2) : QString(); }

    sim::Simulator* sim = nullptr;
    std::map<std::uint16_t, std::shared_ptr<sim::SimNode>> simNodes;
    CBasestation* base = nullptr;
    ArmedMap armedNodes;
};

TEST_F(ArmedDataloggingEndToEnd, ThreeNodesLogToCompletionAndOneIsCancelled)
{
    FakeModelClock clock;
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.TriggerButton()->isEnabled(); })) << TreeLog::instance().text();
    for (int address : {41, 42, 43})
        EXPECT_EQ(status(window.RowOf(address)), "Ping Successful!") << address;

    window.NoteEdit()->setText("bridge test");
    window.TriggerButton()->click();
    ASSERT_TRUE(pumpUntil([&] {
        for (int address : {41, 42, 43})
            if (status(window.RowOf(address)) != "Datalogging...")
                return false;
        return true;
    })) << TreeLog::instance().text();
    for (const auto& [address, n] : simNodes)
    {
        EXPECT_EQ(n->armedDatalogText(), std::optional<std::string>("bridge test")) << address;
        EXPECT_TRUE(n->logging()) << address;
    }
    EXPECT_EQ(window.Run().ArmTimeoutSeconds(), 30);
    // Shown by a queued update that may follow the rows'.
    EXPECT_TRUE(pumpUntil([&] { return window.StopAllButton()->isVisible(); }));
    const auto durations = window.Run().WorkingNodes();
    EXPECT_NEAR(durations.at(41).duration, 6 * 132 / 2 / 32.0, 0.01);
    EXPECT_NEAR(durations.at(43).duration, 40 * 132 / 2 / 32.0, 0.01);

    // Node 43 is stopped while it logs: a click on its row offers "Cancel Selected", a click beside the rows
    // takes it back.
    QWidget* rows = window.List()->viewport();
    const QRect row43 = window.List()->visualItemRect(window.RowOf(43));
    QTest::mouseClick(rows, Qt::LeftButton, {}, row43.center());
    EXPECT_TRUE(window.CancelButton()->isEnabled());
    const QPoint beside(row43.center().x(), row43.bottom() + 3 * row43.height());
    ASSERT_EQ(window.List()->itemAt(beside), nullptr);
    QTest::mouseClick(rows, Qt::LeftButton, {}, beside);
    EXPECT_FALSE(window.CancelButton()->isEnabled());
    QTest::mouseClick(rows, Qt::LeftButton, {}, row43.center());
    ASSERT_TRUE(window.CancelButton()->isEnabled());
    window.CancelButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window.RowOf(43)) == "Node Stopped!"; })) << TreeLog::instance().text();
    EXPECT_FALSE(simNodes[43]->logging());
    EXPECT_GE(simNodes[43]->counters().stops, 1u);

    // Past its time, node 41 is asked until it answers: it has finished logging.
    ASSERT_TRUE(endLoggingWhenDue(window, 41)) << TreeLog::instance().text();
    ASSERT_TRUE(pumpUntil([&] { return status(window.RowOf(41)) == "Completed!"; }));
    EXPECT_EQ(progressOf(window.RowOf(41)), "100 %");
    EXPECT_FALSE(window.Run().Finished());

    ASSERT_TRUE(endLoggingWhenDue(window, 42));
    ASSERT_TRUE(pumpUntil([&] { return window.Run().Finished() && !window.Run().WorkerRunning(); }));
    // The window's rows and buttons follow the run's end by queued updates.
    EXPECT_TRUE(pumpUntil([&] { return status(window.RowOf(42)) == "Completed!"; }));
    EXPECT_EQ(status(window.RowOf(43)), "Node Stopped!") << "the cancelled node is not reported again";
    EXPECT_TRUE(pumpUntil([&] { return window.TriggerButton()->isEnabled(); }));
    EXPECT_TRUE(pumpUntil([&] { return !window.StopAllButton()->isVisible(); }));
    EXPECT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); }));
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    prefs.m_suppressActionLog = 1; // as the command that opened the window holds it
    window.reject();
    EXPECT_EQ(prefs.m_suppressActionLog, 1);
    // Closed, the window says what each node came to.
    for (const char* line : {"Node 41: Completed!", "Node 42: Completed!", "Node 43: Node Stopped!"})
        EXPECT_TRUE(TreeLog::instance().contains(line)) << line << "\n" << TreeLog::instance().text();
}

TEST_F(ArmedDataloggingEndToEnd, NodesEndTheirSessionsThemselvesAndStoreThem)
{
    // As the demo node is set up, not continuous: two sets of 100 sweeps at 32 Hz, 6.25 s, on the real clock.
    for (const auto& [address, n] : simNodes)
    {
        n->setEepromWord(116, 8192);
        n->setEepromWord(16, 2);
        n->setEepromWord(102, 0);
    }
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.TriggerButton()->isEnabled(); })) << TreeLog::instance().text();
    window.NoteEdit()->setText("span 2");
    window.TriggerButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return window.Run().Finished() && !window.Run().WorkerRunning(); },
                          std::chrono::seconds(40)))
        << TreeLog::instance().text() << simLines();
    for (const auto& [address, n] : simNodes)
    {
        SCOPED_TRACE(address);
        EXPECT_TRUE(pumpUntil([&] { return status(window.RowOf(address)) == "Completed!"; }))
            << status(window.RowOf(address)).toStdString();
        EXPECT_FALSE(n->logging());
        EXPECT_EQ(n->counters().stops, 0u) << "nobody had to stop it";
        // The session is in its memory: one trigger, started from the PC, with the note.
        EXPECT_EQ(n->eepromWord(4), 1);
        EXPECT_NE(n->datalogTriggerSeconds(), 0u);
        std::array<std::uint16_t, NODE_PAGE_WORDS> page{};
        ASSERT_EQ(armedNodes[address].node->OpenPorts(), 0);
        EXPECT_EQ(armedNodes[address].node->DownloadPage(2, page.data()), 0);
        armedNodes[address].node->ClosePorts();
        EXPECT_EQ(page[0], 0xFFFF);
        EXPECT_EQ(page[1], 0xFD00);
        EXPECT_FALSE(n->armedDatalogText()) << "an arming is good for one session";
    }
    window.reject();
}

TEST_F(ArmedDataloggingEndToEnd, NodesWithNothingToLogAreToldSoAndTheRunEnds)
{
    FakeModelClock clock;
    simNodes[41]->setEepromWord(0, 6); // every page of its memory in use
    simNodes[42]->setEepromWord(16, 0); // not continuous, and no set to log
    simNodes[42]->setEepromWord(102, 0);
    simNodes[43]->setEepromWord(12, 0);
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.TriggerButton()->isEnabled(); })) << TreeLog::instance().text();
    window.TriggerButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return window.Run().Finished() && !window.Run().WorkerRunning(); }))
        << TreeLog::instance().text();
    const std::pair<int, const char*> expected[] = {
        {41, "Memory Full!"}, {42, "No Datalogging Time!"}, {43, "No Channels Active!"}};
    for (const auto& [address, text] : expected)
    {
        EXPECT_TRUE(pumpUntil([&] { return status(window.RowOf(address)) == text; }))
            << address << ": " << status(window.RowOf(address)).toStdString();
        EXPECT_FALSE(simNodes[address]->armedDatalogText()) << address;
        EXPECT_EQ(simNodes[address]->datalogTriggerSeconds(), 0u) << "no trigger went out";
    }
    EXPECT_TRUE(pumpUntil([&] { return window.TriggerButton()->isEnabled() && window.DownloadButton()->isEnabled(); }));
    EXPECT_FALSE(window.StopAllButton()->isVisible());
    // Closing asks nothing: no node logs.
    const std::size_t asked = prompt.asked().size();
    window.reject();
    EXPECT_EQ(prompt.asked().size(), asked);
    for (const auto& [address, text] : expected)
        EXPECT_TRUE(TreeLog::instance().contains("Node " + std::to_string(address) + ": " + text))
            << address << "\n" << TreeLog::instance().text();
}

TEST_F(ArmedDataloggingEndToEnd, AStoppedNodeIsPingedEvenWhenItsStopWasAnswered)
{
    FakeModelClock clock;
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(triggerAll(window));
    const auto pingsBefore = simNodes[43]->counters().frames;
    window.List()->setCurrentItem(window.RowOf(43));
    window.CancelButton()->setEnabled(true);
    window.CancelButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window.RowOf(43)) == "Node Stopped!"; })) << TreeLog::instance().text();
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().CancelRunning(); }));
    // The stop answered at once; the node was asked once more and answered that too.
    EXPECT_EQ(simNodes[43]->counters().stops, 1u);
    const auto transcript = sim->transcript();
    bool pingAfterStop = false, stopSeen = false;
    for (const auto& e : transcript)
    {
        if (e.direction != sim::Direction::ToBase || e.bytes.size() < 8 || e.bytes[0] != 0xAA || e.bytes[4] != 43)
            continue;
        if (e.bytes[1] == 0xFE)
            stopSeen = true;
        else if (stopSeen && e.bytes[6] == 0x00 && e.bytes[7] == 0x02)
            pingAfterStop = true;
    }
    EXPECT_TRUE(pingAfterStop) << simLines();
    EXPECT_GT(simNodes[43]->counters().frames, pingsBefore + 1);
    window.Run().m_stop = true;
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().WorkerRunning(); }));
    for (const auto& [address, n] : simNodes)
        n->setLogging(false);
}

TEST_F(ArmedDataloggingEndToEnd, ANodeThatAnswersEarlyHasFailedToLog)
{
    FakeModelClock clock;
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(triggerAll(window));
    // Node 43 stops logging long before its 82 s: its next early ping is answered.
    simNodes[43]->setLogging(false);
    ASSERT_TRUE(pumpUntil([&] { return status(window.RowOf(43)) == "Datalogging Failed!"; }));
    for (int address : {41, 42})
        ASSERT_TRUE(endLoggingWhenDue(window, address)) << address;
    ASSERT_TRUE(pumpUntil([&] { return window.Run().Finished() && !window.Run().WorkerRunning(); }));
    // The rows follow the run's end by queued updates.
    for (int address : {41, 42})
        EXPECT_TRUE(pumpUntil([&] { return status(window.RowOf(address)) == "Completed!"; }))
            << address << ": " << status(window.RowOf(address)).toStdString();
    EXPECT_EQ(status(window.RowOf(43)), "Datalogging Failed!");
    window.reject();
    // Closed, the log tells the failure from the successes by its colour, and says why the node failed.
    std::map<int, RecordedLog::Line> said;
    for (const auto& line : TreeLog::instance().lines())
        for (int address : {41, 42, 43})
            if (line.text.rfind("Node " + std::to_string(address) + ": ", 0) == 0)
                said[address] = line;
    ASSERT_EQ(said.size(), 3u) << TreeLog::instance().text();
    for (int address : {41, 42})
    {
        EXPECT_EQ(said[address].text, "Node " + std::to_string(address) + ": Completed!");
        EXPECT_EQ(said[address].kind, LOG_KIND_SUCCESS) << address;
    }
    EXPECT_EQ(said[43].kind, LOG_KIND_ERROR);
    EXPECT_TRUE(said[43].text.starts_with("Node 43: Datalogging Failed! ")) << said[43].text;
    EXPECT_NE(said[43].text.find("% of its logging time"), std::string::npos) << said[43].text;
}

TEST_F(ArmedDataloggingEndToEnd, ANodeThatCannotBeReachedWhileLoggingDoesNotHoldTheRadio)
{
    FakeModelClock clock;
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(triggerAll(window));
    // Node 41, the first the monitoring looks at, is now heard through a base station whose port does not open.
    CBasestation unreachable(99, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    CNode* lost = armedNodes[41].node;
    {
        std::lock_guard radio(window.Run().RadioLock());
        lost->m_pSecondBasestation = &unreachable;
    }
    const auto before = clock.Elapsed();
    ASSERT_TRUE(pumpUntil([&] { return clock.Elapsed() > before + std::chrono::seconds(2); }))
        << "the monitoring waits between its tries";

    // The radio is free for a cancel meanwhile.
    window.List()->setCurrentItem(window.RowOf(42));
    window.CancelButton()->setEnabled(true);
    window.CancelButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window.RowOf(42)) == "Node Stopped!"; }, std::chrono::seconds(10)))
        << status(window.RowOf(42)).toStdString() << "\n"
        << TreeLog::instance().text() << simLines();
    window.Run().m_stop = true;
    // The row says "Node Stopped!" before the cancel has closed its ports.
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().WorkerRunning() && !window.Run().CancelRunning(); }));
    lost->m_pSecondBasestation = base;
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "no port is left open behind the failed opens";
    for (const auto& [address, n] : simNodes)
        n->setLogging(false);
}
// The window opens with a row per node in address order, waiting, and nothing to press but "Close"; the note it
// arms the nodes with is held to 50 characters.
TEST_F(ArmedDataloggingEndToEnd, TheWindowOpensWaitingAndHoldsTheNoteShort)
{
    FakeModelClock clock;
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_EQ(window.List()->topLevelItemCount(), 3);
    QStringList headers;
    for (int c = 0; c < window.List()->columnCount(); ++c)
        headers << window.List()->headerItem()->text(c);
    EXPECT_EQ(headers, (QStringList{"Nodes", "Status", "Progress"}));
    for (int row = 0; row < 3; ++row)
    {
        EXPECT_EQ(window.List()->topLevelItem(row)->text(0), QString("Node %1").arg(41 + row));
        EXPECT_EQ(window.List()->topLevelItem(row)->text(1), "Ready...Waiting on other nodes");
    }
    EXPECT_FALSE(window.TriggerButton()->isEnabled());
    EXPECT_FALSE(window.CancelButton()->isEnabled());
    EXPECT_FALSE(window.StopAllButton()->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return window.TriggerButton()->isEnabled(); })) << TreeLog::instance().text();

    const std::string typed(60, 'n');
    window.NoteEdit()->clear();
    QTest::keyClicks(window.NoteEdit(), QString::fromStdString(typed));
    EXPECT_EQ(window.NoteEdit()->text().size(), 50);
    window.TriggerButton()->click();
    EXPECT_FALSE(window.NoteEdit()->isEnabled()) << "the note is taken for the run";
    ASSERT_TRUE(pumpUntil([&] { return status(window.RowOf(43)) == "Datalogging..."; })) << TreeLog::instance().text();
    for (const auto& [address, n] : simNodes)
        EXPECT_EQ(n->armedDatalogText(), std::optional<std::string>(typed.substr(0, 50))) << address;
    window.Run().m_stop = true;
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().WorkerRunning(); }));
    for (const auto& [address, n] : simNodes)
        n->setLogging(false);
}

// The time allowed from arming to the trigger is the shortest the nodes allow; a value out of range counts as 10 s,
// and one node without the limit keeps it at 10 s. A node too old for armed logging is left out.
TEST_F(ArmedDataloggingEndToEnd, TheArmTimeoutIsTheShortestTheNodesAllow)
{
    struct Case
    {
        const char* what;
        std::uint16_t limits[3];
        std::uint16_t firmware43;
        int expected;
        const char* status43;
    };
    const Case cases[] = {
        {"all allow 30 s", {30, 30, 30}, 0x0816, 30, "Datalogging..."},
        {"the shortest wins", {50, 25, 120}, 0x0816, 25, "Datalogging..."},
        {"0 counts as 10", {0, 30, 30}, 0x0816, 10, "Datalogging..."},
        {"above 120 counts as 10", {121, 50, 60}, 0x0816, 10, "Datalogging..."},
        {"one node without the limit", {40, 50, 60}, 0x071B, 10, "Datalogging..."},
        {"one node too old", {40, 50, 60}, 0x060C, 40, "Unsupported"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeModelClock clock;
        for (int i = 0; i < 3; ++i)
        {
            simNodes[41 + i]->setEepromWord(270, c.limits[i]);
            simNodes[41 + i]->setLogging(false);
        }
        simNodes[43]->setEepromWord(108, c.firmware43);
        ArmedDatalogging window(armedNodes, nullptr);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.TriggerButton()->isEnabled(); })) << TreeLog::instance().text();
        window.TriggerButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return status(window.RowOf(41)) == "Datalogging..."; }))
            << TreeLog::instance().text();
        EXPECT_EQ(window.Run().ArmTimeoutSeconds(), c.expected);
        EXPECT_TRUE(pumpUntil([&] { return status(window.RowOf(43)) == c.status43; }))
            << status(window.RowOf(43)).toStdString();
        window.Run().m_stop = true;
        ASSERT_TRUE(pumpUntil([&] { return !window.Run().WorkerRunning(); }));
    }
    for (const auto& [address, n] : simNodes)
        n->setLogging(false);
}

// Arming that takes longer than the nodes allow before the trigger disarms every node; no trigger goes out.
TEST_F(ArmedDataloggingEndToEnd, ArmingThatTakesTooLongDisarmsEveryNode)
{
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.TriggerButton()->isEnabled(); })) << TreeLog::instance().text();
    {
        FakeModelClock clock(std::chrono::seconds(40)); // every look at the clock finds 40 s more gone
        window.TriggerButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return window.Run().WorkerRunning() || !window.Run().Finished(); }));
        ASSERT_TRUE(pumpUntil([&] { return !window.Run().WorkerRunning(); }, std::chrono::seconds(60)))
            << TreeLog::instance().text();
    }
    for (const auto& [address, n] : simNodes)
    {
        SCOPED_TRACE(address);
        EXPECT_TRUE(pumpUntil([&] { return status(window.RowOf(address)) == "Disarmed!"; }))
            << status(window.RowOf(address)).toStdString();
        EXPECT_TRUE(n->datalogDisarmed());
        EXPECT_FALSE(n->logging());
        EXPECT_EQ(n->datalogTriggerSeconds(), 0u) << "no trigger went out";
    }
    EXPECT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); }));
    window.reject();
}

// Closing while nodes log asks first; only Yes closes the window.
TEST_F(ArmedDataloggingEndToEnd, ClosingWhileNodesLogAsksFirst)
{
    FakeModelClock clock;
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(triggerAll(window)) << TreeLog::instance().text();
    const std::string question = "There are still nodes datalogging in the view.  \nIf you exit, the nodes will "
                                 "continue but you will\nlose the ability to view their progress.\n\nDo you still "
                                 "wish to exit?";
    prompt.expect(question, PromptAnswer::No);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Run().WorkerRunning());
    prompt.expect(question, PromptAnswer::Yes);
    window.reject();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.Run().WorkerRunning());
    ASSERT_EQ(prompt.asked().size(), 2u);
    for (const auto& asked : prompt.asked())
    {
        EXPECT_EQ(asked.text, question);
        EXPECT_EQ(asked.title, "Close Armed Datalogging Window?");
        EXPECT_EQ(asked.buttons, PromptButtons::YesNo);
        EXPECT_EQ(asked.icon, PromptIcon::Question);
    }
    for (const auto& [address, n] : simNodes)
        EXPECT_TRUE(n->logging()) << "the nodes go on logging";
    for (const auto& [address, n] : simNodes)
        n->setLogging(false);
}

// "Broadcast Stop All" hands every node of the window to the base station's "Stop All Nodes" window, which
// broadcasts the stop until each node has answered or the user gives up; a new ping pass then follows.
class StopAllWatcher
{
  public:
    // Looks at the modal window while it is open; `cancelWhen` presses its "Cancel Stop Node" once it holds.
    explicit StopAllWatcher(std::function<bool(QDialog&)> cancelWhen = nullptr) : m_cancelWhen(std::move(cancelWhen))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            if (auto* list = box->findChild<QListWidget*>())
                listed = std::max(listed, list->count());
            if (m_cancelWhen && m_cancelWhen(*box))
            {
                m_cancelWhen = nullptr;
                cancelled = true;
                for (QPushButton* b : box->findChildren<QPushButton*>())
                    if (b->text() == "Cancel Stop Node")
                        b->click();
            }
        });
        m_timer.start(10);
    }
    QString title;
    int listed = 0;
    bool cancelled = false;

  private:
    QTimer m_timer;
    std::function<bool(QDialog&)> m_cancelWhen;
};

TEST_F(ArmedDataloggingEndToEnd, BroadcastStopAllStopsEveryLoggingNodeAndPingsThemAgain)
{
    FakeModelClock clock;
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(triggerAll(window)) << TreeLog::instance().text();
    ASSERT_TRUE(pumpUntil([&] { return window.StopAllButton()->isVisible() && window.StopAllButton()->isEnabled(); }));

    StopAllWatcher watcher;
    window.StopAllButton()->click(); // returns when the base station's window has closed
    EXPECT_EQ(watcher.title, "Stop All Nodes");
    EXPECT_EQ(watcher.listed, 3);
    for (const auto& [address, n] : simNodes)
    {
        SCOPED_TRACE(address);
        EXPECT_FALSE(n->logging());
        EXPECT_GE(n->counters().stops, 1u);
    }
    EXPECT_FALSE(window.StopAllButton()->isVisible());
    EXPECT_FALSE(window.DownloadButton()->isEnabled());
    EXPECT_TRUE(window.Run().Finished());
    EXPECT_EQ(window.Run().WorkingNodes().size(), 3u) << "every node is worked with again";

    // The worker is done once it has posted Trigger's and then Download's enabling: the window may have handled
    // only the first when the flag drops.
    ASSERT_TRUE(pumpUntil([&] {
        return window.TriggerButton()->isEnabled() && window.DownloadButton()->isEnabled() &&
               !window.Run().WorkerRunning();
    })) << TreeLog::instance().text();
    for (int address : {41, 42, 43})
        EXPECT_EQ(status(window.RowOf(address)), "Ping Successful!") << address;
    window.reject();
}

TEST_F(ArmedDataloggingEndToEnd, AStopAllCancelledBeforeANodeAnsweredLeavesThatNodeToThePingPass)
{
    FakeModelClock clock;
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(triggerAll(window)) << TreeLog::instance().text();
    // The rows say "Datalogging..." before the run offers Stop All: a click on the hidden button does nothing.
    ASSERT_TRUE(pumpUntil([&] { return window.StopAllButton()->isVisible() && window.StopAllButton()->isEnabled(); }));
    simNodes[43]->setSilent(true);

    // Given up once the two nodes that hear the broadcast have answered it.
    StopAllWatcher watcher([](QDialog& box) {
        auto* stopped = box.findChild<QLineEdit*>("10018");
        return stopped && stopped->text() == "2";
    });
    window.StopAllButton()->click();
    EXPECT_TRUE(watcher.cancelled);
    EXPECT_FALSE(simNodes[41]->logging());
    EXPECT_FALSE(simNodes[42]->logging());
    EXPECT_TRUE(simNodes[43]->logging()) << "the silent node heard nothing";

    // Heard again, the node fails its ping while it logs, is stopped one by one, and then answers.
    simNodes[43]->setSilent(false);
    ASSERT_TRUE(pumpUntil([&] { return window.TriggerButton()->isEnabled() && !window.Run().WorkerRunning(); },
                          std::chrono::seconds(60)))
        << TreeLog::instance().text();
    EXPECT_FALSE(simNodes[43]->logging());
    for (int address : {41, 42, 43})
        EXPECT_EQ(status(window.RowOf(address)), "Ping Successful!") << address;
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "no port is left open";
    window.reject();
}

} // namespace

// Each node's expected logging time comes from its logging words: the sweeps its free pages hold for its channels
// (whole sweeps), at the rate of its rate code (the table's first rate for a code it does not know), cut to its set
// time when it does not log continuously.
TEST_F(ArmedDataloggingEndToEnd, ExpectedTimesFollowEachNodesLoggingWords)
{
    FakeModelClock clock;
    struct Case
    {
        std::uint16_t address;
        std::uint16_t mask, lastPage, firstPage, sets, rateCode, continuous;
        double duration;
    };
    const Case cases[] = {
        // 7 pages of 132 words for 5 channels: 184 whole sweeps at 32 Hz.
        {41, 0x1F, 7, 0, 1, 7, 1, 184 / 32.0},
        // 660 sweeps at 32 Hz is 20.6 s, but 3 sets of 100 sweeps take 9.4 s.
        {42, 0x03, 10, 0, 3, 7, 0, 300 / 32.0},
        // Pages 8 to 48 of one channel at the first rate of the table (4096 Hz): the set time is longer than that.
        {43, 0x01, 48, 8, 100, 0xEE, 0, 40 * 132 / 4096.0},
    };
    for (const Case& c : cases)
    {
        simNodes[c.address]->setEepromWord(12, c.mask);
        simNodes[c.address]->setEepromWord(116, c.lastPage);
        simNodes[c.address]->setEepromWord(0, c.firstPage);
        simNodes[c.address]->setEepromWord(16, c.sets);
        simNodes[c.address]->setEepromWord(14, c.rateCode);
        simNodes[c.address]->setEepromWord(102, c.continuous);
    }
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(triggerAll(window)) << TreeLog::instance().text();
    const auto durations = window.Run().WorkingNodes();
    for (const Case& c : cases)
    {
        ASSERT_EQ(durations.count(c.address), 1u) << c.address;
        EXPECT_NEAR(durations.at(c.address).duration, c.duration, 0.001) << c.address;
    }
    prompt.expect("There are still nodes datalogging in the view.  \nIf you exit, the nodes will continue but you "
                  "will\nlose the ability to view their progress.\n\nDo you still wish to exit?",
                  PromptAnswer::Yes);
    window.reject();
    for (const auto& [address, n] : simNodes)
        n->setLogging(false);
}

// A node that answers early, but with 80 % or more of its expected time behind it, has logged what it was meant to.
TEST_F(ArmedDataloggingEndToEnd, ANodeThatAnswersLateEnoughHasCompleted)
{
    FakeModelClock clock;
    ArmedDatalogging window(armedNodes, nullptr);
    window.show();
    ASSERT_TRUE(triggerAll(window)) << TreeLog::instance().text();
    const auto percent = [&] { return progressOf(window.RowOf(41)).section(' ', 0, 0).toInt(); };
    ASSERT_TRUE(pumpUntil([&] { return percent() >= 80; })) << progressOf(window.RowOf(41)).toStdString();
    ASSERT_LT(percent(), 95) << "the test looks too late";
    simNodes[41]->setLogging(false);
    ASSERT_TRUE(pumpUntil([&] { return status(window.RowOf(41)) != "Datalogging..."; }));
    EXPECT_EQ(status(window.RowOf(41)), "Completed!");
    EXPECT_TRUE(pumpUntil([&] { return progressOf(window.RowOf(41)) == "100 %"; }))
        << progressOf(window.RowOf(41)).toStdString();
    prompt.expect("There are still nodes datalogging in the view.  \nIf you exit, the nodes will continue but you "
                  "will\nlose the ability to view their progress.\n\nDo you still wish to exit?",
                  PromptAnswer::Yes);
    window.reject();
    for (const auto& [address, n] : simNodes)
        n->setLogging(false);
}
