#pragma once
// The process-wide host record and plug-in registry. They live in the shared
// library so that the program, every plug-in and the device model see one copy.
#include "plugin/PluginInterface.h"

#include <string>

// The one host record handed to every plug-in. Its log field starts as a
// callback that drops every line until the program installs its own.
SPluginHost* ThePluginHost();

// Null until CreatePluginRegistry has run.
PluginRegistry* ThePluginRegistry();

// Creates the one registry (once; later calls return it) and stores it in the
// host record, as start-up does before loading the plug-ins.
PluginRegistry* CreatePluginRegistry();

// The binding look-up of the device objects: category, then name, in the
// process's registry. Null when there is no registry or either look-up fails.
PXChPlugin* FindRegisteredPlugin(std::string_view category, std::string_view name);

// Logs through the one host record's callback, for the program's own code; nothing when it has none.
void HostLog(int level, int kind, const std::string& text);

// Logs through the host record's callback past the log-suppress flag for the
// one line: a quiet loop over nodes still tells the user what it could not do.
void LogUnsuppressed(SPluginHost* host, int level, int kind, const std::string& text);
// True on the thread while LogUnsuppressed hands its line over: the callback
// shows it whatever the flag says. The flag itself is never lowered for it, as
// workers on other threads set and clear it meanwhile.
bool LoggingUnsuppressed();

// The stand-in of a window still to come: says so in the log (even a quiet
// one) and returns -1, the failure its command reports.
int LogWindowNotAvailable(SPluginHost* host, const std::string& window);
