/*
 * Builds the base station's context menu in two passes. The first pass chooses the ordinary items
 * from the state stored in the base station; the second looks at the state the caller passed and
 * may add debug commands or replace what the first pass built. Debug mode and the keys held while
 * the menu opens decide the second pass.
 */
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
// Missing host or preferences count as not allowed, so the low-duty-cycle broadcast isn't offered
// then.
bool ldcBroadcastAllowed()
{
    SPluginHost* host = halvane::station::Host();
    return host && host->prefs && host->prefs->m_enableRF;
}

// Clears the menu down to its remove command first, so the items aren't added beside older ones.
void buildAvailable(CBasestation* base, QMenu* menu)
{
    removeAllExcept(menu, ID_REMOVE_BASE_STATION);
    Inserter in(menu);
    insertAvailableHead(in, menu);
    QMenu* configure = popupOf(menu, "Configure", {{"Configure Base Station", ID_BASE_CONFIGURE}});
    // Channels 25 and 26 are not offered.
    configure->addMenu(frequencyMenu(configure, 24, base->m_radioChannel));
    in.popup(configure);
    in.separator();
    in.popup(networkBroadcastMenu(menu, base));
    in.separator();
}

// Drops the present items and inserts the new ones at positions 0, 1, 2 and so on, which keeps the
// order of the list.
void replaceWith(QMenu* menu, std::initializer_list<std::pair<const char*, int>> items)
{
    removeAllExcept(menu, -1);
    int position = 0;
    for (auto& [text, id] : items)
        insertAt(menu, position++, MakeMenuCommand(menu, text, id));
}

// Debug mode adds a popup to the normal menu, and the keys aren't looked at then. Otherwise F1, or
// F2 with Ctrl, swaps the whole menu for a few maintenance commands; F1 wins if all are held.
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
        buildMonitoringMenu(menu, ldcBroadcastAllowed());
        break;
    case BASESTATION_STATE_SAMPLING_NETWORK:
        removeAllExcept(menu, -1);
        break;
    // Other states leave the caller's menu as it came.
    default:
        break;
    }
    // Must follow the switch, because replaceWith discards whatever was built before it.
    if (state == BASESTATION_STATE_AVAILABLE)
        debugItems(menu);
    else if (state == BASESTATION_STATE_UNAVAILABLE && held(Qt::Key_F1))
        replaceWith(menu, {{"Upgrade Firmware", ID_BASE_UPGRADE_FIRMWARE}});
    return 0;
}
} // namespace halvane::analog
