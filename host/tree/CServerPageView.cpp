#include "tree/CServerPageView.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolTip>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <set>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/SNodePaintRecord.h"
#include "tree/CServerPage.h"
#include "tree/TreeImageList.h"
#include "tree/TreeItemDelegate.h"
#include "tree/WindowTurns.h"
#include "ui/MenuCommand.h"

CServerPageView::CServerPageView(CServerPage* page, QWidget* parent) : CTreeCtrlEx(parent), m_page(page)
{
    connectPage();
}

CServerPageView::CServerPageView(std::unique_ptr<CServerPage> page, QWidget* parent)
    : CTreeCtrlEx(parent), m_owned(std::move(page)), m_page(m_owned.get())
{
    connectPage();
}

CServerPageView::~CServerPageView()
{
    // The page saves the profile and lets its base stations go before the rows do.
    if (m_owned)
    {
        disconnect(m_page, nullptr, this, nullptr);
        m_owned.reset();
    }
}

void CServerPageView::connectPage()
{
    setObjectName("deviceTree");
    SetEditLabels(true);
    connect(m_page, &CServerPage::structureChanged, this, &CServerPageView::scheduleRebuild);
    connect(m_page, &CServerPage::itemChanged, this, [this](quint64 item) { updateItem(item); });
    connect(this, &CTreeCtrlEx::treeSelectionChanged, this,
            [this] { m_page->SetSelection(Selection().SelectedItems()); });
    m_notice = new QLabel(this);
    m_notice->setObjectName("profileNotice");
    m_notice->setWordWrap(true);
    m_notice->setMargin(4);
    m_notice->setStyleSheet("QLabel { background: #FFF4CE; color: #9C0006; border-top: 1px solid #9C0006; }");
    m_notice->hide();
    connect(m_page, &CServerPage::profileNoticeChanged, this, &CServerPageView::showNotice);
    showNotice();
    Rebuild();
}

void CServerPageView::showNotice()
{
    const QString text = QString::fromStdString(m_page->ProfileNotice());
    m_notice->setText(text);
    m_notice->setToolTip(text);
    m_notice->setVisible(!text.isEmpty());
    placeNotice();
}

// Below the rows, never over one: the viewport gives it the room it takes.
void CServerPageView::placeNotice()
{
    if (!m_notice->isVisibleTo(this))
    {
        setViewportMargins(0, 0, 0, 0);
        return;
    }
    const QRect frame = contentsRect();
    const int height = std::min(m_notice->heightForWidth(frame.width()), std::max(frame.height() / 2, 20));
    setViewportMargins(0, 0, 0, height);
    m_notice->setGeometry(frame.left(), frame.bottom() + 1 - height, frame.width(), height);
}

void CServerPageView::resizeEvent(QResizeEvent* event)
{
    CTreeCtrlEx::resizeEvent(event);
    placeNotice();
}

QString CServerPageView::LabelEditText(TreeItemId item) const
{
    return QString::fromStdString(m_page->EditableLabel(item).value_or(std::string()));
}

void CServerPageView::LabelEdited(TreeItemId item, const QString& text)
{
    m_page->SetItemLabel(item, text.toStdString());
}

// ---- following the page ------------------------------------------------------------------------------------------

namespace
{
// A sync cheaper than this follows its change at once. A dearer one, Qt laying out every shown row of a large tree
// again, is followed by a pause of a few times its cost, never long enough to be seen: nodes arriving one by one then
// come in batches, and the window paints and answers between them.
constexpr std::chrono::milliseconds kCheapSync{1};
constexpr int kPauseTimesCost = 3;
constexpr std::chrono::milliseconds kLongestPause{200};
// The children a new row is made with at once.
constexpr std::size_t kChildrenWithTheRow = 64;
} // namespace

void CServerPageView::scheduleRebuild()
{
    // Many structure changes arrive in a burst (a profile, a discovery run): one rebuild after the burst.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // The rows are made in the window's slices, shared with the page placing the nodes they show.
    auto sync = [this] { halvane::WindowTurns::Run(this, [this](auto until) { return syncTurn(until); }); };
    const auto wait = m_nextSync - std::chrono::steady_clock::now();
    if (wait <= std::chrono::steady_clock::duration::zero())
        sync();
    else
        QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(wait), this, sync);
}

bool CServerPageView::syncTurn(std::chrono::steady_clock::time_point until)
{
    m_rebuildPending = false;
    const auto cpuBefore = halvane::WindowTurns::ThreadProcessorTime();
    syncChanged(until);
    // The layout Qt would do before the next paint, done here so that its cost is counted.
    executeDelayedItemsLayout();
    const auto cost = halvane::WindowTurns::ThreadProcessorTime() - cpuBefore;
    m_nextSync = cost < kCheapSync ? std::chrono::steady_clock::time_point{}
                                   : std::chrono::steady_clock::now() +
                                         std::min<std::chrono::nanoseconds>(kPauseTimesCost * cost, kLongestPause);
    if (m_unfinished.empty())
        return false;
    // Rows the page already has are not batched by waiting: the next slice makes more of them.
    m_nextSync = {};
    m_rebuildPending = true;
    return true;
}

void CServerPageView::applyView(QTreeWidgetItem* row, const TreeItemView& view)
{
    const QString text = QString::fromStdString(view.text);
    if (row->text(0) != text)
        row->setText(0, text);
    // The pictures are shared: one already shown is not set again, which would measure the row again.
    if (const QIcon& icon = halvane::TreeImage(view.image); row->icon(0).cacheKey() != icon.cacheKey())
        row->setIcon(0, icon);
    QFont font = row->font(0);
    if (font.bold() != view.bold)
    {
        font.setBold(view.bold);
        row->setFont(0, font);
    }
    // A row without a colour keeps none: an empty value set on each of 100,000 rows still costs each its list.
    const QVariant colour = view.hasColour ? QVariant::fromValue<quint32>(view.colour) : QVariant();
    if (row->data(0, kColourRole) != colour)
        row->setData(0, kColourRole, colour);
    const bool node = m_page->NodeOf(view.id) != nullptr;
    // Base stations and nodes are renamed in place; their information lines are not.
    const bool renamable = node || m_page->BasestationOf(view.id);
    if (const Qt::ItemFlags flags = row->flags(); ((flags & Qt::ItemIsEditable) != 0) != renamable)
        row->setFlags(renamable ? flags | Qt::ItemIsEditable : flags & ~Qt::ItemIsEditable);
    // A node opens even before its information lines exist: opening asks for them.
    row->setChildIndicatorPolicy(node ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void CServerPageView::syncChildren(QTreeWidgetItem* parent, const std::vector<TreeItemId>& ids)
{
    std::vector<QTreeWidgetItem*> wanted;
    std::vector<TreeItemView> views;
    wanted.reserve(ids.size());
    for (TreeItemId id : ids)
    {
        auto view = m_page->Item(id);
        if (!view)
            continue;
        QTreeWidgetItem* row = ItemOf(id);
        if (!row)
        {
            row = new QTreeWidgetItem;
            registerItem(id, row);
        }
        applyView(row, *view);
        wanted.push_back(row);
        views.push_back(std::move(*view));
    }
    const int count = parent ? parent->childCount() : topLevelItemCount();
    bool same = count == static_cast<int>(wanted.size());
    for (int i = 0; same && i < count; ++i)
        same = (parent ? parent->child(i) : topLevelItem(i)) == wanted[static_cast<std::size_t>(i)];
    if (!same)
    {
        QList<QTreeWidgetItem*> old;
        if (parent)
            old = parent->takeChildren();
        else
            while (topLevelItemCount())
                old.append(takeTopLevelItem(0));
        const QList<QTreeWidgetItem*> add(wanted.begin(), wanted.end());
        if (parent)
            parent->addChildren(add);
        else
            addTopLevelItems(add);
        for (QTreeWidgetItem* row : old)
            if (std::find(wanted.begin(), wanted.end(), row) == wanted.end())
                discardItem(row);
    }
    for (std::size_t i = 0; i < wanted.size(); ++i)
    {
        syncChildren(wanted[i], views[i].children);
        if (wanted[i]->isExpanded() != views[i].expanded)
            wanted[i]->setExpanded(views[i].expanded);
    }
}

// Rows that exist are kept as they are (their own changes come as item changes); new ones are made with all
// below them, and contiguous new rows go in with one call, so a base station of thousands of nodes takes a few
// more in the time a few take. Under an open parent, Qt lays out all of the parent's rows again for each call that
// puts rows in: rows made there wait, made but not in, until they are as many as the rows already in (or the last
// are made), so that the rows laid out again add up to a few times the parent's rows, not a time for each slice.
bool CServerPageView::syncRows(QTreeWidgetItem* parent, const std::vector<TreeItemId>& ids,
                               std::chrono::steady_clock::time_point until, bool opens)
{
    auto childAt = [&](int i) { return parent ? parent->child(i) : topLevelItem(i); };
    auto countNow = [&] { return parent ? parent->childCount() : topLevelItemCount(); };
    std::vector<QTreeWidgetItem*> wanted;
    wanted.reserve(ids.size());
    std::vector<QTreeWidgetItem*> adding; // rows not in the tree: made in this slice or waiting since an earlier one
    std::vector<TreeItemId>* waiting = nullptr;
    bool finished = true;
    bool waits = false;
    std::size_t made = 0;
    // Putting the rows made in comes after, in the same slice, at what it took a row the last time; so does laying
    // out the open parent's rows again, old and new. A parent opened once its first rows are in lays them out as it
    // opens, at about what putting them into an open one takes.
    const bool reopened = parent && parent->isExpanded();
    const bool open = reopened || (parent && opens);
    const std::int64_t shown = open ? countNow() : 0;
    const std::size_t batch = reopened ? static_cast<std::size_t>(std::max<std::int64_t>(shown / 2, 1)) : 1;
    const auto inserted = [&](std::int64_t rows)
    {
        return m_insertPerRow[open] * rows + (open ? m_reopenPerRow * (shown + rows) : std::chrono::nanoseconds{});
    };
    for (TreeItemId id : ids)
    {
        QTreeWidgetItem* row = ItemOf(id);
        if (row && !row->treeWidget())
            adding.push_back(row);
        if (!row)
        {
            // The rows there are keep their order without the ones left for later. While the rows made wait, a
            // slice only makes them; the one that puts them in keeps the time that takes.
            if (!finished)
                continue;
            if (!adding.empty())
            {
                const bool making = adding.size() + 1 < batch;
                const auto now = std::chrono::steady_clock::now();
                if (making ? now >= until : now + inserted(static_cast<std::int64_t>(adding.size()) + 1) >= until)
                {
                    // Rows that waited go in now if they are the slice's first work and it made none: they do
                    // not fit in any slice.
                    finished = false;
                    waits = reopened && (making || made > 0 || !m_firstInSlice || now >= until);
                    continue;
                }
            }
            auto view = m_page->Item(id);
            if (!view)
                continue;
            row = new QTreeWidgetItem;
            registerItem(id, row);
            applyView(row, *view);
            // A node's lines come with it; a base station's thousands of nodes in the slices after.
            if (view->children.size() <= kChildrenWithTheRow)
                syncChildren(row, view->children);
            else
                m_unfinished.push_back(id);
            ++made;
            if (reopened)
                measureAhead(row, parent);
            if (view->expanded)
                m_expandWhenIn.insert(id);
            adding.push_back(row);
            if (reopened)
            {
                if (!waiting)
                    waiting = &m_waiting[IdOf(parent)];
                waiting->push_back(id);
            }
        }
        wanted.push_back(row);
    }
    if (waits)
        return false;
    // Rows that are no longer wanted here go first (a row that moved is taken out and put back). Nodes that
    // arrive leave every row there was in its place: one walk tells, without a set of a large parent's rows.
    bool inPlace = true;
    {
        int at = 0;
        const int count = countNow();
        for (QTreeWidgetItem* row : wanted)
            if (at < count && childAt(at) == row)
                ++at;
            else if (row->treeWidget() && ItemOf(IdOf(row)) == row &&
                     (row->parent() || indexOfTopLevelItem(row) >= 0))
            {
                inPlace = false;
                break;
            }
        inPlace = inPlace && at == count;
    }
    if (inPlace && adding.empty())
        return finished;
    std::chrono::nanoseconds changing{};
    auto change = [&]
    {
        const auto begin = halvane::WindowTurns::ThreadProcessorTime();
        if (!inPlace)
        {
            std::set<QTreeWidgetItem*> keep(wanted.begin(), wanted.end());
            for (int i = countNow() - 1; i >= 0; --i)
                if (QTreeWidgetItem* row = childAt(i); !keep.count(row))
                {
                    if (parent)
                        parent->takeChild(i);
                    else
                        takeTopLevelItem(i);
                    discardItem(row);
                }
        }
        int at = 0;
        for (std::size_t i = 0; i < wanted.size();)
        {
            if (at < countNow() && childAt(at) == wanted[i])
            {
                ++at;
                ++i;
                continue;
            }
            QList<QTreeWidgetItem*> run;
            while (i < wanted.size() && (at >= countNow() || childAt(at) != wanted[i]))
            {
                QTreeWidgetItem* row = wanted[i];
                if (QTreeWidgetItem* holder = row->parent(); holder || indexOfTopLevelItem(row) >= 0)
                {
                    if (holder)
                        holder->removeChild(row);
                    else
                        takeTopLevelItem(indexOfTopLevelItem(row));
                }
                run.append(row);
                ++i;
            }
            if (parent)
                parent->insertChildren(at, run);
            else
                insertTopLevelItems(at, run);
            at += static_cast<int>(run.size());
        }
        changing = halvane::WindowTurns::ThreadProcessorTime() - begin;
    };
    // Costs are the thread's processor time: the clock's would count the time other programs had the processor,
    // and on a busy machine a slice would make ever fewer rows.
    const auto inserting = halvane::WindowTurns::ThreadProcessorTime();
    changeChildren(parent, change);
    if (!adding.empty())
    {
        m_insertPerRow[reopened] =
            (m_insertPerRow[reopened] + changing / static_cast<std::int64_t>(adding.size())) / 2;
        if (reopened && countNow() > 0)
            m_reopenPerRow = (m_reopenPerRow +
                              (halvane::WindowTurns::ThreadProcessorTime() - inserting - changing) / countNow()) /
                             2;
    }
    // Made here and not wanted here any more: no one's, or made again where it is wanted.
    if (auto left = m_waiting.find(IdOf(parent)); left != m_waiting.end())
    {
        const std::vector<TreeItemId> ids = std::move(left->second);
        m_waiting.erase(left);
        dropWaitingRows(ids);
    }
    if (reopened && !parent->isExpanded())
        remeasureAll(); // measured for a parent that was open, and went in closed
    for (QTreeWidgetItem* row : adding)
    {
        measuredAheadIn(row);
        // A row just put in is closed; asking it would look for it among its parent's rows.
        if (!m_expandWhenIn.empty() && m_expandWhenIn.erase(IdOf(row)))
            row->setExpanded(true);
    }
    return finished;
}

void CServerPageView::dropWaitingRows(const std::vector<TreeItemId>& ids)
{
    for (TreeItemId id : ids)
        if (QTreeWidgetItem* row = ItemOf(id); row && !row->treeWidget())
        {
            m_expandWhenIn.erase(id);
            discardItem(row);
        }
}

void CServerPageView::dropWaitingRows()
{
    // Rows made for a parent and not put in: in a tree that was replaced, or of items that went, they are no one's.
    for (const auto& [parent, ids] : std::exchange(m_waiting, {}))
        dropWaitingRows(ids);
    m_expandWhenIn.clear();
}

void CServerPageView::syncChanged(std::chrono::steady_clock::time_point until)
{
    TreeItemStore::ChangedParents changed = m_page->TakeChangedParents();
    if (changed.all)
    {
        // The page's tree was replaced (a profile read in the background empties it first): no row is one of its
        // items any more. They go now; the new items' rows come in slices, as a large profile's do, where one
        // rebuild made every row placed so far in one turn.
        m_unfinished.clear();
        m_syncing = true;
        dropWaitingRows();
        while (topLevelItemCount() > 0)
            discardItem(takeTopLevelItem(topLevelItemCount() - 1));
        m_syncing = false;
        RefreshVisibleItems();
        m_page->SetSelection(Selection().SelectedItems());
        changed.parents.insert(changed.parents.begin(), kNoTreeItem);
    }
    // The parents whose rows were left go first, in turn: served after those that changed, a parent got one row a
    // slice for as long as nodes came elsewhere.
    std::vector<TreeItemId> parents = std::exchange(m_unfinished, {});
    for (TreeItemId parent : changed.parents)
        if (std::find(parents.begin(), parents.end(), parent) == parents.end())
            parents.push_back(parent);
    if (parents.empty())
        return;
    // Nodes came or went: the collapsed base stations count them again.
    m_page->RefreshBasestationLabels();
    m_syncing = true;
    std::vector<TreeItemId> left; // begun in this slice: they come after the ones it did not get to
    bool begun = false;
    for (TreeItemId parent : parents)
    {
        // A slice that is spent leaves the parents after the first to the next one.
        if (begun && std::chrono::steady_clock::now() >= until)
        {
            m_unfinished.push_back(parent);
            continue;
        }
        m_firstInSlice = !begun;
        begun = true;
        if (parent == kNoTreeItem)
        {
            if (!syncRows(nullptr, m_page->RootItems(), until))
                left.push_back(parent);
            continue;
        }
        QTreeWidgetItem* row = ItemOf(parent);
        auto view = m_page->Item(parent);
        if (!row || !view)
            continue; // a row not made yet is made whole with its parent
        applyView(row, *view);
        if (!syncRows(row, view->children, until, view->expanded))
            left.push_back(parent);
        if (row->isExpanded() != view->expanded && (row->childCount() > 0 || !view->expanded))
            row->setExpanded(view->expanded);
    }
    m_unfinished.insert(m_unfinished.end(), left.begin(), left.end());
    if (m_unfinished.empty())
        dropWaitingRows();
    m_syncing = false;
    // The page's own selection drops items that went; the rows' order is looked at when the selection is next used.
    RefreshVisibleItems();
}

void CServerPageView::Rebuild()
{
    m_page->TakeChangedParents();
    m_unfinished.clear();
    // Nodes came or went: the collapsed base stations count them again.
    m_page->RefreshBasestationLabels();
    m_syncing = true;
    dropWaitingRows();
    syncChildren(nullptr, m_page->RootItems());
    m_syncing = false;
    RefreshVisibleItems();
    m_page->SetSelection(Selection().SelectedItems());
}

void CServerPageView::updateItem(TreeItemId item)
{
    QTreeWidgetItem* row = ItemOf(item);
    if (!row)
        return; // not in the rows yet: the pending rebuild brings it
    auto view = m_page->Item(item);
    if (!view)
        return;
    applyView(row, *view);
    if (!row->treeWidget())
    {
        // Made and waiting to go in: it opens as it goes in.
        if (view->expanded)
            m_expandWhenIn.insert(item);
        else
            m_expandWhenIn.erase(item);
        return;
    }
    if (row->isExpanded() != view->expanded && (row->childCount() > 0 || !view->expanded))
    {
        m_syncing = true;
        row->setExpanded(view->expanded);
        m_syncing = false;
    }
}

// ---- input -------------------------------------------------------------------------------------------------------

void CServerPageView::toolbarsForSingleSelection()
{
    if (GetSelectedCount() != 1)
        return;
    const TreeItemId item = GetFirstSelectedItem();
    if (CBasestation* base = m_page->BasestationOf(item))
        m_page->SetToolbarsForBasestation(base);
    else if (CNode* node = m_page->NodeOf(item))
        m_page->SetToolbarsForNode(node);
}

void CServerPageView::onLeftButtonDown(halvane::TreeHit hit, unsigned selectedBefore)
{
    if (!hit.onItem || selectedBefore != 1)
        return;
    if (CBasestation* base = m_page->BasestationOf(hit.item))
        m_page->SetToolbarsForBasestation(base);
    else if (CNode* node = m_page->NodeOf(hit.item))
    {
        node->SetNew(false);
        node->SetChanged(false);
        m_page->SetToolbarsForNode(node);
    }
}

void CServerPageView::onLeftButtonUp()
{
    toolbarsForSingleSelection();
    // A click that leaves one node selected has shown it to the user, even when nothing was selected before.
    if (GetSelectedCount() == 1)
        if (CNode* node = m_page->NodeOf(GetFirstSelectedItem()))
        {
            node->SetNew(false);
            node->SetChanged(false);
        }
}

void CServerPageView::onToolbarsOff()
{
    m_page->ClearToolbars(Selection().SelectedItems());
}

void CServerPageView::onKeyUp()
{
    const unsigned count = GetSelectedCount();
    if (count == 1)
    {
        toolbarsForSingleSelection();
        const TreeItemId item = GetFirstSelectedItem();
        if (m_page->BasestationOf(item))
            m_page->RefreshItemLabel(item);
    }
    else if (count > 1)
        m_page->ClearToolbars(Selection().SelectedItems());
}

void CServerPageView::onItemExpanding(TreeItemId item)
{
    m_page->SetItemExpanded(item, true);
    if (m_page->BasestationOf(item))
        m_page->RefreshItemLabel(item); // its hidden-node count goes
    else
        m_page->OnItemExpanding(item, this);
}

void CServerPageView::onItemCollapsed(TreeItemId item)
{
    m_page->SetItemExpanded(item, false);
    if (m_page->BasestationOf(item))
        m_page->RefreshItemLabel(item);
}

halvane::TreeContextMenu CServerPageView::ContextMenuAt(QPoint point)
{
    return halvane::BuildTreeContextMenu(*m_page, HitTest(point), Selection().SelectedItems(), this);
}

void CServerPageView::ShowContextMenu(halvane::TreeContextMenu& menu, QPoint globalPoint)
{
    if (!menu.menu)
        return;
    QAction* chosen = menu.menu->exec(globalPoint);
    const int id = halvane::MenuCommandId(chosen);
    if (id != 0)
        m_page->OnCmdMsg(id, 0, 0, nullptr);
}

void CServerPageView::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint point = event->pos();
    if (event->reason() == QContextMenuEvent::Keyboard)
    {
        QTreeWidgetItem* caret = ItemOf(Selection().Caret());
        point = caret ? LabelRect(caret).center() : QPoint(0, viewport()->height() - 1);
    }
    auto menu = ContextMenuAt(point);
    ShowContextMenu(menu, viewport()->mapToGlobal(point));
    event->accept();
}

// ---- tool tips ---------------------------------------------------------------------------------------------------

QString halvane::WrapToolTip(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList out;
    for (const QString& line : text.split('\n'))
    {
        QString current;
        for (const QString& word : line.split(' '))
        {
            const QString candidate = current.isEmpty() ? word : current + ' ' + word;
            if (!current.isEmpty() && metrics.horizontalAdvance(candidate) > width)
            {
                out.append(current);
                current = word;
            }
            else
                current = candidate;
        }
        out.append(current);
    }
    return out.join('\n');
}

QString CServerPageView::ToolTipAt(QPoint point) const
{
    const halvane::TreeHit hit = HitTest(point);
    if (!hit.onItem)
        return {};
    const std::string text = m_page->ToolTipText(hit.item, const_cast<CServerPageView*>(this));
    return halvane::WrapToolTip(QString::fromStdString(text), QFontMetrics(QToolTip::font()), kToolTipMaxWidth);
}

bool CServerPageView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return CTreeCtrlEx::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = ToolTipAt(help->pos());
    if (text.isEmpty())
    {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QTreeWidgetItem* row = itemAt(help->pos());
    QToolTip::showText(help->globalPos(), text, viewport(), row ? LabelRect(row) : QRect(), kToolTipShowMs);
    return true;
}

// ---- painting ----------------------------------------------------------------------------------------------------

void CServerPageView::paintEvent(QPaintEvent* event)
{
    CTreeCtrlEx::paintEvent(event);
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    const std::uint32_t background = halvane::ToColorRef(viewport()->palette().color(QPalette::Base));
    const int bottom = viewport()->height();
    int rows = 0;
    const int rowLimit = bottom / std::max(1, iconSize().height()) + 2;
    for (QTreeWidgetItem* row = itemAt(QPoint(1, 1)); row && rows < rowLimit; row = itemBelow(row), ++rows)
    {
        const QRect icon = GetItemIconRect(row);
        if (!icon.isValid() || icon.top() > bottom)
            break;
        CNode* node = m_page->NodeOf(IdOf(row));
        if (!node)
            continue;
        const int left = LabelRect(row).right() + 1;
        SNodePaintRecord record{&painter,  left, icon.top(), left + icon.width(), icon.top() + icon.height(),
                                background};
        painter.save();
        node->RunCommand(this, halvane::commands::ID_NODE_PAINT_NOTIFY, 0, 0, 0, &record);
        painter.restore();
    }
}
