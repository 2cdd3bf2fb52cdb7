// The entry of the accelerometer wizard "Axiel Calibrator".
#include "AxielOps.h"

HALVANE_PLUGIN_ENTRY_EXPORT bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost* host)
{
    return axiel::LoadPlugin(out, host);
}
