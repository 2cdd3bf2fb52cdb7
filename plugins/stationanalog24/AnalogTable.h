#pragma once
// The analog plug-in's static descriptor and function table.
struct PXChPlugin;
struct SBasestationPluginOps;

namespace halvane::analog
{
inline constexpr char kPluginName[] = "Analog 2.4 Ghz";
PXChPlugin* AnalogDescriptor();
const SBasestationPluginOps* AnalogOps();
} // namespace halvane::analog
