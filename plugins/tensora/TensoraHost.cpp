#include "TensoraHost.h"

#include <atomic>

#include "errors/ErrorText.h"

namespace tensora
{
namespace
{
std::atomic<SPluginHost*> g_host{nullptr};
}

void SetHost(SPluginHost* host)
{
    g_host.store(host);
}

SPluginHost* Host()
{
    return g_host.load();
}

void Log(int level, int kind, const std::string& text)
{
    if (SPluginHost* host = Host(); host && host->log)
        host->log(level, kind, text);
}

std::string ErrorText(int code)
{
    SPluginHost* host = Host();
    return GetErrorText(code, host ? host->prefs : nullptr);
}

QWidget* MainWindow()
{
    SPluginHost* host = Host();
    return host ? host->mainWnd : nullptr;
}
} // namespace tensora
