#pragma once
// What the plug-in keeps of the host: the host record the entry was given, the log, and the host's texts by id.
#include <string>

#include "plugin/PluginContext.h"

namespace pellum
{
halvane::PluginContext& Context();
inline void SetHost(SPluginHost* host)
{
    Context().SetHost(host);
}
inline SPluginHost* Host()
{
    return Context().Host();
}
// One whole line to the host's log; dropped while the host has no log.
inline void Log(int level, int kind, const std::string& text)
{
    Context().Log(level, kind, text);
}
// "%s %i": the host text of `id` and the number.
void LogText(int level, int kind, unsigned id, int number);
// The host's text of `id`, or a plain text of the plug-in when the host has none.
std::string HostText(unsigned id);
// GetErrorText of the code with the host's preferences.
std::string ErrorText(int code);
} // namespace pellum
