#pragma once
// Finding a loaded plug-in by category and name, for the device objects that bind to one.
#include <string>

#include "plugin/PluginInterface.h"

namespace halvane
{
// The descriptor filed under the category and the name, or null when either is missing (or there is no registry).
PXChPlugin* FindPlugin(const PluginRegistry* registry, const std::string& category, const std::string& name);
} // namespace halvane
