#include <QMenu>

#include "StationCommandIds.h"
#include "StationDispatch.h"
#include "StationHost.h"
#include "StationMenuHelpers.h"
#include "model/CBasestation.h"
#include "model/HostHelpers.h"
#include "prefs/CPreferences.h"
#include "settings/RegistryAccess.h"
#include "tables/RadioTables.h"
#include "ui/MenuCommand.h"

using halvane::FindMenuCommand;
using halvane::MakeMenuCommand;

namespace
{
using namespace halvane::station::menus;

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
    QMenu* configure =
        popupOf(menu, "Configure",
                {{"Configure Base Station", ID_BASE_CONFIGURE}, {"Configure Timeout", ID_BASE_CONFIGURE_TIMEOUT}});
    configure->addMenu(frequencyMenu(configure, 24, base->m_radioChannel));
    in.popup(configure);
    in.separator();
    if (base->SupportsBeacon())
        in.popup(popupOf(menu, "Beacon",
                         {{"Enable Beacon", ID_BASE_ENABLE_BEACON}, {"Disable Beacon", ID_BASE_DISABLE_BEACON}}));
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
    SPluginHost* host = halvane::station::Host();
    if (host && host->prefs && host->prefs->m_enableLowDutyCycle)
        insertAt(menu, 2, MakeMenuCommand(menu, "Broadcast Low Duty Cycle Start", ID_LDC_START));
    insertAt(menu, 3, MakeMenuCommand(menu, "Exit Monitoring - Stop Nodes", ID_BASE_EXIT_MONITOR_STOP));
    insertAt(menu, 4,
             MakeMenuCommand(menu, "Exit Monitoring - Nodes continue sampling", ID_BASE_EXIT_MONITOR_CONTINUE));
}

void debugItems(CBasestation* base, QMenu* menu)
{
    if (debugMode())
    {
        Inserter in(menu);
        QMenu* debug = popupOf(menu, "Debug Commands",
                               {{"Initialize", ID_BASE_INITIALIZE},
                                {"Debug Commands", ID_BASE_DEBUG_COMMANDS},
                                {"Upgrade Firmware", ID_BASE_UPGRADE_FIRMWARE},
                                {"Lock Options", ID_BASE_LOCK_OPTIONS}});
        debug->addMenu(frequencyMenu(debug, 26, base->m_radioChannel));
        in.popup(debug);
        in.separator();
        return;
    }
    if (held(Qt::Key_F1))
    {
        removeAllExcept(menu, -1);
        insertAt(menu, 0, MakeMenuCommand(menu, "Upgrade Firmware", ID_BASE_UPGRADE_FIRMWARE));
    }
    else if (held(Qt::Key_F2) && held(Qt::Key_Control))
    {
        removeAllExcept(menu, -1);
        insertAt(menu, 0, MakeMenuCommand(menu, "Initialize", ID_BASE_INITIALIZE));
        insertAt(menu, 2, MakeMenuCommand(menu, "Debug Commands", ID_BASE_DEBUG_COMMANDS));
        QMenu* frequency = frequencyMenu(menu, 26, base->m_radioChannel);
        insertAt(menu, 3, frequency->menuAction());
    }
    else if (held(Qt::Key_Shift) && held(Qt::Key_F3))
    {
        removeAllExcept(menu, -1);
        insertAt(menu, 0, MakeMenuCommand(menu, "Lock Options", ID_BASE_LOCK_OPTIONS));
    }
}
} // namespace

int BuildContextMenu(CBasestation* base, QMenu* menu, int state)
{
    if (!base || !menu)
        return 0;
    switch (state)
    {
    case BASESTATION_STATE_AVAILABLE:
        buildAvailable(base, menu);
        debugItems(base, menu);
        break;
    case BASESTATION_STATE_MONITORING:
        buildMonitoring(menu);
        break;
    case BASESTATION_STATE_SAMPLING_NETWORK:
        removeAllExcept(menu, -1);
        break;
    case BASESTATION_STATE_UNAVAILABLE:
        if (held(Qt::Key_F1))
        {
            removeAllExcept(menu, -1);
            insertAt(menu, 0, MakeMenuCommand(menu, "Upgrade Firmware", ID_BASE_UPGRADE_FIRMWARE));
        }
        else if (held(Qt::Key_F2) && held(Qt::Key_Control))
        {
            removeAllExcept(menu, -1);
            insertAt(menu, 0, MakeMenuCommand(menu, "Monitor Mode", ID_BASE_MONITOR_MODE));
        }
        break;
    default:
        break;
    }
    return 0;
}
