#pragma once
// The program's log callback, published to every plug-in in the host record.
#include "messages/QtMessageTarget.h"
#include "plugin/PluginInterface.h"

#include <string>

// Drops the line while the log is suppressed, when no action-log window
// exists yet, or when the user's log level hides it; otherwise posts it to
// the action-log window as WMU_ACTION_LOG (wParam the kind, payload the
// text). Callable from any thread.
void LogMessage(int level, int kind, std::string text);

// "Debug" (7) shows the failures and headers (0) and the detail levels 6 and
// 7; every other log level shows the lines at or below it.
bool ShouldShowLogLine(int level, int loggingLevel);

namespace halvane
{
// The action-log window registers its message target here; a dead handle
// (the default) means no window.
void SetActionLogTarget(MessageTargetHandle target);
} // namespace halvane
