/*
 * Lists serial ports from udev's database and chooses between that listing and the sysfs walk.
 * scanUdevTtyDevices passes each enumerated path through describeTtyDevice for the filter and the
 * basic fields, then adds udev's node and links. scanSystemTtyDevices checks the environment
 * switch before either scan runs.
 */
#include "serial/UdevTtyScanner.h"

#include <cstdlib>
#include <string>

#include <algorithm>
#include <libudev.h>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace halvane::serial
{

std::vector<TtyDevice> scanUdevTtyDevices()
{
    std::vector<TtyDevice> devices;
    udev* context = udev_new();
    if (!context)
        return devices;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    // A step that fails skips the loop but still reaches the unref calls below, and the list stays
    // empty.
    if (enumerate && udev_enumerate_add_match_subsystem(enumerate, "tty") >= 0 &&
        udev_enumerate_scan_devices(enumerate) >= 0)
    {
        const TtyScanOptions options;
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            const char* sysPath = udev_list_entry_get_name(entry);
            TtyDevice device;
            if (!sysPath || !describeTtyDevice(sysPath, options, device))
                continue;
            // Without a udev record the port is still listed, with the node describeTtyDevice
            // derived and no links.
            if (udev_device* d = udev_device_new_from_syspath(context, sysPath))
            {
                // The string belongs to `d`, so it is copied into the device before the unref.
                if (const char* node = udev_device_get_devnode(d))
                    device.devNode = node;
                udev_list_entry* link = nullptr;
                udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(d))
                {
                    std::string_view name = udev_list_entry_get_name(link);
                    fs::path path{std::string(name)};
                    // The smallest path wins, as in linksByTarget, so both scans choose alike
                    // among several links.
                    if (name.rfind("/dev/serial/by-id/", 0) == 0 && (device.byId.empty() || path < device.byId))
                        device.byId = path;
                    else if (name.rfind("/dev/serial/by-path/", 0) == 0 &&
                             (device.byPath.empty() || path < device.byPath))
                        device.byPath = path;
                }
                udev_device_unref(d);
            }
            devices.push_back(std::move(device));
        }
    }
    if (enumerate)
        udev_enumerate_unref(enumerate);
    udev_unref(context);
    std::sort(devices.begin(), devices.end(),
              [](const TtyDevice& a, const TtyDevice& b) { return a.kernelName < b.kernelName; });
    return devices;
}

std::vector<TtyDevice> scanSystemTtyDevices()
{
    // Tests and benchmarks see only the port folder's links, never the machine's own serial ports.
    if (const char* only = std::getenv("HALVANE_PORT_FOLDER_ONLY"); only && *only && std::string(only) != "0")
        return {};
    std::error_code ec;
    // An error while checking counts as no daemon and leads to the sysfs walk.
    if (fs::exists("/run/udev/control", ec))
        return scanUdevTtyDevices();
    return scanTtyDevices();
}

} // namespace halvane::serial
