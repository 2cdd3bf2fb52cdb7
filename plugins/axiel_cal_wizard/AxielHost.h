#pragma once
// What the accelerometer wizard keeps of the host that loaded it: the plug-in context, and the host's error texts.
#include <string>

#include "plugin/PluginContext.h"

namespace axiel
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
// The folder the program was installed in, as the host's preferences name it.
std::string InstallFolder();
} // namespace axiel
