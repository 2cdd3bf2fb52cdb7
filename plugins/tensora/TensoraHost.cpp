#include "TensoraHost.h"

#include "errors/ErrorText.h"

namespace tensora
{
halvane::PluginContext& Context()
{
    static halvane::PluginContext context;
    return context;
}

std::string ErrorText(int code)
{
    SPluginHost* host = Context().Host();
    return GetErrorText(code, host ? host->prefs : nullptr);
}
} // namespace tensora
