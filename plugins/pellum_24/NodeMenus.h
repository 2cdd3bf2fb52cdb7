#pragma once
// The node's context menu (filled around the host's "Remove Node" item) and the menu of a multi-selection that
// every selected node adds its restrictions to.
#include <string>
#include <vector>

class CNode;
class QMenu;
struct SGroupMenuRequest;

namespace pellum
{
// Levels of the group menu; a higher one is more restrictive and replaces a lower one.
enum GroupMenuLevel : int
{
    GROUP_MENU_NONE = 0,
    GROUP_MENU_FULL = 1,
    GROUP_MENU_LOW_DUTY_CYCLE = 2,
    GROUP_MENU_MONITOR = 3,
    GROUP_MENU_SAMPLING_NETWORK = 4,
};

// 0.
int BuildNodeContextMenu(CNode* node, QMenu* menu);
// 0; creates the popup when the record has none.
int BuildGroupMenu(CNode* node, SGroupMenuRequest* request);

// The debug items open when the per-user value Debug of Software\Tessivo\Pravex equals this code, itself a setting
// (DebugAccessCode, same key) with a built-in default.
std::string NodeDebugAccessCode();
bool NodeDebugMode();
// The model classes a calibration tool's menu item is matched against.
std::vector<int> CalibrationModelClasses(int modelType);
} // namespace pellum
