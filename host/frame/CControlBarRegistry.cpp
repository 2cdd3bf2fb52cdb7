/*
 * Keeps the tool bars in one ordered list of borrowed entries and answers whether a bar's state
 * word holds the bits of a mask. New states go through SetState, also when Apply brings a whole
 * list, and the change callback then lets the owner refresh its buttons through HasState. A
 * separate atomic pointer hands the current registry to other code. DockAll does nothing until
 * SetOwner has given it a frame.
 */
#include "frame/CControlBarRegistry.h"

#include <QMainWindow>
#include <QToolBar>
#include <atomic>

namespace
{
std::atomic<CControlBarRegistry*> g_registry{nullptr};
}

CControlBarRegistry* TheControlBarRegistry()
{
    return g_registry.load();
}
void SetControlBarRegistry(CControlBarRegistry* registry)
{
    g_registry.store(registry);
}

int CControlBarRegistry::Add(SControlBarEntry* entry, int position)
{
    if (!entry)
        return -1;
    for (const SControlBarEntry* e : m_entries)
        if (e->key == entry->key)
            return -1;
    if (position >= 0 && position <= static_cast<int>(m_entries.size()))
        m_entries.insert(m_entries.begin() + position, entry);
    else
        m_entries.push_back(entry);
    return 0;
}

QToolBar* CControlBarRegistry::FindBar(const std::string& key) const
{
    for (const SControlBarEntry* e : m_entries)
        if (e->key == key)
            return e->bar;
    return nullptr;
}

// Entries sharing the key all take the state; the callback runs once after the loop, even for an
// unchanged value, and not at all for an unknown key.
void CControlBarRegistry::SetState(const std::string& key, int state)
{
    bool changed = false;
    for (SControlBarEntry* e : m_entries)
        if (e->key == key)
        {
            e->state = state;
            changed = true;
        }
    if (changed && m_onChange)
        m_onChange();
}

// State 3 passes mask 2 but not mask 4; state -1 passes every mask.
bool CControlBarRegistry::HasState(const std::string& key, int mask) const
{
    for (const SControlBarEntry* e : m_entries)
        if (e->key == key)
            return (e->state & mask) == mask;
    return false;
}

void CControlBarRegistry::DockAll()
{
    if (!m_frame)
        return;
    QToolBar* previous = nullptr;
    for (SControlBarEntry* e : m_entries)
    {
        if (!e->bar)
            continue;
        e->bar->setAllowedAreas(Qt::AllToolBarAreas);
        e->bar->setMovable(true);
        // Bars added one after another to one area line up left to right.
        const Qt::ToolBarArea area = previous ? m_frame->toolBarArea(previous) : Qt::TopToolBarArea;
        m_frame->addToolBar(area == Qt::NoToolBarArea ? Qt::TopToolBarArea : area, e->bar);
        previous = e->bar;
    }
}

void CControlBarRegistry::Apply(const ToolbarStates& states)
{
    for (const ToolbarState& entry : states)
        SetState(entry.key, entry.state);
}
