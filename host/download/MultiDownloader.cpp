/*
 * Builds the dialog that downloads datalog triggers from a set of nodes and turns the user's
 * clicks into calls on a MultiDownloadRun. Reading and erasing run on worker threads, and messages
 * bring their results to handle, which updates the list, labels and buttons. A download is driven
 * by two timers instead: onTimer steps the run, copies its display values into the widgets and
 * stops both timers once the run says it is over. Closing must wait for that end, so reject
 * cancels first and leaves the final close to onTimer while a download is still going.
 */
#include "download/MultiDownloader.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <thread>

#include "messages/QtMessageTarget.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "plugin/CommandIds.h"
#include "services/PromptService.h"
#include "tables/NodeModelTables.h"

using namespace halvane;
using namespace halvane::download;

namespace
{
enum Column
{
    kColumnNodes,
    kColumnType,
    kColumnTriggers,
    kColumnStatus,
};
} // namespace

MultiDownloader::MultiDownloader(const NodeMap& nodes, QWidget* parent) : QDialog(parent)
{
    setObjectName("MultiDownloader");
    setWindowTitle("Download Triggers");
    // The target has to exist before the run, which takes the pointer on construction and posts
    // its messages through it.
    m_target = new QtMessageTarget(this, [this](Message& message) { return handle(message); });
    m_run = std::make_unique<MultiDownloadRun>(nodes, m_target);

    m_list = new QTreeWidget;
    m_list->setObjectName("nodeList");
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHeaderLabels({"Nodes", "Type", "Triggers", "Status"});
    const int widths[] = {45, 110, 100, 164};
    for (int c = 0; c < 4; ++c)
        m_list->setColumnWidth(c, widths[c]);
    m_list->setMinimumWidth(440);

    auto* details = new QGridLayout;
    auto detail = [&](int row, int column, const char* label, QLabel*& value) {
        details->addWidget(new QLabel(label), row, column);
        value = new QLabel;
        details->addWidget(value, row, column + 1);
    };
    detail(0, 0, "Current Node:", m_current);
    detail(1, 0, "Trigger:", m_trigger);
    detail(2, 0, "Page:", m_page);
    detail(0, 2, "Rate:", m_rate);
    detail(1, 2, "Time Elapsed:", m_elapsed);
    detail(2, 2, "Time Remaining:", m_remaining);
    m_current->setObjectName("currentNode");
    m_nodeBar = new QProgressBar;
    m_nodeBar->setObjectName("nodeProgress");
    m_nodeBar->setTextVisible(false);
    m_nodeText = new QLabel("0.00 %");
    m_totalBar = new QProgressBar;
    m_totalBar->setObjectName("totalProgress");
    m_totalBar->setTextVisible(false);
    m_totalText = new QLabel("0.00 %");
    m_totalText->setObjectName("totalText");
    for (QProgressBar* bar : {m_nodeBar, m_totalBar})
        bar->setRange(0, 100);
    auto* nodeRow = new QHBoxLayout;
    nodeRow->addWidget(m_nodeBar, 1);
    nodeRow->addWidget(m_nodeText);
    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(new QLabel("Total Progress:"));
    totalRow->addWidget(m_totalBar, 1);
    totalRow->addWidget(m_totalText);

    m_download = new QPushButton("Start Download");
    m_download->setObjectName("downloadButton");
    m_erase = new QPushButton("Erase Node Triggers");
    m_erase->setObjectName("eraseButton");
    m_view = new QPushButton("View Downloaded Data");
    m_view->setObjectName("viewButton");
    auto* close = new QPushButton("Close");
    close->setObjectName("closeButton");
    // QDialog makes its push buttons auto-default, so without this the Enter key could press one
    // of them, such as Start Download.
    for (QPushButton* b : {m_download, m_erase, m_view, close})
        b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_download);
    buttons->addWidget(m_erase);
    buttons->addWidget(m_view);
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto* column = new QVBoxLayout(this);
    column->addWidget(m_list, 1);
    column->addLayout(details);
    column->addLayout(nodeRow);
    column->addLayout(totalRow);
    column->addLayout(buttons);

    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { RefreshMenu()->popup(m_list->viewport()->mapToGlobal(at)); });
    connect(m_download, &QPushButton::clicked, this, [this] { OnDownload(); });
    connect(m_erase, &QPushButton::clicked, this, [this] { OnErase(); });
    connect(m_view, &QPushButton::clicked, this, [this] { OnViewData(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    m_slow = new QTimer(this);
    m_slow->setInterval(1000);
    connect(m_slow, &QTimer::timeout, this, [this] { onTimer(true); });
    m_fast = new QTimer(this);
    m_fast->setInterval(200);
    connect(m_fast, &QTimer::timeout, this, [this] { onTimer(false); });

    if (!nodes.empty() && nodes.begin()->second && nodes.begin()->second->m_pBasestation)
        nodes.begin()->second->m_pBasestation->SetBeacon(0, 1);
    for (const auto& [address, node] : nodes)
    {
        auto* row = new QTreeWidgetItem(m_list, QStringList{QString::number(address), "", "", "Waiting..."});
        row->setData(kColumnNodes, Qt::UserRole, static_cast<int>(address));
    }
    if (nodes.size() == 1)
    {
        m_nodeText->hide();
        m_totalText->hide();
    }
    m_download->setEnabled(false);
    m_erase->setEnabled(false);
}

// The workers hold a raw pointer to the run, so they must be joined while it still exists. They
// take no stop token, which leaves m_cancel as the signal to stop; it is set before clear, where
// the jthread destructors block until each body has returned.
MultiDownloader::~MultiDownloader()
{
    m_run->m_cancel = true;
    m_run->CancelDownload();
    m_workers.clear();
}

void MultiDownloader::startWorker(std::function<void()> work)
{
    std::erase_if(m_workers, [](std::jthread& t) { return !t.joinable(); });
    m_workers.emplace_back(std::move(work));
}

// A show event comes again whenever the window is shown again, so m_shown limits the automatic
// read of all nodes to the first one. The worker gets its own copy of the node list because the
// local vector is gone once this returns.
void MultiDownloader::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    std::vector<CNode*> nodes;
    for (const auto& [address, node] : m_run->Nodes())
        nodes.push_back(node);
    startWorker([run = m_run.get(), nodes] { run->RefreshNodes(nodes); });
}

QTreeWidgetItem* MultiDownloader::RowOf(int address) const
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->data(kColumnNodes, Qt::UserRole).toInt() == address)
            return m_list->topLevelItem(i);
    return nullptr;
}

std::intptr_t MultiDownloader::handle(Message& message)
{
    // wParam is an address only in messages about a row. In the button and erasing messages it is
    // a flag, so a value of 1 may find the row of node 1; those cases leave row alone.
    QTreeWidgetItem* row = RowOf(static_cast<int>(message.wParam));
    switch (message.id)
    {
    case kMsgState:
        if (row)
        {
            std::string text;
            // A text sent with the message wins over the state number. An empty text leaves the
            // row's status and colour as they were.
            if (auto* direct = message.payloadAs<TextPayload>())
                text = direct->text;
            else
                text = DownloadStateText(static_cast<int>(message.lParam));
            if (!text.empty())
            {
                row->setText(kColumnStatus, QString::fromStdString(text));
                // The colour follows the wording, so a changed status text has to be changed here
                // too. Starting from the palette colour on every update clears the red of an
                // earlier failure. The rfind test matches only at the start: "Failed: x" turns
                // orange, "Download Failed" does not.
                QBrush colour = m_list->palette().text();
                if (text == "Not Supported" || text == "Poor Communication")
                    colour = QColor(255, 0, 0);
                else if (text == "Download Canceled" || text == "Failed to Communicate" || text.rfind("Failed:", 0) == 0)
                    colour = QColor(255, 69, 0);
                row->setForeground(kColumnStatus, colour);
            }
        }
        m_list->viewport()->update();
        break;
    case kMsgModel:
        if (row)
        {
            const DownloadNodeRecord* r = m_run->FindRecord(static_cast<int>(message.wParam));
            // Firmware 8 and up sets the flag for the name lookup, 7 does not. The version comes
            // from the run's record, so the run has to fill that before it posts this message.
            const bool lossless = r && r->firmwareMajor >= 8;
            row->setText(kColumnType,
                         QString::fromStdString(GetModelName(static_cast<int>(message.lParam), lossless, false)));
        }
        break;
    case kMsgDownloadButton:
        m_download->setEnabled(message.wParam == 1 && m_run->AnyDownloadable());
        m_download->setText(message.lParam == 1 ? "Start Download" : "Cancel Download");
        break;
    case kMsgTriggers:
        if (auto text = message.takePayload<TextPayload>(); text && row)
            row->setText(kColumnTriggers, QString::fromStdString(text->text));
        break;
    case kMsgEraseButton:
        m_erase->setEnabled(message.wParam == 1 && m_run->AnyCompleted());
        break;
    case kMsgErasing:
        if (message.wParam == 1)
        {
            m_totalText->setText("Erasing Nodes...");
            // A range of 0 to 0 makes QProgressBar show a moving busy indicator, so 0 to 100 has
            // to be restored before a percentage can show again.
            m_totalBar->setRange(0, 0);
        }
        else
        {
            m_totalText->setText("100.00 %");
            m_totalBar->setRange(0, 100);
            m_totalBar->setValue(100);
        }
        break;
    case kMsgMarquee:
        m_totalBar->setRange(0, 0);
        break;
    default:
        break;
    }
    return 0;
}

void MultiDownloader::onTimer(bool slow)
{
    const bool going = m_run->OnTimer(slow);
    const DownloadDisplay shown = m_run->Display();
    if (shown.address != 0)
    {
        m_current->setText(QString::number(shown.address));
        m_trigger->setText(QString::fromStdString(shown.texts.trigger));
        m_page->setText(QString::fromStdString(shown.texts.pages));
        m_rate->setText(QString::fromStdString(shown.texts.rate));
        m_elapsed->setText(QString::fromStdString(shown.texts.elapsed));
        m_remaining->setText(QString::fromStdString(shown.texts.remaining));
        // The cast drops the fraction while the label rounds to two decimals: 42.678 sets the bar
        // to 42 and shows "42.68 %".
        m_nodeBar->setValue(static_cast<int>(shown.nodePercent));
        m_nodeText->setText(QString::asprintf("%.2f %%", shown.nodePercent));
        m_totalBar->setValue(static_cast<int>(shown.totalPercent));
        m_totalText->setText(QString::asprintf("%.2f %%", shown.totalPercent));
    }
    if (!going)
    {
        m_slow->stop();
        m_fast->stop();
        // A close asked for during the download is completed here. The base class is called
        // directly, since this class's reject would start cancelling again.
        if (m_closeWhenIdle)
            QDialog::reject();
    }
}

// One button both starts and cancels, and the run's state decides which, not the button's text.
// After a cancel the timers keep running, because the end of the download is noticed in onTimer.
void MultiDownloader::OnDownload()
{
    if (m_run->Downloading())
    {
        m_run->CancelDownload();
        return;
    }
    if (m_run->StartDownload())
    {
        m_slow->start();
        m_fast->start();
    }
}

void MultiDownloader::OnErase()
{
    const std::string text = std::string("Warning: This will erase ALL triggers from nodes\r\n") +
                             "that have had their data successfully downloaded.\r\n" +
                             "Nodes which have not had their data fully\r\n" + "downloaded, will not be erased.\r\n\r\n" +
                             "This operation cannot be undone and cannot be\r\n" + "canceled once it has begun.\r\n\r\n" +
                             "Are you sure you want to erase ALL triggers from the nodes?";
    if (Prompt(this, text, "Warning: Erasing All Triggers", PromptButtons::YesNo, PromptIcon::Warning) !=
        PromptAnswer::Yes)
        return;
    startWorker([run = m_run.get()] { run->EraseTriggers(); });
}

// Finds the node through the address kept in the row, narrowed to 16 bits for the map lookup. Null
// when no row is current or the map lacks the address.
CNode* MultiDownloader::nodeOfCurrentRow() const
{
    if (QTreeWidgetItem* row = m_list->currentItem())
    {
        auto it = m_run->Nodes().find(static_cast<std::uint16_t>(row->data(kColumnNodes, Qt::UserRole).toInt()));
        if (it != m_run->Nodes().end())
            return it->second;
    }
    return nullptr;
}

QMenu* MultiDownloader::RefreshMenu()
{
    auto* menu = new QMenu("Refresh Menu", this);
    // Each right click makes a new menu, and without this attribute the closed ones would pile up
    // as children of the window.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* refresh = menu->addAction("Refresh Node");
    refresh->setEnabled(!m_run->Busy() && nodeOfCurrentRow());
    connect(refresh, &QAction::triggered, this, [this] { OnRefreshNode(); });
    return menu;
}

void MultiDownloader::OnRefreshNode()
{
    // A node that answered badly when the window opened gets another read without the window being reopened.
    CNode* node = nodeOfCurrentRow();
    // Tested again although the menu entry was enabled by the same conditions, since a worker can
    // start while the menu is open.
    if (!node || m_run->Busy())
        return;
    startWorker([run = m_run.get(), node] { run->RefreshNodes({node}); });
}

void MultiDownloader::OnViewData()
{
    CNode* node = nodeOfCurrentRow();
    if (!node && !m_run->Nodes().empty())
        node = m_run->Nodes().begin()->second;
    if (node)
        node->RunCommand(nullptr, commands::ID_NODE_BROWSE_TRIGGERS, 0, 0, 0, nullptr);
}

// QDialog sends the Escape key and the title bar's close button here too. m_closeWhenIdle has to
// be set before the early return, or onTimer would not know to finish the close.
void MultiDownloader::reject()
{
    m_run->m_cancel = true;
    m_closeWhenIdle = true;
    m_run->CancelDownload();
    if (m_run->Downloading())
        return; // the slow timer closes the window once the download's thread has stopped
    // No download is left, but a read or erase worker may still be running. Processing events
    // meanwhile keeps the window painting and handling the messages that worker posts.
    while (m_run->Busy())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    QDialog::reject();
}
