/*
 * Checks how serial devices get lasting port numbers, from the scan of the fake sysfs up to the
 * table's answers. A scan yields the devices, their /dev/serial links give them an identity, and
 * the store maps that identity to a number, so the number follows the device and not its tty name.
 * Live links in the port folder hold numbers of their own and take precedence over devices.
 * Several tests change the fake system between calls to see when the table scans again, and the
 * last one reads numbers back from the settings store.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "FakeSysfs.h"
#include "TestEnv.h"
#include "portfolder/PortFolder.h"
#include "serial/PortTable.h"
#include "settings/SettingsStore.h"

namespace fs = std::filesystem;
using namespace halvane::serial;
using halvane::test::FakeSystem;
using halvane::test::ScopedEnv;
using halvane::test::TempDir;

namespace
{

class PortTableTest : public ::testing::Test
{
  protected:
    // Tables made in one test share the store, so a second table sees the numbers given out by the
    // first, as after a restart.
    PortTable makeTable() { return PortTable(PortTableOptions{system.options(), store, {}}); }
    // Keys a link by the file name of its target and a device by its tty name, so that a whole
    // numbering can be compared at once.
    static std::map<std::string, int> numbersByTty(PortTable& table)
    {
        std::map<std::string, int> out;
        for (const auto& p : table.ports())
            out[p.portFolderLink ? p.device.filename().string() : p.kernelName] = p.number;
        return out;
    }

    FakeSystem system;
    TempDir portFolder;
    ScopedEnv portEnv{"HALVANE_PORT_DIR", portFolder.path().string()};
    std::shared_ptr<MemoryPortNumberStore> store = std::make_shared<MemoryPortNumberStore>();
};

} // namespace

TEST_F(PortTableTest, ScanKeepsOnlyRealSerialPorts)
{
    system.addUsbSerial("ttyUSB0", "1-2", "10c4", "ea60", "0001");
    system.addUsbSerial("ttyACM0", "1-3", "2341", "0043", "A1B2", "cdc_acm", "Uno");
    system.addPlatformUart("ttyS0", 4);       // a 16550A
    system.addPlatformUart("ttyS1", 0);       // the kernel's placeholder without a UART
    system.addPlatformUart("ttyS2", 4, true); // a 16550A that carries the system's console
    system.addVirtualTty("tty1");             // a console: no device link
    auto devices = scanTtyDevices(system.options());
    // Fatal, because the loop below indexes expected by the scan's size and would run past its
    // three rows.
    ASSERT_EQ(devices.size(), 3u);

    struct Expected
    {
        const char* name;
        const char* driver;
        int vid, pid;
        const char* serial;
    };
    // The rows are in name order, not in the order of adding. -1 stands for no USB id, and the hex
    // text 10c4 is read as the number 0x10c4.
    const Expected expected[] = {
        {"ttyACM0", "cdc_acm", 0x2341, 0x0043, "A1B2"},
        {"ttyS0", "serial8250", -1, -1, ""},
        {"ttyUSB0", "cp210x", 0x10c4, 0xea60, "0001"},
    };
    for (std::size_t i = 0; i < devices.size(); ++i)
    {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(devices[i].kernelName, expected[i].name);
        EXPECT_EQ(devices[i].devNode, system.dev() / expected[i].name);
        EXPECT_EQ(devices[i].driver, expected[i].driver);
        EXPECT_EQ(devices[i].vendorId, expected[i].vid);
        EXPECT_EQ(devices[i].productId, expected[i].pid);
        EXPECT_EQ(devices[i].serialNumber, expected[i].serial);
    }
}

TEST_F(PortTableTest, IdentityFallsBackToThePathWhereTheIdIsMissingOrShared)
{
    system.addUsbSerial("ttyUSB0", "1-1", "10c4", "ea60", "S1");
    system.addUsbSerial("ttyUSB1", "1-2", "10c4", "ea60", "");    // no serial number
    system.addUsbSerial("ttyUSB2", "1-3", "10c4", "ea61", "DUP"); // two devices, one serial
    system.addUsbSerial("ttyUSB3", "1-4", "10c4", "ea61", "DUP");
    system.addUsbSerial("ttyUSB4", "1-5", "10c4", "ea62", "S5"); // no by-id link at all
    system.linkById("usb-Silicon_Labs_CP2102_S1-if00-port0", "ttyUSB0");
    system.linkById("usb-Silicon_Labs_CP2102-if00-port0", "ttyUSB1");
    // Both DUP adapters must fall back to by-path, even ttyUSB3 which holds this link, because the
    // name cannot tell the two apart.
    system.linkById("usb-Silicon_Labs_CP2102_DUP-if00-port0", "ttyUSB3");
    for (int i = 0; i <= 4; ++i)
        system.linkByPath("pci-0000:00:14.0-usb-0:1." + std::to_string(i + 1) + ":1.0-port0",
                          "ttyUSB" + std::to_string(i));
    auto devices = scanTtyDevices(system.options());
    ASSERT_EQ(devices.size(), 5u);
    const fs::path byId = system.dev() / "serial/by-id";
    const fs::path byPath = system.dev() / "serial/by-path";
    const std::string expected[] = {
        (byId / "usb-Silicon_Labs_CP2102_S1-if00-port0").string(),
        (byPath / "pci-0000:00:14.0-usb-0:1.2:1.0-port0").string(),
        (byPath / "pci-0000:00:14.0-usb-0:1.3:1.0-port0").string(),
        (byPath / "pci-0000:00:14.0-usb-0:1.4:1.0-port0").string(),
        (byPath / "pci-0000:00:14.0-usb-0:1.5:1.0-port0").string(),
    };
    // The whole list is passed along because a shared serial number shows only when a device is
    // compared with the others.
    for (std::size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(deviceIdentity(devices[i], devices), expected[i]) << devices[i].kernelName;
}

TEST_F(PortTableTest, ADeviceKeepsItsNumberWhenPluggedInAgain)
{
    system.addUsbSerial("ttyUSB0", "1-1", "10c4", "ea60", "AAA");
    system.addUsbSerial("ttyUSB1", "1-2", "10c4", "ea60", "BBB");
    system.linkById("usb-A", "ttyUSB0");
    system.linkById("usb-B", "ttyUSB1");
    {
        // This table goes away at the end of the block, so what the next one knows about A comes
        // from the store.
        PortTable table = makeTable();
        EXPECT_EQ(numbersByTty(table), (std::map<std::string, int>{{"ttyUSB0", 1}, {"ttyUSB1", 2}}));
    }
    // A is unplugged; C arrives and must not take A's number. Then A comes
    // back on another tty name.
    system.unplug("ttyUSB0");
    system.addUsbSerial("ttyUSB2", "1-3", "10c4", "ea60", "CCC");
    system.linkById("usb-C", "ttyUSB2");
    PortTable table = makeTable();
    // Number 1 is free among the present ports but still stored for usb-A, so C gets 3.
    EXPECT_EQ(numbersByTty(table), (std::map<std::string, int>{{"ttyUSB1", 2}, {"ttyUSB2", 3}}));
    system.addUsbSerial("ttyUSB3", "1-4", "10c4", "ea60", "AAA");
    system.linkById("usb-A", "ttyUSB3");
    table.rescan();
    // The by-id name usb-A gives ttyUSB3 the identity that ttyUSB0 had, and with it number 1.
    EXPECT_EQ(numbersByTty(table), (std::map<std::string, int>{{"ttyUSB1", 2}, {"ttyUSB2", 3}, {"ttyUSB3", 1}}));
    EXPECT_EQ(table.devicePath(1), system.dev() / "ttyUSB3");
}

TEST_F(PortTableTest, PortFolderLinksComeFirstAndStaleOnesAreSkipped)
{
    TempDir ptys;
    std::ofstream{ptys.path() / "pts3"};
    ASSERT_TRUE(halvane::portfolder::claimNumber(1, ptys.path() / "pts3"));
    ASSERT_TRUE(halvane::portfolder::claimNumber(4, ptys.path() / "gone")); // no one serves it
    system.addUsbSerial("ttyUSB0", "1-1", "10c4", "ea60", "AAA");
    system.linkById("usb-A", "ttyUSB0");
    PortTable table = makeTable();
    auto ports = table.ports();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_TRUE(ports[0].portFolderLink);
    EXPECT_EQ(ports[0].number, 1);
    EXPECT_EQ(ports[0].device, ptys.path() / "pts3");
    EXPECT_FALSE(ports[1].portFolderLink);
    EXPECT_EQ(ports[1].number, 2) << "the device takes the lowest number no link holds";
    EXPECT_EQ(ports[1].driver, "cp210x");
    // A claim alone is not enough: the target has to exist for the number to resolve.
    EXPECT_EQ(table.devicePath(4), std::nullopt);
    EXPECT_EQ(table.devicePath(2), system.dev() / "ttyUSB0");
    EXPECT_EQ(table.devicePath(9), std::nullopt);
}

TEST_F(PortTableTest, ALinkOnADevicesNumberHidesTheDeviceWhileItLives)
{
    // The key has to equal the identity the scan will derive, so that the device already owns 3
    // before the link claims it.
    store->store((system.dev() / "serial/by-id/usb-A").string(), 3);
    system.addUsbSerial("ttyUSB0", "1-1", "10c4", "ea60", "AAA");
    system.linkById("usb-A", "ttyUSB0");
    TempDir ptys;
    std::ofstream{ptys.path() / "pts9"};
    ASSERT_TRUE(halvane::portfolder::claimNumber(3, ptys.path() / "pts9"));
    PortTable table = makeTable();
    EXPECT_EQ(table.devicePath(3), ptys.path() / "pts9");
    EXPECT_EQ(table.ports().size(), 1u);
    halvane::portfolder::release(3, ptys.path() / "pts9");
    // No rescan() is called: the released link is noticed on the next question, and the device
    // still has its stored number.
    EXPECT_EQ(table.devicePath(3), system.dev() / "ttyUSB0");
}

TEST_F(PortTableTest, NewDeviceFoundWhenItsNumberIsAskedFor)
{
    PortTable table = makeTable();
    EXPECT_TRUE(table.ports().empty());
    system.addUsbSerial("ttyUSB0", "1-1", "10c4", "ea60", "AAA");
    // The first scan found nothing, so the miss on 1 has to cause a new one.
    EXPECT_EQ(table.devicePath(1), system.dev() / "ttyUSB0");
}

// A number that is not there, asked for again and again while the device folder stays as it was, is answered from
// the last scan; a device that comes is still found as soon as its number is asked for.
TEST_F(PortTableTest, AnAbsentNumberAskedForAgainScansOnlyWhenADeviceMayHaveCome)
{
    struct CountingStore final : PortNumberStore
    {
        std::map<std::string, int> load() override { return ++loads, numbers.load(); }
        void store(const std::string& identity, int number) override { numbers.store(identity, number); }
        int loads = 0; // one a scan
        MemoryPortNumberStore numbers;
    };
    auto counting = std::make_shared<CountingStore>();
    PortTable table(PortTableOptions{system.options(), counting, {}});
    system.addUsbSerial("ttyUSB0", "1-1", "10c4", "ea60", "AAA");
    EXPECT_EQ(table.devicePath(1), system.dev() / "ttyUSB0");
    // Just changed: a device could have come within the folder clock's tick, so a miss still scans.
    int scans = counting->loads;
    EXPECT_FALSE(table.devicePath(7));
    EXPECT_EQ(counting->loads, scans + 1);

    // Backdated to well outside the clock's tick, and done before rescan() so that the scan sees
    // the old time. The baseline count is taken after it, as that scan loads too.
    fs::last_write_time(system.dev(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    table.rescan();
    scans = counting->loads;
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(table.devicePath(7));
    EXPECT_EQ(counting->loads, scans) << "a miss scanned with no device come";
    EXPECT_EQ(table.devicePath(1), system.dev() / "ttyUSB0");

    // Creating the node updates the folder's modification time, so the next miss scans and finds
    // the device.
    system.addUsbSerial("ttyUSB1", "1-2", "10c4", "ea60", "BBB");
    EXPECT_EQ(table.devicePath(2), system.dev() / "ttyUSB1");
}

TEST(PortNumberSettings, NumbersOutliveTheProcessInTheSettingsStore)
{
    halvane::test::IsolatedDirs dirs;
    auto store = settingsPortNumberStore();
    // Identities come in three shapes, by-id, by-path and the plain node, and their slashes and
    // colons must survive the round trip.
    store->store("/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0", 7);
    store->store("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 3);
    store->store("/dev/ttyS0", 1);
    // A second reader of the file (another process) sees the same numbers.
    auto numbers = store->load();
    EXPECT_EQ(numbers, (std::map<std::string, int>{{"/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0", 7},
                                                   {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 3},
                                                   {"/dev/ttyS0", 1}}));
    // The file must exist, so numbers held in memory alone would not pass.
    EXPECT_TRUE(fs::exists(halvane::settings::SettingsStore::fileForRoot(halvane::settings::Root::CurrentUser)));
}
