#include <cstdlib>
#include <gtest/gtest.h>

#include "serial/UdevTtyScanner.h"

using namespace halvane::serial;

// udev reads the same sysfs: both listings name the same real ports, with the
// same drivers and USB ids, whatever this machine has.
TEST(UdevTtyScanner, AgreesWithTheSysfsWalkOnThisMachine)
{
    auto fromUdev = scanUdevTtyDevices();
    auto fromSysfs = scanTtyDevices();
    ASSERT_EQ(fromUdev.size(), fromSysfs.size());
    for (std::size_t i = 0; i < fromUdev.size(); ++i)
    {
        SCOPED_TRACE(fromSysfs[i].kernelName);
        EXPECT_EQ(fromUdev[i].kernelName, fromSysfs[i].kernelName);
        EXPECT_EQ(fromUdev[i].driver, fromSysfs[i].driver);
        EXPECT_EQ(fromUdev[i].vendorId, fromSysfs[i].vendorId);
        EXPECT_EQ(fromUdev[i].productId, fromSysfs[i].productId);
        EXPECT_EQ(fromUdev[i].devNode, fromSysfs[i].devNode);
    }
}

// Tests and benchmarks run with only the port folder's links as ports: the machine's own serial ports stay out of
// reach however a profile names them.
TEST(UdevTtyScanner, TheMachinesPortsStayHiddenWhileOnlyThePortFolderCounts)
{
    ASSERT_STREQ("1", std::getenv("HALVANE_PORT_FOLDER_ONLY")) << "the test main sets it";
    EXPECT_TRUE(scanSystemTtyDevices().empty());
    ::setenv("HALVANE_PORT_FOLDER_ONLY", "0", 1);
    const auto visible = scanSystemTtyDevices();
    ::setenv("HALVANE_PORT_FOLDER_ONLY", "1", 1);
    EXPECT_EQ(scanTtyDevices().size(), visible.size()) << "\"0\" shows the machine's ports again";
}
