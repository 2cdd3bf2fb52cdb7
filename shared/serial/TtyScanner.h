#pragma once
// The serial devices of the tty class as sysfs shows them: only entries with a
// `device` link (real hardware, not virtual consoles), no 8250 port whose
// UART type is unknown (the kernel lists ttyS0..3 whether a UART is there or
// not), and not the port that carries the kernel's console. The roots are
// options so tests can run against a fake tree.
#include <filesystem>
#include <string>
#include <vector>

namespace halvane::serial
{

struct TtyScanOptions
{
    std::filesystem::path sysRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
};

struct TtyDevice
{
    std::string kernelName;        // ttyUSB0
    std::filesystem::path devNode; // devRoot/ttyUSB0
    std::string driver;            // cp210x, cdc_acm, serial8250, ...
    int vendorId = -1;             // of the USB device above it, -1 when none
    int productId = -1;
    std::string serialNumber;
    std::string product;
    std::string manufacturer;
    std::filesystem::path byId;   // devRoot/serial/by-id/... pointing at it, empty when none
    std::filesystem::path byPath; // devRoot/serial/by-path/...
};

// In kernel-name order.
std::vector<TtyDevice> scanTtyDevices(const TtyScanOptions& options = {});

// Reads one sysfs device directory into `out`; false when it is not a serial
// port that can be opened (used by the udev enumeration as well).
bool describeTtyDevice(const std::filesystem::path& classEntry, const TtyScanOptions& options, TtyDevice& out);

} // namespace halvane::serial
