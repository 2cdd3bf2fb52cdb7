#include "BridgeTestSupport.h"
#include "PortFolder.h"
#include "endpoints/FabulaSerialEndpoint.h"
#include "endpoints/TCPConnEndpoint.h"
#include "pump/SerialNetService.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
using namespace bridgetest;
namespace fs = std::filesystem;
namespace err = boost::asio::error;

// Status history of a record, as the device list would show it. The history
// is shared with the listener: a closed endpoint may still report after the
// test's own variables are gone.
struct Watched
{
    struct History
    {
        std::mutex m;
        std::vector<int> statuses;
    };
    std::shared_ptr<ZUPH> record;
    std::shared_ptr<History> history = std::make_shared<History>();
    explicit Watched(const std::string& data)
        : record(std::make_shared<ZUPH>(NetAddress("127.0.0.1", "http"), NetAddress::Parse(data), "t"))
    {
        record->AddChangeListener(
            [h = history](const std::shared_ptr<ZUPH>& z)
            {
                std::lock_guard l(h->m);
                h->statuses.push_back(z->Status());
            });
    }
    int count(int status)
    {
        std::lock_guard l(history->m);
        return static_cast<int>(std::count(history->statuses.begin(), history->statuses.end(), status));
    }
};

std::vector<std::string> echoServer(int port)
{
    return {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"};
}

struct TcpBridge : ::testing::Test
{
    IsolatedFolders folders;
    SerialNetService service;
    int port = freeTcpPort();

    std::unique_ptr<SerialToNet> connect(Watched& w, std::chrono::milliseconds retry = 1s)
    {
        auto pump = std::make_unique<SerialToNet>(std::make_shared<ZUPHSerialNetCallback>(w.record));
        pump->SetNet(
            std::make_shared<TCPConnEndpoint>(service.GetIoService(), "127.0.0.1", std::to_string(port), retry));
        pump->SetSerial(std::make_shared<FabulaSerialEndpoint>());
        return pump;
    }
};

TEST(TcpErrors, ClassifiedByCondition)
{
    using C = TCPConnEndpoint::ConnectErrorAction;
    using R = TCPConnEndpoint::ReadErrorAction;
    EXPECT_EQ(TCPConnEndpoint::ClassifyConnectError(err::already_connected), C::Connected);
    for (auto e : {err::connection_refused, err::timed_out, err::network_unreachable, err::host_unreachable,
                   err::connection_reset, err::connection_aborted})
        EXPECT_EQ(TCPConnEndpoint::ClassifyConnectError(e), C::Retry) << e;
    EXPECT_EQ(TCPConnEndpoint::ClassifyConnectError(err::access_denied), C::Idle);
    EXPECT_EQ(TCPConnEndpoint::ClassifyConnectError(make_error_code(err::host_not_found)), C::Idle);
    EXPECT_EQ(TCPConnEndpoint::ClassifyReadError(err::operation_aborted), R::Stop);
    EXPECT_EQ(TCPConnEndpoint::ClassifyReadError(err::shut_down), R::Stop);
    EXPECT_EQ(TCPConnEndpoint::ClassifyReadError(err::interrupted), R::ReadAgain);
    EXPECT_EQ(TCPConnEndpoint::ClassifyReadError(make_error_code(err::eof)), R::Reconnect);
    EXPECT_EQ(TCPConnEndpoint::ClassifyReadError(err::connection_reset), R::Reconnect);
    EXPECT_EQ(TCPConnEndpoint::ClassifyReadError(err::timed_out), R::Reconnect);
}

TEST_F(TcpBridge, EchoThroughTheVirtualPortKeepsEveryByte)
{
    Child echo(echoServer(port));
    Watched w("127.0.0.1:" + std::to_string(port));
    auto pump = connect(w, 100ms);
    ASSERT_TRUE(waitUntil([&] { return w.record->Status() == Established; }, 10s));
    EXPECT_EQ(w.record->PortText(), "COM1");
    int fd = openRaw(halvane::portfolder::folder() / "COM1");
    ASSERT_GE(fd, 0);
    std::string all = allByteValues();
    std::string big;
    for (int i = 0; i < 200; ++i)
        big += all;
    ASSERT_TRUE(writeAll(fd, big));
    EXPECT_EQ(readExactly(fd, big.size(), 10s), big);
    ::close(fd);
    pump.reset();
    EXPECT_TRUE(waitUntil([&] { return w.record->Status() == Disconnected; }, 5s));
    EXPECT_FALSE(halvane::portfolder::resolve(1));
}

// A program opens the virtual port exclusively, as the serial plug-in does; once it has closed it, the port is
// no longer exclusive, so that a program without root's privilege can open it again.
TEST_F(TcpBridge, AVirtualPortIsOpenAgainOnceTheProgramHasClosedIt)
{
    Child echo(echoServer(port));
    Watched w("127.0.0.1:" + std::to_string(port));
    auto pump = connect(w, 100ms);
    ASSERT_TRUE(waitUntil([&] { return w.record->Status() == Established && !w.record->PortText().empty(); }, 10s));
    const auto com1 = halvane::portfolder::folder() / w.record->PortText();
    auto exclusive = [&]
    {
        int fd = openRaw(com1);
        int flag = -1;
        if (fd >= 0)
        {
            ::ioctl(fd, TIOCGEXCL, &flag);
            ::close(fd);
        }
        return flag;
    };
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        int fd = openRaw(com1);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ioctl(fd, TIOCEXCL));
        ASSERT_TRUE(writeAll(fd, "x"));
        EXPECT_EQ(readExactly(fd, 1, 5s), "x");
        ::close(fd);
        EXPECT_TRUE(waitUntil([&] { return exclusive() == 0; }, 5s)) << "still exclusive";
    }
}

TEST_F(TcpBridge, RefusedIsRetriedUntilTheAggregatorListens)
{
    Watched w("127.0.0.1:" + std::to_string(port));
    auto pump = connect(w, 100ms);
    ASSERT_TRUE(waitUntil([&] { return w.count(Error) >= 3; }, 10s)) << "each refused attempt shows Error";
    EXPECT_EQ(w.count(Established), 0);
    Child echo(echoServer(port));
    EXPECT_TRUE(waitUntil([&] { return w.record->Status() == Established; }, 10s));
}

TEST_F(TcpBridge, AggregatorThatClosesIsReconnected)
{
    // Each connection gets a greeting and is closed by the aggregator.
    Child server(
        {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "SYSTEM:printf hello"});
    Watched w("127.0.0.1:" + std::to_string(port));
    auto pump = connect(w, 100ms);
    int fd = -1;
    ASSERT_TRUE(waitUntil([&] { return (fd = openRaw(halvane::portfolder::folder() / "COM1")) >= 0; }, 5s));
    EXPECT_EQ(readExactly(fd, 10, 10s), "hellohello") << "a second connection was made";
    EXPECT_GE(w.count(Error), 1) << "the close by the aggregator shows Error";
    EXPECT_GE(w.count(Established), 2);
    ::close(fd);
}

TEST_F(TcpBridge, UnresolvableAddressShowsOneErrorAndStops)
{
    Watched w("127.0.0.1:no-such-service-name");
    auto pump = std::make_unique<SerialToNet>(std::make_shared<ZUPHSerialNetCallback>(w.record));
    pump->SetNet(std::make_shared<TCPConnEndpoint>(service.GetIoService(), "127.0.0.1", "no-such-service-name",
                                                   std::chrono::milliseconds(50)));
    ASSERT_TRUE(waitUntil([&] { return w.count(Error) == 1; }, 5s));
    // Several retry periods pass without a second attempt.
    EXPECT_FALSE(waitUntil([&] { return w.count(Error) > 1 || w.count(Connecting) > 1; }, 300ms));
    EXPECT_EQ(w.record->Status(), Error);
}

TEST_F(TcpBridge, ClosingDuringTheWaitMakesNoNewConnection)
{
    Watched w("127.0.0.1:" + std::to_string(port));
    auto pump = connect(w, 300ms);
    ASSERT_TRUE(waitUntil([&] { return w.count(Error) >= 1; }, 5s));
    Child echo(echoServer(port));
    pump.reset();
    ASSERT_TRUE(waitUntil([&] { return w.record->Status() == Disconnected; }, 5s));
    EXPECT_FALSE(waitUntil([&] { return w.count(Established) > 0; }, 600ms));
}

// A close that lands as a retry begins stays a close: the retry used to clear it and went on connecting after the
// endpoint was closed, so the endpoint was never let go, its record never disconnected, and it connected to any
// aggregator that came up later. Refused at once and retried at once, each round's close falls somewhere in the
// retry loop; the rounds give it many chances to fall in that window.
TEST_F(TcpBridge, ACloseAsARetryBeginsIsKept)
{
    Watched w("127.0.0.1:" + std::to_string(port));
    for (int round = 0; round < 400; ++round)
    {
        auto pump = std::make_unique<SerialToNet>(std::make_shared<ZUPHSerialNetCallback>(w.record));
        auto endpoint = std::make_shared<TCPConnEndpoint>(service.GetIoService(), "127.0.0.1", std::to_string(port),
                                                          std::chrono::milliseconds(0));
        const std::weak_ptr<TCPConnEndpoint> watched = endpoint;
        pump->SetNet(endpoint);
        endpoint.reset();
        std::this_thread::sleep_for(std::chrono::microseconds(50 + round % 7 * 90));
        pump.reset();
        ASSERT_TRUE(waitUntil([&] { return watched.expired(); }, 5s)) << "closed in round " << round;
    }
    // The endpoint is expired before its destructor has reported the close: the report follows.
    EXPECT_TRUE(waitUntil([&] { return w.record->Status() == Disconnected; }, 5s)) << w.record->Status();
}

// socat as an independent reference bridge: its own pseudo-terminal bridged to
// TCP, facing ours. Bytes written on either terminal arrive on the other.
TEST_F(TcpBridge, FacesAReferenceBridgeByteForByte)
{
    fs::path ref = folders.root / "reference-tty";
    Child reference({"socat", "PTY,link=" + ref.string() + ",raw,echo=0",
                     "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ref); }, 5s));
    Watched w("127.0.0.1:" + std::to_string(port));
    auto pump = connect(w, 100ms);
    ASSERT_TRUE(waitUntil([&] { return w.record->Status() == Established; }, 10s));
    int ours = openRaw(halvane::portfolder::folder() / "COM1");
    int theirs = openRaw(ref);
    ASSERT_GE(ours, 0);
    ASSERT_GE(theirs, 0);
    std::string all = allByteValues();
    ASSERT_TRUE(writeAll(ours, all));
    EXPECT_EQ(readExactly(theirs, all.size()), all);
    std::string back(all.rbegin(), all.rend());
    ASSERT_TRUE(writeAll(theirs, back));
    EXPECT_EQ(readExactly(ours, back.size()), back);
    ::close(ours);
    ::close(theirs);
}

// An aggregator that answers each request byte in two writes, the second a moment after the first, with the
// small-packet rule of TCP on (as an aggregator's is): its system holds the second write until the first is
// acknowledged.
class TwoWriteAggregator
{
  public:
    explicit TwoWriteAggregator(int port)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        m_ok = ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_listen, 1) == 0;
        if (m_ok)
            m_thread = std::thread([this] { serve(); });
    }
    ~TwoWriteAggregator()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        const int c = m_client.exchange(-1);
        if (c >= 0)
            ::shutdown(c, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
        if (c >= 0)
            ::close(c);
    }
    bool listening() const { return m_ok; }
    static constexpr const char* kHead = "A";
    static constexpr const char* kRest = "BCDEFGHIJKLMNOPQ";

  private:
    void serve()
    {
        const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        m_client = c;
        char request = 0;
        while (::recv(c, &request, 1, 0) == 1)
        {
            ::send(c, kHead, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(2ms);
            ::send(c, kRest, 16, MSG_NOSIGNAL);
        }
    }
    int m_listen = -1;
    std::atomic<int> m_client{-1};
    bool m_ok = false;
    std::thread m_thread;
};

// Brellin acknowledges at once: an answer sent in two writes reaches the virtual port whole well inside a base
// station's short read time-out, never one delayed acknowledgement (40 ms) later.
TEST_F(TcpBridge, AnAnswerInTwoWritesArrivesWhole)
{
    TwoWriteAggregator aggregator(port);
    ASSERT_TRUE(aggregator.listening());
    Watched w("127.0.0.1:" + std::to_string(port));
    auto pump = connect(w, 100ms);
    ASSERT_TRUE(waitUntil([&] { return w.record->Status() == Established; }, 10s));
    int fd = openRaw(halvane::portfolder::folder() / "COM1");
    ASSERT_GE(fd, 0);
    const std::string answer = std::string(TwoWriteAggregator::kHead) + TwoWriteAggregator::kRest;
    // Past the first exchanges, in which a new connection acknowledges at once anyway.
    constexpr int kRounds = 40;
    std::vector<std::chrono::microseconds> took;
    for (int i = 0; i < kRounds; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(writeAll(fd, "?"));
        ASSERT_EQ(readExactly(fd, answer.size(), 5s), answer) << "round " << i;
        took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
        std::this_thread::sleep_for(5ms);
    }
    ::close(fd);
    // The median, so that a loaded machine's odd late round does not count.
    std::vector<std::chrono::microseconds> sorted = took;
    std::nth_element(sorted.begin(), sorted.begin() + kRounds / 2, sorted.end());
    std::string all;
    for (auto t : took)
        all += std::to_string(t.count() / 1000) + " ";
    EXPECT_LT(sorted[kRounds / 2], 20ms) << "milliseconds per round: " << all;
}

TEST_F(TcpBridge, ServiceDestructionClosesEveryBridge)
{
    Child echo(echoServer(port));
    Watched a("127.0.0.1:" + std::to_string(port));
    auto own = std::make_unique<SerialNetService>();
    auto pump = std::make_shared<SerialToNet>(std::make_shared<ZUPHSerialNetCallback>(a.record));
    pump->SetNet(std::make_shared<TCPConnEndpoint>(own->GetIoService(), "127.0.0.1", std::to_string(port)));
    pump->SetSerial(std::make_shared<FabulaSerialEndpoint>());
    own->Set("k", pump);
    pump.reset();
    ASSERT_TRUE(waitUntil([&] { return a.record->Status() == Established; }, 10s));
    own.reset();
    EXPECT_EQ(a.record->Status(), Disconnected);
    EXPECT_EQ(a.record->PortText(), "");
    EXPECT_FALSE(halvane::portfolder::resolve(1));
}
} // namespace
