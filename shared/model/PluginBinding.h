#pragma once
// Finding a loaded plug-in by category and name, for the device objects that bind to one.
#include <string>

#include "plugin/PluginInterface.h"

namespace halvane
{
// The descriptor filed under the category and the name, or null when either is missing (or there is no registry).
PXChPlugin* FindPlugin(const PluginRegistry* registry, const std::string& category, const std::string& name);

// A device object's binding: the plug-in's names, its descriptor and its table.
template <class Ops> struct PluginBindingRef
{
    std::string& category;
    std::string& name;
    PXChPlugin*& descriptor;
    const Ops*& ops;
};

// Binds to the plug-in filed under the category and the name. A failed lookup leaves the names; it clears the
// descriptor and the table only when asked (a node keeps the plug-in it has).
template <class Ops>
bool BindToPlugin(PluginBindingRef<Ops> binding, const PluginRegistry* registry, const std::string& category,
                  const std::string& name, bool clearOnMiss)
{
    PXChPlugin* plugin = FindPlugin(registry, category, name);
    if (!plugin)
    {
        if (clearOnMiss)
        {
            binding.descriptor = nullptr;
            binding.ops = nullptr;
        }
        return false;
    }
    binding.category = category;
    binding.name = name;
    binding.descriptor = plugin;
    binding.ops = static_cast<const Ops*>(plugin->functions);
    return true;
}
} // namespace halvane
