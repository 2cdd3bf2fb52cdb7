/*
 * Receives the commands sent to the base station and routes each to the window, exchange or
 * discovery routine that does the work. Frequency commands are an id range and are picked out
 * before the switch, while node broadcasts are recognised in its default branch. The meaning of
 * the data pointer depends on the command, so the caller must pass the type that the matching case
 * casts to. The group menu and the two exits from monitoring are built here too.
 */
#include "AnalogDispatch.h"

#include <QMenu>

#include "AnalogCommands.h"
#include "AnalogDebugDialog.h"
#include "AnalogDiscovery.h"
#include "BaseCommands.h"
#include "NodeDiscovery.h"
#include "StationCommandIds.h"
#include "StationDialogs.h"
#include "StationDispatch.h"
#include "StationHost.h"
#include "maintenance/CStopLDCNodes.h"
#include "model/CBasestation.h"
#include "model/CMonitorRule.h"
#include "model/CNode.h"
#include "model/STreeCallbacks.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "ui/MenuCommand.h"

namespace halvane::analog
{
namespace
{
constexpr char kFrequencyFailure[] = "Failed to change the base station's frequency!";
// Used both when monitoring ends with a stop of the nodes and by the stop command that brings its
// own list.
const StopNodesTexts kAnalogStopNodesTexts = {
    "Attempting to stop all nodes.  Once all the nodes have stopped this window will close.", "LDC Nodes:"};
} // namespace

// Fills the record only if it has no menu yet, so a menu supplied earlier is kept. The new menu
// has no parent and is left in the record for the caller. Kind 1 gets the broadcast commands and
// Remove, kind 2 gets Remove alone, and another kind gets an empty menu.
void BuildGroupMenu(CBasestation*, SGroupMenuRequest* record)
{
    if (!record || record->menu)
        return;
    record->menu = new QMenu();
    if (record->kind == 1)
    {
        auto* broadcast = record->menu->addMenu(QString("Network Broadcast"));
        broadcast->addAction(halvane::MakeMenuCommand(broadcast, "Trigger Datalogging Session", ID_TRIGGER_SESSION));
        SPluginHost* host = halvane::station::Host();
        // Low duty cycle needs the radio preference; without a host or preferences the item is
        // left out.
        if (host && host->prefs && host->prefs->m_enableRF)
            broadcast->addAction(halvane::MakeMenuCommand(broadcast, "Low Duty Cycle Start", ID_LDC_START));
        record->menu->addSeparator();
        record->menu->addAction(halvane::MakeMenuCommand(record->menu, "Remove", ID_REMOVE));
    }
    else if (record->kind == 2)
        record->menu->addAction(halvane::MakeMenuCommand(record->menu, "Remove", ID_REMOVE));
}

// Takes the listener off before the state changes, so the station isn't marked available with that
// listener still attached.
int ExitMonitoringContinue(CBasestation* base)
{
    base->m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
    base->SetState(BASESTATION_STATE_AVAILABLE);
    base->m_monitoringStarted = false;
    return 0;
}

// Leaves monitoring first, so the low-duty-cycle listener is already gone when the nodes are
// stopped.
int ExitMonitoringStopNodes(CBasestation* base)
{
    ExitMonitoringContinue(base);
    StopLowDutyCycleNodes(base, &kAnalogStopNodesTexts);
    return 0;
}

// A nonzero flag or a null base does nothing and returns 0. Many cases return 0 whatever their
// window or routine came to, so 0 alone doesn't prove that something was done.
int RunCommand(CBasestation* base, int command, int flag, int, int, void* data)
{
    if (flag != 0 || !base)
        return 0;
    if (command >= ID_SET_FREQUENCY_FIRST && command <= ID_SET_FREQUENCY_LAST)
        return ChangeBaseFrequency(base, command, 0, false, kFrequencyFailure);
    switch (command)
    {
    case ID_BASE_DEBUG_COMMANDS:
        halvane::analog::RunEepromEditor(base);
        return 0;
    case ID_BASE_INITIALIZE:
        RunInitializer(base);
        return 0;
    case ID_BASE_CONFIGURE:
        RunConfiguration(base);
        return 0;
    case ID_RADIO_CONFIGURE:
        halvane::station::RunRadioConfiguration(base);
        return 0;
    case ID_BASE_IS_SUPPORTED_MODEL:
        // 0 means supported: a model word of 2203 gives 0, and another model or a null pointer
        // gives -1.
        return data && *static_cast<const std::uint16_t*>(data) == kAnalogModelNumber ? 0 : -1;
    case ID_BASE_READ_INFO:
        return ReadBaseInfo(base);
    case ID_BASE_SCAN_FREQUENCIES:
        ScanFrequencies(base);
        return 0;
    case ID_BASE_UPGRADE_FIRMWARE:
        RunFirmwareUpgrade(base);
        return 0;
    case ID_BASE_ADD_NODE:
        halvane::analog::AddSingleNode(base);
        return 0;
    // Both commands open the same view, and its result is dropped.
    case ID_BASE_MONITOR_MODE:
    case ID_BASE_MONITOR_VIEW:
        ShowMonitorView(base);
        return 0;
    case ID_BASE_STOP_MONITORING:
        base->m_comm.RemoveListener(RULE_KEY_NODE_DISCOVERY);
        return 0;
    case ID_BASE_NODE_DISCOVERY:
        halvane::analog::DiscoverNodes(base);
        return 0;
    case ID_BASE_EXIT_MONITOR_CONTINUE:
        return ExitMonitoringContinue(base);
    case ID_BASE_EXIT_MONITOR_STOP:
        return ExitMonitoringStopNodes(base);
    case ID_BASE_CONFIGURE_END_OF_STREAM:
        RunEndOfStreamConfiguration(base);
        return 0;
    case ID_BASE_ATTACH_LISTENER:
        return AttachLowDutyCycleListener(base);
    case ID_BASE_STOP_NODES:
        // Without a list the command does nothing.
        if (data)
        {
            // The host keeps its list; the dialog works on a copy.
            const std::map<std::uint16_t, CNode*> copy = *static_cast<const std::map<std::uint16_t, CNode*>*>(data);
            ShowStopNodes(base, copy, &kAnalogStopNodesTexts);
        }
        return 0;
    case ID_BASE_NODE_DISCOVERED_SHORT:
        // Passes on the -1 of an announced node that no plug-in could take; a null record gives 0.
        return data ? halvane::analog::OnNodeDiscoveredShort(base, static_cast<const SNodeDiscoveryShort*>(data)) : 0;
    case ID_ATTACH_OWNER:
        // Keeps the caller's pointer without copying the callbacks, so they must outlive their
        // use. AddSingleNode reads them later to identify a node.
        base->m_treeCallbacks = static_cast<STreeCallbacks*>(data);
        return 0;
    case ID_BUILD_GROUP_MENU:
        halvane::analog::BuildGroupMenu(base, static_cast<SGroupMenuRequest*>(data));
        return 0;
    case ID_LDC_START:
        // The start is broadcast only after the monitor view reports 0; otherwise no node is told
        // to start.
        if (ShowMonitorView(base) == 0)
            BroadcastNodeCommand(base, ID_LDC_START);
        return 0;
    case ID_REMOVE:
        RemoveFromTree(base);
        return 0;
    case ID_GET_STATUS_TEXT:
        GetStatusText(base, static_cast<std::string*>(data));
        return 0;
    default:
        // The long discovery record (23102), the beacon and the node-information requests are not this base
        // station's.
        if (IsBroadcastNodeCommand(command))
            BroadcastNodeCommand(base, command);
        return 0;
    }
}
} // namespace halvane::analog
