#pragma once
// The base-station plug-in uses the shared command numbers under their plain names; its one own id is the monitor
// label's, which runs nothing.
#include "plugin/CommandIds.h"

using namespace halvane::commands;

inline constexpr int ID_MONITOR_LABEL = 1;
