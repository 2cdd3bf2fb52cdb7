/*
 * Exposes the plug-in's operations to the host as one table of function pointers, reached through
 * a static descriptor. LoadPlugin stores the host and then hands out that descriptor. Commands and
 * context menus arriving through the table are forwarded to the dispatcher and the menu builder.
 */
#include "NodeOperations.h"

#include "ModbusAccess.h"
#include "NodeDispatch.h"
#include "NodeMenus.h"
#include "PellumHost.h"
#include "RadioCommands.h"
#include "model/CNode.h"
#include "plugin/CommandIds.h"

namespace pellum
{
namespace
{
// Filled by position, so the order must follow the members of SNodePluginOps. Swapping two entries
// of the same signature still compiles but calls the wrong operation; note that the EEPROM
// versions run V2, V3, V1.
const SNodePluginOps kOperations = {
    &RunCommand,
    &BuildContextMenu,
    &PingShort,
    &Ping,
    &QuickPing,
    &SetTime,
    &ReadTime,
    &ArmForFirmwareUpgrade,
    &DisarmFirmwareUpgrade,
    &ArmForDatalogging,
    &TriggerArmedDatalogging,
    &DisarmDatalogging,
    &ReadEepromV2,
    &ReadEepromWord,
    &WriteEepromWord,
    &ReadModbusInt16,
    &ReadModbusInt32,
    &ReadModbusFloat,
    &WriteModbusInt16,
    &WriteModbusInt32,
    &WriteModbusFloat,
    &ReadEepromV3,
    &ReadEepromV1,
    &ReadEepromFloat,
    &WriteEepromV2,
    &WriteEepromV3,
    &WriteEepromV1,
    &WriteEepromFloat,
    &DownloadPage,
    &WriteFirmwareRecord,
    &WriteLine,
    &CyclePower,
    &Erase,
    &TriggerNode,
    &StartStream,
    &StartStreamFramed,
    &ReadStream,
    &Sleep,
    &Wake,
    &AutoBalance,
    &ShuntCalibrate,
    &StopNode,
    &CancelStop,
    &PollStopStatus,
};

PXChPlugin kDescriptor = {
    halvane::kDefaultNodePlugin,
    halvane::kCategoryNode,
    1,
    0,
    "2.4 Ghz Pellum protocol",
    "Halvane developers",
    "Tessivo",
    "https://www.tessivo.example",
    &kOperations,
};
} // namespace

const SNodePluginOps& NodeOperations()
{
    return kOperations;
}

// Points to static storage, so the caller must not free it.
PXChPlugin* Descriptor()
{
    return &kDescriptor;
}

bool LoadPlugin(PXChPlugin** out, SPluginHost* host)
{
    SetHost(host);
    if (out)
        *out = &kDescriptor;
    return true;
}

int RunCommand(QWidget* tree, CNode* node, int command, int flag, int a, int b, void* data)
{
    return NodeCommandDispatch(tree, node, command, flag, a, b, data);
}

int BuildContextMenu(CNode* node, QMenu* menu)
{
    return BuildNodeContextMenu(node, menu);
}
} // namespace pellum
