// Which ports are base stations, the id settings' text forms, and the watcher over a fake enumerator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "PortInfos.h"
#include "TestEnv.h"
#include "WaitUntil.h"
#include "devices/PortDiscovery.h"

using namespace halvane;
using serial::SerialPortInfo;

namespace
{
// Checks how a list of serial ports is judged, how the id settings are read from text, and when
// the port watcher reports. FindBasestationPorts picks base stations by USB identity or driver;
// the two parsers turn PID and VID texts into the numbers of such an identity. The watcher tests
// feed a fake lister and collect each report under a lock, because the callbacks run while the
// test is waiting. With an interval of an hour, a new look comes from a wake or from a change in
// the port folder.
SerialPortInfo usb(int number, int vendor, int product, std::string driver = "ftdi_sio")
{
    SerialPortInfo info;
    info.number = number;
    info.vendorId = vendor;
    info.productId = product;
    info.driver = std::move(driver);
    return info;
}
} // namespace

TEST(PortDiscovery, BasestationPorts)
{
    UsbIdentity identity{0x10C4, {0xEA60, 0xEA61}};
    // Ports 1 and 4 match vendor and product. Port 2 has a foreign product and port 3 a foreign
    // vendor, so one match is not enough. Port 7 has foreign ids and is taken for its cp210x
    // driver.
    std::vector<SerialPortInfo> ports = {
        usb(1, 0x10C4, 0xEA60),           usb(2, 0x10C4, 0x1234),       usb(3, 0x0403, 0xEA60),
        usb(4, 0x10C4, 0xEA61),           usb(5, -1, -1, "serial8250"), test::PortFolderLink(6),
        usb(7, 0x1111, 0x2222, "cp210x"),
    };
    EXPECT_EQ(FindBasestationPorts(ports, identity), (std::vector<int>{1, 4, 7})) << "a link is a virtual port";
}

TEST(PortDiscovery, IdentityTexts)
{
    struct Case
    {
        std::string text;
        bool ok;
        std::vector<int> products;
    };
    // Each entry needs PID_ and four hex digits, in either case, with semicolons between entries;
    // one bad entry refuses the whole text.
    for (const Case& c : std::vector<Case>{{"PID_EA60;PID_EA61", true, {0xEA60, 0xEA61}},
                                           {"pid_00ff", true, {0x00FF}},
                                           {"PID_EA60,PID_1", false, {}},
                                           {"", false, {}},
                                           {"VID_10C4", false, {}},
                                           {"PID_EA6G", false, {}}})
    {
        std::vector<int> products;
        EXPECT_EQ(ParseProductList(c.text, &products), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(products, c.products) << c.text;
        }
    }
    int vendor = 0;
    // Blanks around the text and small letters are accepted, but three digits instead of four are
    // not.
    EXPECT_TRUE(ParseVendorText(" VID_10c4 ", &vendor));
    EXPECT_EQ(vendor, 0x10C4);
    EXPECT_FALSE(ParseVendorText("VID_10C", &vendor));
}

TEST(PortDiscovery, WatcherReportsAppearingAndVanishingPorts)
{
    std::mutex lock;
    std::vector<SerialPortInfo> present = {usb(3, 0x10C4, 0xEA60)};
    std::vector<PortLook> reports;
    PortWatcher watcher(
        [&]
        {
            std::lock_guard guard(lock);
            return present;
        },
        [&](const PortLook& look)
        {
            std::lock_guard guard(lock);
            reports.push_back(look);
        },
        UsbIdentity{}, std::chrono::hours(1)); // only wakes move it on
    auto last = [&]
    {
        std::lock_guard guard(lock);
        // No real look holds port -1, so "nothing reported yet" cannot be mistaken for a look that
        // found no ports.
        return reports.empty() ? PortLook{{-1}, {-1}} : reports.back();
    };
    watcher.Start();
    // The first list holds the base stations and the second all ports, which is why the link on
    // port 8 later appears in the second alone.
    ASSERT_TRUE(test::WaitUntil([&] { return last() == PortLook{{3}, {3}}; }));
    {
        std::lock_guard guard(lock);
        present.push_back(test::PortFolderLink(8));
    }
    watcher.Wake();
    ASSERT_TRUE(test::WaitUntil([&] { return last() == PortLook{{3}, {3, 8}}; })) << "a link arrives, no base station";
    {
        std::lock_guard guard(lock);
        present.push_back(usb(9, 0x10C4, 0xEA61));
    }
    watcher.Wake();
    ASSERT_TRUE(test::WaitUntil([&] { return last() == PortLook{{3, 9}, {3, 8, 9}}; }));
    {
        std::lock_guard guard(lock);
        present.erase(present.begin());
    }
    watcher.Wake();
    ASSERT_TRUE(test::WaitUntil([&] { return last() == PortLook{{9}, {8, 9}}; }));
    watcher.Wake(); // an unchanged look is not reported again
    watcher.Stop();
    // Taken after Stop, since the callbacks need the same lock and could otherwise be kept waiting
    // during the stop.
    std::lock_guard guard(lock);
    // The first look, the link, port 9 and the removal of port 3 make four.
    EXPECT_EQ(reports.size(), 4u);
}

// A link in the port folder raises no udev event and the next look may be an hour off: the folder itself wakes
// the watcher.
TEST(PortDiscovery, AChangeInThePortFolderWakesTheWatcher)
{
    test::TempDir folder;
    // Set before the watcher is made, so that it watches this folder.
    test::ScopedEnv ports("HALVANE_PORT_DIR", folder.path().string());
    std::mutex lock;
    std::vector<PortLook> reports;
    PortWatcher watcher(
        [&]
        {
            return std::filesystem::exists(folder.path() / "COM8") ? std::vector<SerialPortInfo>{test::PortFolderLink(8)}
                                                                   : std::vector<SerialPortInfo>{};
        },
        [&](const PortLook& look)
        {
            std::lock_guard guard(lock);
            reports.push_back(look);
        },
        UsbIdentity{}, std::chrono::hours(1));
    auto last = [&]
    {
        std::lock_guard guard(lock);
        return reports.empty() ? PortLook{{-1}, {-1}} : reports.back();
    };
    watcher.Start();
    // The first look comes after the folder is watched.
    ASSERT_TRUE(test::WaitUntil([&] { return last() == PortLook{}; }));
    std::ofstream(folder.path() / "COM8").put('\n');
    EXPECT_TRUE(test::WaitUntil([&] { return last() == PortLook{{}, {8}}; }));
    watcher.Stop();
}
