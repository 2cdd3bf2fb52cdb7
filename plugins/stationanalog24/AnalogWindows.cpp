// The analog base station's own windows that are still to come.
#include "AnalogDispatch.h"
#include "StationHost.h"
#include "plugin/PluginHost.h"

namespace halvane::analog
{
int RunConfiguration(CBasestation*)
{
    return LogWindowNotAvailable(halvane::station::Host(), "Base Station Configuration");
}

int RunEndOfStreamConfiguration(CBasestation*)
{
    return LogWindowNotAvailable(halvane::station::Host(), "End of Stream Configuration");
}

int RunInitializer(CBasestation*)
{
    return LogWindowNotAvailable(halvane::station::Host(), "USB Base Station Initializer");
}

int RunFirmwareUpgrade(CBasestation*)
{
    return LogWindowNotAvailable(halvane::station::Host(), "Firmware Upgrade");
}
} // namespace halvane::analog
