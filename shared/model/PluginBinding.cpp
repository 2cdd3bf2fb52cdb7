#include "model/PluginBinding.h"

namespace halvane
{
#if __has_include("plugin/PluginInterface.h")
#error "bind through the registry"
#else
// The registry is not part of this build yet: nothing can be found, so every device object stays unbound.
PXChPlugin* FindPlugin(const PluginRegistry*, const std::string&, const std::string&)
{
    return nullptr;
}

void* PluginFunctions(const PXChPlugin*)
{
    return nullptr;
}
#endif
} // namespace halvane
