#pragma once
// The device tree's widget with multiple selection: Shift and Ctrl clicks, Shift with the arrow and page keys, a
// collapse that drops the selection inside it. The rules live in TreeSelection; this class maps Qt's input to them
// and shows the result. Every row carries the stable id of its item.
#include <QFont>
#include <QHash>
#include <QSet>
#include <QTreeWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

#include "tree/TreeContextMenus.h"
#include "tree/TreeSelection.h"

class CTreeCtrlEx : public QTreeWidget
{
    Q_OBJECT
  public:
    static constexpr int kItemIdRole = Qt::UserRole + 1;
    static constexpr int kColourRole = Qt::UserRole + 2; // 0x00BBGGRR when the item has a colour entry

    explicit CTreeCtrlEx(QWidget* parent = nullptr);
    ~CTreeCtrlEx() override;

    unsigned GetSelectedCount() const { return sel().GetSelectedCount(); }
    TreeItemId GetFirstSelectedItem() const { return sel().GetFirstSelectedItem(); }
    TreeItemId GetNextSelectedItem(TreeItemId item) const { return sel().GetNextSelectedItem(item); }
    bool SelectItems(TreeItemId first, TreeItemId last);
    void ClearSelection();
    const halvane::TreeSelection& Selection() const { return sel(); }
    // For painting a row: a row on screen is visible, and bringing the visible rows up to date only drops items
    // that are not, so the answer needs no walk of a large tree after each change of its rows.
    bool IsRowSelected(TreeItemId item) const { return m_selectionData.IsSelected(item); }

    QTreeWidgetItem* ItemOf(TreeItemId item) const { return m_items.value(item, nullptr); }
    static TreeItemId IdOf(const QTreeWidgetItem* item);
    // What is under a point of the viewport.
    halvane::TreeHit HitTest(QPoint point) const;
    // The item's icon and label, in viewport coordinates.
    QRect LabelRect(const QTreeWidgetItem* item) const;
    QRect GetItemIconRect(const QTreeWidgetItem* item) const;
    int LabelWidth(const QTreeWidgetItem* item) const;
    // Recomputes the visible items (after the rows changed).
    void RefreshVisibleItems();

    // In-place label editing: the text the editor of an item opens with, and the text typed once it is taken.
    virtual QString LabelEditText(TreeItemId) const { return {}; }
    virtual void LabelEdited(TreeItemId, const QString&) {}

  signals:
    void treeSelectionChanged();

  protected:
    void registerItem(TreeItemId id, QTreeWidgetItem* item);
    // A second click on the caret's label edits it once the double-click time has passed (rows that are editable).
    void SetEditLabels(bool allowed) { m_selectionData.SetEditLabels(allowed); }
    // Runs `change`, which adds, moves or takes the children of `parent`. Qt lays out every shown row of the tree
    // again after rows come under an open row, and only the row's own when rows come under a closed one that then
    // opens: so an open row is closed for the change and opened again, unseen, and the cost follows the row's
    // children, not the tree.
    void changeChildren(QTreeWidgetItem* parent, const std::function<void()>& change);
    void discardItem(QTreeWidgetItem* item); // unregisters the item and its descendants, then deletes it
    // Measures a row made for `parent` and not in yet, where it will be shown, so that putting it in measures it no
    // more: the rows of a large open parent then go in as fast as Qt takes them. Done once it is in.
    void measureAhead(const QTreeWidgetItem* item, const QTreeWidgetItem* parent);
    void measuredAheadIn(const QTreeWidgetItem* item) { m_measuredAhead.remove(item); }
    void remeasureAll(); // every shown row, in the next column fit
    bool m_syncing = false;                  // the program changes rows: no input hooks

    // What the page adds to the control's own handling.
    virtual void onLeftButtonDown(halvane::TreeHit, unsigned selectedBefore) {}
    virtual void onLeftButtonUp() {}
    virtual void onKeyUp() {}
    virtual void onToolbarsOff() {} // a Shift or Ctrl click
    virtual void onItemExpanding(TreeItemId) {}
    virtual void onItemCollapsed(TreeItemId) {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    // The one column is as wide as its widest shown label, and never narrower than the view: a long label scrolls
    // instead of being cut.
    bool isShown(const QTreeWidgetItem* item) const;
    void measure(const QTreeWidgetItem* item, int depth = -1); // depth: the parents it has, or will have
    void measureShown(const QTreeWidgetItem* item); // the item and its shown descendants
    void scheduleColumnFit();
    void fitColumn();
    void apply(const halvane::SelectionResult& result);
    void collectVisible(QTreeWidgetItem* item, std::vector<TreeItemId>& out) const;
    void collectDescendants(QTreeWidgetItem* item, std::vector<TreeItemId>& out) const;
    int rowsPerPage() const;

    // The selection, its visible rows brought up to date first when they are stale.
    halvane::TreeSelection& sel() const;
    void refreshVisibleNow();
    mutable halvane::TreeSelection m_selectionData;
    bool m_visibleStale = false;
    QHash<TreeItemId, QTreeWidgetItem*> m_items;
    bool m_settingCurrent = false;
    QTimer* m_columnFit = nullptr;
    int m_widestLabel = 0;
    const QTreeWidgetItem* m_widestItem = nullptr; // compared, never followed: it may be gone

    bool m_remeasure = false;
    // The width a row of a font, with or without a picture, can have at most without its text laid out: the
    // advance of each of its characters and what the style was seen to add to them. Only a row that may be the
    // widest is measured by the style, which lays the text out: most of what a new row cost.
    struct LabelFont
    {
        QFont font;
        bool icon = false;
        std::array<int, 128> advance{}; // printable ASCII; 0 for the rest, which are always measured
        std::optional<int> extra;       // none until the style measured a row of this font
    };
    LabelFont& labelFont(const QFont& font, bool icon);
    std::vector<LabelFont> m_labelFonts;
    const QTreeWidgetItem* m_reopening = nullptr; // closed by changeChildren for the change: its rows stay shown
    QSet<const QTreeWidgetItem*> m_measuredAhead;
};
