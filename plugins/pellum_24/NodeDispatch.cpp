/*
 * Turns a command id into one operation on one node. NodeCommandDispatch turns away flagged calls
 * and null nodes, sends the channel commands straight to SetNodeFrequencyCommand, and looks the
 * rest up in a table built on first use. The row found says whether the base station must first be
 * brought to the node's channel and what to answer when that fails; then its handler runs with the
 * arguments packed in a Call. The handler's int is the answer to the caller, and larger inputs or
 * results travel through the untyped data pointer, whose real type depends on the command.
 */
#include "NodeDispatch.h"

#include "DatalogDownload.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "FrequencyCommands.h"
#include "config/channel/CChannelActionsDlg.h"
#include "config/groupsync/CMultiSyncConfig.h"
#include "config/ConfigureCommand.h"
#include "models/NodeToolDialogs.h"
#include "model/SGroupConfigureRequest.h"
#include "maintenance/MaintenanceWindows.h"
#include "firmware/CFirmwareUpgrade.h"
#include "NodeCommands.h"
#include "NodeInformation.h"
#include "NodeMenus.h"
#include "PellumHost.h"
#include "plugin/PluginHost.h"
#include "RadioCommands.h"
#include "RestorePoints.h"
#include "SamplingStart.h"
#include "StopWakeCommands.h"
#include "TemperatureLogDownload.h"
#include "triggers/CTriggerBrowser.h"
#include "EepromRetry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/RestorePointKey.h"
#include "model/SGroupMenuRequest.h"
#include "model/Pause.h"
#include "model/STreeCallbacks.h"
#include "model/SSampleSweep.h"
#include "tables/NodeModelTables.h"
#include "services/PromptService.h"
#include "plugin/CommandIds.h"

namespace pellum
{
using namespace halvane::commands;

namespace
{
// A blank EEPROM word, never a model.
constexpr std::uint16_t kBlankLegacyModelNumber = 0xFFFF;

// The arguments of one dispatch, packed so that one function signature fits the whole table. It is
// built on the dispatcher's stack, so a handler may use it only until it returns.
struct Call
{
    QWidget* tree;
    // Not null in a handler, because the dispatcher rejects a null node before it builds the Call.
    CNode* node;
    int command;
    int a;
    // Owned by the caller and cast by the handler without a check: ID_GROUP_SCAN takes a vector of
    // nodes, ID_NODE_CONFIGURE an int to fill. A caller passing another type for the id would have
    // its memory misread. What null means is also up to the handler: groupScan answers -1,
    // groupStart just skips its loop.
    void* data;
};

// How the alignment that precedes a command answers when it fails.
enum class Align
{
    // The handler runs straight away. It is also the choice for handlers that call
    // AlignBaseStationToNode themselves, such as startSynchronized.
    None,
    // The caller gets 0, which is also what many handlers answer after running, so it cannot tell
    // from the answer that the command was dropped.
    ZeroOnFailure,
    // The caller gets -1, the same answer as for an unknown command.
    MinusOneOnFailure,
};

// What the table holds for a command id: the condition for running it and the function to run.
struct Row
{
    Align align;
    // A plain function pointer, so a lambda put here must not capture; whatever it needs has to
    // come through the Call.
    int (*run)(const Call&);
    const char* unavailable = nullptr; // the window this command would open, not there yet
};

int notAvailable(const char* name)
{
    return LogWindowNotAvailable(Host(), name);
}

// Answers 0 so that a handler can show a message and finish in one statement, as initialize and
// trigger do. A handler that must report a failure to its caller ignores this value, as configure
// does with its -3.
int box(const char* text, const char* title, halvane::PromptIcon icon)
{
    halvane::Prompt(Context().MainWindow(), text, title, halvane::PromptButtons::Ok, icon);
    return 0;
}

// Answers 0 once a configuration window has run, whatever its outcome, and -3 when the node did
// not answer or its model is refused. The window's own result goes back only through the data
// pointer.
int configure(const Call& c)
{
    CNode* node = c.node;
    node->OpenPorts();
    // The result is kept and the link closed before it is looked at, so the failure path releases
    // the ports too, and no message or window below runs while this function still holds them.
    const bool read = node->ReadModelInfo(10);
    CloseNodeLink(node, LinkClose::Each);
    if (!read)
    {
        box("Unable to communicate with the node.", "Communication Error", halvane::PromptIcon::Warning);
        node->SetState(NODE_STATE_UNAVAILABLE);
        return -3;
    }
    const int type = node->m_modelType;
    if (!ModelHas(type, MODEL_CONFIGURABLE))
    {
        box("This node cannot be configured.", "", halvane::PromptIcon::None);
        return -3;
    }
    // Type 0 and types past the last known one are stopped here, before the type is used to choose
    // a window.
    if (type == 0 || type > kLastNodeModelType)
    {
        box("Unable to determine the node type.  This node cannot be configured.", "Unknown Node Type",
            halvane::PromptIcon::None);
        return -3;
    }
    // These models have configuration windows of their own.
    const bool ownWindow = HasModelConfiguration(type);
    const int result = ownWindow ? RunModelConfiguration(node, Context().MainWindow())
                                 : RunNodeConfiguration(node, Context().MainWindow());
    // A caller with no interest in the window's result passes null. On the -3 paths above the int
    // is left untouched.
    if (c.data)
        *static_cast<int*>(c.data) = result;
    return 0;
}

// The window starts from what the node holds now.
int initialize(const Call& c)
{
    // When the read fails the window is not opened and the answer is box's 0, not an error code.
    if (LoadNodeInformation(c.node) != 0)
        return box("Failed to communicate with the node.", "Poor Communication", halvane::PromptIcon::Error);
    return RunMaintenanceWindow(c.node, MaintenanceWindow::Initialize);
}

// The nodes the host's synchronized sampling window chose; the window's result goes back in the same record.
int groupConfigure(const Call& c)
{
    // The nodes come from the request, not from the Call, yet the row still aligns the base
    // station to the Call's node first, so an unreachable node there ends the command with -1
    // before this check.
    if (!c.data)
        return -1;
    auto* request = static_cast<SGroupConfigureRequest*>(c.data);
    // The window works on the request's own list through a pointer, so the request has to stay
    // alive until this returns.
    request->result = RunGroupConfiguration(&request->nodes, Context().MainWindow());
    return 0;
}

// Sends the start twice, 20 ms apart, the two differing only in the last argument. The ports are
// opened once around both, and the answer is 0 whatever the sends gave.
int syncStart(const Call& c)
{
    c.node->OpenPorts();
    SendSamplingStart(c.node, true, false);
    halvane::ModelPause(std::chrono::milliseconds(20));
    SendSamplingStart(c.node, true, true);
    c.node->ClosePorts();
    return 0;
}

// Every selected node in turn, then the base station of the node the command came to, once.
int groupStart(const Call& c)
{
    // The map is keyed by node address and may hold null members, which are skipped. Without a map
    // no member is started and only the closing step for the base station is done.
    if (c.data)
        for (const auto& [address, member] : *static_cast<const std::map<std::uint16_t, CNode*>*>(c.data))
            if (member)
            {
                // Cleared before the start, so that a value left from earlier does not reach
                // StartGroupMemberSampling.
                member->m_skipNextPrepare = false;
                StartGroupMemberSampling(member, false);
                // The pause follows each member started, so a group of 50 spends at least 100 ms
                // here on top of the starts themselves.
                halvane::ModelPause(std::chrono::milliseconds(2));
            }
    FinishGroupStart(c.node->m_pBasestation);
    return 0;
}

// Does only the closing step of a group start. It answers 1, where groupStart answers 0 after the
// same call.
int finishGroupStart(const Call& c)
{
    FinishGroupStart(c.node->m_pBasestation);
    return 1;
}

// A node that cannot be reached on its channel is not started; its base station is made ready all the same, as the
// end of a group start does.
int startSynchronized(const Call& c)
{
    // The alignment is done here and not by the table, because a failure in the dispatcher would
    // return before FinishGroupStart could run. On failure the answer is therefore
    // finishGroupStart's 1.
    if (AlignBaseStationToNode(c.node) != 0)
        return finishGroupStart(c);
    return StartNodeSampling(c.node, true);
}

// A model without trigger sessions gets a message and the answer 0, the same as after a session,
// so the caller cannot tell the two apart.
int trigger(const Call& c)
{
    if (!ModelHas(c.node->m_modelType, MODEL_TRIGGER_SESSION))
        return box("This nodes does not support Datalogging.", "", halvane::PromptIcon::None);
    TriggerSessionCommand(c.node, c.tree);
    return 0;
}

// Picks one of two downloads by model. The base station, if the node has one, is first told to
// load the node's information; the model type is read only after that, so a type changed by that
// command decides the branch.
int download(const Call& c)
{
    if (CBasestation* base = c.node->m_pBasestation)
        base->RunCommand(ID_BASE_LOAD_NODE_INFO, 0, 0, 0, c.node);
    const int type = c.node->m_modelType;
    // The older temperature nodes log records of their own rather than triggers.
    if (IsTemperatureLogger(type))
        DownloadTemperatureLog(c.node);
    else
        DownloadNodeTriggers(c.node);
    return 0;
}

// Goes through the callbacks stored by ID_ATTACH_OWNER. A node with no owner, or an owner without
// a removal callback, is left where it is, and the answer is 0 in each case. The node is not used
// after the callback returns.
int removeNode(const Call& c)
{
    try
    {
        STreeCallbacks* owner = c.node->m_treeCallbacks;
        if (owner && owner->RemoveItem)
            owner->RemoveItem(c.node->m_treeItem);
    }
    catch (...)
    {
        // Nothing may cross the plug-in table; a removal that failed leaves the item in the tree for the user to see.
    }
    return 0;
}

// Works on the list in the data pointer alone; the Call's node only has to be non-null to get past
// the dispatcher.
int groupScan(const Call& c)
{
    if (!c.data)
        return -1;
    return ScanForNodesFrequencies(*static_cast<const std::vector<CNode*>*>(c.data));
}

#define UNAVAILABLE(align, name)                                                                                       \
    Row                                                                                                                \
    {                                                                                                                  \
        align, nullptr, name                                                                                           \
    }

// Builds the table on the first call and hands out the same one from then on. It is not changed
// afterwards, so the dispatcher may hold a reference to a row while the handler runs, even if that
// handler dispatches another command.
const std::map<int, Row>& rows()
{
    using A = Align;
    static const std::map<int, Row> table = []
    {
        std::map<int, Row> t;
        // Gives the ids in the list a copy of the same row, for example a menu, a group and a tool
        // bar id for one operation. emplace does not replace an existing entry, so an id added
        // twice keeps its first row and the second is dropped silently.
        auto add = [&t](std::initializer_list<int> ids, Row row)
        {
            for (int id : ids)
                t.emplace(id, row);
        };
        add({ID_RADIO_CONFIGURE}, {A::None, [](const Call& c) { return RunRadioDialog(c.node, nullptr); }});
        add({ID_SYNC_SAMPLING_START}, {A::ZeroOnFailure, &syncStart});
        // The node's information is loaded again once the upgrade dialog returns, whatever came of
        // it, so the node is not left with what was read before the upgrade.
        add({ID_NODE_UPGRADE_FIRMWARE}, {A::MinusOneOnFailure, [](const Call& c)
                                          {
                                              RunFirmwareUpgradeDialog(c.node);
                                              LoadNodeInformation(c.node);
                                              return 0;
                                          }});
        add({ID_NODE_INITIALIZE}, {A::MinusOneOnFailure, &initialize});
        add({ID_NODE_CONFIGURE, ID_TOOLBAR_CONFIGURE}, {A::MinusOneOnFailure, &configure});
        add({ID_NODE_GROUP_CONFIGURE}, {A::MinusOneOnFailure, &groupConfigure});
        // The comma operator drops the function's own result and makes the handler answer 0. The
        // rows below use the same form to fit void functions such as PingNodeCommand to the int
        // signature.
        add({ID_NODE_BROWSE_TRIGGERS, ID_TOOLBAR_BROWSE_TRIGGERS},
            {A::None, [](const Call& c) { return CTriggerBrowser::Run(c.node->GetAddress(), Context().MainWindow()), 0; }});
        add({ID_NODE_CALIBRATION_COEFFICIENTS}, {A::None, [](const Call& c)
                                                  { return RunCalibrationCoefficients(c.node, Context().MainWindow()); }});
        add({ID_NODE_LOCK_OPTIONS}, {A::MinusOneOnFailure, [](const Call& c) { return RunLockOptions(c.node, nullptr); }});
        add({ID_PING, ID_GROUP_PING, ID_TOOLBAR_PING},
            {A::ZeroOnFailure, [](const Call& c) { return PingNodeCommand(c.node, 1), 0; }});
        add({ID_NODE_RANGE_TEST, ID_TOOLBAR_RANGE_TEST},
            {A::ZeroOnFailure, [](const Call& c) { return ShortPacketRangeTest(c.node), 0; }});
        add({ID_ATTACH_OWNER}, {A::None, [](const Call& c)
                                {
                                    // Only the pointer is stored, so the callbacks must outlive
                                    // the node's use of them. Passing null detaches the owner, and
                                    // removeNode then does nothing.
                                    c.node->m_treeCallbacks = static_cast<STreeCallbacks*>(c.data);
                                    return 0;
                                }});
        // Does nothing, but the row makes the command known: without it the answer would be -1
        // instead of 0.
        add({ID_NODE_PAINT_NOTIFY}, {A::None, [](const Call&) { return 0; }});
        add({ID_BUILD_GROUP_MENU},
            {A::None, [](const Call& c) { return BuildGroupMenu(c.node, static_cast<SGroupMenuRequest*>(c.data)); }});
        add({ID_NODE_LOAD_INFO, ID_GROUP_LOAD_INFO, ID_TOOLBAR_LOAD_INFO},
            {A::ZeroOnFailure, [](const Call& c) { return LoadNodeInformation(c.node), 0; }});
        add({ID_GET_STATUS_TEXT}, {A::None, [](const Call& c)
                                   {
                                       if (c.data)
                                           GetNodeStatusText(c.node, static_cast<std::string*>(c.data));
                                       // The answer is -1 whether or not a text was written; the
                                       // string is the only result.
                                       return -1;
                                   }});
        add({ID_NODE_READ_WRITE_FLOAT}, {A::ZeroOnFailure, [](const Call& c)
                                         { return RunMaintenanceWindow(c.node, MaintenanceWindow::EepromFloats); }});
        add({ID_NODE_MODBUS},
            {A::ZeroOnFailure, [](const Call& c) { return RunMaintenanceWindow(c.node, MaintenanceWindow::Modbus); }});
        add({ID_NODE_LONG_PACKET_TEST, ID_TOOLBAR_LONG_PACKET_TEST},
            {A::ZeroOnFailure, [](const Call& c) { return LongPacketRangeTest(c.node), 0; }});
        add({ID_SLEEP, ID_GROUP_SLEEP, ID_TOOLBAR_SLEEP},
            {A::ZeroOnFailure, [](const Call& c) { return SleepNodeCommand(c.node), 0; }});
        add({ID_WAKE, ID_TOOLBAR_WAKE}, {A::ZeroOnFailure, [](const Call& c) { return WakeNodeCommand(c.node), 0; }});
        add({ID_TRIGGER_SESSION, ID_TOOLBAR_TRIGGER_SESSION}, {A::ZeroOnFailure, &trigger});
        add({ID_ERASE, ID_TOOLBAR_ERASE},
            {A::ZeroOnFailure, [](const Call& c) { return EraseNodeCommand(c.node, c.tree), 0; }});
        add({ID_READ_WRITE_EEPROM, ID_TOOLBAR_READ_WRITE_EEPROM},
            {A::ZeroOnFailure, [](const Call& c)
             { return RunMaintenanceWindow(c.node, MaintenanceWindow::EepromWords); }});
        add({ID_NODE_DOWNLOAD, ID_TOOLBAR_DOWNLOAD}, {A::ZeroOnFailure, &download});
        add({ID_CYCLE_POWER, ID_GROUP_CYCLE_POWER, ID_TOOLBAR_CYCLE_POWER},
            {A::ZeroOnFailure, [](const Call& c) { return CyclePowerCommand(c.node), 0; }});
        add({ID_NODE_MATCH_MODEL}, {A::None, [](const Call& c)
                                    {
                                        if (!c.data)
                                            return -1;
                                        const std::uint16_t number = *static_cast<const std::uint16_t*>(c.data);
                                        // A blank word leaves the model as it was and still
                                        // answers 0; -1 is kept for a missing number.
                                        if (number != kBlankLegacyModelNumber)
                                            c.node->SetModelFromLegacyNumber(number, 0);
                                        return 0;
                                    }});
        add({ID_NODE_AUTO_BALANCE}, {A::ZeroOnFailure, [](const Call& c)
                                     {
                                         CAutoBalance_h dialog(c.node, nullptr);
                                         dialog.exec();
                                         return 0;
                                     }});
        add({ID_NODE_STATE},
            {A::None, [](const Call& c) { return RunMaintenanceWindow(c.node, MaintenanceWindow::StateGrid); }});
        add({ID_NODE_GRAPH_PROPERTIES}, {A::None, [](const Call& c)
                                         {
                                             CNodeGraphProperties_H dialog(c.node, nullptr);
                                             dialog.exec();
                                             return 0;
                                         }});
        add({ID_NODE_ESTREL_SETUP}, {A::None, [](const Call& c) { return RunEstrelSetup(c.node, nullptr); }});
        add({ID_NODE_READ_CHANNEL}, {A::None, [](const Call& c) { return ReadNodeChannelCommand(c.node); }});
        // This row and ID_LDC_START make the same StartNodeSampling call; m_flashLogging is what
        // tells them apart, so it must be set before the call in both.
        add({ID_NODE_START_SAMPLING_DATALOG}, {A::MinusOneOnFailure, [](const Call& c)
                                                {
                                                    c.node->m_flashLogging = true;
                                                    return StartNodeSampling(c.node, false);
                                                }});
        add({ID_NODE_SAVE_LOAD_STATE}, {A::None, [](const Call& c) { return RunNodeStateDialog(c.node, nullptr); }});
        add({ID_NODE_MOVE_BASE_TO_NODE}, {A::None, [](const Call& c) { return MoveBaseToNodeChannel(c.node); }});
        // Sets the state without talking to the node, hence no alignment: it works for a node that
        // does not answer.
        add({ID_NODE_MARK_AVAILABLE},
            {A::None, [](const Call& c) { return c.node->SetState(NODE_STATE_AVAILABLE), 0; }});
        add({ID_NODE_SCAN}, {A::None, [](const Call& c) { return ScanForNodeFrequency(c.node); }});
        add({ID_LDC_START}, {A::MinusOneOnFailure, [](const Call& c)
                             {
                                 c.node->m_flashLogging = false;
                                 return StartNodeSampling(c.node, false);
                             }});
        add({ID_NODE_FORWARD_SWEEP},
            {A::None, [](const Call& c) { return ForwardSweepToView(static_cast<SSampleSweep*>(c.data)); }});
        add({ID_NODE_REMOVE_LDC_LISTENER}, {A::None, [](const Call& c) { return RemoveLowDutyCycleListener(c.node); }});
        // Not aligned by the table, since the command is for the nodes in the map, which need not
        // include the one it came to.
        add({ID_GROUP_LDC_START, ID_GROUP_LDC_START_ANY}, {A::None, &groupStart});
        add({ID_REMOVE}, {A::None, &removeNode});
        add({ID_NODE_COMPARE_RESTORE_POINT}, {A::None, [](const Call& c)
                                               {
                                                   return c.data ? PrepareRestorePointComment(
                                                                       c.node, static_cast<const std::uint16_t*>(c.data))
                                                                 : -1;
                                               }});
        // Only the address of the 16-bit words is passed, with no length, so the caller must
        // supply as many as SetNodePageImage reads.
        add({ID_NODE_SET_REFERENCE_IMAGE},
            {A::None, [](const Call& c)
             { return c.data ? SetNodePageImage(c.node, static_cast<const std::uint16_t*>(c.data)) : -1; }});
        add({ID_NODE_CREATE_RESTORE_POINT}, {A::None, [](const Call& c) { return SaveRestorePoint(c.node); }});
        add({ID_NODE_LOAD_LAST_RESTORE_POINT},
            {A::None, [](const Call& c)
             { return c.data ? LoadLatestRestorePoint(c.node, *static_cast<const std::string*>(c.data)) : -1; }});
        add({ID_NODE_EEPROM_WRITTEN}, {A::None, [](const Call& c)
                                       {
                                           if (!c.data)
                                               return -1;
                                           const auto* change = static_cast<const halvane::SEepromChange*>(c.data);
                                           return TrackEepromChange(c.node, change->address, change->value);
                                       }});
        add({ID_NODE_FACTORY_RESTORE_POINT}, {A::None, [](const Call& c) { return CreateFactoryRestorePoint(c.node); }});
        // The alignment is the command itself. Its own result is returned, where the align column
        // would turn a failure into 0 or -1.
        add({ID_NODE_CHECK_FREQUENCY}, {A::None, [](const Call& c) { return AlignBaseStationToNode(c.node); }});
        add({ID_STOP_NODE, ID_TOOLBAR_STOP_NODE},
            {A::ZeroOnFailure, [](const Call& c) { return StopOrWakeNode(c.node, false); }});
        add({ID_NODE_START_SAMPLING}, {A::None, &startSynchronized});
        add({ID_NODE_GROUP_FINISH_START}, {A::None, &finishGroupStart});
        // Starts one member with the second argument true, where groupStart passes false, and
        // leaves FinishGroupStart to a separate ID_NODE_GROUP_FINISH_START.
        add({ID_NODE_GROUP_MEMBER_START},
            {A::None, [](const Call& c) { return StartGroupMemberSampling(c.node, true); }});
        add({ID_GROUP_SCAN}, {A::None, &groupScan});
        add({ID_NODE_APPLY_MODEL_NUMBER}, {A::None, [](const Call& c)
                                           {
                                               if (!c.data)
                                                   return -1;
                                               // Reads 32 bits here, while ID_NODE_MATCH_MODEL
                                               // reads 16; the caller's variable must have the
                                               // width its command expects.
                                               c.node->SetModelFromFamily(*static_cast<const std::uint32_t*>(c.data));
                                               return 0;
                                           }});
        // The handler is empty because the alignment is the whole effect: 0 when the base station
        // reached the node's channel, -1 when it did not.
        add({ID_NODE_STREAM_RESYNC, ID_NODE_STREAM_START}, {A::MinusOneOnFailure, [](const Call&) { return 0; }});
        return t;
    }();
    return table;
}
#undef UNAVAILABLE
} // namespace

// Checks run from cheapest to dearest: flag, node, table lookup, and only then the alignment. The
// flag comes first, so a flagged call answers 0 even with a null node.
int NodeCommandDispatch(QWidget* tree, CNode* node, int command, int flag, int a, int, void* data)
{
    if (flag != 0)
        return 0;
    if (!node)
        return -1;
    const Call call{tree, node, command, a, data};
    // Caught before the lookup, so a table row added for one of these ids would not be reached. No
    // alignment is done here for them either.
    if (IsChannelCommand(command))
        return SetNodeFrequencyCommand(node, command);
    auto it = rows().find(command);
    if (it == rows().end())
        return -1;
    const Row& row = it->second;
    // The left side is tested first, so rows with Align::None cause no alignment attempt. If the
    // node cannot be reached, ID_PING answers 0 and ID_NODE_CONFIGURE answers -1, and neither
    // handler runs.
    if (row.align != Align::None && AlignBaseStationToNode(node) != 0)
        return row.align == Align::MinusOneOnFailure ? -1 : 0;
    if (row.unavailable)
        return notAvailable(row.unavailable);
    return row.run(call);
}
} // namespace pellum
