#pragma once
// What the accelerometer wizard keeps of the host that loaded it.
#include <string>

#include "plugin/PluginContext.h"

namespace axiel
{
halvane::PluginContext& Context();
// The folder the program was installed in, as the host's preferences name it.
std::string InstallFolder();
} // namespace axiel
