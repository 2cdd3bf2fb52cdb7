/*
 * Puts together the context menus of base stations from actions that carry command ids. An
 * Inserter adds items in call order ahead of the host's remove command, while buildMonitoringMenu
 * empties the menu first and then fills it by position. Popups are created with a parent menu that
 * later deletes them, because adding a submenu to a QMenu does not hand over its ownership.
 */
#include "StationMenuHelpers.h"

#include <string>

#include "StationCommandIds.h"
#include "StationDispatch.h"
#include "model/CBasestation.h"
#include "model/HostHelpers.h"
#include "settings/RegistryAccess.h"
#include "tables/RadioTables.h"
#include "ui/MenuCommand.h"

using halvane::FindMenuCommand;
using halvane::MakeMenuCommand;

namespace halvane::station::menus
{
// Looked up again for each insertion, so two items added as A and then B end up as A, B, Remove.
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
    // The list returned by actions() is a copy, so taking actions out of the menu does not disturb
    // the loop.
    for (QAction* action : menu->actions())
    {
        if (!action->isSeparator() && !action->menu() && halvane::MenuCommandId(action) == keep)
            continue;
        menu->removeAction(action);
        // An action with another parent is only detached. A submenu's action belongs to the
        // submenu, so deleting it here would break that submenu.
        if (action->parent() == menu)
            delete action;
    }
}

void insertAt(QMenu* menu, int position, QAction* action)
{
    const auto actions = menu->actions();
    // With three actions, position 1 inserts before the second; position 3 has nothing to stand
    // before, and a null action makes Qt append.
    menu->insertAction(position < actions.size() ? actions[position] : nullptr, action);
}

// A checkedChannel outside 11 to lastChannel leaves no item marked, and a lastChannel below 11
// gives an empty popup.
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
void insertAvailableHead(Inserter& in, QMenu* menu)
{
    in.command("Monitor Mode", ID_BASE_MONITOR_MODE);
    in.command("Reverify Base Station", ID_BASE_REVERIFY);
    in.separator();
    in.popup(popupOf(menu, "Add Nodes",
                     {{"Add Single Node", ID_BASE_ADD_NODE},
                      {"Node Discovery", ID_BASE_NODE_DISCOVERY},
                      {"Scan Network", ID_BASE_SCAN_NETWORK},
                      {"Scan Frequencies", ID_BASE_SCAN_FREQUENCIES}}));
}

QMenu* networkBroadcastMenu(QMenu* parent, CBasestation* base)
{
    auto* broadcast = new QMenu("Network Broadcast", parent);
    auto* sample = new QMenu("Sample", broadcast);
    if (base->SupportsSyncSampling())
        sample->addAction(MakeMenuCommand(sample, "Synchronized Sampling Start", ID_SYNC_SAMPLING_START));
    sample->addAction(MakeMenuCommand(sample, "Low Duty Cycle Start", ID_LDC_START));
    sample->addAction(MakeMenuCommand(sample, "Armed Datalogging", ID_ARMED_DATALOGGING));
    sample->addAction(MakeMenuCommand(sample, "Trigger Datalogging Session", ID_TRIGGER_SESSION));
    sample->addAction(MakeMenuCommand(sample, "Erase", ID_ERASE));
    broadcast->addMenu(sample);
    broadcast->addMenu(popupOf(broadcast, "Communicate",
                               {{"Ping", ID_PING},
                                {"Stop Node", ID_STOP_NODE},
                                {"Wake Node", ID_WAKE},
                                {"Sleep", ID_SLEEP},
                                {"Cycle Power", ID_CYCLE_POWER}}));
    broadcast->addMenu(popupOf(broadcast, "Configure", {{"Read/Write EEPROM", ID_READ_WRITE_EEPROM}}));
    return broadcast;
}

void buildMonitoringMenu(QMenu* menu, bool lowDutyCycleBroadcast)
{
    removeAllExcept(menu, -1);
    insertAt(menu, 0, MakeMenuCommand(menu, "Base Station in Monitor Mode", ID_MONITOR_LABEL));
    auto* separator = new QAction(menu);
    separator->setSeparator(true);
    insertAt(menu, 1, separator);
    // Without this item the menu holds two actions, so positions 3 and 4 below become its third
    // and fourth; with it they are the fourth and fifth.
    if (lowDutyCycleBroadcast)
        insertAt(menu, 2, MakeMenuCommand(menu, "Broadcast Low Duty Cycle Start", ID_LDC_START));
    // Past the end when the broadcast start is missing: they are appended.
    insertAt(menu, 3, MakeMenuCommand(menu, "Exit Monitoring - Stop Nodes", ID_BASE_EXIT_MONITOR_STOP));
    insertAt(menu, 4,
             MakeMenuCommand(menu, "Exit Monitoring - Nodes continue sampling", ID_BASE_EXIT_MONITOR_CONTINUE));
}
} // namespace halvane::station::menus
