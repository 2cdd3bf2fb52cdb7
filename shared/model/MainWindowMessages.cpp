/*
 * Hands a message to the replacement poster if one is set, otherwise to the host's main window,
 * and drops it when there is neither.
 */
#include "model/MainWindowMessages.h"

#include <QWidget>
#include <mutex>

#include "messages/QtMessageTarget.h"
#include "plugin/PluginHost.h"

namespace halvane
{
namespace
{
std::mutex g_posterMutex;
MainWindowPoster g_poster;
} // namespace

void PostToMainWindow(MessageId id, std::uintptr_t wParam, std::intptr_t lParam)
{
    MainWindowPoster poster;
    {
        // Copied so that the call runs without the lock; a poster may then itself call
        // SetMainWindowPoster.
        std::lock_guard lock(g_posterMutex);
        poster = g_poster;
    }
    if (poster)
    {
        poster(id, wParam, lParam);
        return;
    }
    SPluginHost* host = ThePluginHost();
    if (host && host->mainWnd)
        PostMessageTo(host->mainWnd, Message(id, wParam, lParam));
}

MainWindowPoster SetMainWindowPoster(MainWindowPoster poster)
{
    std::lock_guard lock(g_posterMutex);
    std::swap(g_poster, poster);
    return poster;
}
} // namespace halvane
