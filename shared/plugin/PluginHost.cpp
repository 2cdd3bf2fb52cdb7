/*
 * Holds the process's one host record and its registry pointer, and sends log lines through the
 * record's callback. Registry look-ups give null until CreatePluginRegistry has run.
 */
#include "plugin/PluginHost.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "model/CPXFormViewList.h"
#include "prefs/CPreferences.h"

namespace
{
// Lines logged before the program installs its callback have nowhere to go.
void dropLogLine(int, int, std::string) {}

// Filled by position, in the field order of SPluginHost: prefs, log, registry, formViews,
// reserved, mainWnd.
SPluginHost g_host{nullptr, &dropLogLine, nullptr, &g_formViewList, nullptr, nullptr};
PluginRegistry* g_registry = nullptr;
std::once_flag g_registryOnce;
} // namespace

SPluginHost* ThePluginHost()
{
    return &g_host;
}

PluginRegistry* ThePluginRegistry()
{
    return g_registry;
}

PluginRegistry* CreatePluginRegistry()
{
    // Kept for the life of the process: plug-ins and devices hold pointers into it.
    std::call_once(g_registryOnce, [] { g_registry = new PluginRegistry; });
    // Runs on later calls too, writing the same pointer again.
    g_host.registry = g_registry;
    return g_registry;
}

PXChPlugin* FindRegisteredPlugin(std::string_view category, std::string_view name)
{
    return g_registry ? g_registry->FindPlugin(category, name) : nullptr;
}

void HostLog(int level, int kind, const std::string& text)
{
    if (g_host.log)
        g_host.log(level, kind, text);
}

namespace
{
thread_local bool t_unsuppressed = false;
} // namespace

void LogUnsuppressed(SPluginHost* host, int level, int kind, const std::string& text)
{
    if (!host || !host->log)
        return;
    // Keeps the former value instead of assuming false, so a nested call made from inside the
    // callback leaves the outer line still marked when it returns.
    const bool outer = std::exchange(t_unsuppressed, true);
    host->log(level, kind, text);
    t_unsuppressed = outer;
}

bool LoggingUnsuppressed()
{
    return t_unsuppressed;
}

int LogWindowNotAvailable(SPluginHost* host, const std::string& window)
{
    LogUnsuppressed(host, 0, 1, window + " is not available yet.");
    return -1;
}
