/*
 * Shows trigger query results as a sortable table in a dialog and opens the data file of the
 * selected row. ShowResult empties the table, adds one item per found trigger and keeps a copy of
 * the trigger in m_rows under the item's address, so a row finds its trigger whatever the sort
 * order. The context menu makes the clicked row current; OpenSelected then looks that row up,
 * checks its path and opens the file. The table and m_rows must be filled and emptied together.
 */
#include "triggers/CTriggerList.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>

#include "PellumHost.h"
#include "prefs/CPreferences.h"
#include "services/OpenerService.h"
#include "services/PromptService.h"
#include "triggers/TriggerFiles.h"
#include "ui/ColumnFit.h"
#include "ui/MenuCommand.h"

namespace
{
constexpr int kOpenCommand = 32785;

// Numbers sort as numbers, dates by time, the rest as text.
class Row : public QTreeWidgetItem
{
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares by the column the list is sorted by. Ids 9 and 10 carry numbers, so 9 comes first,
    // where their texts would put "10" ahead. If either cell has no number, as in the Channels
    // column or for a session without a date, the shown texts decide.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(column, Qt::UserRole);
        const QVariant b = other.data(column, Qt::UserRole);
        if (a.isValid() && b.isValid())
            return a.toLongLong() < b.toLongLong();
        return text(column) < other.text(column);
    }
};

// Four widths for five columns: Channels, the last, stretches over what is left.
const std::vector<int> kColumnWidths = {85, 50, 190, 70};

void errorBox(QWidget* parent, const std::string& text)
{
    halvane::Prompt(parent, text, "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}
} // namespace

CTriggerList::CTriggerList(QWidget* parent) : QDialog(parent)
{
    m_list = new QTreeWidget(this);
    m_list->setObjectName("11144");
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setColumnCount(5);
    m_list->setHeaderLabels({"Trigger ID", "Node", "Download Date", "Sweeps", "Channels"});
    halvane::SetColumnWidthsFitting(m_list, kColumnWidths);
    m_list->header()->setStretchLastSection(true);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(0, Qt::AscendingOrder);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& point)
            {
                if (QTreeWidgetItem* item = m_list->itemAt(point))
                {
                    // Open acts on the current item, so the clicked row must be current before the
                    // menu shows.
                    m_list->setCurrentItem(item);
                    QMenu* menu = RowMenu();
                    // popup() returns at once, so the menu has to outlive this handler; it deletes
                    // itself on closing, or each right click would leave one more child on the
                    // dialog.
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    menu->popup(m_list->viewport()->mapToGlobal(point));
                }
            });
}

std::string CTriggerList::databasePath() const
{
    SPluginHost* host = pellum::Host();
    return host && host->prefs ? host->prefs->m_datalogDatabase : std::string();
}

void CTriggerList::Clear()
{
    m_list->clear();
    // The keys point at the items just deleted; a new item could get the same address and find an
    // old trigger.
    m_rows.clear();
}

void CTriggerList::ShowResult(const pellum::STriggerQueryResult& result)
{
    Clear();
    // With sorting on, the list could move a row while its cells are still being filled.
    m_list->setSortingEnabled(false);
    for (const pellum::STriggerListRow& found : result.rows)
    {
        const STrigger& t = found.trigger;
        auto* item = new Row(m_list);
        item->setText(0, QString::number(t.triggerId));
        item->setData(0, Qt::UserRole, t.triggerId);
        item->setText(1, QString::number(t.nodeAddress));
        item->setData(1, Qt::UserRole, t.nodeAddress);
        item->setText(2, QString::fromStdString(pellum::ListedDateText(found.downloadDate)));
        if (found.downloadDate)
            item->setData(2, Qt::UserRole, static_cast<qlonglong>(halvane::UnixSecondsOfUtc(*found.downloadDate)));
        item->setText(3, QString::number(t.numberOfSweeps));
        item->setData(3, Qt::UserRole, t.numberOfSweeps);
        item->setText(4, QString::fromStdString(pellum::ActiveChannelsText(t.channelMask)));
        m_rows[item] = t;
        // The last row added ends up current, so Open has a target without a click.
        m_list->setCurrentItem(item);
    }
    m_list->setSortingEnabled(true);
    // A date written out in full is wider than the column's first width.
    halvane::SetColumnWidthsFitting(m_list, kColumnWidths);
    if (!result.invalidInput.empty())
        errorBox(this, result.invalidInput);
    else if (!result.databaseError.empty())
        errorBox(this, result.databaseError);
}

int CTriggerList::RowCount() const
{
    return m_list->topLevelItemCount();
}

std::string CTriggerList::CellText(int row, int column) const
{
    const QTreeWidgetItem* item = m_list->topLevelItem(row);
    return item ? item->text(column).toStdString() : std::string();
}

const STrigger* CTriggerList::RowTrigger(int row) const
{
    // A row out of range gives a null item, which is not a key, so the result is null. The pointer
    // holds until the next Clear or ShowResult.
    const auto found = m_rows.find(m_list->topLevelItem(row));
    return found == m_rows.end() ? nullptr : &found->second;
}

QMenu* CTriggerList::RowMenu()
{
    auto* menu = new QMenu(this);
    QAction* open = halvane::MakeMenuCommand(menu, "Open", kOpenCommand);
    menu->addAction(open);
    connect(open, &QAction::triggered, this, [this] { OpenSelected(); });
    return menu;
}

void CTriggerList::OpenSelected()
{
    const auto found = m_rows.find(m_list->currentItem());
    if (found == m_rows.end())
        return;
    const STrigger& trigger = found->second;
    const pellum::TriggerPathCheck check = pellum::CheckTriggerFile(trigger.FullPath());
    if (!check)
    {
        errorBox(this, check.verdict == pellum::TriggerPathVerdict::Missing
                           ? "The system cannot find the file specified."
                           : check.text);
        return;
    }
    if (halvane::OpenDocument(trigger.FullPath()) != halvane::OpenResult::Ok)
        errorBox(this, "The file could not be opened.");
}
