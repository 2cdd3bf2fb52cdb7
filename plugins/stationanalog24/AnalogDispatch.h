#pragma once
// Slot 0 (the command dispatcher) and slot 1 (the context menu) of the analog plug-in, with the group menu and
// the exits from monitoring.
#include <cstdint>
#include <map>

#include "model/SGroupMenuRequest.h"

class CBasestation;
class CNode;
class QMenu;

namespace halvane::analog
{
int RunCommand(CBasestation* base, int command, int flag, int a, int b, void* data);
int BuildContextMenu(CBasestation* base, QMenu* menu, int state);

void BuildGroupMenu(CBasestation* base, SGroupMenuRequest* record);
// 23015: the listener of sampled data goes, the base station is available again.
int ExitMonitoringContinue(CBasestation* base);
// 23016: as 23015, then the base station's low-duty-cycle nodes are stopped.
int ExitMonitoringStopNodes(CBasestation* base);
// The analog base station's own windows, each modal for one base station.
int RunConfiguration(CBasestation* base);
int RunEndOfStreamConfiguration(CBasestation* base);
int RunInitializer(CBasestation* base);
int RunFirmwareUpgrade(CBasestation* base);
} // namespace halvane::analog
