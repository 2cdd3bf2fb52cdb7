// Moving several nodes to a new channel together, against simulated nodes through the serial plug-in: nodes on
// mixed channels all arrive, a node already there is left alone, and a mute node is retried pass after pass until
// Cancel stops the run.
#include "TreeFixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "commands/NodeOperationCommands.h"
#include "model/CNode.h"
#include "tools/FrequencyChangeRun.h"
#include "tools/MultiFrequencyChange.h"

using namespace halvane;
using namespace halvane::test;

namespace
{

// Each row pairs a step with the exact texts it must give. A node channel of 17 or 11 is shown as
// a number, while 0 and 30 both come out as "Unknown", so the table holds a value on either side
// of the accepted ones.
TEST(FrequencySteps, TextsOfEachStep)
{
    struct Case
    {
        FrequencyStep step;
        int newChannel;
        int nodeChannel;
        const char* row;
        const char* status; // nullptr: unchanged
    } cases[] = {
        {FrequencyStep::Changing, 23, 17, "Changing to Frequency 23...",
         "Changing Node 7 to Frequency 23 (2.465 Ghz)."},
        {FrequencyStep::Retrying, 23, 17, "Changing to Frequency 23 (Retrying)...",
         "Changing Node 7 to Frequency 23 (2.465 Ghz)."},
        {FrequencyStep::Failed, 23, 17, "Failed. On Frequency 17", nullptr},
        {FrequencyStep::Stopped, 23, 30, "Stopped. On Frequency Unknown",
         "Stopped. Frequency change may not be applied to all Nodes."},
        {FrequencyStep::Succeeded, 11, 11, "Success. Changed to Frequency 11", nullptr},
        {FrequencyStep::Failed, 23, 0, "Failed. On Frequency Unknown", nullptr},
    };
    for (const Case& c : cases)
    {
        const FrequencyStepText text = DescribeFrequencyStep(c.step, 7, c.newChannel, c.nodeChannel);
        EXPECT_EQ(text.row, c.row);
        // Whether a status exists is checked apart from its wording: a null in the table demands
        // an empty optional, and the guard below keeps a missing status a plain failure instead of
        // a read of an empty optional.
        EXPECT_EQ(text.status.has_value(), c.status != nullptr) << c.row;
        if (c.status && text.status)
        {
            EXPECT_EQ(*text.status, c.status);
        }
    }
    EXPECT_EQ(WaitingText(26), "Waiting...Currently on Frequency 26");
}

// Tree nodes and simulated nodes are made separately, so a test can put a node in the tree that
// nothing answers for.
class FrequencyChange : public NodeTreeEndToEnd
{
  protected:
    // Adds the node through the page, then overwrites the channel in its model, which is where the
    // run's "old" channel comes from. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value; the result may therefore be null.
    CNode* treeNode(CBasestation* base, std::uint16_t address, int channel)
    {
        const TreeItemId item = page->AddNodeToBasestation(base, address);
        EXPECT_NE(item, kNoTreeItem);
        CNode* node = page->NodeOf(item);
        if (node)
            node->m_radioChannel = static_cast<std::uint16_t>(channel);
        return node;
    }

    static QString rowText(MultiFrequencyChange& dialog, int row) { return dialog.List()->topLevelItem(row)->text(1); }
};

TEST_F(FrequencyChange, NodesOnMixedChannelsMoveTogether)
{
    auto& sim = startSim(usbBasestation()); // channel 17
    auto a = addSimNode(sim, 2, 17);
    auto b = addSimNode(sim, 4, 20);
    auto c = addSimNode(sim, 6, 23);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->m_state, 1) << TreeLog::instance().text();
    NodeMap nodes{{2, treeNode(base, 2, 17)}, {4, treeNode(base, 4, 20)}, {6, treeNode(base, 6, 23)}};
    // Node 4 starts marked as on another frequency, so the check for the available state at the
    // end proves that the run changed it.
    nodes[4]->m_state = NODE_STATE_OTHER_FREQUENCY;
    // Taken after the setup, so that only writes made by the run itself can alter the count for
    // node 6, which is already on 23.
    const auto writesBefore = c->counters().eepromWrites;

    // Through the device tree's command: the window runs, the user closes it when it is done.
    QString finalStatus;
    std::vector<QString> rows;
    QTimer watcher;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The command below does not return until its window closes, so this timer, fired by the
    // window's own event loop, has to read the results and press Close.
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         // Null until the window is up, and also when some other modal widget is
                         // in front; the timer then just tries again 20 ms later.
                         auto* dialog = qobject_cast<MultiFrequencyChange*>(QApplication::activeModalWidget());
                         if (!dialog)
                             return;
                         if (!dialog->Completed())
                         {
                             // A run that never completes must not hang the test.
                             if (std::chrono::steady_clock::now() > deadline)
                                 dialog->findChild<QPushButton*>("closeButton")->click();
                             return;
                         }
                         // Handles events still queued, so that the last texts are in the rows
                         // before they are copied.
                         QCoreApplication::processEvents();
                         finalStatus = dialog->StatusText();
                         for (int i = 0; i < dialog->List()->topLevelItemCount(); ++i)
                             rows.push_back(rowText(*dialog, i));
                         EXPECT_FALSE(dialog->findChild<QPushButton*>("cancelButton")->isEnabled());
                         dialog->findChild<QPushButton*>("closeButton")->click();
                     });
    watcher.start(20);
    ChangeNodesFrequency(nodes, 23, page.get());
    watcher.stop();

    EXPECT_EQ(finalStatus, kFrequencyChangeComplete) << TreeLog::instance().text();
    // An expired deadline leaves no rows, and a second reading would leave six, so this also
    // proves the results were collected exactly once.
    ASSERT_EQ(rows.size(), 3u);
    for (const QString& row : rows)
        EXPECT_EQ(row, "Success. Changed to Frequency 23");
    EXPECT_EQ(a->channel(), 23);
    EXPECT_EQ(b->channel(), 23);
    EXPECT_EQ(c->channel(), 23);
    EXPECT_EQ(c->counters().eepromWrites, writesBefore) << "a node already on the channel is not written";
    // The simulators' channels were checked above; these are the program's own records, which must
    // follow them, including the base station's move from 17 to 23.
    for (const auto& [address, node] : nodes)
        EXPECT_EQ(node->m_radioChannel, 23) << address;
    EXPECT_EQ(nodes[4]->m_state, NODE_STATE_AVAILABLE);
    EXPECT_EQ(base->m_radioChannel, 23);
}

TEST_F(FrequencyChange, AMuteNodeIsRetriedUntilCancel)
{
    auto& sim = startSim(usbBasestation());
    auto a = addSimNode(sim, 2, 17);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    NodeMap nodes{{2, treeNode(base, 2, 17)}, {9, treeNode(base, 9, 17)}}; // 9 does not exist

    // Built directly and shown without a nested loop, so the test drives the events itself and can
    // press Cancel in the middle of the run.
    MultiFrequencyChange dialog(nodes, 21);
    // Every text the mute node's row is given, in turn.
    QStringList muteRow;
    // Connected before the window is shown, so the first attempt is not missed. The signal also
    // fires for changes other than text, hence a text equal to the last one kept is dropped.
    QObject::connect(dialog.List(), &QTreeWidget::itemChanged,
                     [&](QTreeWidgetItem* item, int column)
                     {
                         if (item == dialog.List()->topLevelItem(1) && column == 1 &&
                             (muteRow.isEmpty() || muteRow.back() != item->text(1)))
                             muteRow << item->text(1);
                     });
    EXPECT_EQ(dialog.windowTitle(), "Multi-Node Frequency Change");
    EXPECT_EQ(dialog.List()->topLevelItem(0)->text(0), "Node 2");
    EXPECT_EQ(rowText(dialog, 1), "Waiting...Currently on Frequency 17");
    dialog.show();
    // The retry text appears only after a first pass over both nodes, so node 2 must have finished
    // by then.
    ASSERT_TRUE(pumpUntil([&] { return rowText(dialog, 1).endsWith("(Retrying)..."); }, std::chrono::seconds(60)))
        << TreeLog::instance().text();
    EXPECT_EQ(rowText(dialog, 0), "Success. Changed to Frequency 21");
    EXPECT_EQ(a->channel(), 21);

    dialog.findChild<QPushButton*>("cancelButton")->click();
    EXPECT_FALSE(dialog.findChild<QPushButton*>("cancelButton")->isEnabled());
    // Cancel only asks the run to stop: the button is disabled at once, but the row changes later,
    // so its text has to be waited for.
    ASSERT_TRUE(pumpUntil([&] { return rowText(dialog, 1).startsWith("Stopped."); }, std::chrono::seconds(30)));
    EXPECT_EQ(rowText(dialog, 1), "Stopped. On Frequency 17");
    // A first attempt, its failure on the old channel, then the retry passes.
    ASSERT_GE(muteRow.size(), 3) << muteRow.join(" | ").toStdString();
    // Only the first three texts are compared, since the number of further retries before Cancel
    // depends on timing.
    EXPECT_EQ(muteRow.mid(0, 3), (QStringList{"Changing to Frequency 21...", "Failed. On Frequency 17",
                                              "Changing to Frequency 21 (Retrying)..."}))
        << muteRow.join(" | ").toStdString();
    EXPECT_EQ(dialog.StatusText(), "Stopped. Frequency change may not be applied to all Nodes.");
    EXPECT_EQ(rowText(dialog, 0), "Success. Changed to Frequency 21") << "a node that moved stays moved";
    // Asks to close as accepted, yet the result must still be Rejected because node 9 never moved.
    dialog.done(QDialog::Accepted);
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "not every node reached the channel";
    EXPECT_FALSE(dialog.Completed());
}

} // namespace
