#include "plugin/CommandIds.h"
#include "log/ActionLog.h"

#include "messages/QtMessageTarget.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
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
    ++m_total;
    m_pending.push_back({std::move(text), halvane::LogKindColour(kind)});
    if (!m_flushQueued)
    {
        m_flushQueued = true;
        // One model update a frame for whatever arrived meanwhile.
        QTimer::singleShot(kFrameMs, this, &CActionLogModel::Flush);
    }
}

void CActionLogModel::Flush()
{
    m_flushQueued = false;
    if (m_pending.empty())
        return;
    if (m_pending.size() > static_cast<size_t>(kCapacity))
        m_pending.erase(m_pending.begin(), m_pending.end() - kCapacity);
    // Past the capacity the oldest go a block at a time, so a flood does not move the view on every flush.
    const size_t total = m_lines.size() + m_pending.size();
    const size_t overflow =
        total > static_cast<size_t>(kCapacity) ? std::min(m_lines.size(), total - kCapacity + kTrimBlock) : 0;
    if (overflow > 0)
    {
        beginRemoveRows({}, 0, static_cast<int>(overflow) - 1);
        m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<long>(overflow));
        endRemoveRows();
    }
    const int first = static_cast<int>(m_lines.size());
    beginInsertRows({}, first, first + static_cast<int>(m_pending.size()) - 1);
    for (Line& l : m_pending)
        m_lines.push_back(std::move(l));
    m_pending.clear();
    endInsertRows();
    emit linesAdded();
}

void CActionLogModel::Clear()
{
    beginResetModel();
    m_lines.clear();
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

CActionLogContainer::CActionLogContainer(QWidget* parent) : QListView(parent), m_model(new CActionLogModel(this))
{
    setObjectName("ActionLogContainer"); // control 1011
    setModel(m_model);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font("Verdana");
    font.setPixelSize(13);
    setFont(font);
    connect(m_model, &CActionLogModel::linesAdded, this, [this] { scrollToBottom(); });
}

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
        a->setChecked(prefs && LoadShared(prefs->m_loggingLevel) == l.level);
        group->addAction(a);
        const int level = l.level;
        connect(a, &QAction::triggered, this,
                [level]
                {
                    if (CPreferences* p = logPreferences())
                        StoreShared(p->m_loggingLevel, level);
                });
    }
    return menu;
}

void CActionLogContainer::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu(BuildContextMenu(this));
    menu->exec(event->globalPos());
}

CActionLog::CActionLog(QWidget* parent)
    : QDockWidget("Action Log", parent), m_container(new CActionLogContainer(this)),
      m_target(new halvane::QtMessageTarget(this,
                                            [this](halvane::Message& m) -> std::intptr_t
                                            {
                                                if (m.id != WMU_ACTION_LOG)
                                                    return 0;
                                                // A wake-up: the lines queued meanwhile are taken a frame later.
                                                if (!m_drain->isActive())
                                                    m_drain->start();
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
                m_container->Lines()->Flush();
            });
    setWidget(m_container);
    setAllowedAreas(Qt::AllDockWidgetAreas);
}

CActionLog::~CActionLog()
{
    if (g_target == this)
    {
        halvane::SetActionLogTarget({});
        g_target = nullptr;
    }
}

void CActionLog::MakeLogTarget()
{
    g_target = this;
    halvane::SetActionLogTarget(m_target->handle());
}

void CActionLog::AddLogLine(int kind, const QString& text)
{
    m_container->Lines()->Append(kind, text);
}
