// An entry that reports success but hands back no descriptor.
#include "plugin/PluginInterface.h"

bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost*)
{
    *out = nullptr;
    return true;
}
