// Simulated base station behind socat's TCP end, Brellin bridging it to a
// virtual COM port, and the serial plug-in as the program loads it, pinging
// the base station through the bridge by its COM number.
#include "BridgeTestSupport.h"
#include "PortFolder.h"
#include "SimNode.h"
#include "Simulator.h"
#include "model/CComm.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginLoader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
using namespace bridgetest;
using Bytes = std::vector<std::uint8_t>;

void ignoreLog(int, int, std::string) {}

Bytes exchange(CComm& comm, const Bytes& request, std::size_t replyLength)
{
    std::scoped_lock lock(comm.m_portLock);
    Bytes reply(replyLength);
    std::uint32_t got = 0;
    if (comm.Purge() != 0 || comm.Write(request.data(), static_cast<int>(request.size())) != 0 ||
        comm.Read(reply.data(), static_cast<int>(replyLength), &got) != 0)
        got = 0;
    reply.resize(got);
    return reply;
}

halvane::sim::BaseStationDescription chainBasestation()
{
    halvane::sim::BaseStationDescription d;
    d.firmwareMajor = 2;
    d.firmwareMinor = 31;
    d.baudRate = 921600;
    d.comNumber = 240;
    return d;
}

// Brellin's device list with the one device at the aggregator's port.
std::string writeDeviceList(const IsolatedFolders& folders, int port)
{
    const auto path = folders.root / "chain.brellin";
    std::ofstream(path) << "<brellin Version=\"2\"><device><label>Chain</label><br_host>127.0.0.1:" << port
                        << "</br_host><cp_host>http://127.0.0.1</cp_host></device></brellin>";
    return path.string();
}

// socat serves the simulator's terminal on a loopback TCP port as an aggregator does, and Brellin bridges that
// port to COM1 of the port folder.
struct Bridged
{
    Bridged(const IsolatedFolders& folders, const halvane::sim::Simulator& simulator)
        : port(freeTcpPort()),
          aggregator({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                      "FILE:" + simulator.slavePath().string() + ",raw,echo=0"}),
          brellin({BRELLIN_EXE, writeDeviceList(folders, port)})
    {
    }
    int port;
    Child aggregator;
    Child brellin;
};

TEST(BridgeChain, SerialPluginReachesTheSimulatedBaseStationThroughBrellin)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;

    halvane::sim::Simulator simulator(chainBasestation());
    simulator.start();
    // Words whose bytes are every value 0x00 to 0xFF, read back below.
    const std::uint16_t first = 200;
    for (int i = 0; i < 128; ++i)
        simulator.setEepromWord(static_cast<std::uint16_t>(first + 2 * i),
                                static_cast<std::uint16_t>(2 * i << 8 | (2 * i + 1)));

    Bridged road(folders, simulator);
    ASSERT_TRUE(road.brellin.waitForOutput("Established COM1")) << road.brellin.output();

    SPluginHost* host = ThePluginHost();
    host->log = &ignoreLog;
    PluginRegistry registry;
    auto loaded = halvane::LoadPluginFileWithResult(&registry, host,
                                                    std::string(std::getenv("HALVANE_BIN_DIR")) + "/plugins/serial.so");
    ASSERT_EQ(loaded.outcome, halvane::PluginLoadOutcome::Stored) << loaded.reason;
    {
        CComm comm;
        ASSERT_TRUE(comm.BindPlugin("Communications", "Serial", &registry));
        ASSERT_EQ(comm.OpenPort("\\\\.\\COM1", 921600), 0);
        ASSERT_EQ(comm.SetReadTimeout(1000), 0);
        EXPECT_EQ(exchange(comm, {0x01}, 1), Bytes{0x01})
            << "ping\n"
            << road.brellin.output() << road.aggregator.output() << "transcript " << simulator.transcript().size();

        // Every byte value comes back unchanged inside checksummed reads.
        std::vector<bool> seen(256);
        for (int i = 0; i < 128; ++i)
        {
            std::uint16_t a = static_cast<std::uint16_t>(first + 2 * i);
            Bytes req = {0x73, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a & 0xFF)};
            std::uint16_t sum = static_cast<std::uint16_t>(req[1] + req[2]);
            req.push_back(static_cast<std::uint8_t>(sum >> 8));
            req.push_back(static_cast<std::uint8_t>(sum & 0xFF));
            Bytes reply = exchange(comm, req, 5);
            ASSERT_EQ(reply.size(), 5u) << "word " << a;
            EXPECT_EQ(reply[0], 0x73);
            EXPECT_EQ(reply[1], 2 * i);
            EXPECT_EQ(reply[2], 2 * i + 1);
            seen[reply[1]] = seen[reply[2]] = true;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
        comm.ClosePort();
    }
    // What went toward the base station arrived as the plug-in wrote it.
    Bytes toBase;
    for (const auto& e : simulator.transcript())
        if (e.direction == halvane::sim::Direction::ToBase)
            toBase.insert(toBase.end(), e.bytes.begin(), e.bytes.end());
    ASSERT_GE(toBase.size(), 1u + 128 * 5);
    EXPECT_EQ(toBase[0], 0x01);
    EXPECT_EQ(toBase[1], 0x73);
    EXPECT_EQ(road.brellin.stop(SIGTERM), 0) << road.brellin.output();
}

// The aggregator drops the connection while a node streams through it: Brellin connects again by itself, the
// virtual port stays open all the while, and the node's sweeps go on arriving on it.
TEST(BridgeChain, AStreamGoesOnOnTheOpenPortAfterTheAggregatorDropsTheConnection)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    halvane::sim::Simulator simulator(chainBasestation());
    auto node = halvane::sim::SimNode::addTo(simulator, 3, 3);
    node->setStream(1, 200, 0);
    simulator.start();

    Bridged road(folders, simulator);
    ASSERT_TRUE(road.brellin.waitForOutput("Established COM1")) << road.brellin.output();
    int fd = openRaw(halvane::portfolder::folder() / "COM1");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, std::string("\x38\x00\x03", 3))) << "the node's stream start";
    ASSERT_EQ(readExactly(fd, 100, 5s).size(), 100u) << "the node streams\n" << road.brellin.output();

    // The connection the aggregator serves is socat's child: ending it drops the link.
    int connection = -1;
    {
        std::ifstream children("/proc/" + std::to_string(road.aggregator.pid()) + "/task/" +
                               std::to_string(road.aggregator.pid()) + "/children");
        children >> connection;
    }
    ASSERT_GT(connection, 0);
    ASSERT_EQ(0, ::kill(connection, SIGTERM));
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const std::string out = road.brellin.output();
            const auto error = out.find("Error COM1");
            return error != std::string::npos && out.find("Established COM1", error) != std::string::npos;
        },
        10s))
        << road.brellin.output();
    (void)readExactly(fd, 1 << 16, 200ms); // what came before the drop
    EXPECT_EQ(readExactly(fd, 100, 5s).size(), 100u) << "the sweeps go on\n" << road.brellin.output();
    EXPECT_TRUE(node->streaming());
    ::close(fd);
    EXPECT_EQ(road.brellin.stop(SIGTERM), 0) << road.brellin.output();
}
} // namespace

namespace
{
using namespace bridgetest;

// Simulated base stations share one inotify instance as the bridges do: 40 of them run where the user's limit is
// 4, and each releases the exclusive open of a program that closed it.
TEST(SimulatedBaseStations, FortyShareOneInotifyInstance)
{
    BRIDGE_TEST_IN_LIMITED_NAMESPACE("echo 4 > /proc/sys/user/max_inotify_instances");
    IsolatedFolders folders;
    std::vector<std::unique_ptr<halvane::sim::Simulator>> stations;
    for (int i = 0; i < 40; ++i)
    {
        stations.push_back(std::make_unique<halvane::sim::Simulator>());
        ASSERT_NO_THROW(stations.back()->start()) << "station " << i;
    }
    for (auto* s : {stations.front().get(), stations.back().get()})
    {
        int fd = ::open(s->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::ioctl(fd, TIOCEXCL);
        ::close(fd);
        EXPECT_TRUE(waitUntil([&] { return s->counters().exclusiveReleases == 1; }, 5s)) << s->slavePath();
    }
}
} // namespace
