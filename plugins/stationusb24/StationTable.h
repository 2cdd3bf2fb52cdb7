#pragma once
// The plug-in's static descriptor and function table.
struct PXChPlugin;
struct SBasestationPluginOps;

namespace halvane::station
{
PXChPlugin* StationDescriptor();
const SBasestationPluginOps* StationOps();
} // namespace halvane::station
