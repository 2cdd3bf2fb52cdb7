// The byte pump between TCP on loopback and the virtual COM port: throughput
// both ways, and the latency it adds to a 10-byte request and its echo; each
// beside socat doing the same job between a pseudo-terminal and TCP. Bytes
// carry a running pattern, so what is counted is what arrived, in order.
#include "PortFolder.h"
#include "endpoints/FabulaSerialEndpoint.h"
#include "endpoints/TCPConnEndpoint.h"
#include "pump/SerialNetService.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

// Asked to end, then made to: a peer that hangs on its way out (socat did once) must not hold the run.
void endChild(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i)
    {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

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
        endChild(pid);
        std::filesystem::remove_all(std::filesystem::path(link).parent_path());
    }
    Aggregator aggregator;
    std::string link;
    pid_t pid = -1;
    int fd = -1;
};

// The Brellin program itself, bridging a device list file of one aggregator, as a user starts it. It searches
// the network at start, so it runs only inside the network namespace main() makes.
struct Program
{
    explicit Program(Mode mode) : aggregator(mode)
    {
        dir = (std::filesystem::temp_directory_path() / "brellin-program-bench-XXXXXX").string();
        ::mkdtemp(dir.data());
        for (const char* sub : {"/config", "/ports", "/data"})
            std::filesystem::create_directories(dir + sub);
        const std::string list = dir + "/bench.brellin";
        std::ofstream(list) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<brellin Version=\"2\"><device>"
                               "<label>Bench</label><br_host>127.0.0.1:"
                            << aggregator.port() << "</br_host><cp_host>http://127.0.0.1</cp_host></device></brellin>";
        std::vector<std::string> env{"HALVANE_CONFIG_DIR=" + dir + "/config", "HALVANE_PORT_DIR=" + dir + "/ports",
                                     "HALVANE_DATA_DIR=" + dir + "/data", "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "HALVANE_", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* argv[] = {BRELLIN_EXE, list.c_str(), nullptr};
        const int spawned =
            ::posix_spawn(&pid, BRELLIN_EXE, &actions, nullptr, const_cast<char* const*>(argv), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0)
        {
            ::close(out[0]);
            throw std::runtime_error("Brellin could not be started");
        }
        // "Brellin: 127.0.0.1:<port> Established COM<n>" names the port it made.
        const std::string established = "Established COM";
        std::string said;
        char buf[4096];
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             said.find(established) == std::string::npos ||
             said.find('\n', said.find(established)) == std::string::npos;)
        {
            pollfd p{out[0], POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            said.append(buf, static_cast<size_t>(n));
        }
        // Kept open and unread: lines it says later fit the pipe, and a closed one would end it on SIGPIPE.
        out_ = out[0];
        const size_t at = said.find(established);
        if (at == std::string::npos)
            throw std::runtime_error("Brellin bridged nothing; it said: " + said);
        const int com = std::atoi(said.c_str() + at + established.size());
        fd = ::open((dir + "/ports/COM" + std::to_string(com)).c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0)
            throw std::runtime_error("Brellin's COM" + std::to_string(com) + " does not open");
        makeRaw(fd);
    }
    ~Program()
    {
        if (fd >= 0)
            ::close(fd);
        endChild(pid);
        ::close(out_);
        std::filesystem::remove_all(dir);
    }
    Aggregator aggregator;
    std::string dir;
    int out_ = -1;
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

template <class Leg> void BM_TcpToVirtualPort(benchmark::State& state)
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
BENCHMARK_TEMPLATE(BM_TcpToVirtualPort, Program)->UseRealTime()->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_TcpToVirtualPort, Socat)->UseRealTime()->MinTime(2.0);

// Bytes count once the aggregator has them: the run ends by waiting for the last of them.
template <class Leg> void BM_VirtualPortToTcp(benchmark::State& state)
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
BENCHMARK_TEMPLATE(BM_VirtualPortToTcp, Program)->UseRealTime()->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_VirtualPortToTcp, Socat)->UseRealTime()->MinTime(2.0);

// Ten bytes to the aggregator and their echo, through the bridge or socat.
// Waits for the echo's connection: the first exchange goes through once it is up.
void awaitEcho(int fd, const char* req, size_t n)
{
    for (int tries = 0; tries < 200; ++tries)
    {
        ::write(fd, req, n);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
        {
            ::usleep(20000);
            ::tcflush(fd, TCIFLUSH);
            break;
        }
    }
}

template <class Leg> void BM_TenByteExchange(benchmark::State& state)
{
    Leg b(Mode::Echo);
    char req[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, rep[10];
    awaitEcho(b.fd, req, sizeof req);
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
BENCHMARK_TEMPLATE(BM_TenByteExchange, Program)->UseRealTime()->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_TenByteExchange, Socat)->UseRealTime()->MinTime(2.0);

// The Brellin program beside socat in one run, each way and for the round trip: its slower way must carry at
// least what socat carries. Each figure is the best of a few rounds taken in turn, so a moment's load on the
// machine falls on both.
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// MB/s of `bytes` read from a source aggregator through the port; false in `inOrder` on a byte out of the pattern.
template <class Leg> double tcpToPortRate(Leg& leg, size_t bytes, bool& inOrder)
{
    std::vector<char> buf(65536);
    readFully(leg.fd, buf.data(), 1024);
    std::uint64_t at = static_cast<unsigned char>(buf[0]);
    inOrder = checkPattern(buf.data(), 1024, at) && inOrder;
    const auto t0 = Clock::now();
    for (size_t done = 0; done < bytes; done += buf.size())
    {
        readFully(leg.fd, buf.data(), buf.size());
        inOrder = checkPattern(buf.data(), buf.size(), at) && inOrder;
    }
    return static_cast<double>(bytes) / 1e6 / secondsSince(t0);
}

// MB/s of `bytes` written to the port, counted once a sink aggregator has them all; 0 when they never came whole.
template <class Leg> double portToTcpRate(Leg& leg, std::uint64_t& written, size_t bytes, bool& inOrder)
{
    std::vector<char> buf(65536);
    const auto t0 = Clock::now();
    for (size_t done = 0; done < bytes; done += buf.size())
    {
        fillPattern(buf.data(), buf.size(), written);
        for (size_t part = 0; part < buf.size();)
        {
            const ssize_t n = ::write(leg.fd, buf.data() + part, buf.size() - part);
            if (n > 0)
                part += static_cast<size_t>(n);
        }
        written += buf.size();
    }
    for (int waited = 0; leg.aggregator.received() < written && waited < 100000; ++waited)
        ::usleep(100);
    const double s = secondsSince(t0);
    inOrder = !leg.aggregator.corrupt() && inOrder;
    return leg.aggregator.received() == written ? static_cast<double>(bytes) / 1e6 / s : 0.0;
}

// Mean microseconds of a 10-byte request and its echo; false in `same` when an echo came back changed.
template <class Leg> double roundTripMicros(Leg& leg, int rounds, bool& same)
{
    char req[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, rep[10];
    awaitEcho(leg.fd, req, sizeof req);
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i)
    {
        ::write(leg.fd, req, sizeof req);
        readFully(leg.fd, rep, sizeof rep);
        same = same && std::equal(req, req + sizeof req, rep);
    }
    return secondsSince(t0) * 1e6 / rounds;
}

void BM_BrellinBesideSocat(benchmark::State& state)
{
    constexpr size_t kBytes = 16u << 20;
    constexpr int kRounds = 3;
    double programIn = 0, socatIn = 0, programOut = 0, socatOut = 0, programRtt = 1e9, socatRtt = 1e9;
    bool inOrder = true, same = true;
    for (auto _ : state)
    {
        {
            Program program(Mode::Source);
            Socat socat(Mode::Source);
            for (int r = 0; r < kRounds; ++r)
            {
                programIn = std::max(programIn, tcpToPortRate(program, kBytes, inOrder));
                socatIn = std::max(socatIn, tcpToPortRate(socat, kBytes, inOrder));
            }
        }
        {
            Program program(Mode::Sink);
            Socat socat(Mode::Sink);
            if (!program.aggregator.waitConnected() || !socat.aggregator.waitConnected())
            {
                state.SkipWithError("nothing connected to the aggregator");
                return;
            }
            std::uint64_t programWritten = 0, socatWritten = 0;
            for (int r = 0; r < kRounds; ++r)
            {
                programOut = std::max(programOut, portToTcpRate(program, programWritten, kBytes, inOrder));
                socatOut = std::max(socatOut, portToTcpRate(socat, socatWritten, kBytes, inOrder));
            }
        }
        {
            Program program(Mode::Echo);
            Socat socat(Mode::Echo);
            // A round of exchanges is short and a wake-up late by a few microseconds weighs in it: the best of
            // more rounds than the rates take.
            for (int r = 0; r < 3 * kRounds; ++r)
            {
                programRtt = std::min(programRtt, roundTripMicros(program, 1000, same));
                socatRtt = std::min(socatRtt, roundTripMicros(socat, 1000, same));
            }
        }
    }
    state.counters["brellin_tcp_to_port_MBps"] = programIn;
    state.counters["socat_tcp_to_port_MBps"] = socatIn;
    state.counters["brellin_port_to_tcp_MBps"] = programOut;
    state.counters["socat_port_to_tcp_MBps"] = socatOut;
    state.counters["brellin_round_trip_us"] = programRtt;
    state.counters["socat_round_trip_us"] = socatRtt;
    // Said whatever the goals give: a failed benchmark's counters are not printed.
    std::fprintf(stderr,
                 "Brellin beside socat: network to port %.1f / %.1f MB/s, port to network %.1f / %.1f MB/s, "
                 "round trip %.0f / %.0f us\n",
                 programIn, socatIn, programOut, socatOut, programRtt, socatRtt);
    if (!inOrder)
        state.SkipWithError("bytes arrived out of the pattern");
    else if (!same)
        state.SkipWithError("the echo came back changed");
    else if (programOut == 0 || socatOut == 0)
        state.SkipWithError("bytes written never reached the aggregator");
    else if (halvane::bench::RatioGoal(state, "tcp_to_port_vs_socat", programIn / socatIn, 1.0,
                                       halvane::bench::Better::Higher) &&
             halvane::bench::RatioGoal(state, "port_to_tcp_vs_socat", programOut / socatOut, 1.0,
                                       halvane::bench::Better::Higher) &&
             socatRtt > 0)
        halvane::bench::RatioGoal(state, "round_trip_vs_socat", programRtt / socatRtt, 1.0,
                                  halvane::bench::Better::Lower);
}
BENCHMARK(BM_BrellinBesideSocat)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

// The same exchange straight over TCP, the base the bridge adds to.
void BM_TenByteExchangeDirectTcp(benchmark::State& state)
{
    Aggregator a(Mode::Echo);
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), a.port()));
    s.set_option(tcp::no_delay(true));
    char req[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, rep[10];
    bool same = true;
    for (auto _ : state)
    {
        asio::write(s, asio::buffer(req));
        asio::read(s, asio::buffer(rep));
        same = same && std::equal(req, req + sizeof req, rep);
    }
    if (!same)
        state.SkipWithError("the echo came back changed");
}
BENCHMARK(BM_TenByteExchangeDirectTcp)->UseRealTime()->MinTime(2.0);
} // namespace

// Brellin searches the network at start: the whole run goes into a network namespace of its own, with loopback up,
// where one can be made (unshare -n, as root or with a user namespace).
int main(int argc, char** argv)
{
    if (!std::getenv("BRELLIN_BENCH_NETNS"))
    {
        ::setenv("BRELLIN_BENCH_NETNS", "1", 1);
        for (std::vector<const char*> unshare :
             {std::vector<const char*>{"unshare", "-n"}, std::vector<const char*>{"unshare", "-U", "-r", "-n"}})
        {
            const std::string probe =
                std::string(unshare.size() == 2 ? "unshare -n" : "unshare -U -r -n") + " true >/dev/null 2>&1";
            if (std::system(probe.c_str()) != 0)
                continue;
            for (const char* a : {"--", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""})
                unshare.push_back(a);
            char exe[4096] = {};
            if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
                break;
            unshare.push_back(exe);
            for (int i = 1; i < argc; ++i)
                unshare.push_back(argv[i]);
            unshare.push_back(nullptr);
            ::execvp("unshare", const_cast<char* const*>(unshare.data()));
        }
        std::fprintf(stderr, "bridge_pump_bench: no network namespace can be made here; the Brellin legs fail\n");
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
