#pragma once
// COM numbers stay the identity of a port everywhere; this table maps them to
// Linux devices. First the COM<n> links of the port folder (the pseudo-
// terminals of the simulator and the bridge), then the serial devices of the
// tty class, each given the lowest free number on first sight and remembered
// by a stable name so that a base station keeps its number when it is plugged
// in again.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/TtyScanner.h"

namespace halvane::serial
{

struct SerialPortInfo
{
    int number = 0;
    std::filesystem::path device; // what to open
    std::string kernelName;       // ttyUSB0; empty for a port-folder link
    std::string identity;         // the name the number is kept under
    std::string driver;           // Linux driver; empty for a port-folder link
    int vendorId = -1;            // USB ids, -1 when not a USB device
    int productId = -1;
    std::string serialNumber; // USB serial number, when it has one
    std::string description;  // USB product string, or a fixed text
    bool portFolderLink = false;
};

// Where the numbers given to devices are kept between runs.
class PortNumberStore
{
  public:
    virtual ~PortNumberStore() = default;
    virtual std::map<std::string, int> load() = 0;
    virtual void store(const std::string& identity, int number) = 0;
};

// Keeps the numbers for the life of the object only (tests, and a process
// whose settings store cannot be written).
class MemoryPortNumberStore final : public PortNumberStore
{
  public:
    std::map<std::string, int> load() override { return m_numbers; }
    void store(const std::string& identity, int number) override { m_numbers[identity] = number; }

  private:
    std::map<std::string, int> m_numbers;
};

// The user's settings store, key Software\Tessivo\Pravex\SerialPorts: one
// number value per device name.
std::shared_ptr<PortNumberStore> settingsPortNumberStore();

struct PortTableOptions
{
    TtyScanOptions scan;                    // sysfs and /dev roots
    std::shared_ptr<PortNumberStore> store; // null: the settings store
    // Replaces the sysfs walk (the udev enumeration of the running system); its devices are in scan.devRoot.
    std::function<std::vector<TtyDevice>()> source;
};

class PortTable
{
  public:
    explicit PortTable(PortTableOptions options = {});
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    // The table of the process, over the real /sys and /dev.
    static PortTable& instance();

    // Reads the tty devices again and numbers the new ones.
    void rescan();
    // Every port, ascending by number: live port-folder links, then the
    // devices of the last scan (a device whose number a link holds is left
    // out while the link lives).
    std::vector<SerialPortInfo> ports();
    std::optional<SerialPortInfo> find(int number);
    // The device to open for COM<number>; scans once when the number is not
    // known yet.
    std::optional<std::filesystem::path> devicePath(int number);

  private:
    std::vector<SerialPortInfo> portsLocked();
    // False when no device can have come since the last scan: the device folder is as it was then, and was last
    // changed long enough before it that its clock's coarse tick hides nothing.
    bool devicesMayHaveComeLocked() const;

    PortTableOptions m_options;
    std::mutex m_mutex;
    bool m_scanned = false;
    std::optional<std::filesystem::file_time_type> m_devicesChanged; // the device folder's, as the last scan began
    std::map<std::string, int> m_numbers;  // identity -> number, as stored
    std::vector<SerialPortInfo> m_devices; // the last scan, numbered
};

// The identity a device's number is kept under: its by-id name, its by-path
// name where the id is missing or shared with another present device, else
// its device node.
std::string deviceIdentity(const TtyDevice& device, const std::vector<TtyDevice>& present);

} // namespace halvane::serial
