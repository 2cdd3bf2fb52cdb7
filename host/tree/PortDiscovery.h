#pragma once
// Keeps the base stations of the tree in step with the ports that exist: which ports belong to base stations (USB
// ids of the base stations' bridge, its driver, and the port-folder links of the simulator and the bridge program),
// and a watcher that looks again every second and as soon as the port folder changes, and hands the page the
// found list whenever it differs from the last one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/PortTable.h"

class CServerPage;

namespace halvane
{
struct UsbIdentity
{
    int vendorId = 0x10C4;
    std::vector<int> productIds{0xEA60, 0xEA61};
};

// "VID_10C4" and "PID_EA60;PID_EA61" under Software\Tessivo\Halvane\Basestations, values UsbVendor and
// UsbProducts; the defaults where missing or unreadable.
UsbIdentity LoadUsbIdentity();
// Text forms of a device instance id; false for anything else.
bool ParseVendorText(const std::string& text, int* vendor);
bool ParseProductList(const std::string& text, std::vector<int>* products);

// Drivers whose ports are taken for base stations without asking the USB ids.
bool IsBasestationDriver(const std::string& driver);

// The COM numbers, in the order given, of the ports that belong to base stations.
std::vector<int> FindBasestationPorts(const std::vector<serial::SerialPortInfo>& ports, const UsbIdentity& identity);

class PortWatcher
{
  public:
    using Lister = std::function<std::vector<serial::SerialPortInfo>()>;
    using Sink = std::function<void(const std::vector<int>&)>;

    // Lister null: the port table of the process, rescanned. The sink runs on the watcher's thread.
    PortWatcher(Lister lister, Sink sink, UsbIdentity identity = LoadUsbIdentity(),
                std::chrono::milliseconds interval = std::chrono::seconds(1));
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    void Start();
    void Stop();
    void Wake(); // look now (a device change)

  private:
    void run(std::stop_token stop);
    int openFolderWatch();

    Lister m_lister;
    Sink m_sink;
    UsbIdentity m_identity;
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_woken = false;
    std::jthread m_thread;
    std::jthread m_folderThread;
    std::atomic<int> m_inotify{-1};
};
} // namespace halvane
