#pragma once
// The list both trigger searches show: trigger id, node, download date, sweeps and channels, sortable by column,
// with "Open" on a row's context menu.
#include <QDialog>
#include <map>
#include <string>

#include "triggers/TriggerDatabase.h"

class QTreeWidget;
class QTreeWidgetItem;
class QMenu;

class CTriggerList : public QDialog
{
  public:
    explicit CTriggerList(QWidget* parent);

    // Replaces the rows with the result's and shows its failure, if any.
    void ShowResult(const pellum::STriggerQueryResult& result);
    void Clear();
    // "Open" of the selected row.
    void OpenSelected();
    QMenu* RowMenu();

    int RowCount() const;
    // The text of a cell as shown, rows in their current order.
    std::string CellText(int row, int column) const;
    const STrigger* RowTrigger(int row) const;

    QTreeWidget* m_list; // 11144

  protected:
    std::string databasePath() const;

  private:
    std::map<const QTreeWidgetItem*, STrigger> m_rows;
};
