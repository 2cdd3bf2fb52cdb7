#pragma once
// The program's start logs before its action-log window exists (the preferences' notes): those lines wait for it.
#include <cstddef>

namespace halvane
{
// From this call until a window is the action log's target, lines wait for it, the newest kStartLogLines of them.
constexpr std::size_t kStartLogLines = 1000;
void KeepLogLinesUntilWindow();
} // namespace halvane
