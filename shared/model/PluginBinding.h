#pragma once
// Finding a loaded plug-in by category and name, for the device objects that bind to one.
#include <string>

#if __has_include("plugin/PluginInterface.h")
#include "plugin/PluginInterface.h"
#else
struct PXChPlugin;
class PluginRegistry;
#endif

namespace halvane
{
// The descriptor filed under the category and the name, or null when either is missing (or there is no registry).
PXChPlugin* FindPlugin(const PluginRegistry* registry, const std::string& category, const std::string& name);
// The function table a descriptor publishes.
void* PluginFunctions(const PXChPlugin* plugin);
} // namespace halvane
