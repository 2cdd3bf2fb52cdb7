#pragma once
// The service windows the dispatcher opens for a node, behind one hook so that the dispatcher's tests run without
// a modal window.
class CNode;

namespace pellum
{
enum class MaintenanceWindow
{
    EepromWords,  // "Read/Write EEPROM", word access
    EepromFloats, // the same window, float access
    Modbus,       // "Read/Write Modbus Register"
    StateGrid,    // "Node State" grid
    Initialize,   // "Initialize Node"
};

// Opens the window modally; 0.
int RunMaintenanceWindow(CNode* node, MaintenanceWindow window);

using MaintenanceRunner = int (*)(CNode* node, MaintenanceWindow window);
// Replaces the windows (tests); null restores them. Returns the previous runner.
MaintenanceRunner SetMaintenanceRunner(MaintenanceRunner runner);
} // namespace pellum
