#pragma once
// What a plug-in keeps of the host that loaded it. Each plug-in owns one context and fills it in its entry; the
// record is read at each call, as the host fills its registry and main window in after the plug-ins are loaded.
#include <atomic>
#include <string>

#include "plugin/PluginInterface.h"

namespace halvane
{
class PluginContext
{
  public:
    void SetHost(SPluginHost* host) { m_host.store(host); }
    SPluginHost* Host() const { return m_host.load(); }

    // One whole line to the host's log; dropped while there is no host record or log.
    void Log(int level, int kind, std::string text) const;
    void LogFormat(int level, int kind, const char* pattern, ...) const __attribute__((format(printf, 4, 5)));
    // Null until the host has a main window.
    QWidget* MainWindow() const;
    PluginRegistry* Registry() const;
    // The host's text for a failure code ("Error %x : ..."), through the string table of the host's preferences.
    std::string ErrorText(int code) const;

  private:
    std::atomic<SPluginHost*> m_host{nullptr};
};
} // namespace halvane
