/*
 * Shows one row per node and keeps it in step with a FrequencyChangeRun working on its own thread.
 * The constructor builds the widgets and the run; the first show starts the thread. The run's
 * callbacks are called on the worker, so they touch no widget and queue onStep and onComplete
 * instead. Closing goes through done, which cancels the run, serves events until it has ended,
 * joins the thread and only then closes the dialog.
 */
#include "tools/MultiFrequencyChange.h"
#include "messages/QueuedCall.h"

#include "model/CNode.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using halvane::FrequencyStep;

MultiFrequencyChange::MultiFrequencyChange(const NodeMap& nodes, int channel, QWidget* parent)
    : QDialog(parent), m_nodes(nodes), m_channel(channel)
{
    setObjectName("MultiFrequencyChange");
    setWindowTitle("Multi-Node Frequency Change");
    m_list = new QTreeWidget;
    m_list->setObjectName("nodeList");
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels({"Nodes", "Status"});
    m_list->setColumnWidth(0, 80);
    m_list->setColumnWidth(1, 318);
    m_list->setMinimumWidth(420);
    m_cancel = new QPushButton("Cancel");
    m_cancel->setObjectName("cancelButton");
    // Push buttons in a dialog are auto-default, so without this Enter could press Cancel and stop
    // the run.
    m_cancel->setAutoDefault(false);
    auto* close = new QPushButton("Close");
    close->setObjectName("closeButton");
    m_status = new QLabel;
    m_status->setObjectName("statusText");
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(new QLabel("Status:"));
    statusRow->addWidget(m_status, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* column = new QVBoxLayout(this);
    column->addWidget(m_list, 1);
    column->addLayout(statusRow);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    // The value passed here is ignored: done takes the result from the run.
    connect(close, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

    // The run gets its own map with int keys, while m_nodes stays here for onStep's lookups. Both
    // hold the same node pointers, so a channel stored by the worker is seen by the window.
    std::map<int, CNode*> ordered;
    for (const auto& [address, node] : m_nodes)
    {
        ordered.emplace(address, node);
        auto* row = new QTreeWidgetItem(
            m_list, QStringList{QString("Node %1").arg(address),
                                QString::fromStdString(halvane::WaitingText(node->m_radioChannel))});
        // onStep finds its row by this address, not by its position.
        row->setData(0, Qt::UserRole, address);
    }
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));

    // The worker's reports are handled on this thread, in the order they were made.
    QPointer<MultiFrequencyChange> self(this);
    // The QPointer is tested when the queued call runs, so a call still waiting when the window is
    // destroyed does nothing.
    m_run = std::make_unique<halvane::FrequencyChangeRun>(
        std::move(ordered), channel,
        [self](int address, FrequencyStep step)
        {
            halvane::QueueCall(self,
                               [self, address, step]
                               {
                                   if (self)
                                       self->onStep(address, step);
                               });
        },
        [self]
        {
            halvane::QueueCall(self,
                               [self]
                               {
                                   if (self)
                                       self->onComplete();
                               });
        });
}

MultiFrequencyChange::~MultiFrequencyChange()
{
    // Without the cancel, the join could wait without end on a node that keeps failing. The join
    // has to come before m_run is freed, as the worker is running inside it.
    m_run->Cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void MultiFrequencyChange::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A started thread stays joinable until it is joined, so showing a hidden dialog again starts
    // no second worker.
    if (!m_thread.joinable())
    {
        // If this were left to Run, a close before the thread gets going would find Running false,
        // skip the waiting loop and block in the join without serving events.
        m_run->MarkRunning();
        m_thread = std::jthread([run = m_run.get()] { run->Run(); });
    }
}

QString MultiFrequencyChange::StatusText() const
{
    return m_status->text();
}

void MultiFrequencyChange::onStep(int address, FrequencyStep step)
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (row->data(0, Qt::UserRole).toInt() != address)
            continue;
        auto it = m_nodes.find(static_cast<std::uint16_t>(address));
        // For Succeeded the worker has already stored the new channel. An address missing from the
        // map gives 0.
        const int nodeChannel = it != m_nodes.end() ? int(it->second->m_radioChannel) : 0;
        const halvane::FrequencyStepText text = halvane::DescribeFrequencyStep(step, address, m_channel, nodeChannel);
        row->setText(1, QString::fromStdString(text.row));
        if (text.status)
            m_status->setText(QString::fromStdString(*text.status));
        return;
    }
}

void MultiFrequencyChange::onComplete()
{
    m_cancel->setEnabled(false);
    m_status->setText(halvane::kFrequencyChangeComplete);
}

void MultiFrequencyChange::OnCancel()
{
    // This only asks: the worker ends at its next check and then reports Stopped for each node not
    // yet moved.
    m_run->Cancel();
    m_cancel->setEnabled(false);
}

void MultiFrequencyChange::finishWorker()
{
    // The worker's last reports still come through while it winds down.
    while (m_run->Running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (m_thread.joinable())
        m_thread.join();
    // Delivers reports queued between the last turn of the loop and the worker's end.
    QCoreApplication::processEvents();
}

void MultiFrequencyChange::done(int)
{
    // finishWorker serves events, so a second click on Close can arrive here while the first close
    // is still waiting.
    if (m_closing)
        return;
    m_closing = true;
    OnCancel();
    finishWorker();
    m_closing = false;
    // A cancel does not undo Completed, so closing a finished run gives Accepted, and closing one
    // that was cut short gives Rejected.
    QDialog::done(m_run->Completed() ? QDialog::Accepted : QDialog::Rejected);
}

void MultiFrequencyChange::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
    {
        done(QDialog::Rejected);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
