// An entry that declines to load.
#include "plugin/PluginInterface.h"

namespace
{
PXChPlugin g_descriptor{"Refused", "Fixture", 1, 0, "refusing", "a", "c", "h", nullptr};
}

bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost*)
{
    *out = &g_descriptor;
    return false;
}
