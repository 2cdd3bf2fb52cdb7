#pragma once
// The data tab of the sampled-data window: one row per node with the latest value of each of its channels and the
// two signal strengths, and under it the sample rate, the counters, the packet success and the node's diagnostic
// report. It reads copies of the session's stores five times a second and never talks to a node.
#include <QWidget>
#include <array>
#include <map>

#include "model/TreeItem.h"

class QTreeWidget;
class QTreeWidgetItem;
class QTimer;
class CNode;
class CDataCollectionContainer;

class CDataView : public QWidget
{
    Q_OBJECT

  public:
    CDataView(CDataCollectionContainer* container, QWidget* parent);

    // True when the node has a row already; otherwise the row is made.
    bool AddNode(CNode* node);
    int RemoveNodeRow(TreeItemId item);
    CNode* NodeOf(TreeItemId item) const;
    void UpdateRows();
    void ClearView();
    QTreeWidget* List() const { return m_list; }
    // The column of channel c (0-based), -1 while it has none.
    int ChannelColumn(int channel) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void addChannelColumn(int channel);
    void showContextMenu(const QPoint& position);
    void fillSampleRows(QTreeWidgetItem* row, const struct SampleTexts& texts, bool rebuild);

    CDataCollectionContainer* m_container;
    QTreeWidget* m_list;
    QTimer* m_timer;
    std::map<TreeItemId, QTreeWidgetItem*> m_rowByTreeItem;
    std::map<QTreeWidgetItem*, CNode*> m_nodeByRow;
    std::array<bool, 16> m_channelColumns{};
};
