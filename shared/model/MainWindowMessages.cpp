#include "model/MainWindowMessages.h"

#include <mutex>

namespace halvane
{
namespace
{
std::mutex g_posterMutex;
MainWindowPoster g_poster;
} // namespace

void PostToMainWindow(const char* messageName, std::intptr_t wParam, std::intptr_t lParam)
{
    MainWindowPoster poster;
    {
        std::lock_guard lock(g_posterMutex);
        poster = g_poster;
    }
    if (poster)
        poster(messageName, wParam, lParam);
}

MainWindowPoster SetMainWindowPoster(MainWindowPoster poster)
{
    std::lock_guard lock(g_posterMutex);
    std::swap(g_poster, poster);
    return poster;
}
} // namespace halvane
