/*
 * Runs the serial plug-in's reader thread and port calls through CComm, with a pseudo-terminal
 * standing at the other end of the line. The fixture binds the plug-in's function table. A test
 * then adds listeners, opens port 12 with a reader, sends frames from the terminal and waits until
 * the listeners have recorded them. Listeners are filled on the reader's thread and read on the
 * test's, so their records sit behind a mutex. Tests that talk on the port themselves hold
 * m_portLock meanwhile, and removing the last listener is what stops the reader and closes the
 * port.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <time.h>

#include "FrameBytes.h"
#include "PtyPort.h"
#include "SerialReaderThread.h"
#include "SerialTransport.h"
#include "TestRegistry.h"
#include "WaitUntil.h"
#include "model/CComm.h"

namespace serial = halvane::serial;
using namespace halvane::test;

namespace
{

// The order follows the fields of SCommPluginOps. The entries are the plug-in's real functions, so
// CComm reaches the same code here that the tests also call directly.
const SCommPluginOps kOps = {serial::StartReader, serial::OpenPort,       serial::Read,     serial::Write,
                             serial::Purge,       serial::SetReadTimeout, serial::ClosePort};

// Times the threads of this process have gone to sleep so far: each wake-up of a polling loop is one.
long long voluntarySwitches()
{
    // The sum covers the threads alive at the call. A thread that ends takes its count with it, so
    // a difference of two calls means something only while the same threads run.
    long long total = 0;
    std::error_code ec;
    // With the error code passed in, a directory that cannot be opened gives an empty range and a
    // total of 0 instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
    {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:"))
                total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

// Records what it is offered; accepts when told to.
class RecordingRule : public CMonitorRule
{
  public:
    // The key is what RemoveListener later takes to find the rule, so each rule of a test has its
    // own.
    RecordingRule(int key, bool accepts) : CMonitorRule(key), m_accepts(accepts) {}
    bool OfferPacket(const std::uint8_t* packet, int length) override
    {
        // The reader thread offers packets while the test polls frames(), so both take the lock.
        std::lock_guard lock(mutex);
        // The packet is copied, so the record does not depend on the reader's buffer after the
        // call.
        seen.emplace_back(packet, packet + length);
        return m_accepts;
    }
    // Returns a copy made under the lock, so the caller can compare it while more frames come in.
    std::vector<Bytes> frames()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<Bytes> seen;

  private:
    bool m_accepts;
};

class SerialReader : public ::testing::Test
{
  protected:
    SerialReader()
    {
        registry.Add("Communications", "Serial", &kOps);
        // A constructor cannot hold an ASSERT, which returns from its function, so a failed
        // binding is only noted here.
        EXPECT_TRUE(comm.BindPlugin("Communications", "Serial", &registry.registry));
    }

    // Members are destroyed in reverse order: comm goes first, while the terminal and the registry
    // it is bound to still exist.
    TestRegistry registry;
    // The 12 is the port number the tests hand to OpenWithReader.
    PtyPort pty{12};
    CComm comm;
};

} // namespace

TEST(StartReader, OnlyTheStartRequestMakesAThread)
{
    auto* block = new SReaderStartBlock{};
    // A request that is not the start request leaves the block with the caller, hence the delete
    // below.
    EXPECT_EQ(serial::StartReader(COMM_START_READER + 1, block), nullptr);
    delete block;
    // Deleting a reader that was never resumed frees its block with it (the
    // leak checker of the sanitizer build sees it otherwise).
    delete serial::StartReader(COMM_START_READER, new SReaderStartBlock{});
}

TEST_F(SerialReader, OffersFramesToListenersInOrderUntilOneAccepts)
{
    auto* first = new RecordingRule(1000, false);
    auto* second = new RecordingRule(1001, true);
    auto* third = new RecordingRule(1002, false);
    comm.AddListener(first);
    comm.AddListener(second);
    comm.AddListener(third);
    ASSERT_TRUE(comm.OpenWithReader(12, 921600));

    const Bytes a = receivedFrame(1, {0x01, 0x02});
    const Bytes b = receivedFrame(2, {0x03});
    const Bytes c = receivedFrame(3, Bytes(40, 0x44));
    // Flipping one bit of the last byte spoils an otherwise good frame, which must then reach no
    // listener.
    Bytes bad = receivedFrame(4, {0x09});
    bad.back() ^= 1;
    // Noise stands before the first frame and between b and c, so the reader has to find the start
    // of a frame again each time.
    pty.send(Bytes{0x00, 0x10} + a + bad + b + Bytes{0xAA, 0x07, 0x00, 0x00, 0x05, 0xFF} + c);
    pty.send(Bytes(270, 0x00)); // lets the stray length byte be judged
    // The second rule is asked after the first, so once it holds three frames the first has them
    // too and can be checked without another wait.
    ASSERT_TRUE(WaitUntil([&] { return second->frames().size() >= 3; }));
    EXPECT_EQ(first->frames(), (std::vector<Bytes>{a, b, c}));
    EXPECT_EQ(second->frames(), (std::vector<Bytes>{a, b, c}));
    // The second rule accepted every frame, so the offer never went on to the third.
    EXPECT_TRUE(third->frames().empty());
}

TEST_F(SerialReader, AFrameSplitAcrossWritesArrivesOnce)
{
    auto* rule = new RecordingRule(1000, true);
    comm.AddListener(rule);
    ASSERT_TRUE(comm.OpenWithReader(12, 921600));
    const Bytes a = receivedFrame(0x0102, Bytes(30, 0x21));
    // The cut after 9 bytes falls inside the frame, whose payload alone has 30.
    pty.send(Bytes(a.begin(), a.begin() + 9));
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // Starting at -1 keeps a failed ioctl from looking like an empty input.
            int waiting = -1;
            ::ioctl(comm.m_handle->fd, FIONREAD, &waiting);
            return waiting == 0; // the reader has taken the first part
        }));
    pty.send(Bytes(a.begin() + 9, a.end()));
    ASSERT_TRUE(WaitUntil([&] { return !rule->frames().empty(); }));
    EXPECT_EQ(rule->frames(), std::vector<Bytes>{a});
}

TEST_F(SerialReader, ACommandHoldingThePortGetsItsWholeReply)
{
    comm.AddListener(new RecordingRule(1000, false));
    ASSERT_TRUE(comm.OpenWithReader(12, 921600));
    // Repeated rounds give the reader, which runs all along, many chances to take a byte of some
    // reply.
    for (int round = 0; round < 20; ++round)
    {
        // The lock spans the write, the reply and the read. Released in between, it would let the
        // reader take reply bytes off the line, and got would fall short of 5.
        std::scoped_lock exchange(comm.m_portLock);
        ASSERT_EQ(comm.SetReadTimeout(500), 0);
        const std::uint8_t request[] = {0x73, 0x00, 0x6C, 0x00, 0x6C};
        ASSERT_EQ(comm.Write(request, 5), 0);
        // The reply is sent only after the whole request has come out at the other end, as a real
        // device would do.
        ASSERT_EQ(pty.receive(5).size(), 5u);
        pty.send({0x73, 0x02, 0x1F, 0x00, 0x21});
        std::uint8_t reply[5] = {};
        std::uint32_t got = 0;
        ASSERT_EQ(comm.Read(reply, 5, &got), 0);
        ASSERT_EQ(got, 5u) << "round " << round;
        EXPECT_EQ(reply[4], 0x21);
    }
}

TEST_F(SerialReader, StoppingLeavesThePortsReadTimeOutAndClosesIt)
{
    // The port is opened by name first, so that a time-out of its own is in place before the
    // reader starts.
    ASSERT_EQ(comm.OpenPort(pty.name().c_str(), 921600), 0);
    ASSERT_EQ(comm.SetReadTimeout(250), 0);
    comm.AddListener(new RecordingRule(1000, false));
    ASSERT_TRUE(comm.OpenWithReader(12, 921600));
    int ms = 0;
    // The reader is running here, and the port still reports the caller's 250 ms.
    ASSERT_TRUE(serial::GetReadTimeout(comm.m_handle, &ms));
    EXPECT_EQ(ms, 250);
    CommPortHandle* handle = comm.m_handle;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(comm.RemoveListener(1000));
    // The limit lies under the port's 250 ms time-out, so a stop that waited out one such read
    // would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(comm.m_readerThread, nullptr);
    EXPECT_EQ(comm.m_handle, nullptr);
    (void)handle;
    // Reopened, the port still has the time-out it had before the reader.
    ASSERT_EQ(comm.OpenPort(pty.name().c_str(), 921600), 0);
    ASSERT_TRUE(serial::GetReadTimeout(comm.m_handle, &ms));
    EXPECT_EQ(ms, 250);
}

// A listening port with nothing on its line (an idle base station) leaves the process asleep, yet a frame that
// comes is offered at once and a stop is not held up.
TEST_F(SerialReader, ASilentLineCostsNoWakeUps)
{
    auto* rule = new RecordingRule(1000, false);
    comm.AddListener(rule);
    ASSERT_TRUE(comm.OpenWithReader(12, 921600));
    const Bytes a = receivedFrame(1, {0x01});
    pty.send(a);
    // The first frame proves that the reader is up, so its start is not counted in the window
    // below.
    ASSERT_TRUE(WaitUntil([&] { return rule->frames().size() == 1; }));

    const long long switches0 = voluntarySwitches();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long wakeUps = voluntarySwitches() - switches0;
    // The sleep may last longer than asked, so the rate is taken over the measured time.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // A limit of 20 a second allows about 10 sleeps in the 500 ms, the test's own included. A loop
    // polling every millisecond would make hundreds.
    EXPECT_LT(static_cast<double>(wakeUps) / wall, 20.0) << wakeUps << " wake-ups in " << wall << " s";

    const auto sent = std::chrono::steady_clock::now();
    pty.send(receivedFrame(2, {0x02}));
    ASSERT_TRUE(WaitUntil([&] { return rule->frames().size() == 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(200));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(comm.RemoveListener(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(comm.m_readerThread, nullptr);
}

TEST_F(SerialReader, AVanishingPortNeitherSpinsNorHangs)
{
    auto* rule = new RecordingRule(1000, false);
    comm.AddListener(rule);
    ASSERT_TRUE(comm.OpenWithReader(12, 921600));
    const Bytes a = receivedFrame(1, {0x01});
    pty.send(a);
    ASSERT_TRUE(WaitUntil([&] { return rule->frames().size() == 1; }));
    pty.hangUp();

    // Over a window of wall time, the process (the reader being its only busy
    // thread) uses a small share of one core and wakes seldom: the dead line
    // is not looked at every millisecond, which a slow (sanitized) build
    // also shows as a fifth of a core.
    timespec cpu0{}, cpu1{};
    const long long switches0 = voluntarySwitches();
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const long long wakeUps = voluntarySwitches() - switches0;
    // The nanosecond part may be negative and the sum still holds: from 1.9 s to 2.1 s gives 1 -
    // 0.8 = 0.2 s.
    double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_LT(cpu / wall, 0.2);
    // Over 300 ms this allows about 30 sleeps, and the CPU limit above about 60 ms.
    EXPECT_LT(static_cast<double>(wakeUps) / wall, 100.0) << wakeUps << " wake-ups in " << wall << " s";

    std::uint8_t reply[4];
    std::uint32_t got = 0;
    {
        // Getting the lock at all shows that the reader does not sit on it while the line is dead.
        std::scoped_lock exchange(comm.m_portLock);
        ASSERT_EQ(comm.SetReadTimeout(20), 0);
        EXPECT_EQ(comm.Read(reply, 4, &got), serial::kErrReadWrite);
        EXPECT_EQ(comm.Write(reply, 4), serial::kErrReadWrite);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(comm.RemoveListener(1000));
    // The stop must come through promptly even though the reader can get nothing more from the
    // line.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(comm.m_handle, nullptr);
}
