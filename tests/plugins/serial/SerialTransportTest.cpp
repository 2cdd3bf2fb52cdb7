/*
 * Checks the serial transport's functions directly on a pseudo-terminal, with no reader thread in
 * between: opening and line settings, reads with time-outs, writes, purging and closing. The
 * fixture opens the terminal's slave side by its port name, while the tests play the other device
 * on the master side through PtyPort. Failure messages go to a log sink that collects them in a
 * global list, which the tests clear before they count entries. A handle closed inside a test is
 * set to null, because the fixture closes whatever handle is left at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

#include "PtyPort.h"
#include "SerialTransport.h"
#include "portfolder/PortFolder.h"
#include "WaitUntil.h"
#include <sys/ioctl.h>
#include <thread>

namespace serial = halvane::serial;
using halvane::test::PtyPort;
using Clock = std::chrono::steady_clock;

namespace
{

// Guards the additions made by recordLog. The tests read the list without it, after the transport
// call that logged has returned.
std::mutex g_logMutex;
// Each entry holds level, kind and text, in the order the sink receives them.
std::vector<std::tuple<int, int, std::string>> g_log;

void recordLog(int level, int kind, std::string text)
{
    std::lock_guard lock(g_logMutex);
    g_log.emplace_back(level, kind, std::move(text));
}

class SerialTransport : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The list is global and would otherwise still hold the entries of the test before.
        g_log.clear();
        serial::setLogSink(&recordLog);
    }
    void TearDown() override
    {
        // Closing a null handle succeeds and does nothing, so tests that closed their port and
        // tests that never opened one both end here without trouble.
        serial::ClosePort(handle);
        serial::setLogSink(nullptr);
    }

    // Stores the result in the fixture's handle. Close a port that is still open before calling
    // this again, or its handle is lost.
    int open(int baud = 921600, void* settings = nullptr)
    {
        return serial::OpenPort(pty.name().c_str(), &handle, baud, settings);
    }

    long elapsedMs(Clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    PtyPort pty;
    // Null means that no port is open. A test that closes the port itself must put null back, or
    // TearDown closes it a second time.
    CommPortHandle* handle = nullptr;
};

} // namespace

TEST_F(SerialTransport, OpensRawAtEveryRateTheBaseStationsUse)
{
    struct Case
    {
        int baud;
        speed_t speed;
    };
    // The same terminal is opened again at each rate, so each round must replace the settings left
    // by the one before.
    for (const Case c : {Case{9600, B9600}, Case{57600, B57600}, Case{115200, B115200}, Case{230400, B230400},
                         Case{460800, B460800}, Case{921600, B921600}})
    {
        SCOPED_TRACE(c.baud);
        ASSERT_EQ(open(c.baud), 0);
        ASSERT_NE(handle, nullptr);
        termios tio{};
        ASSERT_EQ(::tcgetattr(pty.master(), &tio), 0); // the master sees the slave's settings
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        // The character size is a field of several bits, so it is masked and compared as a whole
        // instead of testing one flag.
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
        EXPECT_NE(tio.c_cflag & CREAD, 0u);
        // Any of these left on would hold input back until a line end, echo it, or turn certain
        // bytes into signals.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        // These would alter or swallow bytes in binary data: a carriage return changed to a
        // newline, XON and XOFF taken as flow control, or the top bit stripped.
        EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INLCR), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(serial::ClosePort(handle), 0);
        handle = nullptr;
    }
}

// A pseudo-terminal always reports 8 data bits without parity, so the frame
// format is checked on the settings the open applies.
TEST(SerialLineSettings, FrameFormatOfTheSettingsRecord)
{
    struct Case
    {
        // Parity runs 0 none, 1 odd, 2 even, 3 mark, 4 space, as the flags in the table show. For
        // stop bits 0 gives one, while 1 and 2 both set CSTOPB.
        std::uint8_t dataBits, parity, stopBits;
        tcflag_t size, parityFlags;
        bool twoStopBits;
    };
    const Case cases[] = {
        {8, 0, 0, CS8, 0, false},
        {7, 2, 2, CS7, PARENB, true},
        {7, 1, 0, CS7, PARENB | PARODD, false},
        {5, 3, 1, CS5, PARENB | PARODD | CMSPAR, true},
        {6, 4, 0, CS6, PARENB | CMSPAR, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.dataBits) << "/" << int(c.parity) << "/" << int(c.stopBits));
        termios tio{};
        // Starts with the unwanted flags set, so the function has to clear them and not merely
        // leave them alone. The first case, 8/0/0, must lose PARENB, PARODD and CSTOPB.
        tio.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
        tio.c_lflag = ICANON | ECHO | ISIG;
        tio.c_iflag = IXON | ICRNL;
        tio.c_oflag = OPOST;
        serial::makeLineSettings(tio, c.dataBits, c.parity, c.stopBits);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(tio.c_cflag & (CRTSCTS | HUPCL), 0u);
        EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | ICRNL), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        // With VMIN and VTIME both 0 a read on the descriptor returns at once with what is there,
        // so any waiting has to be done by the transport itself.
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
    }
}

TEST_F(SerialTransport, BadSettingsRecordIsRefused)
{
    serial::SCommPortSettings settings{};
    // Nine data bits is a size termios has no setting for, so the open fails while applying the
    // attributes.
    settings.dataBits = 9;
    EXPECT_EQ(open(115200, &settings), serial::kErrSetAttributes);
    settings.dataBits = 8;
    settings.portName = "\\\\.\\COM98";
    // A pointer of its own leaves the fixture's handle as the first open set it, for TearDown to
    // close.
    CommPortHandle* other = nullptr;
    EXPECT_EQ(serial::OpenPort(pty.name().c_str(), &other, 115200, &settings), serial::kErrOpen)
        << "the record's name wins over the argument";
}

TEST_F(SerialTransport, OpenFailuresReportTheirCodes)
{
    struct Case
    {
        const char* name;
        const char* port;
        int baud;
        int code;
        // Says whether a failed open still hands out a handle, which the caller then has to close.
        bool handleKept;
    };
    // The table keeps a pointer into this string, so it must live as long as the table.
    const std::string ours = pty.name();
    const Case cases[] = {
        {"missing port", "\\\\.\\COM99", 921600, serial::kErrOpen, false},
        {"not a port name", "LPT1", 921600, serial::kErrOpen, false},
        {"rate the line does not have", ours.c_str(), 12345, serial::kErrSetAttributes, true},
        {"device that is no terminal", "\\\\.\\COM97", 921600, serial::kErrOpen, false},
    };
    // Ties port number 97 to a device that opens but is no terminal, which is what the last case
    // needs.
    ASSERT_TRUE(halvane::portfolder::claimNumber(97, "/dev/null"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case must log exactly one line, so the lines of the case before have to go.
        g_log.clear();
        // A value that is neither null nor a real handle: finding null afterwards proves that the
        // failed open wrote it.
        CommPortHandle* h = reinterpret_cast<CommPortHandle*>(0x1);
        EXPECT_EQ(serial::OpenPort(c.port, &h, c.baud, nullptr), c.code);
        // A failure while setting the rate comes after the port was opened and leaves a handle.
        // The other failures leave null.
        EXPECT_EQ(h != nullptr, c.handleKept);
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(std::get<0>(g_log[0]), 0);
        EXPECT_EQ(std::get<1>(g_log[0]), 1);
        EXPECT_FALSE(std::get<2>(g_log[0]).empty());
        // Works for both outcomes, since it closes a kept handle and accepts a null one.
        EXPECT_EQ(serial::ClosePort(h), 0);
    }
    // Gives the number back, so the claim does not outlast this test.
    halvane::portfolder::release(97, "/dev/null");
}

TEST_F(SerialTransport, APortHeldElsewhereIsBusy)
{
    ASSERT_EQ(open(), 0);
    CommPortHandle* second = nullptr;
    // The name is already open in this very process, and the second open is refused all the same.
    EXPECT_EQ(serial::OpenPort(pty.name().c_str(), &second, 921600, nullptr), serial::kErrOpen);
    EXPECT_EQ(second, nullptr);
    // Another program that opens the device directly is kept out by
    // TIOCEXCL, which only privileged processes pass.
    int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (geteuid() != 0)
    {
        EXPECT_LT(fd, 0);
    }
    if (fd >= 0)
        ::close(fd);
    EXPECT_EQ(serial::ClosePort(handle), 0);
    handle = nullptr;
    // The test holds the terminal open, as a bridge or the simulator does, so the kernel's last close never comes:
    // the close gives the exclusivity back, or a program without privilege could not open the port again.
    int after = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(after, 0);
    // Set to -1 so that the 0 checked below can only come from the ioctl.
    int exclusive = -1;
    EXPECT_EQ(::ioctl(after, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "still exclusive after the close";
    ::close(after);
    EXPECT_EQ(open(), 0) << "free again once closed";
}

TEST_F(SerialTransport, ReadTimeOuts)
{
    ASSERT_EQ(open(), 0);
    unsigned char buffer[16];
    // Set to a count no read here can give, so the 0 expected below must have been written by the
    // call.
    std::uint32_t got = 99;

    ASSERT_EQ(serial::SetReadTimeout(handle, 0), 0);
    auto start = Clock::now();
    // A time-out is not an error: the read returns 0 and only the count tells how much came.
    EXPECT_EQ(serial::Read(handle, buffer, 5, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(elapsedMs(start), 20);

    ASSERT_EQ(serial::SetReadTimeout(handle, 1), 0);
    start = Clock::now();
    EXPECT_EQ(serial::Read(handle, buffer, 5, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(elapsedMs(start), 30);

    // A short reply: the whole time-out passes, then what came is handed over.
    ASSERT_EQ(serial::SetReadTimeout(handle, 150), 0);
    pty.send({0x73, 0x01});
    start = Clock::now();
    EXPECT_EQ(serial::Read(handle, buffer, 5, &got), 0);
    EXPECT_EQ(got, 2u);
    // The 10 ms below the time-out leave room for rounding in the clock and the wait.
    EXPECT_GE(elapsedMs(start), 140);

    // A whole reply ends the read at once.
    pty.send({0x01, 0x02, 0x03});
    start = Clock::now();
    EXPECT_EQ(serial::Read(handle, buffer, 3, &got), 0);
    EXPECT_EQ(got, 3u);
    // The time-out is still 150 ms, so ending below 100 shows that the read did not wait it out.
    EXPECT_LT(elapsedMs(start), 100);
    EXPECT_EQ(buffer[2], 0x03);

    // Bytes that arrive during the wait count.
    ASSERT_EQ(serial::SetReadTimeout(handle, 2000), 0);
    // Sends both bytes about 30 ms into a read that may wait 2000 ms.
    std::thread late(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pty.send({0x0A, 0x0B});
        });
    // Not an ASSERT: returning early would destroy a thread that was not joined, which ends the
    // whole program.
    EXPECT_EQ(serial::Read(handle, buffer, 2, &got), 0);
    late.join();
    EXPECT_EQ(got, 2u);
}

TEST_F(SerialTransport, ReadTimeOutSurvivesCloseAndReopen)
{
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(serial::SetReadTimeout(handle, 321), 0);
    ASSERT_EQ(serial::ClosePort(handle), 0);
    handle = nullptr;
    ASSERT_EQ(open(), 0);
    int ms = 0;
    // The first handle is gone by now, so the value must have been kept outside it, by the port.
    ASSERT_TRUE(serial::GetReadTimeout(handle, &ms));
    EXPECT_EQ(ms, 321);
    // A negative time-out is refused with an error instead of being taken as no limit.
    EXPECT_EQ(serial::SetReadTimeout(handle, -5), serial::kErrTimeouts);
}

TEST_F(SerialTransport, WriteReachesTheOtherEnd)
{
    ASSERT_EQ(open(), 0);
    const unsigned char ping[] = {0x01, 0x73, 0x00, 0x6C, 0x00, 0x6C};
    std::uint32_t written = 0;
    EXPECT_EQ(serial::Write(handle, ping, sizeof ping, &written), 0);
    EXPECT_EQ(written, sizeof ping);
    EXPECT_EQ(pty.receive(sizeof ping), std::vector<unsigned char>(ping, ping + sizeof ping));
}

TEST_F(SerialTransport, WriteToAStalledPortEndsAfterItsTimeLimit)
{
    ASSERT_EQ(open(), 0);
    // Four MiB, and nobody reads the master during the write, so the line fills up and stays full.
    std::vector<unsigned char> lots(4 << 20, 0x55); // far more than the line buffers hold
    std::uint32_t written = 0;
    auto start = Clock::now();
    // Running out of time is reported as success with a smaller count, so callers must compare
    // written with what they asked for.
    EXPECT_EQ(serial::Write(handle, lots.data(), static_cast<std::uint32_t>(lots.size()), &written), 0);
    long ms = elapsedMs(start);
    EXPECT_LT(written, lots.size());
    EXPECT_GT(written, 0u);
    // The write has to use its whole limit, less 20 ms for timing, and may overrun it by no more
    // than 500 ms.
    EXPECT_GE(ms, serial::kDefaultWriteTimeoutMs - 20);
    EXPECT_LT(ms, serial::kDefaultWriteTimeoutMs + 500);
}

TEST_F(SerialTransport, PurgeDropsWhatWaits)
{
    ASSERT_EQ(open(), 0);
    pty.send({0x11, 0x22, 0x33});
    // Wait until the bytes sit in the slave's input.
    unsigned char buffer[4];
    std::uint32_t got = 0;
    // With no time-out, the read after the purge hands over at once whatever is still waiting, so
    // a count of 0 means the input is empty.
    ASSERT_EQ(serial::SetReadTimeout(handle, 0), 0);
    ASSERT_TRUE(halvane::test::WaitUntil(
        [&]
        {
            int waiting = 0;
            ::ioctl(handle->fd, FIONREAD, &waiting);
            // All three bytes must have arrived before the purge, since one still on its way would
            // turn up after it.
            return waiting == 3;
        }));
    // A command written just before, that the other end has not read yet, is on its way and stays so.
    const std::vector<unsigned char> command{0x01, 0x02, 0x00, 0x09};
    std::uint32_t written = 0;
    ASSERT_EQ(serial::Write(handle, command.data(), static_cast<std::uint32_t>(command.size()), &written), 0);
    ASSERT_EQ(written, command.size());
    EXPECT_EQ(serial::Purge(handle), 0);
    EXPECT_EQ(serial::Read(handle, buffer, 3, &got), 0);
    EXPECT_EQ(got, 0u);
    // The purge concerns the input only, so the command comes out whole at the other end.
    EXPECT_EQ(pty.receive(command.size()), command);
}

// A pseudo-terminal has no transmit queue of its own: what was written is on its way to the other end until the
// simulator or the bridge reads it, and a purge of the output there throws away commands already sent. An other end
// that is slow to read keeps more of them on the way.
TEST_F(SerialTransport, ReopenKeepsWhatThePseudoTerminalSentAndDropsWhatWaitsForUs)
{
    ASSERT_EQ(open(), 0);
    pty.send({0x11, 0x22});
    ASSERT_TRUE(halvane::test::WaitUntil(
        [&]
        {
            int waiting = 0;
            ::ioctl(handle->fd, FIONREAD, &waiting);
            return waiting == 2;
        }));
    // The pattern i * 7 runs through all 256 byte values before it repeats, because 7 is odd. A
    // lost or shifted piece therefore shows up in the comparison.
    std::vector<unsigned char> commands(16 << 10);
    for (std::size_t i = 0; i < commands.size(); ++i)
        commands[i] = static_cast<unsigned char>(i * 7);
    std::uint32_t written = 0;
    ASSERT_EQ(serial::Write(handle, commands.data(), static_cast<std::uint32_t>(commands.size()), &written), 0);
    // The line may take less than the 16 KiB offered, but more than 8 KiB must be on the way for
    // the test to mean anything.
    ASSERT_GT(written, 8u << 10);
    ASSERT_EQ(serial::ClosePort(handle), 0);
    handle = nullptr;
    ASSERT_EQ(open(), 0);

    // Only the bytes the write reported as accepted can be expected at the other end.
    commands.resize(written);
    const std::vector<unsigned char> received = pty.receive(written);
    EXPECT_EQ(received.size(), commands.size());
    EXPECT_TRUE(received == commands);
    unsigned char buffer[2];
    std::uint32_t got = 0;
    ASSERT_EQ(serial::SetReadTimeout(handle, 0), 0);
    // The two bytes that waited before the close must not be delivered to the new session.
    EXPECT_EQ(serial::Read(handle, buffer, 2, &got), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(SerialTransport, AHungUpPortFailsAfterItsTimeOut)
{
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(serial::SetReadTimeout(handle, 60), 0);
    pty.hangUp();
    unsigned char buffer[8];
    std::uint32_t got = 7;
    // Each of the three reads has to wait, not just the first after the hang-up. A caller polling
    // in a loop would otherwise spin on the dead line.
    for (int round = 0; round < 3; ++round)
    {
        auto start = Clock::now();
        EXPECT_EQ(serial::Read(handle, buffer, 8, &got), serial::kErrReadWrite);
        // The count is set to 0 on failure too, so the 7 from above may not survive.
        EXPECT_EQ(got, 0u);
        EXPECT_GE(elapsedMs(start), 55) << "a hung-up line must not answer at once";
    }
    std::uint32_t written = 9;
    EXPECT_EQ(serial::Write(handle, buffer, 8, &written), serial::kErrReadWrite);
    EXPECT_EQ(written, 0u) << "a failed write reports nothing written";
    EXPECT_EQ(serial::ClosePort(handle), 0);
    handle = nullptr;
}

TEST_F(SerialTransport, ClosedAndNullHandles)
{
    g_log.clear();
    EXPECT_EQ(serial::ClosePort(nullptr), 0);
    EXPECT_TRUE(g_log.empty());
    unsigned char buffer[2];
    // Set to 5 here and again before the write, so each call has to write its own 0.
    std::uint32_t n = 5;
    EXPECT_EQ(serial::Read(nullptr, buffer, 2, &n), serial::kErrReadWrite);
    EXPECT_EQ(n, 0u);
    n = 5;
    EXPECT_EQ(serial::Write(nullptr, buffer, 2, &n), serial::kErrReadWrite);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(serial::Purge(nullptr), serial::kErrPurge);
    EXPECT_EQ(serial::SetReadTimeout(nullptr, 5), serial::kErrTimeouts);
    EXPECT_EQ(g_log.size(), 2u) << "purge and time-out failures are logged, read and write are not";
}

// A descriptor that was closed behind the plug-in's back cannot be closed again: the caller hears of it and the
// user sees why in the log.
TEST_F(SerialTransport, ACloseThatFailsIsReportedAndLogged)
{
    ASSERT_EQ(open(), 0);
    // Takes the descriptor away while the handle still names it, so the close inside ClosePort
    // fails.
    ASSERT_EQ(::close(handle->fd), 0);
    g_log.clear();
    EXPECT_EQ(serial::ClosePort(handle), serial::kErrClose);
    ASSERT_EQ(g_log.size(), 1u);
    // Level 0 and kind 1 mark the entry as an error, the same pair the failed opens log.
    EXPECT_EQ(std::get<0>(g_log[0]), 0);
    EXPECT_EQ(std::get<1>(g_log[0]), 1);
    EXPECT_FALSE(std::get<2>(g_log[0]).empty());
    // The caller still holds the handle; closing it again ends it quietly.
    EXPECT_EQ(serial::ClosePort(handle), 0);
    handle = nullptr;
    EXPECT_EQ(g_log.size(), 1u);
}

TEST_F(SerialTransport, DescriptorZeroIsAPortLikeAnyOther)
{
    // Keeps a copy of standard input, so that descriptor 0 can be freed for the port and restored
    // afterwards.
    int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    // An open takes the lowest free number, which is now 0. From here to the restore the results
    // are only stored, since a failing ASSERT would return with standard input still missing.
    int result = open();
    bool onZero = handle && handle->fd == 0;
    std::uint32_t written = 0;
    const unsigned char byte = 0x01;
    // The -1 stands for a failed open, so a missing handle shows up as a failed check and not as a
    // crash.
    int writeResult = handle ? serial::Write(handle, &byte, 1, &written) : -1;
    int closeResult = serial::ClosePort(handle);
    handle = nullptr;
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(onZero);
    EXPECT_EQ(writeResult, 0);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(closeResult, 0);
    EXPECT_EQ(pty.receive(1), std::vector<unsigned char>{0x01});
}
