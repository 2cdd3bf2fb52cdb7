/*
 * Builds a directory tree that looks to the port scanner like sysfs and /dev, and hands over both
 * roots through options(). The add calls write a device folder, then the symlinks that tie the
 * class entry to it and, for real hardware, the tty to its device and driver. The link calls add
 * the stable /dev/serial names, and unplug takes a tty's names away again. File system errors
 * throw, so adding a tty that is still present fails the test.
 */
#pragma once
// A fake sysfs and /dev for the port table's tests.
#include <filesystem>
#include <fstream>
#include <string>

#include "TestEnv.h"
#include "serial/TtyScanner.h"
#include <iterator>

namespace halvane::test
{
namespace fs = std::filesystem;
using halvane::serial::TtyScanOptions;

// A sysfs and /dev of our own: tty class entries linking to device folders,
// USB devices with their ids, drivers, and the /dev/serial links.
class FakeSystem
{
  public:
    // Creating a symlink does not make its parent folders, and unplug iterates both serial
    // folders, so these must exist from the start.
    FakeSystem()
    {
        fs::create_directories(sys() / "class/tty");
        fs::create_directories(dev() / "serial/by-id");
        fs::create_directories(dev() / "serial/by-path");
        fs::create_directories(sys() / "bus/usb-serial/drivers/cp210x");
        fs::create_directories(sys() / "bus/usb/drivers/cdc_acm");
        fs::create_directories(sys() / "bus/platform/drivers/serial8250");
    }

    fs::path sys() const { return m_root.path() / "sys"; }
    fs::path dev() const { return m_root.path() / "dev"; }
    TtyScanOptions options() const { return {sys(), dev()}; }

    // A USB-serial adapter: usb device, interface, port folder with the
    // driver, and the tty below it.
    void addUsbSerial(const std::string& tty, const std::string& usbPath, const std::string& vid,
                      const std::string& pid, const std::string& serial, const std::string& driver = "cp210x",
                      const std::string& product = "CP2102 USB to UART Bridge Controller")
    {
        fs::path usb = sys() / "devices/pci0000:00/0000:00:14.0/usb1" / usbPath;
        write(usb / "idVendor", vid);
        write(usb / "idProduct", pid);
        if (!serial.empty())
            write(usb / "serial", serial);
        write(usb / "product", product);
        write(usb / "manufacturer", "Silicon Labs");
        fs::path iface = usb / (usbPath + ":1.0");
        // A cdc_acm tty hangs directly off the USB interface, as in 1-2:1.0/tty/ttyACM0, while a
        // usb-serial one has a port folder between, as in 1-1:1.0/ttyUSB0/tty/ttyUSB0.
        fs::path port = driver == "cdc_acm" ? iface : iface / tty;
        fs::create_directories(port);
        fs::path driverDir =
            driver == "cdc_acm" ? sys() / "bus/usb/drivers/cdc_acm" : sys() / "bus/usb-serial/drivers" / driver;
        fs::create_directories(driverDir);
        fs::create_directory_symlink(fs::relative(driverDir, port), port / "driver");
        fs::path ttyDir = port / "tty" / tty;
        fs::create_directories(ttyDir);
        // A symlink's target is resolved from the folder that holds the link, so targets are made
        // relative to it. Here that gives ../.. back to the port folder.
        fs::create_directory_symlink(fs::relative(port, ttyDir), ttyDir / "device");
        fs::create_directory_symlink(fs::relative(ttyDir, sys() / "class/tty"), sys() / "class/tty" / tty);
        // A new entry also updates the modification time of dev(), which the tests rely on to have
        // a new device noticed.
        touch(dev() / tty);
    }

    // `console`: the kernel writes its console to this port ("console=ttyS0").
    void addPlatformUart(const std::string& tty, int uartType, bool console = false)
    {
        fs::path platform = sys() / "devices/platform/serial8250";
        fs::create_directories(platform);
        // UARTs share this one platform folder, and creating its driver link a second time would
        // throw.
        if (!fs::exists(platform / "driver"))
            fs::create_directory_symlink(fs::relative(sys() / "bus/platform/drivers/serial8250", platform),
                                         platform / "driver");
        fs::path ttyDir = platform / "tty" / tty;
        fs::create_directories(ttyDir);
        write(ttyDir / "type", std::to_string(uartType));
        write(ttyDir / "console", console ? "Y" : "N");
        fs::create_directory_symlink(fs::relative(platform, ttyDir), ttyDir / "device");
        fs::create_directory_symlink(fs::relative(ttyDir, sys() / "class/tty"), sys() / "class/tty" / tty);
        touch(dev() / tty);
    }

    void addVirtualTty(const std::string& tty)
    {
        fs::path dir = sys() / "devices/virtual/tty" / tty;
        fs::create_directories(dir);
        fs::create_directory_symlink(fs::relative(dir, sys() / "class/tty"), sys() / "class/tty" / tty);
    }

    void linkById(const std::string& name, const std::string& tty)
    {
        fs::create_symlink("../../" + tty, dev() / "serial/by-id" / name);
    }
    void linkByPath(const std::string& name, const std::string& tty)
    {
        fs::create_symlink("../../" + tty, dev() / "serial/by-path" / name);
    }

    // Unplugging: the class entry and every /dev name of the tty go.
    void unplug(const std::string& tty)
    {
        // This removes the symlink, not the device folder behind it. Adding the same tty at the
        // same usbPath later would throw, since its driver link is still there.
        fs::remove(sys() / "class/tty" / tty);
        fs::remove(dev() / tty);
        // The node is already gone, so links are matched by the text of their target, which needs
        // no existing file.
        for (const char* folder : {"serial/by-id", "serial/by-path"})
            for (const auto& e : fs::directory_iterator(dev() / folder))
                if (fs::read_symlink(e.path()).filename() == tty)
                    fs::remove(e.path());
    }

  private:
    static void write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }
    static void touch(const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        // Braces matter: with parentheses this would declare a variable named file and create
        // nothing.
        std::ofstream{file};
    }

    TempDir m_root;
};

} // namespace halvane::test
