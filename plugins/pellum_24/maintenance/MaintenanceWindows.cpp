#include "maintenance/MaintenanceWindows.h"

#include "maintenance/ReadWriteModBus.h"
#include "PellumHost.h"
#include "plugin/PluginHost.h"

namespace pellum
{
namespace
{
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
        return LogWindowNotAvailable(Host(), "Read/Write EEPROM");
    case MaintenanceWindow::EepromFloats:
        return LogWindowNotAvailable(Host(), "Read/Write Float");
    case MaintenanceWindow::StateGrid:
        return LogWindowNotAvailable(Host(), "Node State");
    case MaintenanceWindow::Initialize:
        return LogWindowNotAvailable(Host(), "Initialize");
    }
    return -1;
}
} // namespace

int RunMaintenanceWindow(CNode* node, MaintenanceWindow window)
{
    return (s_runner ? s_runner : &windows)(node, window);
}

MaintenanceRunner SetMaintenanceRunner(MaintenanceRunner runner)
{
    MaintenanceRunner previous = s_runner;
    s_runner = runner;
    return previous;
}
} // namespace pellum
