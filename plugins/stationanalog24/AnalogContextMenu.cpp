#include <QMenu>

#include "AnalogDispatch.h"
#include "StationCommandIds.h"
#include "StationHost.h"
#include "StationMenuHelpers.h"
#include "model/CBasestation.h"
#include "prefs/CPreferences.h"
#include "ui/MenuCommand.h"

using halvane::MakeMenuCommand;
using namespace halvane::station::menus;

namespace
{
bool ldcBroadcastAllowed()
{
    SPluginHost* host = halvane::station::Host();
    return host && host->prefs && host->prefs->m_enableRF;
}

void buildAvailable(CBasestation* base, QMenu* menu)
{
    removeAllExcept(menu, ID_REMOVE_BASE_STATION);
    Inserter in(menu);
    in.command("Monitor Mode", ID_BASE_MONITOR_MODE);
    in.command("Reverify Base Station", ID_BASE_REVERIFY);
    in.separator();
    in.popup(popupOf(menu, "Add Nodes",
                     {{"Add Single Node", ID_BASE_ADD_NODE},
                      {"Node Discovery", ID_BASE_NODE_DISCOVERY},
                      {"Scan Network", ID_BASE_SCAN_NETWORK},
                      {"Scan Frequencies", ID_BASE_SCAN_FREQUENCIES}}));
    QMenu* configure = popupOf(menu, "Configure", {{"Configure Base Station", ID_BASE_CONFIGURE}});
    // Channels 25 and 26 are not offered.
    configure->addMenu(frequencyMenu(configure, 24, base->m_radioChannel));
    in.popup(configure);
    in.separator();
    auto* broadcast = new QMenu("Network Broadcast", menu);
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
    in.popup(broadcast);
    in.separator();
}

void buildMonitoring(QMenu* menu)
{
    removeAllExcept(menu, -1);
    insertAt(menu, 0, MakeMenuCommand(menu, "Base Station in Monitor Mode", ID_MONITOR_LABEL));
    auto* separator = new QAction(menu);
    separator->setSeparator(true);
    insertAt(menu, 1, separator);
    if (ldcBroadcastAllowed())
        insertAt(menu, 2, MakeMenuCommand(menu, "Broadcast Low Duty Cycle Start", ID_LDC_START));
    insertAt(menu, 3, MakeMenuCommand(menu, "Exit Monitoring - Stop Nodes", ID_BASE_EXIT_MONITOR_STOP));
    insertAt(menu, 4,
             MakeMenuCommand(menu, "Exit Monitoring - Nodes continue sampling", ID_BASE_EXIT_MONITOR_CONTINUE));
}

void replaceWith(QMenu* menu, std::initializer_list<std::pair<const char*, int>> items)
{
    removeAllExcept(menu, -1);
    int position = 0;
    for (auto& [text, id] : items)
        insertAt(menu, position++, MakeMenuCommand(menu, text, id));
}

void debugItems(QMenu* menu)
{
    if (debugMode())
    {
        Inserter in(menu);
        in.popup(popupOf(menu, "Debug Commands",
                         {{"Initialize", ID_BASE_INITIALIZE},
                          {"Configure End Of Stream", ID_BASE_CONFIGURE_END_OF_STREAM},
                          {"Debug Commands", ID_BASE_DEBUG_COMMANDS},
                          {"Upgrade Firmware", ID_BASE_UPGRADE_FIRMWARE}}));
        in.separator();
    }
    else if (held(Qt::Key_F1))
        replaceWith(menu, {{"Upgrade Firmware", ID_BASE_UPGRADE_FIRMWARE}});
    else if (held(Qt::Key_F2) && held(Qt::Key_Control))
        replaceWith(menu, {{"Initialize", ID_BASE_INITIALIZE},
                           {"Configure End Of Stream", ID_BASE_CONFIGURE_END_OF_STREAM},
                           {"Debug Commands", ID_BASE_DEBUG_COMMANDS}});
}
} // namespace

namespace halvane::analog
{
int BuildContextMenu(CBasestation* base, QMenu* menu, int state)
{
    if (!base || !menu)
        return 0;
    switch (base->m_state)
    {
    case BASESTATION_STATE_AVAILABLE:
        buildAvailable(base, menu);
        break;
    case BASESTATION_STATE_MONITORING:
        buildMonitoring(menu);
        break;
    case BASESTATION_STATE_SAMPLING_NETWORK:
        removeAllExcept(menu, -1);
        break;
    default:
        break;
    }
    if (state == BASESTATION_STATE_AVAILABLE)
        debugItems(menu);
    else if (state == BASESTATION_STATE_UNAVAILABLE && held(Qt::Key_F1))
        replaceWith(menu, {{"Upgrade Firmware", ID_BASE_UPGRADE_FIRMWARE}});
    return 0;
}
} // namespace halvane::analog
