#pragma once
// Keeps the base stations of the tree in step with the ports that exist: which ports belong to USB base stations (USB
// ids of the base stations' bridge, or its driver), and a watcher that looks again every second and as soon as the
// port folder changes, and hands the page what it saw whenever it differs from the last look: the USB base stations'
// ports, for the scan, and every port present, whose arrivals and removals are the device changes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serial/BasestationUsbIds.h"
#include "serial/PortTable.h"

class CServerPage;

namespace halvane
{
// The decimal number after the first "COM" of a port name; 0 when there is none or it is out of range.
int ComNumberOf(const std::string& portName);

// Drivers whose ports are taken for base stations without asking the USB ids.
bool IsBasestationDriver(const std::string& driver);

// Whether a serial-device map's value name ("\Device\silabser0") is a base-station driver's: the USB bridge's, or
// a virtual port's (the bridge program's and the simulator's links), whatever its letters' case. The map stands for
// the driver list of the serial devices: each port of the port table under the name its kernel driver registers as.
bool OnBasestationDriver(const std::string& valueName);

// The COM numbers, in the order given, of the ports that belong to USB base stations. A port-folder link (a
// simulator's, the bridge program's) is a virtual port: it is found on the serial-device map only.
std::vector<int> FindBasestationPorts(const std::vector<serial::SerialPortInfo>& ports, const UsbIdentity& identity);

// One look at the ports.
struct PortLook
{
    std::vector<int> basestations; // FindBasestationPorts
    std::vector<int> present;      // every port, in the lister's order
    bool operator==(const PortLook&) const = default;
};

struct PortWatchOptions
{
    // Rescan interval where no udev daemon runs (a monitor without one hears nothing).
    std::chrono::milliseconds interval = std::chrono::seconds(1);
    // With a daemon the monitor tells of USB devices; this slower look still catches a port-folder link whose
    // pseudo-terminal went without its link being removed (its program was killed).
    std::chrono::milliseconds udevInterval = std::chrono::seconds(5);
    std::filesystem::path udevControl = "/run/udev/control";
};

class PortWatcher
{
  public:
    using Lister = std::function<std::vector<serial::SerialPortInfo>()>;
    using Sink = std::function<void(const PortLook&)>;

    // Lister null: the port table of the process, rescanned. The sink runs on the watcher's thread, at the first
    // look and whenever a look differs from the last one.
    PortWatcher(Lister lister, Sink sink, UsbIdentity identity = LoadUsbIdentity(), PortWatchOptions options = {});
    PortWatcher(Lister lister, Sink sink, UsbIdentity identity, std::chrono::milliseconds interval);
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    void Start();
    void Stop(); // joins the thread: no sink call runs once it returns
    void Wake(); // look now (a device change)
    bool UsesUdev() const { return m_usesUdev; }

  private:
    void run(std::stop_token stop);

    Lister m_lister;
    Sink m_sink;
    UsbIdentity m_identity;
    PortWatchOptions m_options;
    bool m_usesUdev = false;
    int m_wakeFd = -1;
    std::jthread m_thread;
};
} // namespace halvane
