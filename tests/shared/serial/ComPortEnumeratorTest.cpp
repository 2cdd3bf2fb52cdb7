/*
 * Checks the views that callers get of one port table: an ascending enumeration, a WMI-style
 * query, a list of driver names and a watcher that reports changes. The fixture puts two USB
 * adapters in a fake system and claims number 3 for a pseudo-terminal, so the tests expect COM1
 * and COM2 as devices and COM3 as a link. The watcher test then changes those files under a
 * running watcher and waits for the matching reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "FakeSysfs.h"
#include "WaitUntil.h"
#include "portfolder/PortFolder.h"
#include "serial/ComPortEnumerator.h"
#include "serial/PortWatcher.h"

using namespace halvane::serial;
using namespace halvane::test;

namespace
{

class PortQueries : public ::testing::Test
{
  protected:
    // The table member is built before this body runs, while the fake system is still empty, so
    // these ports reach it through a later scan. The claim needs portEnv in place, which the
    // member order ensures. EXPECT is used because gtest's ASSERT macros return from the function
    // and do not compile in a constructor.
    PortQueries()
    {
        system.addUsbSerial("ttyUSB0", "1-1", "10c4", "ea60", "0042");
        system.linkById("usb-Silicon_Labs_CP2102_0042-if00-port0", "ttyUSB0");
        system.addUsbSerial("ttyACM0", "1-2", "2341", "0043", "A1", "cdc_acm", "Uno");
        system.linkById("usb-Arduino_Uno_A1-if00", "ttyACM0");
        std::ofstream{ptys.path() / "pts4"};
        EXPECT_TRUE(halvane::portfolder::claimNumber(3, ptys.path() / "pts4"));
    }

    FakeSystem system;
    TempDir portFolder;
    ScopedEnv portEnv{"HALVANE_PORT_DIR", portFolder.path().string()};
    TempDir ptys;
    PortTable table{PortTableOptions{system.options(), std::make_shared<MemoryPortNumberStore>(), {}}};
};

// A value of another type gives an empty string, so a wrong type shows up as a failed comparison
// instead of a std::bad_variant_access.
std::string text(const WmiValue& v)
{
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "";
}

} // namespace

TEST_F(PortQueries, EnumeratorYieldsEveryPortAscendingThenEnds)
{
    ComPortEnumerator ports(table);
    ASSERT_TRUE(ports.Open());
    std::vector<std::pair<std::string, int>> seen;
    std::string name;
    int number = 0;
    while (ports.Next(name, number))
        seen.emplace_back(name, number);
    // ttyACM0 sorts first among the devices, so it is numbered first; the
    // link holds 3.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"COM1", 1}, {"COM2", 2}, {"COM3", 3}}));
    EXPECT_FALSE(ports.Next(name, number)) << "stays ended";
}

TEST_F(PortQueries, ANumberBeyondTheRangeEndsTheEnumeration)
{
    std::ofstream{ptys.path() / "pts5"};
    ASSERT_TRUE(halvane::portfolder::claimNumber(300, ptys.path() / "pts5"));
    ComPortEnumerator ports(table);
    ASSERT_TRUE(ports.Open());
    std::string name;
    int number = 0, count = 0;
    while (ports.Next(name, number))
        ++count;
    // Ports come in ascending order, so 1, 2 and 3 are counted before 300 stops the loop, and the
    // rejected number must not be left in the output argument.
    EXPECT_EQ(count, 3);
    EXPECT_NE(number, 300);
}

TEST_F(PortQueries, SerialPortQueryFindsTheBaseStationsUsbIdentity)
{
    WMI_Helper wmi("root\\CIMV2", "Win32_SerialPort", table);
    auto rows = wmi.Query({"DeviceID", "PNPDeviceID", "StatusInfo", "Description"});
    ASSERT_EQ(rows.size(), 3u);
    std::map<std::string, std::string> pnpByPort;
    for (auto& row : rows)
    {
        ASSERT_EQ(row.size(), 4u);
        pnpByPort[text(row["DeviceID"])] = text(row["PNPDeviceID"]);
        // std::get throws on another type, so this also pins the value as a 64-bit integer.
        EXPECT_EQ(std::get<std::int64_t>(row["StatusInfo"]), 3);
    }
    EXPECT_EQ(pnpByPort["COM1"], "USB\\VID_2341&PID_0043\\A1");
    // The fixture writes the ids in lower case, 10c4 and ea60, and they must come out in upper
    // case.
    EXPECT_EQ(pnpByPort["COM2"], "USB\\VID_10C4&PID_EA60\\0042");
    EXPECT_EQ(pnpByPort["COM3"].find("VID_"), std::string::npos);
    EXPECT_EQ(text(rows[1]["Description"]), "CP2102 USB to UART Bridge Controller");
}

TEST_F(PortQueries, QueryFailuresCarryTheirTexts)
{
    struct Case
    {
        const char* nameSpace;
        const char* className;
        std::vector<std::string> properties;
        const char* text;
    };
    const Case cases[] = {
        {"root\\CIMV2", "Win32_SerialPort", {"DeviceID", "Colour"}, "Failed to find value for Colour"},
        {"root\\WMI", "Win32_SerialPort", {"DeviceID"}, "Could not connect to namespace root\\WMI. Error code = 0x"},
        {"root\\CIMV2",
         "Win32_Printer",
         {"DeviceID"},
         "Query: 'SELECT * FROM Win32_Printer' has failed. Error code = 0x"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Built outside the try block: a bad namespace or class must surface from Query, not from
        // the constructor.
        WMI_Helper wmi(c.nameSpace, c.className, table);
        try
        {
            wmi.Query(c.properties);
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& e)
        {
            // rfind with position 0 can match at the start alone, so this is a prefix test that
            // leaves the digits after 0x open.
            EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
        }
    }
}

TEST_F(PortQueries, DriverNamesMapToTheirLinuxDrivers)
{
    auto entries = serialCommEntries(table);
    std::map<std::string, std::string> byPort;
    for (auto& [value, port] : entries)
        byPort[port] = value;
    EXPECT_EQ(byPort["COM2"], "\\Device\\silabser0") << "a CP210x port carries a CP210x driver name";
    EXPECT_EQ(byPort["COM3"], "\\Device\\ftvspc0") << "a port-folder link is a virtual port";
    EXPECT_EQ(byPort["COM1"], "\\Device\\cdc_acm0");
    for (const char* name : {"cyg_reg", "slabser", "silabser"})
        EXPECT_TRUE(std::any_of(std::begin(kDriverNameMappings), std::end(kDriverNameMappings),
                                [&](const DriverNameMapping& m) {
                                    return std::string(m.windowsName) == name && std::string(m.linuxDriver) == "cp210x";
                                }));
}

TEST_F(PortQueries, WatcherReportsLinksAndDevicesComingAndGoing)
{
    // The callback captures the mutex and the list by reference. They are declared before the
    // watcher so that they are destroyed after it.
    std::mutex mutex;
    std::vector<std::pair<std::vector<int>, std::vector<int>>> changes;
    PortWatcherOptions options;
    options.rescanInterval = std::chrono::milliseconds(50);
    // No such path exists, so the watcher has to rely on rescanning at the interval above.
    options.udevControl = ptys.path() / "no-udev-here";
    PortWatcher watcher(
        [&](const std::vector<int>& added, const std::vector<int>& removed)
        {
            std::lock_guard lock(mutex);
            changes.emplace_back(added, removed);
        },
        table, options);
    EXPECT_FALSE(watcher.usesUdev());
    auto last = [&]
    {
        std::lock_guard lock(mutex);
        return changes.empty() ? std::pair<std::vector<int>, std::vector<int>>{} : changes.back();
    };
    auto count = [&]
    {
        std::lock_guard lock(mutex);
        return changes.size();
    };

    std::ofstream{ptys.path() / "pts8"};
    ASSERT_TRUE(halvane::portfolder::claimNumber(9, ptys.path() / "pts8"));
    ASSERT_TRUE(WaitUntil([&] { return count() >= 1; }));
    // The first report holds 9 alone: ports 1 to 3 were there when the watcher started and are not
    // reported as added.
    EXPECT_EQ(last(), (std::pair<std::vector<int>, std::vector<int>>{{9}, {}}));

    system.unplug("ttyUSB0");
    ASSERT_TRUE(WaitUntil([&] { return count() >= 2; }));
    // ttyACM0 sorts before ttyUSB0 and took 1, so the unplugged adapter was COM2.
    EXPECT_EQ(last(), (std::pair<std::vector<int>, std::vector<int>>{{}, {2}}));

    // A link whose pseudo-terminal has gone counts as gone.
    std::filesystem::remove(ptys.path() / "pts8");
    ASSERT_TRUE(WaitUntil([&] { return count() >= 3; }));
    EXPECT_EQ(last(), (std::pair<std::vector<int>, std::vector<int>>{{}, {9}}));
}
