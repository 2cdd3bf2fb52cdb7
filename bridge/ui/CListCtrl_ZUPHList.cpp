/*
 * Shows device records as rows under two fixed group headings and finds them again by device key.
 * The key stands both in the NetHost cell and in m_rows; InsertRow and DeleteRow change the tree
 * and the map together, so rows must come and go through them. UpdateRow fills the other cells
 * from what DeviceRows makes of the record.
 */
#include "ui/CListCtrl_ZUPHList.h"

#include "app/DeviceRows.h"

#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>

CListCtrl_ZUPHList::CListCtrl_ZUPHList(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName("deviceList");
    setColumnCount(4);
    setHeaderLabels({"Net Host", "Device Name", "Status", "Port"});
    setColumnWidth(NetHost, 250);
    setColumnWidth(DeviceName, 200);
    header()->setStretchLastSection(true);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    const char* names[] = {"User Defined ZUPHs", "UPnP Discovered ZUPHs"};
    for (int g = 0; g < 2; ++g)
    {
        auto* item = new QTreeWidgetItem(this, QStringList{names[g]});
        // Enabled but not selectable: a click on a heading selects nothing, so SelectedKey does
        // not hand out a heading's title as a key.
        item->setFlags(Qt::ItemIsEnabled);
        item->setFirstColumnSpanned(true);
        QFont f = item->font(0);
        f.setBold(true);
        item->setFont(0, f);
        item->setExpanded(true);
        m_groups[g] = item;
    }
    setColumnWidth(Status, StatusColumnWidth());
}

int CListCtrl_ZUPHList::StatusColumnWidth()
{
    // 85 pixels hold every status at a small font only: the column opens as wide as the longest one needs.
    int width = std::max(85, header()->sectionSizeHint(Status));
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    // Only the statuses listed here are measured; a longer text left out of the list could be cut
    // off in the column.
    for (int status : {NoBasestation, Disconnected, Connecting, Established, Error})
    {
        option.text = ZUPHStatusText(status);
        width = std::max(width, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width());
    }
    return width;
}

QTreeWidgetItem* CListCtrl_ZUPHList::FindRow(const std::string& key) const
{
    auto it = m_rows.find(key);
    return it == m_rows.end() ? nullptr : it->second;
}

void CListCtrl_ZUPHList::InsertRow(const std::shared_ptr<ZUPH>& record)
{
    // A key has one row at a time. Without this the older row would stay in the tree with no map
    // entry leading to it.
    if (auto* old = FindRow(record->DeviceKey()))
        DeleteRow(old);
    auto* row = new QTreeWidgetItem(QStringList{QString::fromStdString(record->DeviceKey())});
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    m_groups[DeviceRows::GroupOf(*record)]->insertChild(0, row);
    // Must come before UpdateRow, which looks the row up in m_rows and returns without filling any
    // cell when the key is not there.
    m_rows[record->DeviceKey()] = row;
    UpdateRow(record);
}

void CListCtrl_ZUPHList::UpdateRow(const std::shared_ptr<ZUPH>& record)
{
    auto* row = FindRow(record->DeviceKey());
    if (!row)
        return;
    DeviceRows::Row r = DeviceRows::RowOf(*record);
    QString name = QString::fromStdString(r.name);
    row->setText(DeviceName, name);
    row->setToolTip(DeviceName, name.left(kTipLength));
    // With no status value the cell keeps its earlier text, while the tip below is rewritten on
    // each update.
    if (r.status)
        row->setText(Status, QString::fromStdString(*r.status));
    row->setToolTip(Status, QString::fromStdString(r.reason));
    row->setText(Port, QString::fromStdString(r.port));
}

void CListCtrl_ZUPHList::DeleteRow(const std::shared_ptr<ZUPH>& record)
{
    DeleteRow(FindRow(record->DeviceKey()));
}

void CListCtrl_ZUPHList::DeleteRow(QTreeWidgetItem* row)
{
    if (!row)
        return;
    // Done while the row still exists, as its key is read from its own cell. Comparing the pointer
    // spares an entry that has since passed to another row with the same key.
    if (auto it = m_rows.find(row->text(NetHost).toStdString()); it != m_rows.end() && it->second == row)
        m_rows.erase(it);
    // The view would make a neighbour current and select it: a second click on Remove then took that one too.
    if (row == currentItem())
        selectionModel()->clearCurrentIndex();
    delete row;
}

// Compares keys, not objects, so a different ZUPH object with the same key counts as selected too.
bool CListCtrl_ZUPHList::IsSelected(const std::shared_ptr<ZUPH>& record) const
{
    const QString k = QString::fromStdString(record->DeviceKey());
    for (auto* item : selectedItems())
        if (item->text(NetHost) == k)
            return true;
    return false;
}

void CListCtrl_ZUPHList::DeselectAll()
{
    clearSelection();
}

std::string CListCtrl_ZUPHList::SelectedKey() const
{
    auto items = selectedItems();
    if (items.isEmpty())
        return {};
    return items.front()->text(NetHost).toStdString();
}
