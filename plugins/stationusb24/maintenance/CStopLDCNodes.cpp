/*
 * Stops the sampling nodes of one base station. A lone node gets the stop command directly; for
 * several, a worker thread alternates a broadcast of growing length with a probe of each node
 * still left, until none is left or the user cancels. The worker has its own copy of the node map
 * and touches no widget: it queues calls to the dialog's On... methods, which update m_nodes and
 * the display. Both reject and the destructor set m_cancelFlag and then join the worker.
 */
#include "maintenance/CStopLDCNodes.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "StationDispatch.h"
#include "StationHost.h"
#include "messages/QueuedCall.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodePluginOps.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginInterface.h"
#include "ui/ReadOnlyEdit.h"

using halvane::station::Host;

namespace
{
// The length of the "second" that the broadcast periods and ticks are measured in; shortening it
// speeds up the whole run. Atomic because the worker reads it too.
std::atomic<long long> g_secondMs{1000};

std::chrono::milliseconds second()
{
    return std::chrono::milliseconds(g_secondMs.load());
}
std::chrono::milliseconds tick()
{
    // At least 1 ms: a second set to 5 ms would give 5 / 10 = 0, and the worker's loop would spin
    // without sleeping.
    return std::max(std::chrono::milliseconds(1), second() / 10);
}

// An upper limit, so that a run of stop answers cannot hold one probe for ever.
constexpr int kStrayBytesPerProbe = 8;
// The bytes a node answers a stop with.
constexpr std::uint8_t kStopAnswered = 0x90;
constexpr std::uint8_t kStopRefused = 0x21;

// 1, 2, 3, 4, 5, 10, 15, 20, 25, 30, 30, ... seconds.
int nextPeriod(int period)
{
    if (period < 5)
        return period + 1;
    if (period < 30)
        return period + 5;
    return period;
}
} // namespace

bool ProbeNodeStopped(CBasestation* base, std::uint16_t address)
{
    // The address goes high byte first: node 0x0123 is probed with 02 01 23.
    const std::uint8_t probe[3] = {0x02, static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address & 0xFF)};
    if (base->m_comm.Purge() != 0 || base->m_comm.Write(probe, 3) != 0)
        return false;
    // A node that the broadcast stopped a moment ago may relay its stop answer after the purge. That byte is not
    // this probe's answer; taken for it, the real answer would come during the next node's probe and mark that node
    // stopped although it never answered. So stop answers are read past. Any other byte is what the probe gets:
    // the packets of nodes still sampling hold the answer byte too, and reading on into them would mark this node
    // stopped on another node's data.
    for (int stray = 0; stray < kStrayBytesPerProbe; ++stray)
    {
        std::uint8_t answer = 0;
        std::uint32_t got = 0;
        // Silence counts as not stopped; the worker then keeps the node for its next round.
        if (base->m_comm.Read(&answer, 1, &got) != 0 || got != 1)
            return false;
        if (answer != kStopAnswered && answer != kStopRefused)
            return answer == 0x02;
    }
    return false;
}

CStopLDCNodes::CStopLDCNodes(CBasestation* base, const std::map<std::uint16_t, CNode*>& nodes, QWidget* parent)
    : QDialog(parent), m_base(base)
{
    // Null nodes and nodes of other base stations are left out here, so OnNodeStopped can use its
    // node without a check.
    for (const auto& [address, node] : nodes)
        if (node && node->m_pBasestation == base)
            m_nodes.emplace(address, node);

    setWindowTitle("Stop All Nodes");
    m_heading =
        new QLabel("Attempting to stop all nodes. Once all the nodes have stopped this window will close.", this);
    m_heading->setObjectName("10139");
    m_heading->setWordWrap(true);
    m_list = new QListWidget(this);
    m_list->setObjectName("10036");
    m_status = new QLabel("Broadcasting stop node for 1 second.", this);
    m_status->setObjectName("10035");
    // Room for two lines from the start, because the longer periods add a countdown line and the
    // layout would otherwise shift.
    m_status->setMinimumHeight(m_status->fontMetrics().lineSpacing() * 2);
    m_remaining = new QLineEdit(this);
    m_remaining->setObjectName("10017");
    halvane::ShowAsReadOnly(m_remaining);
    m_stoppedText = new QLineEdit(this);
    m_stoppedText->setObjectName("10018");
    halvane::ShowAsReadOnly(m_stoppedText);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName("10043");
    m_progress->setTextVisible(false);
    m_cancel = new QPushButton("Cancel Stop Node", this);
    m_cancel->setObjectName("2");
    // Keeps the Enter key from cancelling by way of this button.
    m_cancel->setAutoDefault(false);

    auto* left = new QVBoxLayout;
    m_listLabel = new QLabel("Sampling Nodes:", this);
    left->addWidget(m_listLabel);
    left->addWidget(m_list);
    auto* status = new QGroupBox("Status", this);
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->addWidget(m_status);
    auto* counts = new QFormLayout;
    counts->addRow("Remaining Nodes:", m_remaining);
    counts->addRow("Stopped Nodes:", m_stoppedText);
    statusLayout->addLayout(counts);
    statusLayout->addWidget(m_progress);
    auto* right = new QVBoxLayout;
    right->addWidget(status);
    auto* note = new QLabel("Closing this window early will cease the attempt to stop the remaining nodes.", this);
    note->setWordWrap(true);
    right->addWidget(note);
    right->addWidget(m_cancel);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addLayout(columns);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CStopLDCNodes::~CStopLDCNodes()
{
    // The worker uses this object, and destroying a std::thread that is still joinable ends the
    // program, so it has to be finished first.
    m_cancelFlag = true;
    if (m_worker.joinable())
        m_worker.join();
}

void CStopLDCNodes::UseTexts(const StopNodesTexts* texts)
{
    // Has to be called before Initialize, which puts the heading on show. Without texts the
    // heading names the frequency.
    m_fixedHeading = texts ? texts->heading : nullptr;
    if (texts)
        m_listLabel->setText(texts->listLabel);
}

void CStopLDCNodes::SetSecondLength(std::chrono::milliseconds length)
{
    g_secondMs = length.count();
}

bool CStopLDCNodes::Initialize()
{
    // False tells the caller that there is no window to run.
    if (m_nodes.empty())
        return false;
    if (m_nodes.size() == 1)
    {
        CNode* node = m_nodes.begin()->second;
        PXChPlugin* plugin = FindDefaultNodePlugin();
        const auto* ops = plugin ? static_cast<const SNodePluginOps*>(plugin->functions) : nullptr;
        if (!node || !ops || !ops->RunCommand)
            return true; // stays open without a worker; Cancel closes it
        // One node needs neither broadcast nor worker: it gets its own stop command, and the
        // window is never shown.
        ops->RunCommand(nullptr, node, halvane::commands::ID_STOP_NODE, 0, 0, 0, nullptr);
        node->ResetSweepTime();
        return false;
    }
    if (m_fixedHeading)
        m_heading->setText(m_fixedHeading);
    else
        m_heading->setText(QString("Broadcasting the Stop Node command to all nodes on Frequency %1.")
                               .arg(static_cast<unsigned>(m_base->m_radioChannel)));
    RefreshNodeList();
    // Set before the thread starts; set afterwards, it could overwrite the false that a quick
    // worker has already stored.
    m_workerRunning = true;
    // The worker gets a copy because OnNodeStopped erases from m_nodes while the worker goes
    // through its own map.
    m_worker = std::thread([this, nodes = m_nodes] { StopNodesThread(nodes); });
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    // Each tick adds 10 of 1000, so with a real second the bar fills in about ten seconds.
    m_timer->start(static_cast<int>(tick().count()));
    return true;
}

void CStopLDCNodes::StepProgress()
{
    // The bar starts over once it is full.
    const int next = m_progress->value() + 10;
    m_progress->setValue(next > m_progress->maximum() ? m_progress->minimum() : next);
}

void CStopLDCNodes::OnTimer()
{
    StepProgress();
    // While extra steps are left, the bar moves two steps in a tick.
    if (m_extraSteps > 0)
    {
        --m_extraSteps;
        StepProgress();
    }
}

void CStopLDCNodes::StopNodesThread(std::map<std::uint16_t, CNode*> nodes)
{
    auto post = [this](auto call) { halvane::QueueCall(this, std::move(call)); };
    // A node object with the broadcast address, local to this thread, through which the stop is
    // sent to all nodes at once.
    CNode broadcast(NODE_BROADCAST_ADDRESS, m_base, m_base, kNoTreeItem);
    if (SPluginHost* host = Host())
        broadcast.BindPlugin(halvane::kCategoryNode, halvane::kDefaultNodePlugin, host->registry);
    broadcast.MarkInfoCached(true);
    broadcast.m_radioChannel = m_base->m_radioChannel.load();
    int period = 0;
    m_base->OpenPort();
    while (!m_cancelFlag && !nodes.empty())
    {
        // Nodes that miss a short broadcast get a longer one next round: the first five rounds
        // broadcast for 1 + 2 + 3 + 4 + 5 = 15 seconds.
        period = nextPeriod(period);
        broadcast.StopNode();
        const auto start = std::chrono::steady_clock::now();
        int remaining = period;
        do
        {
            // Dividing two durations gives whole seconds passed: 2.3 seconds into a period of 5,
            // elapsed is 2 and remaining is 3.
            const auto elapsed = static_cast<int>((std::chrono::steady_clock::now() - start) / second());
            remaining = std::max(0, period - elapsed);
            post([this, period, remaining] { OnBroadcastProgress(period, remaining); });
            // Sleeping a tick at a time lets a cancel end the wait early even in a 30 second
            // period.
            std::this_thread::sleep_for(tick());
        } while (remaining > 0 && !m_cancelFlag);
        // Reached both when the period has run out and after a cancel, so the broadcast is ended
        // either way before the port is used for probes or closed.
        broadcast.CancelStop();
        std::this_thread::sleep_for(tick());
        for (auto it = nodes.begin(); it != nodes.end();)
        {
            const std::uint16_t address = it->first;
            post([this, address] { OnProbingNode(address); });
            if (ProbeNodeStopped(m_base, address))
            {
                post([this, address] { OnNodeStopped(address); });
                // The worker forgets the node at once; the dialog's map follows when the queued
                // call runs. Nodes that did not answer stay for the next round.
                it = nodes.erase(it);
            }
            else
                ++it;
        }
    }
    m_base->ClosePort();
    m_workerRunning = false;
}

void CStopLDCNodes::OnBroadcastProgress(int period, int remaining)
{
    m_broadcastShown = true;
    // The last report of a period has 0 left and is shown as 1.
    if (remaining <= 0)
        remaining = 1;
    QString text = QString::asprintf("Broadcasting Stop Node for %d seconds.\n", period);
    // Periods of 1 to 3 seconds are too short for a countdown.
    if (period > 3)
        text += QString::asprintf("Seconds Remaining: %d", remaining);
    m_status->setText(text);
}

void CStopLDCNodes::OnProbingNode(std::uint16_t)
{
    m_status->setText("Determining status of remaining nodes.");
    // This runs for each probed node, but only the first after a broadcast grants the extra bar
    // steps.
    if (m_broadcastShown)
    {
        m_broadcastShown = false;
        m_extraSteps = 12;
    }
}

void CStopLDCNodes::OnNodeStopped(std::uint16_t address)
{
    auto it = m_nodes.find(address);
    if (it != m_nodes.end())
    {
        ++m_stopped;
        CNode* node = it->second;
        node->SetLowDutyCycle(false);
        node->SetSyncSampling(false);
        node->ResetSweepTime();
        m_nodes.erase(it);
        RefreshNodeList();
    }
    // m_closing lets the closing steps run only once, so a second close is not scheduled.
    if (m_nodes.empty() && !m_closing)
    {
        m_closing = true;
        m_status->setText("All nodes stopped.");
        m_timer->stop();
        m_progress->setValue(m_progress->maximum());
        m_cancel->setEnabled(false);
        // Leaves the final text and the full bar visible for half a second. The worker's own map
        // is empty by then too, so the join in reject has little to wait for.
        QTimer::singleShot(500, this, [this] { reject(); });
    }
}

void CStopLDCNodes::RefreshNodeList()
{
    // The first call fills the list; later ones only take out rows whose node has left m_nodes.
    // They go from the last row up, so a removal does not shift rows still to be checked, and
    // delete the item because takeItem hands over its ownership.
    if (m_list->count() == 0 && !m_nodes.empty())
        for (const auto& [address, node] : m_nodes)
        {
            auto* item = new QListWidgetItem(QString::asprintf("Node %d", address), m_list);
            item->setData(Qt::UserRole, address);
        }
    else if (m_list->count() != static_cast<int>(m_nodes.size()))
        for (int row = m_list->count() - 1; row >= 0; --row)
            if (!m_nodes.count(static_cast<std::uint16_t>(m_list->item(row)->data(Qt::UserRole).toUInt())))
                delete m_list->takeItem(row);
    m_remaining->setText(QString::number(m_nodes.size()));
    m_stoppedText->setText(QString::number(m_stopped));
}

void CStopLDCNodes::reject()
{
    m_cancel->setEnabled(false);
    // The flag must be set before the join, or the worker would go on until every node had
    // stopped. The join blocks this thread, so the worker's posted calls must never wait for it.
    m_cancelFlag = true;
    if (m_worker.joinable())
        m_worker.join();
    m_timer->stop();
    QDialog::reject();
}

namespace halvane::station
{
int RunStopNodes(CBasestation* base, const std::map<std::uint16_t, CNode*>& nodes, const StopNodesTexts* texts)
{
    CStopLDCNodes dialog(base, nodes);
    dialog.UseTexts(texts);
    // Nothing to stop, or a single node already dealt with: no window and no log line from here.
    if (!dialog.Initialize())
        return 0;
    // Returns once reject has run, so the worker has ended before the counts are read. With three
    // nodes stopped and two left, the log says 3 of 5.
    dialog.exec();
    // What the window showed as it closed, kept in the log.
    if (dialog.Remaining() == 0)
        Context().Log(0, 5, "All nodes stopped.");
    else
        Context().Log(0, 1,
                      QString::asprintf("Stop Nodes cancelled: %d of %d nodes stopped.", dialog.Stopped(),
                                        dialog.Stopped() + static_cast<int>(dialog.Remaining()))
                          .toStdString());
    return 0;
}
} // namespace halvane::station
