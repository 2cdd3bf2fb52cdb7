/*
 * Shows queued log lines in a docked, scrolling list. A wake-up message starts a single-shot
 * timer; when it fires, the waiting lines go through AddLogLine into the model's pending batch,
 * and Flush moves that batch into the shown lines as one insert. The container follows the model's
 * signals: added lines scroll it to the end, removed lines shift the selection, and a reset clears
 * it. MakeLogTarget hands out the handle that wake-ups are sent to, and the destructor withdraws
 * it.
 */
#include "plugin/CommandIds.h"
#include "log/ActionLog.h"

#include "messages/QtMessageTarget.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

#include <QActionGroup>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace
{

CActionLog* g_target = nullptr; // user-interface thread only

CPreferences* logPreferences()
{
    return ThePluginHost()->prefs;
}

// The fallback is used when the preferences, their resource module or the text with this id is
// absent.
QString hostText(unsigned id, const char* fallback)
{
    CPreferences* prefs = logPreferences();
    if (prefs && prefs->m_resourceModule)
        if (auto text = prefs->m_resourceModule->Load(id))
            return QString::fromStdString(*text);
    return QString::fromUtf8(fallback);
}

} // namespace

namespace halvane
{

QColor LogKindColour(int kind)
{
    switch (kind)
    {
    case LOG_KIND_ERROR:
    case LOG_KIND_WARNING:
        return QColor(255, 0, 0);
    case LOG_KIND_COMPLETE:
        return QColor(6, 156, 0);
    case LOG_KIND_NOTE:
        return QColor(0, 0, 255);
    case LOG_KIND_SUCCESS:
        return QColor(0, 150, 0);
    default:
        return QColor(0, 0, 0);
    }
}

} // namespace halvane

CActionLogModel::CActionLogModel(QObject* parent) : QAbstractListModel(parent) {}

int CActionLogModel::rowCount(const QModelIndex& parent) const
{
    // A list has no nested rows, so a valid parent reports none.
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant CActionLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_lines.size()))
        return {};
    const Line& line = m_lines[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return line.text;
    if (role == Qt::ForegroundRole)
        return line.colour;
    return {};
}

void CActionLogModel::Append(int kind, QString text)
{
    // A running count of appended lines: neither trimming nor Clear lowers it.
    ++m_total;
    m_pending.push_back({std::move(text), halvane::LogKindColour(kind)});
    if (!m_flushQueued)
    {
        m_flushQueued = true;
        // One model update a frame for whatever arrived meanwhile.
        QTimer::singleShot(NextFrameMs(), this, &CActionLogModel::Flush);
    }
}

int CActionLogModel::NextFrameMs() const
{
    // The size of the last batch sets the next wait: a batch of kFloodLines or more gives
    // kFloodFrameMs, and the first smaller one brings kFrameMs back.
    return m_lastFlush >= static_cast<std::size_t>(kFloodLines) ? kFloodFrameMs : kFrameMs;
}

void CActionLogModel::Flush()
{
    m_flushQueued = false;
    // Happens when the log bar's timer has flushed before the call queued by Append, or after
    // Clear; it also keeps the row ranges below from being empty.
    if (m_pending.empty())
        return;
    // Taken before the cut below, so a flood is measured at its full size.
    m_lastFlush = m_pending.size();
    // A batch larger than the whole log keeps only its newest kCapacity lines.
    if (m_pending.size() > static_cast<size_t>(kCapacity))
        m_pending.erase(m_pending.begin(), m_pending.end() - kCapacity);
    // Past the capacity the oldest go a block at a time, so a flood does not move the view on every flush.
    const size_t total = m_lines.size() + m_pending.size();
    // Say the capacity is 1000 and the block 100, with 990 lines shown and 30 pending: 1020 - 1000
    // + 100 = 120 go, leaving 870 + 30 = 900, so the next 100 lines need no trimming. The minimum
    // stops it from removing more lines than are shown.
    const size_t overflow =
        total > static_cast<size_t>(kCapacity) ? std::min(m_lines.size(), total - kCapacity + kTrimBlock) : 0;
    if (overflow > 0)
    {
        beginRemoveRows({}, 0, static_cast<int>(overflow) - 1);
        m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<long>(overflow));
        // rowsRemoved fires here, before the new rows go in, so the container shifts its selection
        // by the removed rows alone.
        endRemoveRows();
    }
    const int first = static_cast<int>(m_lines.size());
    beginInsertRows({}, first, first + static_cast<int>(m_pending.size()) - 1);
    for (Line& l : m_pending)
        m_lines.push_back(std::move(l));
    m_pending.clear();
    endInsertRows();
    // Sent after endInsertRows, so that listeners already see the new row count.
    emit linesAdded();
}

void CActionLogModel::Clear()
{
    beginResetModel();
    m_lines.clear();
    // Lines still waiting are dropped as well, or they would reappear at the next flush.
    m_pending.clear();
    endResetModel();
}

QString CActionLogModel::LineText(int row) const
{
    return row >= 0 && row < static_cast<int>(m_lines.size()) ? m_lines[static_cast<size_t>(row)].text : QString();
}

QColor CActionLogModel::LineColour(int row) const
{
    return row >= 0 && row < static_cast<int>(m_lines.size()) ? m_lines[static_cast<size_t>(row)].colour : QColor();
}

int CActionLogModel::LineWidth(int row, const QFontMetrics& metrics) const
{
    if (row < 0 || row >= static_cast<int>(m_lines.size()))
        return 0;
    const Line& line = m_lines[static_cast<size_t>(row)];
    // A negative width means not measured yet. The first result is kept with the line, so later
    // calls return it whatever metrics they pass.
    if (line.width < 0)
        line.width = metrics.horizontalAdvance(line.text);
    return line.width;
}

CActionLogContainer::CActionLogContainer(QWidget* parent)
    : QAbstractScrollArea(parent), m_model(new CActionLogModel(this))
{
    setObjectName("ActionLogContainer"); // control 1011
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    QFont font("Verdana");
    font.setPixelSize(13);
    setFont(font);
    // The newest line is always brought into view.
    connect(m_model, &CActionLogModel::linesAdded, this, [this] { updateScrollBars(true); });
    // The oldest lines leaving move the chosen rows with their lines; a chosen line that left is no longer chosen.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last)
            {
                const int removed = last - first + 1;
                if (m_anchor >= 0)
                {
                    // With rows 5 to 12 chosen from the top and 8 rows removed, the anchor stops
                    // at 0 and the current row becomes 4: what is left of the choice.
                    m_anchor = std::max(m_anchor - removed, 0);
                    m_current -= removed;
                    if (m_current < 0)
                        m_anchor = m_current = -1;
                }
                updateScrollBars(false);
            });
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this]
            {
                m_anchor = m_current = -1;
                // Only a reset lowers the widest width; trimming long lines away does not narrow
                // the horizontal range.
                m_widest = 0;
                updateScrollBars(true);
            });
}

int CActionLogContainer::rowHeight() const
{
    // Never below 1, as other methods divide by it.
    return std::max(1, fontMetrics().lineSpacing() + 2);
}

int CActionLogContainer::visibleRows() const
{
    // Counts whole rows only: a 100 pixel viewport with 18 pixel rows gives 5, so 20 lines scroll
    // to row 15 at most and the last line is fully seen.
    return std::max(1, viewport()->height() / rowHeight());
}

int CActionLogContainer::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

int CActionLogContainer::RowAt(QPoint position) const
{
    // Above the viewport counts as the first visible row, which lets a drag run off the top; with
    // an empty log this gives -1.
    if (position.y() < 0)
        return std::min(FirstVisibleRow(), m_model->rowCount() - 1);
    const int row = FirstVisibleRow() + position.y() / rowHeight();
    return row < m_model->rowCount() ? row : -1;
}

std::optional<std::pair<int, int>> CActionLogContainer::Selection() const
{
    if (m_anchor < 0 || m_current < 0)
        return std::nullopt;
    // The anchor may lie below the current row after an upward drag, so the pair is put in order.
    return std::make_pair(std::min(m_anchor, m_current), std::max(m_anchor, m_current));
}

void CActionLogContainer::updateScrollBars(bool toBottom)
{
    QScrollBar* v = verticalScrollBar();
    const int rows = m_model->rowCount();
    v->setPageStep(visibleRows());
    v->setSingleStep(1);
    // The range is set before the value, since the new bottom is read from it.
    v->setRange(0, std::max(0, rows - visibleRows()));
    if (toBottom)
        v->setValue(v->maximum());
    QScrollBar* h = horizontalScrollBar();
    h->setPageStep(viewport()->width());
    h->setSingleStep(fontMetrics().averageCharWidth());
    h->setRange(0, std::max(0, m_widest + 4 - viewport()->width()));
    viewport()->update();
}

void CActionLogContainer::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    const int height = rowHeight();
    const QFontMetrics metrics = fontMetrics();
    // Only rows touching the damaged area are drawn. With 18 pixel rows, row 10 at the top and
    // damage from y 36 to 71, first is 12 and end is 14, so rows 12 and 13 are painted.
    const int first = std::max(0, FirstVisibleRow() + event->rect().top() / height);
    const int end = std::min(m_model->rowCount(), FirstVisibleRow() + event->rect().bottom() / height + 1);
    const int left = 2 - horizontalScrollBar()->value();
    const auto chosen = Selection();
    const int widestBefore = m_widest;
    for (int row = first; row < end; ++row)
    {
        const int top = (row - FirstVisibleRow()) * height;
        const bool selected = chosen && row >= chosen->first && row <= chosen->second;
        if (selected)
        {
            p.fillRect(QRect(0, top, viewport()->width(), height), palette().brush(QPalette::Highlight));
            p.setPen(palette().color(QPalette::HighlightedText));
        }
        else
            p.setPen(m_model->LineColour(row));
        p.drawText(QPoint(left, top + 1 + metrics.ascent()), m_model->LineText(row));
        // Widths are measured only for painted rows, so the horizontal range grows as longer lines
        // come into view.
        m_widest = std::max(m_widest, m_model->LineWidth(row, metrics));
    }
    // A longer line came into view: the horizontal bar takes it in after this paint.
    if (m_widest != widestBefore)
        QTimer::singleShot(0, this, [this] { updateScrollBars(false); });
}

void CActionLogContainer::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Compared with the old range, before it is recomputed: a view at the end stays at the end,
    // and one scrolled up keeps its place.
    const bool atBottom = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    updateScrollBars(atBottom);
}

void CActionLogContainer::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const int row = RowAt(event->position().toPoint());
    // A press below the last line clears the choice; with Shift the anchor stays and only the
    // other end moves.
    if (row < 0)
        m_anchor = m_current = -1;
    else if ((event->modifiers() & Qt::ShiftModifier) && m_anchor >= 0)
        m_current = row;
    else
        m_anchor = m_current = row;
    viewport()->update();
}

void CActionLogContainer::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0)
        return;
    const int row = RowAt(event->position().toPoint());
    // Below the last line the drag reaches to the last row.
    m_current = row < 0 ? m_model->rowCount() - 1 : row;
    viewport()->update();
}

void CActionLogContainer::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy))
    {
        if (const auto chosen = Selection())
        {
            QStringList texts;
            for (int row = chosen->first; row <= chosen->second; ++row)
                texts << m_model->LineText(row);
            QGuiApplication::clipboard()->setText(texts.join('\n'));
        }
        // The copy key is used up even with nothing chosen, and the clipboard then keeps its
        // content.
        return;
    }
    if (event->matches(QKeySequence::SelectAll) && m_model->rowCount() > 0)
    {
        m_anchor = 0;
        m_current = m_model->rowCount() - 1;
        viewport()->update();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Builds a new menu each time, so the tick shows the logging level of that moment. The caller
// decides its lifetime through the owner or by deleting it.
QMenu* CActionLogContainer::BuildContextMenu(QWidget* owner)
{
    auto* menu = new QMenu(owner);
    menu->addAction(hostText(619, "Clear"), this, [this] { m_model->Clear(); });
    menu->addSeparator();
    QMenu* levels = menu->addMenu(hostText(624, "Log Level"));
    auto* group = new QActionGroup(levels);
    struct Level
    {
        unsigned textId;
        const char* text;
        int level;
        int command;
    } table[] = {
        {620, "Simple", 0, halvane::commands::ID_LOG_LEVEL_SIMPLE},
        {621, "Medium", 4, halvane::commands::ID_LOG_LEVEL_MEDIUM},
        {622, "Verbose", 6, halvane::commands::ID_LOG_LEVEL_VERBOSE},
        {623, "Debug", 7, halvane::commands::ID_LOG_LEVEL_DEBUG}};
    CPreferences* prefs = logPreferences();
    for (const Level& l : table)
    {
        QAction* a = levels->addAction(hostText(l.textId, l.text));
        a->setCheckable(true);
        a->setData(l.command);
        // A stored level that is not in the table leaves all four unticked.
        a->setChecked(prefs && LoadShared(prefs->m_loggingLevel) == l.level);
        group->addAction(a);
        const int level = l.level;
        connect(a, &QAction::triggered, this,
                [level]
                {
                    // Looked up again at the click, not kept from when the menu was built.
                    if (CPreferences* p = logPreferences())
                        StoreShared(p->m_loggingLevel, level);
                });
    }
    return menu;
}

void CActionLogContainer::contextMenuEvent(QContextMenuEvent* event)
{
    // Deleted when the handler ends; otherwise each opening would leave a menu behind as a child
    // of the log.
    std::unique_ptr<QMenu> menu(BuildContextMenu(this));
    menu->exec(event->globalPos());
}

CActionLog::CActionLog(QWidget* parent)
    : QDockWidget("Action Log", parent), m_container(new CActionLogContainer(this)),
      m_target(new halvane::QtMessageTarget(this,
                                            [this](halvane::Message& m) -> std::intptr_t
                                            {
                                                // The handler needs m_drain, which the constructor
                                                // body makes; the handle is given out only in
                                                // MakeLogTarget, so no wake-up sent to it comes
                                                // earlier.
                                                if (m.id != WMU_ACTION_LOG)
                                                    return 0;
                                                // A wake-up: the lines queued meanwhile are taken a frame later.
                                                if (!m_drain->isActive())
                                                    m_drain->start(m_container->Lines()->NextFrameMs());
                                                return 0;
                                            }))
{
    setObjectName("ActionLog"); // bar 141
    // Lines are taken a frame after the wake-up: whatever gathered meanwhile comes with one wake-up and one update.
    m_drain = new QTimer(this);
    m_drain->setSingleShot(true);
    m_drain->setInterval(CActionLogModel::kFrameMs);
    connect(m_drain, &QTimer::timeout, this,
            [this]
            {
                for (auto& line : halvane::TakePendingLogLines())
                    AddLogLine(line.kind, QString::fromStdString(line.text));
                // Flushed at once; otherwise the lines would wait another frame for the timer
                // started by Append.
                m_container->Lines()->Flush();
            });
    setWidget(m_container);
    setAllowedAreas(Qt::AllDockWidgetAreas);
}

CActionLog::~CActionLog()
{
    // Another log may have become the target since, and its registration must survive this one's
    // end.
    if (g_target == this)
    {
        halvane::SetActionLogTarget({});
        g_target = nullptr;
    }
}

void CActionLog::MakeLogTarget()
{
    // The last caller wins: it replaces any earlier log as the target.
    g_target = this;
    halvane::SetActionLogTarget(m_target->handle());
}

void CActionLog::AddLogLine(int kind, const QString& text)
{
    m_container->Lines()->Append(kind, text);
}
