#pragma once
// The analog plug-in's static descriptor and function table.
#include "plugin/CommandIds.h"

struct PXChPlugin;
struct SBasestationPluginOps;

namespace halvane::analog
{
inline constexpr const char* kPluginName = halvane::kAnalogBasestationPlugin;
PXChPlugin* AnalogDescriptor();
const SBasestationPluginOps* AnalogOps();
} // namespace halvane::analog
