#include "app/LogMessage.h"

#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"

#include <atomic>
#include <mutex>

namespace
{
std::mutex g_targetMutex;
halvane::MessageTargetHandle g_actionLog;

// Workers change these two while others log; read them as atomics.
int readShared(int& field)
{
    return std::atomic_ref<int>(field).load(std::memory_order_relaxed);
}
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
    if (prefs && readShared(prefs->m_suppressActionLog) != 0)
        return;
    halvane::MessageTargetHandle target;
    {
        std::lock_guard lock(g_targetMutex);
        target = g_actionLog;
    }
    if (!target.alive())
        return;
    const int loggingLevel = prefs ? readShared(prefs->m_loggingLevel) : 4;
    if (!ShouldShowLogLine(level, loggingLevel))
        return;
    target.post(halvane::Message(WMU_ACTION_LOG, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(kind)), 0,
                                 std::make_unique<halvane::TextPayload>(std::move(text))));
}

namespace halvane
{
void SetActionLogTarget(MessageTargetHandle target)
{
    std::lock_guard lock(g_targetMutex);
    g_actionLog = std::move(target);
}
} // namespace halvane
