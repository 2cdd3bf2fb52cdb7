/*
 * Holds the single plug-in context that the wizard's host calls share.
 */
#include "TensoraHost.h"

namespace tensora
{
halvane::PluginContext& Context()
{
    static halvane::PluginContext context;
    return context;
}

std::string ErrorText(int code)
{
    return Context().ErrorText(code);
}
} // namespace tensora
