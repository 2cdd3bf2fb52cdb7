// The serial plug-in as the program loads it, against the simulated base
// station on a pseudo-terminal, reached by its COM number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "DelayingLine.h"
#include "Simulator.h"
#include "TestEnv.h"
#include "WaitUntil.h"
#include "model/CComm.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginLoader.h"

using namespace halvane;
using Bytes = std::vector<std::uint8_t>;

namespace
{

std::mutex g_logMutex;
std::vector<std::string> g_log;

void recordLog(int, int, std::string text)
{
    std::lock_guard lock(g_logMutex);
    g_log.push_back(std::move(text));
}

class FrameRecorder : public CMonitorRule
{
  public:
    FrameRecorder() : CMonitorRule(RULE_KEY_NODE_DISCOVERY) {}
    bool OfferPacket(const std::uint8_t* packet, int length) override
    {
        std::lock_guard lock(mutex);
        frames.emplace_back(packet, packet + length);
        return true;
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    std::mutex mutex;
    std::vector<Bytes> frames;
};

class SerialWithSimulator : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        host = ThePluginHost();
        host->log = &recordLog;
        const char* bin = std::getenv("HALVANE_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        auto loaded = LoadPluginFileWithResult(&registry, host, std::string(bin) + "/plugins/serial.so");
        ASSERT_EQ(loaded.outcome, PluginLoadOutcome::Stored) << loaded.reason;
        PXChPlugin* serial = registry.FindPlugin("Communications", "Serial");
        ASSERT_NE(serial, nullptr);
        EXPECT_EQ(serial->versionMajor, 1);
        EXPECT_EQ(serial->versionMinor, 1);
        EXPECT_STREQ(serial->description, "Serial port communications protocol");
        const auto* ops = static_cast<const SCommPluginOps*>(serial->functions);
        ASSERT_NE(ops, nullptr);
        for (const void* slot : {(const void*)ops->StartReader, (const void*)ops->OpenPort, (const void*)ops->Read,
                                 (const void*)ops->Write, (const void*)ops->Purge, (const void*)ops->SetReadTimeout,
                                 (const void*)ops->ClosePort})
            EXPECT_NE(slot, nullptr);
        ASSERT_TRUE(comm.BindPlugin("Communications", "Serial", &registry));
    }

    void startSimulator(sim::BaseStationDescription d)
    {
        simulator = std::make_unique<sim::Simulator>(d);
        simulator->start();
        portName = "\\\\.\\COM" + std::to_string(simulator->comNumber());
    }

    // One request and its reply, as command code runs an exchange.
    Bytes exchange(const Bytes& request, std::size_t replyLength, int* result = nullptr)
    {
        std::scoped_lock lock(comm.m_portLock);
        int r = comm.Purge();
        if (r == 0)
            r = comm.Write(request.data(), static_cast<int>(request.size()));
        Bytes reply(replyLength);
        std::uint32_t got = 0;
        if (r == 0)
            r = comm.Read(reply.data(), static_cast<int>(replyLength), &got);
        reply.resize(got);
        if (result)
            *result = r;
        return reply;
    }

    test::IsolatedDirs dirs;
    test::TempDir ports;
    test::ScopedEnv portEnv{"HALVANE_PORT_DIR", ports.path().string()};
    SPluginHost* host = nullptr;
    PluginRegistry registry;
    std::unique_ptr<sim::Simulator> simulator;
    std::string portName;
    CComm comm; // destroyed before the simulator
};

// Checksummed read of one base-station word: 's', address, sum of the address bytes.
Bytes wordRead(std::uint16_t address)
{
    const auto hi = static_cast<std::uint8_t>(address >> 8), lo = static_cast<std::uint8_t>(address);
    const auto sum = static_cast<std::uint16_t>(hi + lo);
    return {0x73, hi, lo, static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum)};
}

Bytes wordReply(std::uint16_t value)
{
    const auto hi = static_cast<std::uint8_t>(value >> 8), lo = static_cast<std::uint8_t>(value);
    const auto sum = static_cast<std::uint16_t>(hi + lo);
    return {0x73, hi, lo, static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum)};
}

sim::BaseStationDescription baseStation()
{
    sim::BaseStationDescription d;
    d.model = 0x1234;
    d.serial = 0x00012345;
    d.firmwareMajor = 2;
    d.firmwareMinor = 31;
    d.baudRate = 921600;
    // Above the numbers the machine's own serial ports are given, so that the
    // number names nothing once the simulator has gone.
    d.comNumber = 240;
    return d;
}

} // namespace

TEST_F(SerialWithSimulator, PingsTheBaseStationAndReadsItsFirmwareVersion)
{
    startSimulator(baseStation());
    ASSERT_EQ(comm.OpenPort(portName.c_str(), 921600), 0);
    ASSERT_EQ(comm.SetReadTimeout(500), 0);

    EXPECT_EQ(exchange({0x01}, 1), Bytes{0x01});

    // Checksummed read of word 108: 's', address, sum of the address bytes.
    Bytes reply = exchange({0x73, 0x00, 0x6C, 0x00, 0x6C}, 5);
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[0], 0x73);
    EXPECT_EQ(reply[1], 2);  // major
    EXPECT_EQ(reply[2], 31); // minor
    EXPECT_EQ(reply[3] << 8 | reply[4], reply[1] + reply[2]);

    // The program closes the port between commands; the base station stays.
    ASSERT_EQ(comm.ClosePort(), 0);
    EXPECT_EQ(comm.m_handle, nullptr);
    ASSERT_EQ(comm.OpenPort(portName.c_str(), 921600), 0);
    ASSERT_EQ(comm.SetReadTimeout(500), 0);
    EXPECT_EQ(exchange({0x01}, 1), Bytes{0x01});
}

// The loaded plug-in tells the program's log why a port would not open.
TEST_F(SerialWithSimulator, AnAbsentPortIsRefusedAndLoggedThroughTheHost)
{
    {
        std::lock_guard lock(g_logMutex);
        g_log.clear();
    }
    EXPECT_EQ(comm.OpenPort("\\\\.\\COM239", 921600), 513);
    EXPECT_EQ(comm.m_handle, nullptr);
    std::lock_guard lock(g_logMutex);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_FALSE(g_log[0].empty());
}

TEST_F(SerialWithSimulator, ABaseStationAnswersOnlyAtItsRate)
{
    auto d = baseStation();
    d.baudRate = 115200;
    d.strictBaud = true;
    startSimulator(d);
    // An answer ends the read at once, so the time-out for it can allow for a
    // loaded machine; silence always costs the whole time-out, so that one is
    // short, and what the base station did with the byte is asked of it.
    struct Case
    {
        int baud;
        int timeoutMs;
        Bytes reply;
    };
    for (const Case& c : {Case{921600, 150, {}}, Case{115200, 5000, {0x01}}})
    {
        SCOPED_TRACE(c.baud);
        const sim::Counters before = simulator->counters();
        ASSERT_EQ(comm.OpenPort(portName.c_str(), c.baud), 0);
        ASSERT_EQ(comm.SetReadTimeout(c.timeoutMs), 0);
        EXPECT_EQ(exchange({0x01}, 1), c.reply);
        // A silent read proves nothing until the byte has reached the base station.
        ASSERT_TRUE(simulator->waitUntil([&] { return simulator->counters().bytesIn == before.bytesIn + 1; },
                                         std::chrono::seconds(5)));
        const sim::Counters after = simulator->counters();
        const bool answered = !c.reply.empty();
        EXPECT_EQ(after.ignoredBytes - before.ignoredBytes, answered ? 0u : 1u);
        EXPECT_EQ(after.count(sim::CommandKind::Ping) - before.count(sim::CommandKind::Ping), answered ? 1u : 0u);
        ASSERT_EQ(comm.ClosePort(), 0);
    }
}

TEST_F(SerialWithSimulator, ReaderDeliversUnpromptedFramesAndSurvivesTheBaseStationGoing)
{
    startSimulator(baseStation());
    auto* recorder = new FrameRecorder;
    comm.AddListener(recorder);
    ASSERT_TRUE(comm.OpenWithReader(static_cast<std::uint16_t>(simulator->comNumber()), 921600));

    // A node's announcement with garbage before it and a frame with a wrong sum.
    Bytes frame{0xAA, 0x07, 0x1A, 0x00, 0x05, 0x02, 0x12, 0x34, 0xC0, 0xC8};
    unsigned sum = 0;
    for (int i = 1; i < 8; ++i)
        sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>(sum >> 8));
    frame.push_back(static_cast<std::uint8_t>(sum));
    Bytes bad = frame;
    bad.back() ^= 0x40;
    Bytes stream{0x13, 0x00, 0xAA};
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), frame.begin(), frame.end());
    simulator->sendUnprompted(stream);
    ASSERT_TRUE(test::WaitUntil([&] { return recorder->count() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(recorder->frames[0], frame);

    // Commands still get their replies while the reader runs.
    EXPECT_EQ(exchange({0x01}, 1), Bytes{0x01});

    // The base station goes away while the port is open.
    simulator->stop();
    {
        std::scoped_lock lock(comm.m_portLock);
        ASSERT_EQ(comm.SetReadTimeout(50), 0);
    }
    std::uint8_t byte = 0x01;
    std::uint32_t got = 0;
    {
        std::scoped_lock lock(comm.m_portLock);
        EXPECT_EQ(comm.Write(&byte, 1), 519);
        auto readStart = std::chrono::steady_clock::now();
        EXPECT_EQ(comm.Read(&byte, 1, &got), 519);
        EXPECT_GE(std::chrono::steady_clock::now() - readStart, std::chrono::milliseconds(45))
            << "reported after the time-out";
        EXPECT_EQ(comm.Purge(), 515);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(comm.RemoveListener(RULE_KEY_NODE_DISCOVERY));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(comm.m_handle, nullptr);
    // And the port cannot be opened again.
    EXPECT_EQ(comm.OpenPort(portName.c_str(), 921600), 513);
}

// Through a bridge that holds back the rest of an answer: a rest that comes within the read time-out is part of
// its answer, and one that comes after it is never read as the next answer. The late rest comes halfway between
// the end of the time-out and the end of the wait for it. The rest is timed from the head's arrival, the wait from
// the read's end, so the simulator's lateness on a loaded machine shifts one against the other: with the program's
// 50 ms wait the 25 ms either way was lost under load, hence a wider wait here.
TEST_F(SerialWithSimulator, ARestOfAnAnswerThatComesLateIsNeverTakenForTheNextAnswer)
{
    startSimulator(baseStation());
    constexpr std::uint16_t kFirst = 200;
    constexpr int kWords = 6;
    for (int i = 0; i < kWords; ++i)
        simulator->setEepromWord(static_cast<std::uint16_t>(kFirst + 2 * i), static_cast<std::uint16_t>(0x1100 + i));
    test::DelayingLine line(simulator->slavePath());
    ASSERT_EQ(comm.OpenPort(line.portName().c_str(), 921600), 0);
    constexpr int kTimeoutMs = 300;
    comm.m_lateTailWait = std::chrono::milliseconds(400);
    const auto lateRest = std::chrono::milliseconds(kTimeoutMs) + comm.m_lateTailWait / 2;
    ASSERT_EQ(comm.SetReadTimeout(kTimeoutMs), 0);

    struct Case
    {
        const char* what;
        int splitAnswers;
        std::chrono::milliseconds restAfter;
        int firstWhole; // the first word read whole; every later one is read whole too
    };
    const Case cases[] = {
        {"the rest within the time-out", kWords, std::chrono::milliseconds(30), 0},
        {"the rest after the time-out", 1, lateRest, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int splitsBefore = line.splitCount();
        line.splitAnswers(c.splitAnswers, 1, c.restAfter);
        for (int i = 0; i < kWords; ++i)
        {
            const Bytes reply = exchange(wordRead(static_cast<std::uint16_t>(kFirst + 2 * i)), 5);
            if (i >= c.firstWhole)
                EXPECT_EQ(reply, wordReply(static_cast<std::uint16_t>(0x1100 + i))) << "word " << i;
            else
                EXPECT_EQ(reply, Bytes{0x73}) << "word " << i << " came in part";
        }
        EXPECT_EQ(line.splitCount() - splitsBefore, c.splitAnswers);
        if (::testing::Test::HasFailure())
            for (const auto& e : simulator->transcript())
            {
                std::string text = e.direction == sim::Direction::ToBase ? "in " : "out";
                for (auto b : e.bytes)
                    text += " " + std::to_string(b);
                std::printf("%s\n", text.c_str());
            }
        // Whatever is still on its way ends before the next case.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}
