#pragma once
// What the wizard keeps of the host that loaded it: the plug-in context, and the host's error texts.
#include <string>

#include "plugin/PluginContext.h"

namespace tensora
{
halvane::PluginContext& Context();
inline void SetHost(SPluginHost* host)
{
    Context().SetHost(host);
}
inline QWidget* MainWindow()
{
    return Context().MainWindow();
}
// The host's text for a failure code ("Error %x : ..."), through the preferences' string table.
std::string ErrorText(int code);
} // namespace tensora
