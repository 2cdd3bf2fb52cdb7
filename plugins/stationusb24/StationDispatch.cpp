/*
 * Carries out the commands sent to a base station. RunCommand is the entry point: it filters the
 * channel ranges, then switches on the command id and calls a helper here, a dialog or the node
 * discovery code. Commands meant for nodes go out through a temporary broadcast node bound to the
 * default node plug-in. Monitor mode ties together a sampled-data view, a packet listener and the
 * station's state; entering saves the previous state and leaving restores it, so the two belong
 * together.
 */
#include "StationDispatch.h"

#include <QMenu>
#include <QWidget>
#include <vector>

#include "BaseCommands.h"
#include "CNS24LowDutyCycleRule.h"
#include "NodeDiscovery.h"
#include "StationCommandIds.h"
#include "StationDialogs.h"
#include "StationHost.h"
#include "bridge/Cinit_cp2101Dlg.h"
#include "config/CConfigTimeout.h"
#include "maintenance/CReadWriteEEPROM.h"
#include "maintenance/CStopLDCNodes.h"
#include "messages/QtMessageTarget.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/CPXFormViewList.h"
#include "model/STreeCallbacks.h"
#include "model/SSampleSweep.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInterface.h"
#include "settings/RegistryAccess.h"
#include "tables/BasestationModelTables.h"
#include "tables/RadioTables.h"

using halvane::station::Context;
using halvane::station::Host;

namespace
{
// Takes the place of the built-in stop dialog while it is set; when empty, ShowStopNodes falls
// back to RunStopNodes.
std::function<void(CBasestation*, const std::map<std::uint16_t, CNode*>&)> g_stopNodesDialog;

CPXFormViewList* formViews()
{
    SPluginHost* host = Host();
    return host ? host->formViews : nullptr;
}

// Answers 0 when there is no main window, so that result alone does not show that the message was
// delivered.
std::intptr_t sendToMainWindow(MessageId id, std::uintptr_t wParam, std::intptr_t lParam)
{
    QWidget* frame = Context().MainWindow();
    if (!frame)
        return 0;
    halvane::Message message(id, wParam, lParam);
    return halvane::SendMessageTo(frame, message);
}

// The sampled-data view, asking the host to open one when there is none.
CPXFormView* findOrCreateView()
{
    CPXFormViewList* views = formViews();
    CPXFormView* view = views ? views->FindView(FORM_VIEW_SAMPLED_DATA) : nullptr;
    if (!view)
    {
        // The view is looked up again right after the message, so the host has to have registered
        // it by the time the send returns. The result can still be null, which is why the callers
        // check it.
        sendToMainWindow(WMU_MDI_CREATE_VIEW, 1, 0);
        view = views ? views->FindView(FORM_VIEW_SAMPLED_DATA) : nullptr;
    }
    return view;
}

// The view must not be null. Activation needs the parent of the view's window and is skipped
// without one, but the base station is attached either way.
void activateAndAttach(CBasestation* base, CPXFormView* view)
{
    QWidget* window = view->GetViewWindow();
    QWidget* frame = window ? window->parentWidget() : nullptr;
    if (frame)
        sendToMainWindow(WMU_MDI_ACTIVATE_VIEW, reinterpret_cast<std::uintptr_t>(frame), 0);
    view->OnNodeEvent(VIEW_EVENT_ATTACH_BASESTATION, base);
}
} // namespace

namespace halvane::station
{
void SetStopNodesDialog(StopNodesDialog dialog)
{
    g_stopNodesDialog = std::move(dialog);
}

std::string DebugAccessCode()
{
    std::string code;
    if (ReadRegistryString(HKEY_CURRENT_USER, kRegistryKey, "DebugAccessCode", code) && !code.empty())
        return code;
    return "{5A1F7E20-9B6C-4F81-A3D5-617C0E9F4B2A}";
}
} // namespace halvane::station

// Null when the host, its registry, the node category or the default plug-in is missing, so
// callers need just one check.
PXChPlugin* FindDefaultNodePlugin()
{
    SPluginHost* host = Host();
    if (!host || !host->registry)
        return nullptr;
    _VEXAInterface* category = host->registry->FindCategory(halvane::kCategoryNode);
    if (!category)
        return nullptr;
    auto it = category->plugins.find(halvane::kDefaultNodePlugin);
    return it == category->plugins.end() ? nullptr : it->second;
}

int BroadcastNodeCommand(CBasestation* base, int command)
{
    // This check also guarantees that the host and its registry exist, which the binding below
    // relies on without testing them again.
    if (!FindDefaultNodePlugin())
        return -1;
    // The node lives on the stack for this one command and is never entered in the station's node
    // list. It takes over the station's current channel, and the command's own result is dropped:
    // 0 means only that a plug-in was there to run it.
    CNode node(NODE_BROADCAST_ADDRESS, base, base, kNoTreeItem);
    node.BindPlugin(halvane::kCategoryNode, halvane::kDefaultNodePlugin, Host()->registry);
    node.MarkInfoCached(true);
    node.m_radioChannel = base->m_radioChannel.load();
    node.RunCommand(nullptr, command, 0, 0, 0, nullptr);
    return 0;
}

// The node commands that RunCommand passes on unchanged from its default branch. ID_LDC_START is
// not listed because it has its own case, which enters monitor mode before broadcasting.
bool IsBroadcastNodeCommand(int command)
{
    switch (command)
    {
    case ID_SYNC_SAMPLING_START:
    case ID_PING:
    case ID_SLEEP:
    case ID_WAKE:
    case ID_TRIGGER_SESSION:
    case ID_ERASE:
    case ID_READ_WRITE_EEPROM:
    case ID_CYCLE_POWER:
    case ID_STOP_NODE:
        return true;
    default:
        return false;
    }
}

void RemoveFromTree(CBasestation* base)
{
    if (!base->m_treeCallbacks || !base->m_treeCallbacks->RemoveItem)
        return;
    try
    {
        // Nothing reads the base station after this call, either here or in the ID_REMOVE case;
        // keep it that way, since the callback belongs to the tree's side.
        base->m_treeCallbacks->RemoveItem(base->m_treeItem);
    }
    catch (...)
    {
        // Nothing may cross the plug-in table; a removal that failed leaves the item in the tree to see.
    }
}

// Shows the view and sets the monitoring state, but unlike EnterMonitorMode it neither saves the
// previous state nor attaches a listener.
int ShowMonitorView(CBasestation* base)
{
    CPXFormView* view = findOrCreateView();
    if (!view)
        return -1;
    activateAndAttach(base, view);
    base->SetState(BASESTATION_STATE_MONITORING);
    return 0;
}

// Attaches the listener alone: the view is neither activated nor attached to the station, and the
// state stays as it is.
int AttachLowDutyCycleListener(CBasestation* base)
{
    CPXFormView* view = findOrCreateView();
    if (!view)
        return -1;
    base->AttachListener(new CNS24LowDutyCycleRule(base, view));
    return 0;
}

int EnterMonitorMode(CBasestation* base)
{
    CPXFormView* view = findOrCreateView();
    if (!view)
        return -1;
    activateAndAttach(base, view);
    // Entering twice must not overwrite the saved state with MONITORING, or leaving would never
    // get out of it. For example, AVAILABLE is saved on the first entry, the second entry leaves
    // it alone, and ExitMonitorMode returns to AVAILABLE.
    if (base->m_state != BASESTATION_STATE_MONITORING)
        base->SetSavedState(base->m_state);
    base->SetState(BASESTATION_STATE_MONITORING);
    base->AttachListener(new CNS24LowDutyCycleRule(base, view));
    return 0;
}

int ExitMonitorMode(CBasestation* base)
{
    // Read before SetState changes it, as the log line below depends on it. The listener removal
    // and the state restore run even when the station was not monitoring.
    const bool wasMonitoring = base->m_state == BASESTATION_STATE_MONITORING;
    base->m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
    base->SetState(base->m_savedState);
    base->m_monitoringStarted = false;
    if (wasMonitoring)
        halvane::station::Log(0, 5, "Base Station Com %i left monitor mode", int(base->m_comPort));
    return 0;
}

// Monitor mode is left first, so the listener is gone and the earlier state is back before the
// stop dialog works with the station.
int ExitMonitorModeStopNodes(CBasestation* base)
{
    ExitMonitorMode(base);
    return StopLowDutyCycleNodes(base);
}

int StopLowDutyCycleNodes(CBasestation* base, const StopNodesTexts* texts)
{
    std::map<std::uint16_t, CNode*> sampling;
    // Null entries and nodes not in low duty cycle are left out. The dialog is shown even when the
    // resulting map is empty.
    for (auto& [address, node] : base->NodeList())
        if (node && node->m_lowDutyCycle)
            sampling.emplace(address, node);
    const int result = ShowStopNodes(base, sampling, texts);
    base->m_monitoringStarted = false;
    return result;
}

int ShowStopNodes(CBasestation* base, const std::map<std::uint16_t, CNode*>& nodes, const StopNodesTexts* texts)
{
    if (!g_stopNodesDialog)
        return halvane::station::RunStopNodes(base, nodes, texts);
    // The replacement dialog receives no texts and reports no result, so 0 is answered for it.
    g_stopNodesDialog(base, nodes);
    return 0;
}

// Appends to the caller's text instead of replacing it; states other than unavailable and
// available add nothing.
int GetStatusText(CBasestation* base, std::string* text)
{
    if (!text)
        return 0;
    if (base->m_state == BASESTATION_STATE_UNAVAILABLE)
        *text += "\nStatus: Unverified";
    else if (base->m_state == BASESTATION_STATE_AVAILABLE)
        *text += "\nStatus: Available\nFrequency: " + FormatRadioChannelFrequency(base->m_radioChannel);
    return 0;
}

int IsSupportedBaseModel(std::uint16_t modelNumber)
{
    // Starts at 0, which is not among the accepted indices, so a lookup that leaves it untouched
    // ends in -1. Here 0 means supported.
    int index = 0;
    GetBasestationModelIndex(modelNumber, &index);
    switch (index)
    {
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
        return 0;
    default:
        return -1;
    }
}

int ReadBaseInfo(CBasestation* base)
{
    std::uint16_t channel = 0, firmware = 0;
    // Both words are read before anything is stored, so a failure leaves the station's fields as
    // they were. The port is closed then, and a caller that wants to retry has to open it again.
    if (base->ReadEeprom(BASE_EEPROM_RADIO_CHANNEL, &channel) != 0 ||
        base->ReadEeprom(BASESTATION_EEPROM_FIRMWARE_VERSION, &firmware) != 0)
    {
        base->ClosePort();
        return -1;
    }
    base->m_radioChannel = channel;
    // The high byte is the major version and the low byte the minor: 0x0312 gives 3 and 18.
    base->m_firmwareMajor = firmware >> 8;
    base->m_firmwareMinor = firmware & 0xFF;
    return 0;
}

void BuildGroupMenu(CBasestation*, SGroupMenu* record)
{
    // A menu already in the record is kept. A new one has no Qt parent, so its deletion falls to
    // whoever holds the record; kinds other than 1 and 2 get it empty.
    if (!record || record->menu)
        return;
    record->menu = new QMenu();
    if (record->kind == 1 || record->kind == 2)
        record->menu->addAction(QString("Remove"))->setData(ID_REMOVE);
}

int RunCommand(CBasestation* base, int command, int flag, int, int, void* data)
{
    if (flag != 0 || !base)
        return 0;
    // Has to come before the wider channel check below, which would otherwise turn down valid
    // channels too. Only the presence of data counts here, not its content.
    if (command >= ID_SET_FREQUENCY_FIRST && command <= ID_SET_FREQUENCY_LAST)
        return ChangeBaseFrequency(base, command, 0, data != nullptr);
    // The channel commands of channels no radio has (a node of unknown channel, 0, asks for 25389): not done.
    if (command >= ChannelCommand(0) && command <= ChannelCommand(0xFF))
        return -1;
    switch (command)
    {
    case ID_BASE_IS_SUPPORTED_MODEL:
        return data ? IsSupportedBaseModel(*static_cast<const std::uint16_t*>(data)) : -1;
    case ID_BASE_READ_INFO:
        return ReadBaseInfo(base);
    case ID_BASE_CONFIGURE:
        return halvane::station::RunConfiguration(base);
    case ID_RADIO_CONFIGURE:
        return halvane::station::RunRadioConfiguration(base);
    case ID_BASE_UPGRADE_FIRMWARE:
        return halvane::station::RunFirmwareUpgrade(base);
    case ID_BASE_SCAN_FREQUENCIES:
        ScanFrequencies(base);
        return 0;
    case ID_BASE_ADD_NODE:
        AddSingleNode(base);
        return 0;
    case ID_BASE_MONITOR_MODE:
        // The result is dropped, so the caller gets 0 even when no view could be opened.
        EnterMonitorMode(base);
        return 0;
    case ID_BASE_STOP_MONITORING:
        // Despite the command's name, this removes the discovery listener; the low duty cycle
        // listener and the station's state are untouched.
        base->m_comm.RemoveListener(RULE_KEY_NODE_DISCOVERY);
        return 0;
    case ID_BASE_NODE_DISCOVERY:
        RunNodeDiscovery(base);
        return 0;
    case ID_BASE_EXIT_MONITOR_CONTINUE:
        ExitMonitorMode(base);
        return 0;
    case ID_BASE_EXIT_MONITOR_STOP:
        return ExitMonitorModeStopNodes(base);
    case ID_BASE_ATTACH_LISTENER:
        AttachLowDutyCycleListener(base);
        return 0;
    case ID_BASE_MONITOR_VIEW:
        ShowMonitorView(base);
        return 0;
    case ID_BASE_BEACON_ON:
        return SetBeacon(base, 1, 0);
    case ID_BASE_BEACON_OFF:
        return SetBeacon(base, 0, 0);
    case ID_BASE_ENABLE_BEACON:
        return SetBeacon(base, 1, 1);
    case ID_BASE_DISABLE_BEACON:
        return SetBeacon(base, 0, 1);
    case ID_BASE_STOP_NODES:
        if (data)
        {
            // The dialog works on its own copy of the map, so changes to the caller's map while it
            // runs do not disturb it. The node pointers are shared, not the nodes copied.
            const std::map<std::uint16_t, CNode*> copy = *static_cast<const std::map<std::uint16_t, CNode*>*>(data);
            return ShowStopNodes(base, copy);
        }
        return 0;
    case ID_BASE_LOAD_NODE_INFO:
        if (data)
            LoadNodeInfo(static_cast<CNode*>(data));
        return 0;
    case ID_BASE_NODE_DISCOVERED:
        if (data)
            OnNodeDiscovered(base, static_cast<const SNodeDiscoveryInfo*>(data));
        return 0;
    case ID_BASE_NODE_DISCOVERED_SHORT:
        if (data)
            OnNodeDiscoveredShort(base, static_cast<const SNodeDiscoveryShort*>(data));
        return 0;
    case ID_ATTACH_OWNER:
        // Null data detaches the tree, after which RemoveFromTree does nothing.
        base->m_treeCallbacks = static_cast<STreeCallbacks*>(data);
        return 0;
    case ID_BUILD_GROUP_MENU:
        BuildGroupMenu(base, static_cast<SGroupMenu*>(data));
        return 0;
    case ID_LDC_START:
        // The listener is attached before the nodes are told to start, and without a view nothing
        // is broadcast.
        if (EnterMonitorMode(base) == 0)
            BroadcastNodeCommand(base, ID_LDC_START);
        return 0;
    case ID_REMOVE:
        RemoveFromTree(base);
        return 0;
    case ID_GET_STATUS_TEXT:
        return GetStatusText(base, static_cast<std::string*>(data)), 0;
    case ID_BASE_DEBUG_COMMANDS:
        return halvane::station::RunEepromEditor(base);
    case ID_BASE_INITIALIZE:
        return halvane::station::RunBridgeInitializer(base);
    case ID_BASE_CONFIGURE_TIMEOUT:
        return halvane::station::RunTimeoutConfiguration(base);
    case ID_BASE_LOCK_OPTIONS:
        return halvane::station::RunLockConfiguration(base);
    default:
        // Unknown commands also answer 0, so the caller cannot tell them from handled ones.
        if (IsBroadcastNodeCommand(command))
            BroadcastNodeCommand(base, command);
        return 0;
    }
}
