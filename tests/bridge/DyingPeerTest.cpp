// Brellin against aggregators that stop reading or whose host goes without a word, each in a network namespace
// of its own.
#include "BridgeTestSupport.h"
#include "CaseName.h"
#include "PortFolder.h"
#include "SanitizerReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>

namespace
{
using namespace bridgetest;
namespace fs = std::filesystem;

void writeDeviceFile(const fs::path& p, const std::string& brHost)
{
    std::ofstream(p) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<brellin Version=\"2\"><device><br_host>" << brHost
                     << "</br_host><cp_host>http://127.0.0.1</cp_host></device></brellin>";
}

long residentKb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Writes to the port for the time given or until limit bytes went in; what the port took.
std::size_t writeFor(int fd, std::chrono::milliseconds time, std::size_t limit)
{
    const std::string block(65536, '\x5a');
    std::size_t taken = 0;
    const auto end = std::chrono::steady_clock::now() + time;
    while (taken < limit && std::chrono::steady_clock::now() < end)
    {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n > 0)
        {
            taken += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return taken;
}

// An aggregator that takes the handshake and then reads nothing: the program's writes into the port are held back
// (the port stops taking them) and Brellin's memory stays where it was, where a queue of sends grew without bound.
TEST(DyingPeer, AWebSocketAggregatorThatStopsReadingHoldsThePortBack)
{
    BRIDGE_TEST_IN_NET_NAMESPACE();
    IsolatedFolders folders;
    Child server(nodeScript("ws-server.js", {"--never-read"}));
    const std::string port = server.waitForLine("listening ");
    ASSERT_FALSE(port.empty()) << server.output();
    const std::string uri = "ws://127.0.0.1:" + port + "/";
    writeDeviceFile(folders.root / "a.brellin", uri);
    Child brellin({BRELLIN_EXE, (folders.root / "a.brellin").string()});
    ASSERT_TRUE(brellin.waitForOutput("Brellin: " + uri + " Established COM1", 20s)) << brellin.output();
    int fd = openRaw(halvane::portfolder::folder() / "COM1");
    ASSERT_GE(fd, 0);
    const long before = residentKb(brellin.pid());
    const std::size_t taken = writeFor(fd, 5s, std::size_t(300) << 20);
    // Given the time to queue what it took.
    std::this_thread::sleep_for(500ms);
    const long after = residentKb(brellin.pid());
    ::close(fd);
    std::cout << "figure: stalled WebSocket aggregator: port took " << (taken >> 10) << " KiB in 5 s; resident "
              << before / 1024 << " MiB before, " << after / 1024 << " MiB after\n";
    // What the system's socket buffers hold on loopback, and a chunk or two on its way: never hundreds of MB.
    EXPECT_LT(taken, std::size_t(40) << 20);
    if (!halvane::test::kUnderSanitizer)
    {
        EXPECT_LT(after - before, 24L * 1024) << "resident memory grew by " << (after - before) << " kB";
    }
    EXPECT_TRUE(server.running());
    EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
}

struct DeadLinkCase
{
    const char* what;
    bool webSocket;
    // Bytes written into the port once the packets are dropped: left unacknowledged, not idle.
    bool writing;
};

void PrintTo(const DeadLinkCase& c, std::ostream* os)
{
    *os << c.what;
}

class DeadLink : public ::testing::TestWithParam<DeadLinkCase>
{
};

// Every packet to and from the aggregator's port dropped (nftables in the namespace): within 30 s the row is
// Error, and once the packets pass again the bridge is Established again by itself.
TEST_P(DeadLink, IsSeenWithinHalfAMinuteAndReconnected)
{
    BRIDGE_TEST_IN_LIMITED_NAMESPACE("true");
    ASSERT_EQ(std::system("command -v nft >/dev/null"), 0) << "nftables is needed (scripts/setup installs it)";
    const DeadLinkCase& c = GetParam();
    IsolatedFolders folders;
    std::unique_ptr<Child> server;
    std::string port, key;
    if (c.webSocket)
    {
        server = std::make_unique<Child>(nodeScript("ws-server.js"));
        port = server->waitForLine("listening ");
        key = "ws://127.0.0.1:" + port + "/";
    }
    else
    {
        port = std::to_string(freeTcpPort());
        server = std::make_unique<Child>(echoServer(std::stoi(port)));
        key = "127.0.0.1:" + port;
        ASSERT_TRUE(waitUntil([&] { return std::system(("socat -u OPEN:/dev/null TCP:127.0.0.1:" + port +
                                                        " 2>/dev/null").c_str()) == 0; }, 10s));
    }
    ASSERT_FALSE(port.empty()) << server->output();
    writeDeviceFile(folders.root / "a.brellin", key);
    Child brellin({BRELLIN_EXE, (folders.root / "a.brellin").string()});
    ASSERT_TRUE(brellin.waitForOutput("Brellin: " + key + " Established COM1", 20s)) << brellin.output();
    ASSERT_TRUE(echoesOn(1, "alive"));
    const std::size_t seenBefore = brellin.output().size();

    const std::string drop = "nft add table inet cut && nft add chain inet cut in '{ type filter hook input priority 0; }'"
                             " && nft add rule inet cut in tcp dport " + port + " drop"
                             " && nft add rule inet cut in tcp sport " + port + " drop";
    ASSERT_EQ(std::system(drop.c_str()), 0);
    const auto cut = std::chrono::steady_clock::now();
    if (c.writing)
    {
        int fd = openRaw(halvane::portfolder::folder() / "COM1");
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(writeAll(fd, "lost on the way"));
        ::close(fd);
    }
    const auto errorSeen = [&] { return brellin.output().find(" Error", seenBefore) != std::string::npos; };
    ASSERT_TRUE(waitUntil(errorSeen, 40s)) << brellin.output();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut).count() / 1000.0;
    std::cout << "figure: dead link (" << c.what << ") seen after " << seconds << " s\n";
    EXPECT_LT(seconds, 30.0);
    EXPECT_NE(brellin.output().find("Brellin: " + key + " Error", seenBefore), std::string::npos) << brellin.output();

    ASSERT_EQ(std::system("nft delete table inet cut"), 0);
    const std::size_t seenCut = brellin.output().size();
    EXPECT_TRUE(waitUntil([&] { return brellin.output().find("Brellin: " + key + " Established", seenCut) !=
                                       std::string::npos; }, 90s))
        << brellin.output();
    EXPECT_TRUE(echoesOn(1, "back again"));
    EXPECT_EQ(brellin.stop(SIGTERM), 0) << brellin.output();
}

const DeadLinkCase kDeadLinks[] = {
    {"TCP idle", false, false},
    {"TCP with data on its way", false, true},
    {"WebSocket idle", true, false},
    {"WebSocket with data on its way", true, true},
};

INSTANTIATE_TEST_SUITE_P(Table, DeadLink, ::testing::ValuesIn(kDeadLinks),
                         [](const auto& info) { return halvane::test::CaseName(info.param.what); });
} // namespace
