/*
 * Shows the newest sweep of each listed node in a tree that a timer refreshes while the view is
 * visible. Two maps, from tree item to row and from row to node, describe the same rows and must
 * change together. A channel gets a column the first time a sweep of some node carries it; these
 * columns lie in channel order between the fixed ones and the two signal strengths, and stay once
 * made. UpdateRows works on copies from the container's session, while the context menu hands
 * saving and stopping to the container.
 */
#include "sampled/CDataView.h"

#include <QHeaderView>
#include <QMenu>
#include <QResizeEvent>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>

#include "model/CNode.h"
#include "sampled/CDataCollectionContainer.h"
#include "sampled/CGraphView.h"
#include "services/PromptService.h"

namespace
{
constexpr int kRefreshMs = 200;
constexpr int kFixedColumns = 2; // "Node", "Info"
// Besides being shown, this text is the key by which UpdateRows finds the diagnostic branch and
// tells it from the sample lines.
const char* const kDiagnosticInfo = "Diagnostic Info";

// Text beyond 127 characters is cut off by snprintf, and the result is read as Latin-1, so
// patterns should stay plain ASCII.
QString format(const char* pattern, auto... args)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, args...);
    return QString::fromLatin1(text);
}

// The position in the table is the type number, so the order of the names must not change.
QString diagnosticName(int type)
{
    static const char* const names[] = {"Last Update",           "Tick",
                                        "Total Transmissions",   "Total Retransmissions",
                                        "Total Dropped Packets", "Active Running Time",
                                        "Battery Life Remaining"};
    return type >= 0 && type < 7 ? names[type] : "Unknown Diagnostic Info";
}

QTreeWidgetItem* childLabelled(QTreeWidgetItem* row, const QString& label)
{
    for (int i = 0; i < row->childCount(); ++i)
        if (row->child(i)->text(0) == label)
            return row->child(i);
    return nullptr;
}
} // namespace

struct SampleTexts
{
    // False leaves the "Sample Rate" line out, so the node gets three sample lines instead of
    // four.
    bool rate = true;
    QString rateText, total, tick, lost;
    double success = 0;
};

CDataView::CDataView(CDataCollectionContainer* container, QWidget* parent) : QWidget(parent), m_container(container)
{
    setObjectName("DataView");
    m_list = new QTreeWidget(this);
    m_list->setObjectName("LiveNodeList");
    m_list->setColumnCount(4);
    m_list->setHeaderLabels({"Node", "Info", "Base RSSI", "Node RSSI"});
    m_list->setRootIsDecorated(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setDefaultAlignment(Qt::AlignCenter);
    m_list->header()->setStretchLastSection(false);
    m_list->setColumnWidth(0, 140);
    m_list->setColumnWidth(1, 60);
    m_list->setColumnWidth(2, 100);
    m_list->setColumnWidth(3, 100);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { showContextMenu(p); });
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this,
            [this]
            {
                if (isVisible())
                    UpdateRows();
            });
    m_timer->start();
}

void CDataView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_list->setGeometry(rect());
}

// A null node also gives true, as there is nothing to add.
bool CDataView::AddNode(CNode* node)
{
    if (!node || m_rowByTreeItem.count(node->m_treeItem))
        return true;
    auto* row = new QTreeWidgetItem(m_list, {QString("Node %1").arg(node->GetAddress())});
    for (int c = 1; c < m_list->columnCount(); ++c)
        row->setTextAlignment(c, Qt::AlignCenter);
    m_rowByTreeItem[node->m_treeItem] = row;
    m_nodeByRow[row] = node;
    return false;
}

int CDataView::RemoveNodeRow(TreeItemId item)
{
    auto it = m_rowByTreeItem.find(item);
    if (it == m_rowByTreeItem.end())
        return -1;
    // The row pointer is the key of the second map, so that entry goes before the row is deleted.
    // Deleting the item also takes it and its child lines out of the tree. The result is -1 when
    // the node has no row.
    m_nodeByRow.erase(it->second);
    delete it->second;
    m_rowByTreeItem.erase(it);
    return 0;
}

CNode* CDataView::NodeOf(TreeItemId item) const
{
    auto it = m_rowByTreeItem.find(item);
    if (it == m_rowByTreeItem.end())
        return nullptr;
    auto n = m_nodeByRow.find(it->second);
    return n == m_nodeByRow.end() ? nullptr : n->second;
}

// Counts the columns in use left of the channel. With channels 0, 1 and 3 shown, channel 3 gives 2
// + 2 = 4. A channel outside 0 to 15 or without a column gives -1.
int CDataView::ChannelColumn(int channel) const
{
    if (channel < 0 || channel > 15 || !m_channelColumns[channel])
        return -1;
    int column = kFixedColumns;
    for (int c = 0; c < channel; ++c)
        column += m_channelColumns[c] ? 1 : 0;
    return column;
}

void CDataView::addChannelColumn(int channel)
{
    // The flag comes first, because ChannelColumn returns -1 for a channel that is not marked.
    m_channelColumns[channel] = true;
    const int at = ChannelColumn(channel);
    const int count = m_list->columnCount() + 1;
    QStringList headers;
    for (int c = 0; c < count - 1; ++c)
        headers << m_list->headerItem()->text(c);
    headers.insert(at, QString("Channel %1").arg(channel + 1));
    m_list->setColumnCount(count);
    m_list->setHeaderLabels(headers);
    m_list->setColumnWidth(at, 100);
    // The node rows' texts right of the new column move one to the right.
    for (auto& [row, node] : m_nodeByRow)
    {
        // Runs from right to left so that each text is read before it is overwritten. Inserting at
        // 3 into six columns makes count 7: the texts of 5, 4 and 3 move to 6, 5 and 4, and 3
        // becomes "-". Child lines use only columns 0 and 1, which lie left of any channel, so
        // they need no move.
        for (int c = count - 1; c > at; --c)
            row->setText(c, row->text(c - 1));
        row->setText(at, "-");
        for (int c = 1; c < count; ++c)
            row->setTextAlignment(c, Qt::AlignCenter);
    }
}

// The first call inserts the lines at the top of the row, above a diagnostic branch that may be
// there already; later calls only rewrite the texts of the same children by position. Label and
// precision of the packet success differ between the two.
void CDataView::fillSampleRows(QTreeWidgetItem* row, const SampleTexts& t, bool first)
{
    QStringList labels, values;
    if (t.rate)
        labels << "Sample Rate", values << t.rateText;
    labels << "Total Samples" << "Timer Tick" << "Lost Samples";
    values << t.total << t.tick << t.lost;
    double success = t.success;
    if (first)
    {
        labels << "Packet Success:";
        values << format("%.2f %%", success);
    }
    else
    {
        // One decimal would round 99.97 up to "100.0 %", so values just below 100 are held at
        // 99.9.
        if (success > 99.9 && success < 100)
            success = 99.9;
        labels << "Packet Success";
        values << format("%.1f %%", success);
    }
    for (int i = 0; i < labels.size(); ++i)
    {
        QTreeWidgetItem* child = nullptr;
        if (first)
        {
            child = new QTreeWidgetItem;
            row->insertChild(i, child);
        }
        else
            child = row->child(i);
        if (!child)
            return;
        child->setText(0, labels[i]);
        child->setText(1, values[i]);
    }
}

void CDataView::UpdateRows()
{
    // Painting is held back so that a refresh of many cells shows as one repaint; it must be
    // switched on again at the end.
    m_list->setUpdatesEnabled(false);
    halvane::SampledDataSession& session = m_container->Session();
    for (auto& [row, node] : m_nodeByRow)
    {
        if (!m_rowByTreeItem.count(node->m_treeItem))
            continue;
        const TreeItemId item = node->m_treeItem;
        const halvane::SDiagnosticRecord diagnostics = session.GetDiagnostics(item);
        const int count = session.StoreCount(item);
        // Only the last sweep is fetched, so the matrix has one column, index 0. No snapshot and
        // no diagnostics leave the row as it was.
        auto snapshot = count > 0 ? session.GetSweepSnapshot(item, count - 1, 1) : nullptr;
        if (!snapshot && diagnostics.values.empty())
            continue;
        bool suppressRate = false;
        if (snapshot)
        {
            const halvane::SampledSweepRecord& r = snapshot->records[0];
            suppressRate = r.sampleSource == 6 || r.sampleSource == 7;
            for (int k = 0; k < 16; ++k)
            {
                const bool inMask = r.channelMask & (1u << k);
                if (inMask && !m_channelColumns[k])
                    addChannelColumn(k);
                // Asked for every channel, not only those of this node: a column made for another
                // node shows "-" here.
                const int column = ChannelColumn(k);
                if (column < 0)
                    continue;
                QString text = "-";
                const int matrixRow = r.channelRow[k];
                // The text stays "-" for a channel without a matrix row, a row index past the
                // matrix, or a NaN value.
                if (inMask && matrixRow != halvane::kNoRow &&
                    static_cast<std::size_t>(matrixRow) < snapshot->matrix.size())
                {
                    const double value = snapshot->matrix[static_cast<std::size_t>(matrixRow)][0];
                    if (!std::isnan(value))
                        text = format("%.6g ", value) + QString::fromStdString(r.unitText ? (*r.unitText)[k] : "");
                }
                row->setText(column, text);
            }
            // Computed after the channel loop, which may have added columns; the signal strengths
            // are the last two columns.
            const int rssi = m_list->columnCount() - 2;
            row->setText(rssi, format("%d dBm", r.baseRssi));
            row->setText(rssi + 1, format("%d dBm", r.nodeRssi));

            SampleTexts t;
            t.rate = !suppressRate;
            t.rateText = QString::fromStdString(r.rateText);
            t.total = QString::number(static_cast<qulonglong>(r.sequence));
            t.tick = QString::number(r.tick);
            // The counter's highest value is shown as "> 4294967295", meaning at least that many.
            t.lost = r.missed == 0xFFFFFFFFu ? format("> %lu", 0xFFFFFFFFul) : format("%lu", static_cast<unsigned long>(r.missed));
            t.success = r.packetSuccess;
            // Sample lines are inserted at the top, so a first child that is the diagnostic branch
            // means there are none yet.
            const bool haveSampleRows = row->childCount() > 0 && row->child(0)->text(0) != kDiagnosticInfo;
            fillSampleRows(row, t, !haveSampleRows);
        }
        if (!diagnostics.values.empty())
        {
            QTreeWidgetItem* info = childLabelled(row, kDiagnosticInfo);
            // A branch with too few lines for the values is rebuilt, since the loop below takes
            // one existing child per value without a check.
            if (info && info->childCount() < static_cast<int>(diagnostics.values.size()))
            {
                delete info;
                info = nullptr;
            }
            if (!info)
            {
                info = new QTreeWidgetItem(row, {kDiagnosticInfo});
                for (std::size_t i = 0; i < diagnostics.values.size(); ++i)
                    new QTreeWidgetItem(info);
            }
            int i = 0;
            for (const auto& [type, value] : diagnostics.values)
            {
                QTreeWidgetItem* entry = info->child(i++);
                entry->setText(0, diagnosticName(type));
                entry->setText(1, QString::fromStdString(value));
            }
        }
    }
    m_list->setUpdatesEnabled(true);
    m_list->viewport()->update();
}

void CDataView::ClearView()
{
    if (halvane::Prompt(this, "Are you sure you want to remove all nodes?", "Question", halvane::PromptButtons::YesNo,
                        halvane::PromptIcon::Question) != halvane::PromptAnswer::Yes)
        return;
    // A copy is walked because RemoveNodeRow erases from the map itself.
    const auto rows = m_rowByTreeItem;
    for (const auto& [item, row] : rows)
    {
        // The graph goes first, as it holds a pointer to the node and reads it while stopping.
        m_container->GraphView()->RemoveNode(item);
        if (m_container->Session().HasStore(item))
        {
            m_container->EnableSamplingUi(!m_container->Session().RemoveInactiveBasestations());
            m_container->DropNode(item);
        }
        RemoveNodeRow(item);
    }
}

void CDataView::showContextMenu(const QPoint& position)
{
    QTreeWidgetItem* hit = m_list->itemAt(position);
    // Decides which of two entries is usable: stopping while monitoring goes on, clearing the view
    // only when it does not.
    const bool monitoring = m_container->Session().RemoveInactiveBasestations();
    QMenu menu(this);
    QAction* title = nullptr;
    QAction* save = nullptr;
    CNode* node = nullptr;
    if (hit)
    {
        // Any row hit is selected; only a node row has a menu.
        m_list->setCurrentItem(hit);
        auto it = m_nodeByRow.find(hit);
        // A sample or diagnostic line is not in the map and ends here, as does a click beside the
        // rows when no node is listed.
        if (it == m_nodeByRow.end())
            return;
        node = it->second;
        title = menu.addAction(hit->text(0));
        title->setEnabled(false);
        save = menu.addAction("Save Stream");
        menu.addSeparator();
    }
    else if (m_nodeByRow.empty())
        return;
    QAction* stop = menu.addAction("Stop All Nodes");
    QAction* clear = menu.addAction("Clear View");
    menu.addSeparator();
    QAction* expand = menu.addAction("Expand All");
    QAction* collapse = menu.addAction("Collapse All");
    (monitoring ? clear : stop)->setEnabled(false);
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(position));
    if (!chosen)
        return;
    if (chosen == save && node)
        m_container->SaveNodeData(node->m_treeItem);
    else if (chosen == stop)
        m_container->StopAllNodes();
    else if (chosen == clear)
        ClearView();
    else if (chosen == expand)
        m_list->expandAll();
    else if (chosen == collapse)
        m_list->collapseAll();
}
