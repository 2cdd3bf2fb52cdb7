#pragma once
// The dispatcher of slot 0, the context and group menus of slot 1, monitor mode, the broadcasts to every node and
// the status text.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "model/SGroupMenuRequest.h"

class CBasestation;
class CNode;
class QMenu;
struct PXChPlugin;
struct StopNodesTexts;

// The record of ID_BUILD_GROUP_MENU is the host's.
using SGroupMenu = SGroupMenuRequest;

int RunCommand(CBasestation* base, int command, int flag, int a, int b, void* data);
int BuildContextMenu(CBasestation* base, QMenu* menu, int state);

int BroadcastNodeCommand(CBasestation* base, int command);
// The node commands a base station passes on to every node on its channel.
bool IsBroadcastNodeCommand(int command);
// Asks the tree to remove the base station's item; a failure there stays there.
void RemoveFromTree(CBasestation* base);
int ShowMonitorView(CBasestation* base);
int AttachLowDutyCycleListener(CBasestation* base);
int EnterMonitorMode(CBasestation* base);
int ExitMonitorMode(CBasestation* base);
int ExitMonitorModeStopNodes(CBasestation* base);
// Once monitoring has ended: the nodes still sampling in low duty cycle, to the "Stop All Nodes" dialog.
int StopLowDutyCycleNodes(CBasestation* base, const StopNodesTexts* texts = nullptr);
// The "Stop All Nodes" dialog; texts given replace the ones of the USB base station.
int ShowStopNodes(CBasestation* base, const std::map<std::uint16_t, CNode*>& nodes,
                  const StopNodesTexts* texts = nullptr);
PXChPlugin* FindDefaultNodePlugin();
int GetStatusText(CBasestation* base, std::string* text);
int IsSupportedBaseModel(std::uint16_t modelNumber);
int ReadBaseInfo(CBasestation* base);
void BuildGroupMenu(CBasestation* base, SGroupMenu* record);

namespace halvane::station
{
// The debug menu opens when the per-user value Debug of Software\Tessivo\Pravex equals this code, itself a
// setting (DebugAccessCode, same key) with a built-in default.
std::string DebugAccessCode();
// Stands in for the "Stop All Nodes" dialog (tests); empty restores the dialog.
using StopNodesDialog = std::function<void(CBasestation*, const std::map<std::uint16_t, CNode*>&)>;
void SetStopNodesDialog(StopNodesDialog dialog);
inline constexpr char kRegistryKey[] = "Software\\Tessivo\\Pravex";
} // namespace halvane::station
