#pragma once
// The program's log callback, published to every plug-in in the host record.
#include "messages/QtMessageTarget.h"
#include "plugin/PluginInterface.h"

#include <string>
#include <vector>

// Drops the line while the log is suppressed, when no action-log window
// exists (unless the start keeps lines for the first one, StartLogLines.h), or
// when the user's log level hides it; otherwise queues it for the window and,
// when the queue was empty, posts WMU_ACTION_LOG without a payload, on which
// the window takes the queue. Callable from any thread.
void LogMessage(int level, int kind, std::string text);

// "Debug" (7) shows the failures and headers (0) and the detail levels 6 and
// 7; every other log level shows the lines at or below it.
bool ShouldShowLogLine(int level, int loggingLevel);

namespace halvane
{
// The action-log window registers its message target here; a dead handle
// (the default) means no window.
void SetActionLogTarget(MessageTargetHandle target);

struct PendingLogLine
{
    int kind = 0;
    std::string text;
};
// The lines queued since the last call, oldest first (user-interface thread).
std::vector<PendingLogLine> TakePendingLogLines();
} // namespace halvane
