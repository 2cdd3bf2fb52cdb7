#pragma once
// The "Launch Application" pop-up: one item per stored external application
// in front of "Add Application" and "Remove Application".
#include <functional>

class QMenu;

namespace halvane
{

// Rebuilds `popup` and ExternalApps() from the store; the items' commands go to `onCommand`.
void BuildExternalAppMenu(QMenu* popup, const std::function<void(int id)>& onCommand);

// Starts the application of a launch command and writes the outcome to the action log.
void LaunchExternalApp(int commandId);

} // namespace halvane
