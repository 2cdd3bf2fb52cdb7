/*
 * Passes a plug-in's requests for logging, windows, the registry and error texts on to the host
 * record. Each method loads the atomic pointer once into a local, so the null check and the use
 * that follows see the same record.
 */
#include "plugin/PluginContext.h"

#include "errors/ErrorText.h"
#include "model/ProbeScope.h"
#include "strings/Format.h"

namespace halvane
{
void PluginContext::Log(int level, int kind, std::string text) const
{
    SPluginHost* host = Host();
    if (host && host->log)
        host->log(ProbedLogLevel(level, kind), ProbedLogKind(kind), std::move(text));
}

void PluginContext::LogFormat(int level, int kind, const char* pattern, ...) const
{
    va_list args;
    va_start(args, pattern);
    std::string text = FormatList(pattern, args);
    va_end(args);
    Log(level, kind, std::move(text));
}

QWidget* PluginContext::MainWindow() const
{
    SPluginHost* host = Host();
    return host ? host->mainWnd : nullptr;
}

PluginRegistry* PluginContext::Registry() const
{
    SPluginHost* host = Host();
    return host ? host->registry : nullptr;
}
std::string PluginContext::ErrorText(int code) const
{
    SPluginHost* host = Host();
    // Without a host the text is still looked up, with null preferences.
    return GetErrorText(code, host ? host->prefs : nullptr);
}
} // namespace halvane
