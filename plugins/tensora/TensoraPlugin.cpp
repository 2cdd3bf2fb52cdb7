// The entry of the strain-gauge wizard "Strain".
#include "TensoraOps.h"

HALVANE_PLUGIN_ENTRY_EXPORT bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost* host)
{
    return tensora::LoadPlugin(out, host);
}
