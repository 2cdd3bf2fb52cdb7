/*
 * Feeds the mouse, key and model events of a tree widget to a TreeSelection and shows what comes
 * back. Input handlers reach the selection through sel(), which first collects the visible rows
 * again if a change made them stale, and hand the result to apply(), which moves Qt's current row,
 * repaints and emits the change signal. Model signals separately keep the widest shown label,
 * which a timer turns into the column width. Rows must enter through registerItem() and leave
 * through discardItem(), or the map from ids to rows holds pointers to deleted ones.
 */
#include "tree/CTreeCtrlEx.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <algorithm>

#include "tree/TreeImageList.h"
#include "tree/TreeItemDelegate.h"

using halvane::SelectionModifiers;
using halvane::TreeHit;
using halvane::TreeKey;

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    // With uniform heights Qt takes the height of one row for all of them, and rowsPerPage() can
    // count a page from the first row alone.
    setUniformRowHeights(true);
    // The selection is ours; Qt's own would fight the Shift and Ctrl rules.
    setSelectionMode(QAbstractItemView::NoSelection);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    // Qt itself starts no editor; the only start here is editItem() in apply(), after the
    // double-click time.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(halvane::kTreeIconSize, halvane::kTreeIconSize));
    setItemDelegate(new halvane::TreeItemDelegate(this));
    setMouseTracking(true);
    // A stretched last section would be the only column, and the header would then dictate its
    // width instead of fitColumn().
    header()->setStretchLastSection(false);
    // The widest label is kept up to date from the rows that change, so that nodes arriving by the thousand cost a
    // text measure each and never a layout of the whole tree; only a removal or collapse walks the shown rows again.
    m_columnFit = new QTimer(this);
    // Together with scheduleColumnFit(), which leaves a running timer alone, this gathers all
    // changes within 100 ms into one fit, and a steady stream of new rows cannot put the fit off.
    m_columnFit->setSingleShot(true);
    m_columnFit->setInterval(100);
    connect(m_columnFit, &QTimer::timeout, this, &CTreeCtrlEx::fitColumn);
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last)
            {
                QTreeWidgetItem* owner = itemFromIndex(parent);
                // Rows under a closed or hidden parent do not count until it opens, when the
                // expanded handler measures them. The parent that changeChildren() has closed is
                // the exception: its expanded signal is blocked, so its rows must be measured
                // here.
                if (owner && owner != m_reopening && (!owner->isExpanded() || !isShown(owner)))
                    return;
                for (int row = first; row <= last; ++row)
                    if (QTreeWidgetItem* item = owner ? owner->child(row) : topLevelItem(row);
                        !m_measuredAhead.contains(item))
                        measureShown(item);
            });
    connect(model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
            {
                // A colour or an item's id does not change what the row needs; no roles named is any of them.
                static const QList<int> sized{Qt::DisplayRole, Qt::DecorationRole, Qt::FontRole, Qt::SizeHintRole,
                                              Qt::CheckStateRole};
                if (!roles.isEmpty() &&
                    std::none_of(roles.begin(), roles.end(), [](int role) { return sized.contains(role); }))
                    return;
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    if (QTreeWidgetItem* item = itemFromIndex(topLeft.siblingAtRow(row)); item && isShown(item))
                        measure(item);
            });
    // The children were left out while the row was closed. measureShown() also goes into those
    // that are open themselves, since they come into view with it.
    connect(this, &QTreeView::expanded, this,
            [this](const QModelIndex& index)
            {
                if (QTreeWidgetItem* item = itemFromIndex(index); item && isShown(item))
                    for (int i = 0; i < item->childCount(); ++i)
                        measureShown(item->child(i));
            });
    // The widest row may be among those gone, and no narrower one was remembered, so the maximum
    // has to be found anew.
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &CTreeCtrlEx::remeasureAll);
    connect(model(), &QAbstractItemModel::layoutChanged, this, &CTreeCtrlEx::remeasureAll);
    connect(model(), &QAbstractItemModel::modelReset, this, &CTreeCtrlEx::remeasureAll);
    connect(this, &QTreeView::collapsed, this, &CTreeCtrlEx::remeasureAll);
    // The selection's row list is only marked stale here. The hook is for openings by the user;
    // rows the program opens while m_syncing is set do not reach it.
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item)
            {
                RefreshVisibleItems();
                if (!m_syncing)
                    onItemExpanding(IdOf(item));
            });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item)
            {
                // Descendants at every depth are collected, also those under closed rows, so that
                // nothing inside the collapsed row can stay selected. The rows are marked stale
                // before apply(), which therefore works with the list as it is after the collapse.
                std::vector<TreeItemId> descendants;
                collectDescendants(item, descendants);
                const auto result = sel().Collapse(IdOf(item), descendants);
                RefreshVisibleItems();
                apply(result);
                if (!m_syncing)
                    onItemCollapsed(IdOf(item));
            });
}

CTreeCtrlEx::~CTreeCtrlEx()
{
    // The model is a child of QTreeWidget and resets as ~QWidget deletes it, after this part of the object is gone.
    disconnect(model(), nullptr, this, nullptr);
}

// Whether the row has a place in the opened tree, not whether it is scrolled into view: one closed
// or hidden ancestor at any level is enough for false.
bool CTreeCtrlEx::isShown(const QTreeWidgetItem* item) const
{
    if (item->isHidden())
        return false;
    for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        if (!p->isExpanded() || p->isHidden())
            return false;
    return true;
}

// The reference points into m_labelFonts and holds only until the next call, which may grow or
// clear the vector. measure() uses it within one call and asks for no second font meanwhile.
CTreeCtrlEx::LabelFont& CTreeCtrlEx::labelFont(const QFont& font, bool icon)
{
    for (LabelFont& known : m_labelFonts)
        if (known.icon == icon && known.font == font)
            return known;
    if (m_labelFonts.size() >= 8)
        m_labelFonts.clear(); // a row's font is one of a few; more come only as the fonts themselves change
    LabelFont& added = m_labelFonts.emplace_back();
    added.font = font;
    added.icon = icon;
    const QFontMetrics metrics(font);
    // Codes outside 32 to 126 keep an advance of 0, which measure() reads as unknown and answers
    // with a full measurement.
    for (char16_t c = 32; c < 127; ++c)
        added.advance[c] = metrics.horizontalAdvance(QChar(c));
    return added;
}

// Works in two stages: a cheap upper estimate from the characters' advances dismisses rows that
// cannot be the widest, and the style lays out only the remaining ones. A negative depth is
// counted from the item's parents; measureAhead() passes one because its row has no parent yet.
void CTreeCtrlEx::measure(const QTreeWidgetItem* item, int depth)
{
    if (depth < 0)
    {
        depth = 0;
        for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent())
            ++depth;
    }
    // A decorated root shifts even top-level rows by one step: at depth 2 with an indentation of
    // 20 pixels this is (2 + 1) * 20 = 60.
    const int indent = (depth + (rootIsDecorated() ? 1 : 0)) * indentation();
    const QString text = item->text(0);
    const QFont itemFont = item->font(0);
    const QIcon icon = item->icon(0);
    LabelFont& font = labelFont(itemFont, !icon.isNull());
    int advances = 0;
    bool known = true;
    for (QChar c : text)
    {
        known = known && c.unicode() < 127 && font.advance[c.unicode()] > 0;
        // The mask keeps the index inside the 128 entries for any character. The sum is then
        // meaningless, but `known` is already false and nothing uses it.
        advances += font.advance[c.unicode() & 0x7F];
    }
    // Kerning and rounding make laid-out text differ a little from the sum of its characters.
    const int slack = 2 + static_cast<int>(text.size()) / 8;
    // For 20 characters the slack is 2 + 20 / 8 = 4; with an indent of 40, advances of 180 and an
    // extra of 30 the estimate is 254, so a widest label of 300 ends the work here. The widest
    // item itself must always go on, or its getting shorter would pass unnoticed.
    if (known && font.extra && item != m_widestItem && indent + advances + *font.extra + slack <= m_widestLabel)
        return; // cannot be the widest, and was not
    // What the style asks of a row with this label, icon and font (a new node's label is bold), as its delegate
    // would measure it but without the selection the delegate looks up.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.text = text;
    option.font = itemFont;
    option.fontMetrics = QFontMetrics(option.font);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.icon = icon;
    if (!option.icon.isNull())
    {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = iconSize();
    }
    const int width = indent + style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width();
    // Only the largest addition seen for this font is kept, so that the estimate errs towards
    // measuring a row too many rather than missing a wide one.
    if (known)
        font.extra = std::max(font.extra.value_or(width - indent - advances), width - indent - advances);
    if (width > m_widestLabel)
    {
        m_widestLabel = width;
        m_widestItem = item;
        scheduleColumnFit();
    }
    else if (item == m_widestItem && width < m_widestLabel)
        remeasureAll(); // the widest label got shorter: another may be the widest now
}

void CTreeCtrlEx::measureAhead(const QTreeWidgetItem* item, const QTreeWidgetItem* parent)
{
    // Only a row that will be shown as soon as it is in is worth measuring now. An open one is
    // left to the insert handler, because its children would have to be measured with it.
    if (!parent || item->isHidden() || item->isExpanded() || !parent->isExpanded() || !isShown(parent))
        return;
    // Starts at 1 for `parent` itself, so a row for a top-level parent gets depth 1, the same that
    // measure() would count once it is in.
    int depth = 1;
    for (const QTreeWidgetItem* p = parent->parent(); p; p = p->parent())
        ++depth;
    measure(item, depth);
    // The insert handler skips items in this set. An entry must go once its row is in or deleted,
    // because a later row at the same address would otherwise never be measured on insertion.
    m_measuredAhead.insert(item);
}

// Checks only the item's own hidden flag; callers must have made sure that its ancestors are open
// and shown.
void CTreeCtrlEx::measureShown(const QTreeWidgetItem* item)
{
    if (!item || item->isHidden())
        return;
    measure(item);
    if (item->isExpanded())
        for (int i = 0; i < item->childCount(); ++i)
            measureShown(item->child(i));
}

// Just sets a flag, so a removal of many rows costs one walk of the tree in the next fit and not
// one per signal.
void CTreeCtrlEx::remeasureAll()
{
    m_remeasure = true;
    scheduleColumnFit();
}

void CTreeCtrlEx::scheduleColumnFit()
{
    if (!m_columnFit->isActive())
        m_columnFit->start();
}

void CTreeCtrlEx::fitColumn()
{
    // The old maximum is forgotten first, since measure() only ever raises it; m_widestItem goes
    // with it, as it may point to a deleted row.
    if (m_remeasure)
    {
        m_remeasure = false;
        m_widestLabel = 0;
        m_widestItem = nullptr;
        for (int i = 0; i < topLevelItemCount(); ++i)
            measureShown(topLevelItem(i));
        // Growing from zero, measure() has scheduled another fit on the way; the width is set just
        // below, so that one is not needed.
        m_columnFit->stop();
    }
    // A view of 400 pixels with a widest label of 520 gets a column of 520 and scrolls; with a
    // label of 300 the column fills the 400.
    const int wanted = std::max(viewport()->width(), m_widestLabel);
    if (columnWidth(0) != wanted)
        setColumnWidth(0, wanted);
}

bool CTreeCtrlEx::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize)
    {
        // The view's width is the lower limit of the column, so it is fitted at once, without the
        // timer's delay, before Qt handles the new size.
        fitColumn();
    }
    return QTreeWidget::viewportEvent(event);
}

TreeItemId CTreeCtrlEx::IdOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<TreeItemId>(item->data(0, kItemIdRole).value<quint64>()) : kNoTreeItem;
}

// Links both ways: the row carries its id for IdOf(), and the map finds the row for ItemOf().
// Registering an id again makes the map point to the new row.
void CTreeCtrlEx::registerItem(TreeItemId id, QTreeWidgetItem* item)
{
    item->setData(0, kItemIdRole, QVariant::fromValue<quint64>(id));
    m_items.insert(id, item);
}

void CTreeCtrlEx::changeChildren(QTreeWidgetItem* parent, const std::function<void()>& change)
{
    // A parent that is closed or out of sight needs no closing, and a change made while another
    // row is being reopened runs as it is, because only one row can be m_reopening.
    if (!parent || !parent->isExpanded() || !isShown(parent) || m_reopening)
    {
        change();
        return;
    }
    // The row is open before and after: no one hears of the closing, the selection inside it stays, and the first
    // shown row is the one it was, as after Qt's own layout.
    const int top = verticalScrollBar()->value();
    const QModelIndex index = indexFromItem(parent);
    {
        // Blocks the view's own signals, so the collapsed and expanded handlers above do not run
        // and the selection stays. The model's signals still come, and the insert handler knows
        // the row by m_reopening.
        const QSignalBlocker quiet(this);
        m_reopening = parent;
        collapse(index);
        change();
        // The index is looked up again because the one taken before the change is not persistent
        // and may no longer fit the model.
        expand(indexFromItem(parent));
        m_reopening = nullptr;
    }
    verticalScrollBar()->setValue(top);
}

void CTreeCtrlEx::discardItem(QTreeWidgetItem* item)
{
    // The ids have to be read before the delete, which takes the whole subtree with it; afterwards
    // there would be no rows left to ask.
    std::vector<TreeItemId> ids{IdOf(item)};
    collectDescendants(item, ids);
    for (TreeItemId id : ids)
        m_items.remove(id);
    m_measuredAhead.remove(item);
    delete item;
}

bool CTreeCtrlEx::SelectItems(TreeItemId first, TreeItemId last)
{
    const bool done = sel().SelectItems(first, last);
    if (done)
        apply({true});
    return done;
}

void CTreeCtrlEx::ClearSelection()
{
    sel().ClearSelection();
    apply({true});
}

// Appends ids from top to bottom, each parent before its children, and stops at closed rows. This
// is the order in which the selection sees the rows.
void CTreeCtrlEx::collectVisible(QTreeWidgetItem* item, std::vector<TreeItemId>& out) const
{
    out.push_back(IdOf(item));
    if (!item->isExpanded())
        return;
    for (int i = 0; i < item->childCount(); ++i)
        collectVisible(item->child(i), out);
}

// Unlike collectVisible(), this also descends into closed rows and leaves out the item itself.
void CTreeCtrlEx::collectDescendants(QTreeWidgetItem* item, std::vector<TreeItemId>& out) const
{
    for (int i = 0; i < item->childCount(); ++i)
    {
        out.push_back(IdOf(item->child(i)));
        collectDescendants(item->child(i), out);
    }
}

void CTreeCtrlEx::RefreshVisibleItems()
{
    // Only the selection needs the rows in order, and only when something asks it: a tree that takes thousands of
    // rows a second walks them once per question, not once per change.
    m_visibleStale = true;
}

// Even a plain question such as GetSelectedCount() can therefore walk the tree and, if selected
// rows have vanished, emit treeSelectionChanged().
halvane::TreeSelection& CTreeCtrlEx::sel() const
{
    if (m_visibleStale)
        const_cast<CTreeCtrlEx*>(this)->refreshVisibleNow();
    return m_selectionData;
}

void CTreeCtrlEx::refreshVisibleNow()
{
    // Cleared before anything else, because apply() below calls sel() again and would otherwise
    // come back here without end.
    m_visibleStale = false;
    std::vector<TreeItemId> visible;
    visible.reserve(static_cast<std::size_t>(m_items.size()));
    for (int i = 0; i < topLevelItemCount(); ++i)
        collectVisible(topLevelItem(i), visible);
    // State from before the update is compared with that after it, so listeners hear of a
    // selection or caret that changed only because its row is no longer visible.
    const auto before = m_selectionData.SelectedItems();
    const TreeItemId caret = m_selectionData.Caret();
    m_selectionData.SetVisibleItems(std::move(visible));
    if (before != m_selectionData.SelectedItems() || caret != m_selectionData.Caret())
        apply({true});
}

int CTreeCtrlEx::LabelWidth(const QTreeWidgetItem* item) const
{
    QFont font = item->font(0);
    return QFontMetrics(font).horizontalAdvance(item->text(0));
}

QRect CTreeCtrlEx::GetItemIconRect(const QTreeWidgetItem* item) const
{
    const QRect cell = visualItemRect(item);
    if (!cell.isValid())
        return {};
    // The margin stands on either side of the icon. The icon is centred in the row: 16 pixels in a
    // row of 20 start 2 below its top.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const QSize icon = iconSize();
    return QRect(cell.left() + margin, cell.top() + (cell.height() - icon.height()) / 2, icon.width(), icon.height());
}

QRect CTreeCtrlEx::LabelRect(const QTreeWidgetItem* item) const
{
    const QRect cell = visualItemRect(item);
    if (!cell.isValid())
        return {};
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // With a margin of 3, an icon of 16 and a text of 50 this is 3 + 16 + 6 + 50 + 3 = 78. The
    // icon's room is counted even for a row without one.
    const int width = margin + iconSize().width() + 2 * margin + LabelWidth(item) + margin;
    return QRect(cell.left(), cell.top(), width, cell.height());
}

TreeHit CTreeCtrlEx::HitTest(QPoint point) const
{
    QTreeWidgetItem* item = itemAt(point);
    if (!item)
        return {};
    // A point on the row but beside its icon and label still names the item, with the second value
    // false; mousePressEvent() treats such a click as on no item.
    return {IdOf(item), LabelRect(item).contains(point)};
}

int CTreeCtrlEx::rowsPerPage() const
{
    const int row = topLevelItemCount() ? visualItemRect(topLevelItem(0)).height() : 0;
    return row > 0 ? std::max(1, viewport()->height() / row) : 1;
}

// Carries out a selection result in a fixed order: tool bars, edit timer, then the caret and the
// repaint. Results without a change emit nothing.
void CTreeCtrlEx::apply(const halvane::SelectionResult& result)
{
    if (result.barsToZero)
        onToolbarsOff();
    // The row is looked up by id when the timer fires, since it may be gone by then, and `this` as
    // context cancels the call if the widget is deleted first.
    if (result.startEditTimer)
        QTimer::singleShot(QApplication::doubleClickInterval(), this,
                           [this]
                           {
                               QTreeWidgetItem* item = ItemOf(sel().EditTimerFired());
                               if (item && (item->flags() & Qt::ItemIsEditable))
                                   editItem(item);
                           });
    if (!result.changed)
        return;
    if (QTreeWidgetItem* caret = ItemOf(sel().Caret()); caret && caret != currentItem())
    {
        // Keeps currentChanged() from taking this move for one of Qt's own and feeding it back
        // into the selection.
        m_settingCurrent = true;
        setCurrentItem(caret);
        m_settingCurrent = false;
    }
    viewport()->update();
    emit treeSelectionChanged();
}

void CTreeCtrlEx::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const TreeHit hit = HitTest(point);
    if (event->button() == Qt::LeftButton)
    {
        // Comes before the selection changes, so the page learns how many items were selected
        // before the click.
        onLeftButtonDown(hit, sel().GetSelectedCount());
        const SelectionModifiers modifiers{(event->modifiers() & Qt::ShiftModifier) != 0,
                                           (event->modifiers() & Qt::ControlModifier) != 0};
        const auto result = sel().LeftButtonDown(hit.onItem ? hit.item : kNoTreeItem, hit.onItem, modifiers);
        if (result.defaultProcessing)
        {
            // Only the expander and empty space get Qt's handling; the rest of a row does nothing.
            QTreeWidgetItem* item = itemAt(point);
            if (!item || point.x() < visualItemRect(item).left())
                QTreeWidget::mousePressEvent(event);
            return;
        }
        setFocus(Qt::MouseFocusReason);
        apply(result);
        scrollToItem(ItemOf(sel().Caret()));
        return;
    }
    if (event->button() == Qt::RightButton)
    {
        // Changes the selection only and keeps the press from Qt; the menu comes with the separate
        // context menu event.
        apply(sel().RightButtonDown(hit.onItem ? hit.item : kNoTreeItem));
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void CTreeCtrlEx::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
    {
        sel().LeftButtonUp();
        onLeftButtonUp();
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void CTreeCtrlEx::mouseDoubleClickEvent(QMouseEvent* event)
{
    sel().DoubleClick();
    QTreeWidget::mouseDoubleClickEvent(event);
}

// Only these four keys follow the selection's rules. The others go to Qt, and where they move the
// current row, currentChanged() brings the caret along.
void CTreeCtrlEx::keyPressEvent(QKeyEvent* event)
{
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    std::optional<TreeKey> key;
    switch (event->key())
    {
    case Qt::Key_Up:
        key = TreeKey::Up;
        break;
    case Qt::Key_Down:
        key = TreeKey::Down;
        break;
    case Qt::Key_PageUp:
        key = TreeKey::PageUp;
        break;
    case Qt::Key_PageDown:
        key = TreeKey::PageDown;
        break;
    default:
        QTreeWidget::keyPressEvent(event);
        return;
    }
    apply(sel().KeyDown(*key, shift, rowsPerPage()));
    scrollToItem(ItemOf(sel().Caret()));
    event->accept();
}

void CTreeCtrlEx::keyReleaseEvent(QKeyEvent* event)
{
    QTreeWidget::keyReleaseEvent(event);
    // A held key sends repeated releases; only the real one counts.
    if (!event->isAutoRepeat())
        onKeyUp();
}

void CTreeCtrlEx::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeWidget::currentChanged(current, previous);
    if (m_settingCurrent || m_syncing)
        return;
    // Qt moved the caret itself (Left to the parent, a typed letter): the native way.
    const TreeItemId id = IdOf(itemFromIndex(current));
    if (id == kNoTreeItem || id == sel().Caret())
        return;
    // A caret moved by Qt ends a multiple selection first, so it does not stay behind on rows the
    // user has left.
    if (sel().GetSelectedCount() > 1)
        sel().ClearSelection();
    sel().MoveCaret(id);
    apply({true});
}

void CTreeCtrlEx::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    viewport()->update();
}

void CTreeCtrlEx::focusOutEvent(QFocusEvent* event)
{
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}
