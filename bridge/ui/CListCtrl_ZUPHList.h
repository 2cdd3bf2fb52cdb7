#pragma once
#include "devices/ZUPH.h"

#include <QTreeWidget>
#include <map>
#include <memory>
#include <string>

// The device list: one row per record under its group, the key in the
// first column, the device name's full text as the tip of its cell.
class CListCtrl_ZUPHList : public QTreeWidget
{
    Q_OBJECT

  public:
    enum Column
    {
        NetHost = 0,
        DeviceName = 1,
        Status = 2,
        Port = 3,
    };
    static constexpr int kTipLength = 80;

    explicit CListCtrl_ZUPHList(QWidget* parent = nullptr);

    QTreeWidgetItem* FindRow(const std::string& key) const;
    void InsertRow(const std::shared_ptr<ZUPH>& record);
    void UpdateRow(const std::shared_ptr<ZUPH>& record);
    void DeleteRow(const std::shared_ptr<ZUPH>& record);
    void DeleteRow(QTreeWidgetItem* row);
    bool IsSelected(const std::shared_ptr<ZUPH>& record) const;
    void DeselectAll();
    // The key of the selected row; empty when none is.
    std::string SelectedKey() const;
    QTreeWidgetItem* Group(int group) const { return m_groups[group]; }

  private:
    int StatusColumnWidth();

    QTreeWidgetItem* m_groups[2];
    // Every row by its key: a search of the rows made each added or changed record cost the length of the list.
    std::map<std::string, QTreeWidgetItem*> m_rows;
};
