/*
 * Fills the base station's context menu in place according to the state passed in.
 * BuildContextMenu picks the branch; an available station gets its ordinary menu first, which
 * debug mode then extends or held keys replace. The entries carry command ids such as
 * ID_BASE_CONFIGURE, which RunCommand in StationDispatch.cpp handles.
 */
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
    // The removal command is spared here, whereas the key-driven menus below pass -1 and do not
    // ask for it to be kept.
    removeAllExcept(menu, ID_REMOVE_BASE_STATION);
    Inserter in(menu);
    insertAvailableHead(in, menu);
    QMenu* configure =
        popupOf(menu, "Configure",
                {{"Configure Base Station", ID_BASE_CONFIGURE}, {"Configure Timeout", ID_BASE_CONFIGURE_TIMEOUT}});
    configure->addMenu(frequencyMenu(configure, 24, base->m_radioChannel));
    in.popup(configure);
    in.separator();
    if (base->SupportsBeacon())
        in.popup(popupOf(menu, "Beacon",
                         {{"Enable Beacon", ID_BASE_ENABLE_BEACON}, {"Disable Beacon", ID_BASE_DISABLE_BEACON}}));
    in.popup(networkBroadcastMenu(menu, base));
    in.separator();
}

void debugItems(CBasestation* base, QMenu* menu)
{
    // Debug mode adds its submenu to the ordinary menu and returns, so held keys are not looked
    // at.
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
    // The keys replace the ordinary menu instead of extending it. F1 is tested first, so it wins
    // when Ctrl+F2 is held as well.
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
        // The order matters: buildAvailable starts by clearing the menu, so debug entries inserted
        // before it would be lost.
        buildAvailable(base, menu);
        debugItems(base, menu);
        break;
    case BASESTATION_STATE_MONITORING:
    {
        SPluginHost* host = halvane::station::Host();
        // A missing host or missing preferences counts as low duty cycle switched off.
        buildMonitoringMenu(menu, host && host->prefs && host->prefs->m_enableLowDutyCycle);
        break;
    }
    case BASESTATION_STATE_SAMPLING_NETWORK:
        removeAllExcept(menu, -1);
        break;
    case BASESTATION_STATE_UNAVAILABLE:
        // With neither key combination held, the menu stays as the caller handed it in.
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
