// The byte pump between TCP on loopback and the virtual COM port: throughput
// both ways, and the latency it adds to a 10-byte request and its echo.
#include "PortFolder.h"
#include "endpoints/FabulaSerialEndpoint.h"
#include "endpoints/TCPConnEndpoint.h"
#include "pump/SerialNetService.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace
{
enum class Mode
{
    Source, // sends without end
    Sink,   // reads without end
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
                s.set_option(tcp::no_delay(true), ec);
                std::vector<char> buf(65536, 'x');
                while (!m_stop)
                {
                    if (mode == Mode::Source)
                        asio::write(s, asio::buffer(buf), ec);
                    else
                    {
                        size_t n = s.read_some(asio::buffer(buf), ec);
                        if (!ec && mode == Mode::Echo)
                            asio::write(s, asio::buffer(buf.data(), n), ec);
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

  private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    tcp::socket m_socket;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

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
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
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

void BM_TcpToVirtualPort(benchmark::State& state)
{
    Bridge b(Mode::Source);
    std::vector<char> buf(65536);
    readFully(b.fd, buf.data(), 1024); // connected and flowing
    for (auto _ : state)
        readFully(b.fd, buf.data(), buf.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_TcpToVirtualPort)->UseRealTime()->MinTime(2.0);

void BM_VirtualPortToTcp(benchmark::State& state)
{
    Bridge b(Mode::Sink);
    std::vector<char> buf(65536, 'y');
    for (auto _ : state)
    {
        size_t done = 0;
        while (done < buf.size())
        {
            ssize_t n = ::write(b.fd, buf.data() + done, buf.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_VirtualPortToTcp)->UseRealTime()->MinTime(2.0);

// Ten bytes to the aggregator and their echo, through the bridge.
void BM_TenByteExchangeThroughBridge(benchmark::State& state)
{
    Bridge b(Mode::Echo);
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
    for (auto _ : state)
    {
        ::write(b.fd, req, sizeof req);
        readFully(b.fd, rep, sizeof rep);
    }
}
BENCHMARK(BM_TenByteExchangeThroughBridge)->UseRealTime()->MinTime(2.0);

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
