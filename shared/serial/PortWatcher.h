#pragma once
// Watches for COM ports coming and going: inotify on the port folder (its
// links raise no udev event), a udev monitor of the tty subsystem where a
// udev daemon runs, and a rescan every second where none does (a monitor
// without a daemon hears nothing). Reports on its own thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "serial/PortTable.h"

namespace halvane::serial
{

struct PortWatcherOptions
{
    std::chrono::milliseconds rescanInterval{1000};
    // Where a udev daemon leaves its control socket.
    std::filesystem::path udevControl = "/run/udev/control";
};

class PortWatcher
{
  public:
    // Numbers that appeared and numbers that went, each ascending.
    using Callback = std::function<void(const std::vector<int>& added, const std::vector<int>& removed)>;

    PortWatcher(Callback callback, PortTable& table = PortTable::instance(), PortWatcherOptions options = {});
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // True when hot-plug events come from udev, false when it rescans.
    bool usesUdev() const { return m_usesUdev; }

  private:
    void run(std::stop_token stop, std::set<int> initial);

    Callback m_callback;
    PortTable& m_table;
    PortWatcherOptions m_options;
    bool m_usesUdev = false;
    int m_wakeFd = -1;
    std::jthread m_thread;
};

} // namespace halvane::serial
