#pragma once
// How the device objects post a registered message to the host's main window: through the message layer to the
// window in the host record (nothing while there is none). Tests may put a poster of their own in its place.
#include <cstdint>
#include <functional>

#include "messages/RegisteredMessages.h"

namespace halvane
{
using MainWindowPoster = std::function<void(MessageId id, std::uintptr_t wParam, std::intptr_t lParam)>;

void PostToMainWindow(MessageId id, std::uintptr_t wParam, std::intptr_t lParam);
// Returns the previous poster; an empty one restores posting to the main window.
MainWindowPoster SetMainWindowPoster(MainWindowPoster poster);
} // namespace halvane
