#pragma once
// The device tree as the user sees it in the "Controller" bar: the rows of the page's item model, the context
// menus, the tool bars that follow the selection, tool tips with the plug-ins' status lines, and the square beside
// each node's label that its plug-in may paint.
#include <chrono>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tree/CTreeCtrlEx.h"

class CServerPage;
class QLabel;
struct TreeItemView;

class CServerPageView : public CTreeCtrlEx
{
    Q_OBJECT
  public:
    static constexpr int kToolTipMaxWidth = 500;
    static constexpr int kToolTipShowMs = 3000;

    CServerPageView(CServerPage* page, QWidget* parent = nullptr);
    // The view owns the page and closes it first when it goes.
    CServerPageView(std::unique_ptr<CServerPage> page, QWidget* parent = nullptr);
    ~CServerPageView() override;

    CServerPage* Page() const { return m_page; }
    // Brings every row in line with the page now (it otherwise follows the page's signals).
    void Rebuild();
    // The menu a right click at a viewport point gets, built but not shown.
    halvane::TreeContextMenu ContextMenuAt(QPoint point);
    // Shows a built menu and hands the chosen command to the page.
    void ShowContextMenu(halvane::TreeContextMenu& menu, QPoint globalPoint);
    // The tool tip at a viewport point, empty where there is none.
    QString ToolTipAt(QPoint point) const;
    // A base station or node is renamed in place.
    QString LabelEditText(TreeItemId item) const override;
    void LabelEdited(TreeItemId item, const QString& text) override;

  protected:
    void onLeftButtonDown(halvane::TreeHit hit, unsigned selectedBefore) override;
    void onLeftButtonUp() override;
    void onKeyUp() override;
    void onToolbarsOff() override;
    void onItemExpanding(TreeItemId item) override;
    void onItemCollapsed(TreeItemId item) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void connectPage();
    // What the page says of a profile it did not read whole, in a band below the rows.
    void showNotice();
    void placeNotice();
    void scheduleRebuild();
    // One sync, and when the next may run; true while rows are left for a later slice.
    bool syncTurn(std::chrono::steady_clock::time_point until);
    void updateItem(TreeItemId item);
    void applyView(QTreeWidgetItem* row, const TreeItemView& view);
    void syncChildren(QTreeWidgetItem* parent, const std::vector<TreeItemId>& ids);
    // False when the rows were not all made before `until`: the rest follow in a later turn. `opens`: the parent is
    // opened once they are in.
    bool syncRows(QTreeWidgetItem* parent, const std::vector<TreeItemId>& ids,
                  std::chrono::steady_clock::time_point until, bool opens = false);
    void syncChanged(std::chrono::steady_clock::time_point until); // only the parents whose children changed
    void dropWaitingRows();
    void dropWaitingRows(const std::vector<TreeItemId>& ids); // those of them that are not in
    void toolbarsForSingleSelection();

    std::unique_ptr<CServerPage> m_owned;
    CServerPage* m_page;
    QLabel* m_notice = nullptr;
    bool m_rebuildPending = false;
    // When the next sync may run; after a costly one the window gets a few times its cost to itself first.
    std::chrono::steady_clock::time_point m_nextSync{};
    std::vector<TreeItemId> m_unfinished; // parents whose new rows were not all made yet, in the order they go on
    // Rows made for an open parent and not put in yet (or put in since), by parent.
    std::unordered_map<TreeItemId, std::vector<TreeItemId>> m_waiting;
    std::unordered_set<TreeItemId> m_expandWhenIn; // of those, the ones that open once in
    bool m_firstInSlice = true; // the parent being synced is the slice's first
    // What putting a new row in took the last time, under a closed parent and under an open one (only there does
    // the view lay it out: some twenty times the cost), and laying out a row of its open parent again, so that a
    // slice makes no more rows than it can also put in.
    std::chrono::nanoseconds m_insertPerRow[2]{std::chrono::microseconds(1), std::chrono::microseconds(10)};
    std::chrono::nanoseconds m_reopenPerRow{std::chrono::microseconds(1)};
};

namespace halvane
{
// Breaks a tool tip's lines at blanks so that none is wider than `width` pixels.
QString WrapToolTip(const QString& text, const QFontMetrics& metrics, int width);
} // namespace halvane
