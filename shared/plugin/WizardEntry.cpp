/*
 * Builds a wizard's descriptor and answers its load call. The descriptor keeps the given pointers
 * without copying what they point to, so the name, description and ops must outlive it.
 */
#include "plugin/WizardEntry.h"

#include "ui/MakerInfo.h"

namespace halvane
{
PXChPlugin WizardDescriptor(const char* name, std::int32_t versionMajor, std::int32_t versionMinor,
                            const char* description, const SToolPluginOps* ops)
{
    return PXChPlugin{name,
                      kCategoryNodePlugin,
                      versionMajor,
                      versionMinor,
                      description,
                      "Halvane developers",
                      maker::kName,
                      maker::kWebAddress,
                      ops};
}

bool LoadWizard(PXChPlugin** out, SPluginHost* host, PluginContext& context, PXChPlugin* descriptor)
{
    // Tested before SetHost, so a refused load leaves the context's former host in place.
    if (!out)
        return false;
    context.SetHost(host);
    *out = descriptor;
    return true;
}
} // namespace halvane
