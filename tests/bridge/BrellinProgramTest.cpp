#include "BridgeTestSupport.h"
#include "PortFolder.h"
#include "devices/DeviceListFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>

namespace
{
using namespace bridgetest;
namespace fs = std::filesystem;

void writeFile(const fs::path& p, const std::string& text)
{
    std::ofstream(p) << text;
}

std::string v2File(int port)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<brellin Version=\"2\"><device><label>Echo " +
           std::to_string(port) + "</label><br_host>127.0.0.1:" + std::to_string(port) +
           "</br_host><cp_host>http://127.0.0.1</cp_host></device></brellin>";
}

std::vector<std::string> echoServer(int port)
{
    return {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"};
}

bool echoes(int com, const std::string& bytes)
{
    int fd = openRaw(halvane::portfolder::folder() / ("COM" + std::to_string(com)));
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes) && readExactly(fd, bytes.size()) == bytes;
    ::close(fd);
    return ok;
}

// Brellin searches the network at start-up, so it runs only in a namespace.
TEST(BrellinProgram, BridgesAFileTakesASecondStartsFileAndCleansUpOnSigterm)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    int portA = freeTcpPort();
    int portB = freeTcpPort();
    Child echoA(echoServer(portA));
    Child echoB(echoServer(portB));
    writeFile(folders.root / "a.brellin", v2File(portA));
    // The older format, as a second start hands it over.
    writeFile(folders.root / "b.brellin", "<brellin><device><wan_ip>127.0.0.1</wan_ip><port>" + std::to_string(portB) +
                                              "</port></device></brellin>");

    Child brellin({BRELLIN_EXE, (folders.root / "a.brellin").string()});
    std::string keyA = "127.0.0.1:" + std::to_string(portA);
    ASSERT_TRUE(brellin.waitForOutput("Brellin: " + keyA + " Established COM1")) << brellin.output();
    EXPECT_TRUE(echoes(1, allByteValues()));

    Child second({BRELLIN_EXE, (folders.root / "b.brellin").string()});
    EXPECT_EQ(second.stop(0, 10s), 0) << second.output();
    EXPECT_TRUE(second.waitForOutput("handed over"));
    std::string keyB = "127.0.0.1:" + std::to_string(portB);
    ASSERT_TRUE(brellin.waitForOutput("Brellin: " + keyB + " Established COM2")) << brellin.output();
    EXPECT_TRUE(echoes(2, "second"));

    // Opening a file whose device is listed and connected changes nothing.
    Child third({BRELLIN_EXE, (folders.root / "a.brellin").string()});
    EXPECT_EQ(third.stop(0, 10s), 0);
    EXPECT_TRUE(echoes(1, "still one"));

    EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
    EXPECT_FALSE(halvane::portfolder::resolve(1));
    EXPECT_FALSE(halvane::portfolder::resolve(2));

    std::vector<std::shared_ptr<ZUPH>> saved;
    DeviceListFile((folders.config / "Brellin" / "Devices.xml").string()).Load(saved);
    ASSERT_EQ(saved.size(), 2u);
    // In key order, each with its own name.
    auto& a = saved[0]->DeviceKey() == keyA ? saved[0] : saved[1];
    auto& b = saved[0]->DeviceKey() == keyA ? saved[1] : saved[0];
    EXPECT_EQ(a->Name(), "Echo " + std::to_string(portA));
    EXPECT_EQ(b->Name(), keyB);
    EXPECT_LT(saved[0]->DeviceKey(), saved[1]->DeviceKey());
}

TEST(BrellinProgram, MissingFileStartsWithTheSavedDevices)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    int port = freeTcpPort();
    fs::create_directories(folders.config / "Brellin");
    writeFile(folders.config / "Brellin" / "Devices.xml", v2File(port));
    Child brellin({BRELLIN_EXE, (folders.root / "none.brellin").string()});
    EXPECT_TRUE(brellin.waitForOutput("Brellin: running")) << brellin.output();
    EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
    // Saved devices are listed, not connected by themselves.
    EXPECT_EQ(brellin.output().find("Established"), std::string::npos);
}
} // namespace
