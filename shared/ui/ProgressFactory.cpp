/*
 * Creates progress displays through an installed factory, or as a CProgressWnd when none is
 * installed, with one lock guarding the shared factory.
 */
#include "services/IProgress.h"
#include "ui/CProgressWnd.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace halvane
{

namespace
{
std::mutex g_factoryLock;
ProgressFactory g_factory;
} // namespace

bool IProgress::SetText(const char* format, ...)
{
    // Longer text is cut to 511 characters and the terminator.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return SetText(std::string(buffer));
}

std::unique_ptr<IProgress> CreateProgress(const ProgressOptions& options)
{
    // Copied under the lock but called outside it, so a factory may itself call SetProgressFactory
    // without deadlock.
    ProgressFactory factory;
    {
        std::lock_guard lock(g_factoryLock);
        factory = g_factory;
    }
    if (factory)
        return factory(options);
    return std::make_unique<CProgressWnd>(options.parent, options.title.c_str(), options.smooth, options.showBar,
                                          options.marquee, options.cancelText);
}

ProgressFactory SetProgressFactory(ProgressFactory factory)
{
    std::lock_guard lock(g_factoryLock);
    // After the swap the parameter holds the previous factory, which the caller can put back
    // later.
    std::swap(g_factory, factory);
    return factory;
}

} // namespace halvane
