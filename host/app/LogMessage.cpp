#include "app/LogMessage.h"
#include "app/StartLogLines.h"

#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
std::mutex g_targetMutex;
halvane::MessageTargetHandle g_actionLog;
// Lines on their way to the window: one posted message wakes it for all that gathered meanwhile.
std::vector<halvane::PendingLogLine> g_pending;
bool g_keepUntilWindow = false;
} // namespace

bool ShouldShowLogLine(int level, int loggingLevel)
{
    if (loggingLevel == 7)
        return level == 0 || level >= 6;
    return level <= loggingLevel;
}

void LogMessage(int level, int kind, std::string text)
{
    CPreferences* prefs = ThePluginHost()->prefs;
    if (prefs && LoadShared(prefs->m_suppressActionLog) != 0 && !LoggingUnsuppressed())
        return;
    const int loggingLevel = prefs ? LoadShared(prefs->m_loggingLevel) : 4;
    if (!ShouldShowLogLine(level, loggingLevel))
        return;
    halvane::MessageTargetHandle target;
    {
        std::lock_guard lock(g_targetMutex);
        if (!g_actionLog.alive())
        {
            if (!g_keepUntilWindow)
                return;
            if (g_pending.size() >= halvane::kStartLogLines)
                g_pending.erase(g_pending.begin());
            g_pending.push_back({kind, std::move(text)});
            return;
        }
        g_pending.push_back({kind, std::move(text)});
        if (g_pending.size() > 1)
            return; // a wake-up is already on its way
        target = g_actionLog;
    }
    // No payload: the window takes every line that gathered.
    target.post(halvane::Message(WMU_ACTION_LOG, 0, 0));
}

namespace halvane
{
void SetActionLogTarget(MessageTargetHandle target)
{
    std::lock_guard lock(g_targetMutex);
    g_actionLog = std::move(target);
    if (g_actionLog.alive())
        g_keepUntilWindow = false;
    // Lines the last window did not take go to this one; it needs its own wake-up for them.
    if (!g_pending.empty() && g_actionLog.alive())
        g_actionLog.post(halvane::Message(WMU_ACTION_LOG, 0, 0));
}

void KeepLogLinesUntilWindow()
{
    std::lock_guard lock(g_targetMutex);
    g_keepUntilWindow = true;
}

std::vector<PendingLogLine> TakePendingLogLines()
{
    std::lock_guard lock(g_targetMutex);
    std::vector<PendingLogLine> lines;
    lines.swap(g_pending);
    return lines;
}
} // namespace halvane
