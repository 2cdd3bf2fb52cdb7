// The library's entry: hands out the "Analog 2.4 Ghz" descriptor and keeps the host record.
#include "AnalogTable.h"
#include "StationHost.h"
#include "plugin/PluginInterface.h"

HALVANE_PLUGIN_ENTRY_EXPORT bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost* host)
{
    halvane::station::SetHost(host);
    if (out)
        *out = halvane::analog::AnalogDescriptor();
    return true;
}
