/*
 * Puts a null check before the registry lookup, so BindToPlugin needs none.
 */
#include "model/PluginBinding.h"

namespace halvane
{
PXChPlugin* FindPlugin(const PluginRegistry* registry, const std::string& category, const std::string& name)
{
    return registry ? registry->FindPlugin(category, name) : nullptr;
}
} // namespace halvane
