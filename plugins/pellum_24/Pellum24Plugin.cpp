// The entry of the "Pellum 2.4 Ghz" node plug-in.
#include "NodeOperations.h"

HALVANE_PLUGIN_ENTRY_EXPORT bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost* host)
{
    return pellum::LoadPlugin(out, host);
}
