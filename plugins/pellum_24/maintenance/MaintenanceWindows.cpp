/*
 * Opens the service window that belongs to a MaintenanceWindow value, or hands the request to a
 * replacement runner when one is set. Each window is built on the stack and run modally, so the
 * call returns after the window has closed and its contents are gone.
 */
#include "maintenance/MaintenanceWindows.h"

#include "maintenance/CNodeInitialize.h"
#include "maintenance/CNodeState.h"
#include "maintenance/CReadWriteEEPROM.h"
#include "maintenance/ReadWriteModBus.h"

namespace pellum
{
namespace
{
// Shared by the whole process and not locked. Null means the real windows.
MaintenanceRunner s_runner = nullptr;

int windows(CNode* node, MaintenanceWindow window)
{
    switch (window)
    {
    case MaintenanceWindow::Modbus:
    {
        ReadWriteModBus dialog(node);
        dialog.exec();
        return 0;
    }
    case MaintenanceWindow::EepromWords:
    case MaintenanceWindow::EepromFloats:
    {
        CReadWriteEEPROM dialog(node, window == MaintenanceWindow::EepromWords ? EepromAccess::Word
                                                                              : EepromAccess::Float);
        dialog.exec();
        return 0;
    }
    case MaintenanceWindow::StateGrid:
    {
        CNodeState dialog(node);
        dialog.exec();
        return 0;
    }
    case MaintenanceWindow::Initialize:
    {
        CNodeInitialize dialog(node);
        dialog.exec();
        return 0;
    }
    }
    // Reached only by a number that matches no enumerator, since each case above returns 0
    // whatever the user did in the window.
    return -1;
}
} // namespace

int RunMaintenanceWindow(CNode* node, MaintenanceWindow window)
{
    return (s_runner ? s_runner : &windows)(node, window);
}

MaintenanceRunner SetMaintenanceRunner(MaintenanceRunner runner)
{
    // The old runner is handed back so that a caller can set it again when done, null included.
    MaintenanceRunner previous = s_runner;
    s_runner = runner;
    return previous;
}
} // namespace pellum
