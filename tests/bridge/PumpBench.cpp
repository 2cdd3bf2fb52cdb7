// The byte pump between TCP on loopback and the virtual COM port: throughput
// both ways, and the latency it adds to a 10-byte request and its echo; each
// beside socat doing the same job between a pseudo-terminal and TCP. Bytes
// carry a running pattern, so what is counted is what arrived, in order.
#include "PortFolder.h"
#include "endpoints/FabulaSerialEndpoint.h"
#include "endpoints/TCPConnEndpoint.h"
#include "pump/SerialNetService.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace
{
// The byte at position `at` of every stream: 251 is prime, so the pattern never lines up with a buffer.
char patternAt(std::uint64_t at)
{
    return static_cast<char>(at % 251);
}

void fillPattern(char* p, std::size_t n, std::uint64_t from)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = patternAt(from + i);
}

// Counts the bytes that match the pattern from where the last call ended; false at the first that does not.
bool checkPattern(const char* p, std::size_t n, std::uint64_t& at)
{
    for (std::size_t i = 0; i < n; ++i, ++at)
        if (p[i] != patternAt(at))
            return false;
    return true;
}

enum class Mode
{
    Source, // sends the pattern without end
    Sink,   // reads without end, counting the pattern
    Echo,   // sends back what it gets
};

// An aggregator on loopback, on a thread of its own.
class Aggregator
{
  public:
    explicit Aggregator(Mode mode)
        : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), m_socket(m_io)
    {
        m_thread = std::thread(
            [this, mode]
            {
                boost::system::error_code ec;
                tcp::socket& s = m_socket;
                m_acceptor.accept(s, ec);
                if (ec)
                    return;
                m_connected = true;
                s.set_option(tcp::no_delay(true), ec);
                std::vector<char> buf(65536);
                std::uint64_t sent = 0, received = 0;
                while (!m_stop)
                {
                    if (mode == Mode::Source)
                    {
                        fillPattern(buf.data(), buf.size(), sent);
                        sent += asio::write(s, asio::buffer(buf), ec);
                    }
                    else
                    {
                        size_t n = s.read_some(asio::buffer(buf), ec);
                        if (!ec && mode == Mode::Echo)
                            asio::write(s, asio::buffer(buf.data(), n), ec);
                        if (!ec && mode == Mode::Sink)
                        {
                            if (!checkPattern(buf.data(), n, received))
                                m_corrupt = true;
                            m_received = received;
                        }
                    }
                    if (ec)
                        return;
                }
            });
    }
    ~Aggregator()
    {
        m_stop = true;
        // Ends a blocking accept, read or write of the thread, which is joined.
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        if (m_socket.is_open())
            ::shutdown(m_socket.native_handle(), SHUT_RDWR);
        m_thread.join();
    }
    unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    // What a sink has taken in order so far, and whether a byte out of the pattern came.
    std::uint64_t received() const { return m_received; }
    bool corrupt() const { return m_corrupt; }
    // Whether the bridge (or socat) has connected; bytes a port takes before that have nowhere to go.
    bool waitConnected() const
    {
        for (int waited = 0; !m_connected && waited < 500; ++waited)
            ::usleep(10000);
        return m_connected;
    }

  private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    tcp::socket m_socket;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_received{0};
    std::atomic<bool> m_corrupt{false};
    std::atomic<bool> m_connected{false};
    std::thread m_thread;
};

void makeRaw(int fd)
{
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

struct Bridge
{
    explicit Bridge(Mode mode) : aggregator(mode)
    {
        static std::string dir = []
        {
            std::string t = (std::filesystem::temp_directory_path() / "brellin-bench-XXXXXX").string();
            ::mkdtemp(t.data());
            ::setenv("HALVANE_PORT_DIR", t.c_str(), 1);
            return t;
        }();
        net = std::make_shared<TCPConnEndpoint>(service.GetIoService(), "127.0.0.1", std::to_string(aggregator.port()));
        serial = std::make_shared<FabulaSerialEndpoint>();
        pump = std::make_unique<SerialToNet>(std::make_shared<SerialToNetCallback>());
        pump->SetNet(net);
        pump->SetSerial(serial);
        fd = ::open(serial->DevicePath().c_str(), O_RDWR | O_NOCTTY);
        makeRaw(fd);
    }
    ~Bridge()
    {
        ::close(fd);
        pump.reset();
    }
    SerialNetService service;
    Aggregator aggregator;
    std::shared_ptr<TCPConnEndpoint> net;
    std::shared_ptr<FabulaSerialEndpoint> serial;
    std::unique_ptr<SerialToNet> pump;
    int fd = -1;
};

// socat between a pseudo-terminal and the same kind of aggregator: the yardstick for the bridge.
struct Socat
{
    explicit Socat(Mode mode) : aggregator(mode)
    {
        std::string dir = (std::filesystem::temp_directory_path() / "socat-bench-XXXXXX").string();
        ::mkdtemp(dir.data());
        link = dir + "/port";
        const std::string pty = "PTY,raw,echo=0,link=" + link;
        const std::string tcp = "TCP:127.0.0.1:" + std::to_string(aggregator.port()) + ",nodelay";
        const char* argv[] = {"socat", pty.c_str(), tcp.c_str(), nullptr};
        if (::posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            throw std::runtime_error("socat could not be started (scripts/setup installs it)");
        for (int tries = 0; tries < 500 && fd < 0; ++tries)
        {
            fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0)
                ::usleep(10000);
        }
        if (fd < 0)
            throw std::runtime_error("socat made no pseudo-terminal");
        makeRaw(fd);
    }
    ~Socat()
    {
        ::close(fd);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(std::filesystem::path(link).parent_path());
    }
    Aggregator aggregator;
    std::string link;
    pid_t pid = -1;
    int fd = -1;
};

void readFully(int fd, char* p, size_t n)
{
    while (n > 0)
    {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            throw std::runtime_error("read");
        p += r;
        n -= static_cast<size_t>(r);
    }
}

template <class Leg>
void BM_TcpToVirtualPort(benchmark::State& state)
{
    Leg b(Mode::Source);
    std::vector<char> buf(65536);
    std::uint64_t at = 0;
    bool inOrder = true;
    readFully(b.fd, buf.data(), 1024); // connected and flowing
    // What came before the port was opened is dropped, as on a line nobody listens to: the pattern is taken up
    // where the port came in.
    at = static_cast<unsigned char>(buf[0]);
    inOrder = checkPattern(buf.data(), 1024, at);
    std::int64_t delivered = 0;
    for (auto _ : state)
    {
        readFully(b.fd, buf.data(), buf.size());
        inOrder = checkPattern(buf.data(), buf.size(), at) && inOrder;
        delivered += static_cast<std::int64_t>(buf.size());
    }
    if (!inOrder)
        state.SkipWithError("bytes arrived out of the pattern");
    state.SetBytesProcessed(delivered);
}
BENCHMARK_TEMPLATE(BM_TcpToVirtualPort, Bridge)->UseRealTime()->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_TcpToVirtualPort, Socat)->UseRealTime()->MinTime(2.0);

// Bytes count once the aggregator has them: the run ends by waiting for the last of them.
template <class Leg>
void BM_VirtualPortToTcp(benchmark::State& state)
{
    Leg b(Mode::Sink);
    std::vector<char> buf(65536);
    std::uint64_t written = 0;
    if (!b.aggregator.waitConnected())
    {
        state.SkipWithError("nothing connected to the aggregator");
        return;
    }
    for (auto _ : state)
    {
        fillPattern(buf.data(), buf.size(), written);
        size_t done = 0;
        while (done < buf.size())
        {
            ssize_t n = ::write(b.fd, buf.data() + done, buf.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
        }
        written += buf.size();
    }
    for (int waited = 0; b.aggregator.received() < written && waited < 1000; ++waited)
        ::usleep(10000);
    if (b.aggregator.corrupt())
        state.SkipWithError("bytes arrived out of the pattern");
    else if (b.aggregator.received() != written)
        state.SkipWithError("bytes written never reached the aggregator");
    state.SetBytesProcessed(static_cast<int64_t>(b.aggregator.received()));
}
BENCHMARK_TEMPLATE(BM_VirtualPortToTcp, Bridge)->UseRealTime()->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_VirtualPortToTcp, Socat)->UseRealTime()->MinTime(2.0);

// Ten bytes to the aggregator and their echo, through the bridge or socat.
template <class Leg>
void BM_TenByteExchange(benchmark::State& state)
{
    Leg b(Mode::Echo);
    char req[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, rep[10];
    // Wait for the connection: the first exchange goes through once it is up.
    for (int tries = 0; tries < 200; ++tries)
    {
        ::write(b.fd, req, sizeof req);
        pollfd p{b.fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
        {
            ::usleep(20000);
            ::tcflush(b.fd, TCIFLUSH);
            break;
        }
    }
    bool same = true;
    for (auto _ : state)
    {
        ::write(b.fd, req, sizeof req);
        readFully(b.fd, rep, sizeof rep);
        same = same && std::equal(req, req + sizeof req, rep);
    }
    if (!same)
        state.SkipWithError("the echo came back changed");
}
BENCHMARK_TEMPLATE(BM_TenByteExchange, Bridge)->UseRealTime()->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_TenByteExchange, Socat)->UseRealTime()->MinTime(2.0);

// The same exchange straight over TCP, the base the bridge adds to.
void BM_TenByteExchangeDirectTcp(benchmark::State& state)
{
    Aggregator a(Mode::Echo);
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), a.port()));
    s.set_option(tcp::no_delay(true));
    char req[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, rep[10];
    for (auto _ : state)
    {
        asio::write(s, asio::buffer(req));
        asio::read(s, asio::buffer(rep));
    }
}
BENCHMARK(BM_TenByteExchangeDirectTcp)->UseRealTime()->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
