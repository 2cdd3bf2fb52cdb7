#include "StationMenuHelpers.h"

#include <string>

#include "StationCommandIds.h"
#include "StationDispatch.h"
#include "model/HostHelpers.h"
#include "settings/RegistryAccess.h"
#include "tables/RadioTables.h"
#include "ui/MenuCommand.h"

using halvane::FindMenuCommand;
using halvane::MakeMenuCommand;

namespace halvane::station::menus
{
QAction* Inserter::before() const
{
    return FindMenuCommand(m_menu, ID_REMOVE_BASE_STATION);
}

void Inserter::command(const char* text, int id)
{
    m_menu->insertAction(before(), MakeMenuCommand(m_menu, text, id));
}

void Inserter::separator()
{
    m_menu->insertSeparator(before());
}

void Inserter::popup(QMenu* sub)
{
    m_menu->insertMenu(before(), sub);
}

void removeAllExcept(QMenu* menu, int keep)
{
    for (QAction* action : menu->actions())
    {
        if (!action->isSeparator() && !action->menu() && halvane::MenuCommandId(action) == keep)
            continue;
        menu->removeAction(action);
        if (action->parent() == menu)
            delete action;
    }
}

void insertAt(QMenu* menu, int position, QAction* action)
{
    const auto actions = menu->actions();
    menu->insertAction(position < actions.size() ? actions[position] : nullptr, action);
}

QMenu* frequencyMenu(QMenu* parent, int lastChannel, int checkedChannel)
{
    auto* sub = new QMenu("Frequency", parent);
    for (int channel = 11; channel <= lastChannel; ++channel)
    {
        QAction* action =
            MakeMenuCommand(sub, QString::fromStdString(FormatRadioChannelFrequency(channel)), ChannelCommand(channel));
        action->setCheckable(true);
        action->setChecked(channel == checkedChannel);
        sub->addAction(action);
    }
    return sub;
}

QMenu* popupOf(QMenu* parent, const char* title, std::initializer_list<std::pair<const char*, int>> items)
{
    auto* sub = new QMenu(title, parent);
    for (auto& [text, id] : items)
        sub->addAction(MakeMenuCommand(sub, text, id));
    return sub;
}

bool debugMode()
{
    std::string value;
    return ReadRegistryString(HKEY_CURRENT_USER, kRegistryKey, "Debug", value) && value == DebugAccessCode();
}

bool held(int key)
{
    return IsKeyDown(key) != 0;
}
} // namespace halvane::station::menus
