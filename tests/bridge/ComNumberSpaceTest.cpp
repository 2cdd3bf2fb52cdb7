// The main program and the bridge share one COM number space although they run as two processes that know of
// each other only through the settings store and the port folder.
#include "BridgeTestSupport.h"
#include "PortFolder.h"
#include "endpoints/FabulaSerialEndpoint.h"
#include "serial/PortTable.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace bridgetest;
namespace fs = std::filesystem;
using halvane::serial::TtyDevice;

TtyDevice usbBasestation(const fs::path& dev, const std::string& serial)
{
    TtyDevice d;
    d.kernelName = dev.filename().string();
    d.devNode = dev;
    d.driver = "cp210x";
    d.vendorId = 0x10C4;
    d.productId = 0xEA60;
    d.serialNumber = serial;
    d.byId = "/dev/serial/by-id/usb-Tessivo_Base_Station_" + serial + "-if00-port0";
    return d;
}

// A bridge in a process of its own: it opens one virtual port when told to, says its name, and keeps it until its
// input closes.
class BridgeProcess
{
  public:
    BridgeProcess()
    {
        int go[2], said[2];
        if (::pipe(go) != 0 || ::pipe(said) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(go[1]);
            ::close(said[0]);
            char c;
            if (::read(go[0], &c, 1) != 1)
                ::_exit(2);
            std::string name;
            auto endpoint = std::make_shared<FabulaSerialEndpoint>();
            try
            {
                endpoint->Open();
                name = endpoint->PortName();
            }
            catch (...)
            {
                name = "failed";
            }
            name += "\n";
            if (::write(said[1], name.data(), name.size()) != static_cast<ssize_t>(name.size()))
                ::_exit(3);
            while (::read(go[0], &c, 1) > 0)
            {
            }
            endpoint.reset();
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(said[1]);
        m_go = go[1];
        m_said = said[0];
    }
    ~BridgeProcess()
    {
        ::close(m_go);
        ::close(m_said);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    // Opens the port; its name, as the bridge shows it.
    std::string open()
    {
        if (::write(m_go, "o", 1) != 1)
            return "no bridge";
        std::string line;
        char c;
        while (::read(m_said, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

  private:
    int m_pid = -1;
    int m_go = -1;
    int m_said = -1;
};

struct ComNumberSpace : ::testing::Test
{
    IsolatedFolders folders;
    std::vector<TtyDevice> plugged;
    halvane::serial::PortTable table{halvane::serial::PortTableOptions{{}, nullptr, [this] { return plugged; }}};

    std::optional<halvane::serial::SerialPortInfo> port(int number)
    {
        table.rescan();
        return table.find(number);
    }
};

TEST_F(ComNumberSpace, ABridgeNeverTakesTheNumberOfASerialDevice)
{
    BridgeProcess bridge; // started before the main program numbered anything: it reads what was stored since
    plugged = {usbBasestation("/dev/ttyUSB0", "0001")};
    ASSERT_EQ(port(1)->device, fs::path("/dev/ttyUSB0"));

    EXPECT_EQ(bridge.open(), "COM2");
    auto one = port(1);
    ASSERT_TRUE(one);
    EXPECT_FALSE(one->portFolderLink) << "COM1 is still the USB base station";
    EXPECT_EQ(one->device, fs::path("/dev/ttyUSB0"));
    auto two = port(2);
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->portFolderLink);

    // A device seen after the bridge came gets a number neither of them holds.
    plugged.push_back(usbBasestation("/dev/ttyUSB1", "0002"));
    EXPECT_EQ(port(3)->device, fs::path("/dev/ttyUSB1"));
}

TEST_F(ComNumberSpace, AnUnpluggedBasestationKeepsItsNumberFromBridges)
{
    plugged = {usbBasestation("/dev/ttyUSB0", "0001"), usbBasestation("/dev/ttyUSB1", "0002")};
    table.rescan();
    plugged.clear(); // both unplugged: the numbers stay theirs
    table.rescan();
    BridgeProcess bridge;
    EXPECT_EQ(bridge.open(), "COM3");

    plugged = {usbBasestation("/dev/ttyUSB3", "0002")};
    auto two = port(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->device, fs::path("/dev/ttyUSB3")) << "plugged in again, it is COM2 as before";
}
} // namespace
