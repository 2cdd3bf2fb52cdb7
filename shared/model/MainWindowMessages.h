#pragma once
// How the device objects post a registered message to the host's main window. The poster is installed by whoever
// owns the main window; until then (and in plug-in tests without a window) posts go nowhere.
#include <cstdint>
#include <functional>

namespace halvane
{
using MainWindowPoster = std::function<void(const char* messageName, std::intptr_t wParam, std::intptr_t lParam)>;

void PostToMainWindow(const char* messageName, std::intptr_t wParam, std::intptr_t lParam);
// Returns the previous poster; an empty one drops every post.
MainWindowPoster SetMainWindowPoster(MainWindowPoster poster);
} // namespace halvane
