/*
 * Shows a set of nodes as rows and drives the run that pings, arms, triggers and watches them. The
 * buttons start worker threads that call into the run; the run posts messages back, and handle()
 * turns them into row texts and button states. The status text of a row is also read back to
 * decide whether its node can be cancelled. Closing asks the workers to stop, waits for them while
 * events go on being handled, and then logs what each row shows.
 */
#include "armed/ArmedDatalogging.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <thread>

#include "commands/NodeWindows.h"
#include "messages/QtMessageTarget.h"
#include "model/CNode.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginHost.h"
#include "services/PromptService.h"

using namespace halvane;
using namespace halvane::armed;

namespace
{
enum Column
{
    kColumnNodes,
    kColumnStatus,
    kColumnProgress,
};

// The address stored with the row, or -1 for no row, so lookups do not depend on the displayed
// text.
int addressOfRow(const QTreeWidgetItem* row)
{
    return row ? row->data(kColumnNodes, Qt::UserRole).toInt() : -1;
}

// Both are kept on the status column by handle() and read by logOutcome(); the address uses
// Qt::UserRole on the nodes column.
constexpr int kRoleLogKind = Qt::UserRole + 1;
constexpr int kRoleReason = Qt::UserRole + 2;

// The log is held quiet while the window is open; what each node came to is said once, as it closes, a failure
// in the failures' colour and with its reason.
void logOutcome(const QTreeWidget* list)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
    {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        QString text = row->text(kColumnNodes) + ": " + row->text(kColumnStatus);
        const QString reason = row->data(kColumnStatus, kRoleReason).toString();
        if (!reason.isEmpty())
            text += " " + reason;
        // A row that never got a status message has no kind stored, and toInt() then gives 0.
        LogUnsuppressed(ThePluginHost(), 0, row->data(kColumnStatus, kRoleLogKind).toInt(), text.toStdString());
    }
}
} // namespace

ArmedDatalogging::ArmedDatalogging(const ArmedMap& nodes, QWidget* owner) : QDialog(owner), m_owner(owner)
{
    setObjectName("ArmedDatalogging");
    setWindowTitle("Armed Datalogging");
    // Made before the run, which takes this pointer and posts through it.
    m_target = new QtMessageTarget(this, [this](Message& message) { return handle(message); });
    m_run = std::make_unique<ArmedDataloggingRun>(nodes, m_target);

    m_list = new QTreeWidget;
    m_list->setObjectName("nodeList");
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels({"Nodes", "Status", "Progress"});
    m_list->setColumnWidth(kColumnNodes, 100);
    m_list->setColumnWidth(kColumnStatus, 200);
    m_list->setColumnWidth(kColumnProgress, 98);
    m_list->setMinimumWidth(420);
    m_trigger = new QPushButton("Trigger All");
    m_trigger->setObjectName("triggerAllButton");
    m_cancelSelected = new QPushButton("Cancel Selected");
    m_cancelSelected->setObjectName("cancelSelectedButton");
    m_download = new QPushButton("Download Triggers");
    m_download->setObjectName("downloadButton");
    m_stopAll = new QPushButton("Broadcast Stop All");
    m_stopAll->setObjectName("stopAllButton");
    m_close = new QPushButton("Close");
    m_close->setObjectName("closeButton");
    m_note = new QLineEdit;
    m_note->setObjectName("noteEdit");
    m_note->setMaxLength(50);
    // In a dialog Qt makes push buttons auto-default, so Enter in the note field would otherwise
    // click one of them.
    for (QPushButton* b : {m_trigger, m_cancelSelected, m_download, m_stopAll, m_close})
        b->setAutoDefault(false);

    auto* column = new QVBoxLayout(this);
    column->addWidget(m_list, 1);
    auto* noteRow = new QHBoxLayout;
    noteRow->addWidget(new QLabel("Note to log with Trigger:"));
    noteRow->addWidget(m_note, 1);
    column->addLayout(noteRow);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_trigger);
    buttons->addWidget(m_cancelSelected);
    buttons->addWidget(m_download);
    buttons->addWidget(m_stopAll);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    column->addLayout(buttons);

    // Trigger stays off until the first ping pass has gone through every node and posts
    // kMsgEnableTrigger.
    m_trigger->setEnabled(false);
    m_cancelSelected->setEnabled(false);
    m_stopAll->hide();
    m_stopAll->setEnabled(false);
    connect(m_trigger, &QPushButton::clicked, this, [this] { OnTriggerAll(); });
    connect(m_cancelSelected, &QPushButton::clicked, this, [this] { OnCancelSelected(); });
    connect(m_download, &QPushButton::clicked, this, [this] { OnDownloadTriggers(); });
    connect(m_stopAll, &QPushButton::clicked, this, [this] { OnBroadcastStopAll(); });
    connect(m_close, &QPushButton::clicked, this, [this] { reject(); });
    // A click beside the rows counts too: it leaves no row to cancel.
    m_list->viewport()->installEventFilter(this);

    for (const auto& [address, entry] : m_run->AllNodes())
    {
        // OnCancelSelected() cuts the address out of this text by skipping five characters, "Node
        // 37" giving 37, so the prefix must keep its length.
        auto* row = new QTreeWidgetItem(m_list, QStringList{QString("Node %1").arg(address),
                                                            "Ready...Waiting on other nodes", ""});
        row->setData(kColumnNodes, Qt::UserRole, address);
    }
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    // The worker holds a plain pointer to the run, so the run must outlive it; the destructor sees
    // to that.
    startWorker([run = m_run.get()] { run->PingNodes(); });
}

// Clearing the vector joins the threads while m_run still exists. m_stop comes first, or the join
// would wait for a whole monitoring run.
ArmedDatalogging::~ArmedDatalogging()
{
    m_run->m_stop = true;
    m_workers.clear();
}

// The thread is kept in m_workers because a worker must be joined before the run it points to goes
// away.
void ArmedDatalogging::startWorker(std::function<void()> work)
{
    std::erase_if(m_workers, [](std::jthread& t) { return !t.joinable(); });
    m_workers.emplace_back(std::move(work));
}

QTreeWidgetItem* ArmedDatalogging::RowOf(int address) const
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (addressOfRow(m_list->topLevelItem(i)) == address)
            return m_list->topLevelItem(i);
    return nullptr;
}

// wParam is 1 or 0 for the switches, a CNode pointer for kMsgLoadInfo and a node address for the
// rest. For example, kMsgProgress with 12 and 57 writes "57 %" into the row of node 12. A message
// for an address without a row changes nothing.
std::intptr_t ArmedDatalogging::handle(Message& message)
{
    const bool on = message.wParam == 1;
    switch (message.id)
    {
    case kMsgEnableTrigger:
        m_trigger->setEnabled(on);
        return 0;
    case kMsgEnableCancel:
        m_cancelSelected->setEnabled(on);
        return 0;
    case kMsgEnableNote:
        m_note->setEnabled(on);
        return 0;
    case kMsgEnableDownload:
        m_download->setEnabled(on);
        return 0;
    case kMsgShowStopAll:
        m_stopAll->setVisible(on);
        m_stopAll->setEnabled(on);
        return 0;
    case kMsgLoadInfo:
        if (auto* node = reinterpret_cast<CNode*>(message.wParam))
            node->RunCommand(m_owner, commands::ID_NODE_LOAD_INFO, 0, 0, 0, nullptr);
        return 0;
    case kMsgProgress:
        if (QTreeWidgetItem* row = RowOf(static_cast<int>(message.wParam)))
            row->setText(kColumnProgress, QString("%1 %").arg(message.lParam));
        return 0;
    default:
        break;
    }
    // Ids without a status text give an empty string and leave the rows alone.
    const std::string text = ArmedStatusText(message.id);
    if (!text.empty())
        if (QTreeWidgetItem* row = RowOf(static_cast<int>(message.wParam)))
        {
            row->setText(kColumnStatus, QString::fromStdString(text));
            row->setData(kColumnStatus, kRoleLogKind, ArmedStatusLogKind(message.id));
            // lParam is a percentage for kMsgFailed alone. Other statuses store an empty reason,
            // which clears one left by an earlier failure.
            const QString reason = message.id == kMsgFailed
                                       ? QString::fromStdString(DataloggingFailedReason(static_cast<int>(message.lParam)))
                                       : QString();
            row->setData(kColumnStatus, kRoleReason, reason);
            row->setToolTip(kColumnStatus, reason);
        }
    return 0;
}

bool ArmedDatalogging::eventFilter(QObject* watched, QEvent* event)
{
    // The event still goes to the base class, so the list selects the row as usual. The release is
    // used rather than the press.
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease)
    {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            updateCancelButton(m_list->itemAt(mouse->position().toPoint()));
    }
    return QDialog::eventFilter(watched, event);
}

void ArmedDatalogging::updateCancelButton(const QTreeWidgetItem* hit)
{
    // The comparison is with the text ArmedStatusText() gives for kMsgDatalogging, so the two must
    // change together. A null hit, from a click below the rows, disables the button.
    m_cancelSelected->setEnabled(hit && hit->text(kColumnStatus) == "Datalogging..." && !m_run->m_cancelPending);
}

void ArmedDatalogging::OnTriggerAll()
{
    // The note is read here, on the window's thread, and handed to the worker as a copy, since
    // widgets must not be touched from another thread.
    m_note->setEnabled(false);
    const std::string note = m_note->text().toStdString();
    // After a completed run the working map is empty, and this puts all nodes back. A map that
    // still holds nodes is left as it is.
    m_run->RefillFromAll();
    m_trigger->setEnabled(false);
    startWorker([run = m_run.get(), note] { run->TriggerAll(note); });
}

void ArmedDatalogging::OnCancelSelected()
{
    // The status is checked again because the node may have finished between the click on its row
    // and the click on the button.
    QTreeWidgetItem* row = m_list->currentItem();
    if (!row || row->text(kColumnStatus) != "Datalogging...")
        return;
    // Set before the worker starts, so that a click on another row meanwhile cannot enable the
    // button again. The run clears it when the cancel ends.
    m_run->m_cancelPending = true;
    m_cancelSelected->setEnabled(false);
    m_download->setEnabled(false);
    // The address is read from the row's text, as it is shown.
    const int address = row->text(kColumnNodes).mid(5).trimmed().toInt();
    startWorker([run = m_run.get(), address] { run->CancelSelected(address); });
}

void ArmedDatalogging::OnDownloadTriggers()
{
    // Built from all nodes of the window, including those the run has already finished or dropped.
    NodeMap nodes;
    for (const auto& [address, entry] : m_run->AllNodes())
        nodes[static_cast<std::uint16_t>(address)] = entry.node;
    CurrentNodeWindows().multiDownloader(nodes);
}

void ArmedDatalogging::OnBroadcastStopAll()
{
    // The call blocks until the worker has left. Handling events in the callback keeps the window
    // responsive and delivers what the worker still posts.
    m_run->BroadcastStopAll([] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    });
    m_stopAll->hide();
    m_stopAll->setEnabled(false);
    m_download->setEnabled(false);
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    // The run has refilled its working nodes and cleared its stop flag by now, so this pass starts
    // over with every node. Its messages enable the trigger, note and download controls again.
    startWorker([run = m_run.get()] { run->PingNodes(); });
}

// Escape and the window's close button also come here through QDialog. Answering anything but Yes
// leaves the workers running and the window open.
void ArmedDatalogging::reject()
{
    if (!m_run->Finished() &&
        Prompt(this,
               "There are still nodes datalogging in the view.  \nIf you exit, the nodes will continue but you will\n"
               "lose the ability to view their progress.\n\nDo you still wish to exit?",
               "Close Armed Datalogging Window?", PromptButtons::YesNo, PromptIcon::Question) != PromptAnswer::Yes)
        return;
    // The loop below handles events, so a second click on Close would otherwise enter this method
    // again.
    m_close->setEnabled(false);
    m_run->m_stop = true;
    // Waits for the main worker and for a cancel, since both use the node links. Pumping events
    // instead of joining lets their messages through.
    while (m_run->WorkerRunning() || m_run->CancelRunning())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    // The workers' last reports may still be queued.
    QCoreApplication::processEvents();
    // Logged after the queue is emptied, so each row shows its final status.
    logOutcome(m_list);
    QDialog::reject();
}
