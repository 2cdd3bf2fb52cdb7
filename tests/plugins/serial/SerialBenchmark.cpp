// Framing throughput, and a full-rate stream from the simulated base station
// through a pseudo-terminal at 921600 baud: frames lost and the reader
// thread's share of a core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <time.h>
#include <unistd.h>

#include "BenchGoal.h"
#include "FrameBytes.h"
#include "NodePacketFraming.h"
#include "SerialReaderThread.h"
#include "SerialTransport.h"
#include "Simulator.h"
#include "model/CComm.h"
#include "portfolder/PortFolder.h"

using halvane::test::Bytes;
using halvane::test::receivedFrame;

namespace
{

// FNV-1a over each frame's length and bytes in turn: two runs that deliver the same frames in the same order,
// byte for byte, end with the same digest.
std::uint64_t digestFrame(std::uint64_t digest, const std::uint8_t* frame, std::size_t length)
{
    auto mix = [&digest](std::uint8_t b) { digest = (digest ^ b) * 0x100000001B3ull; };
    mix(static_cast<std::uint8_t>(length));
    mix(static_cast<std::uint8_t>(length >> 8));
    for (std::size_t i = 0; i < length; ++i)
        mix(frame[i]);
    return digest;
}
constexpr std::uint64_t kDigestStart = 0xCBF29CE484222325ull;

class AcceptNothing : public CMonitorRule
{
  public:
    AcceptNothing() : CMonitorRule(1001) {}
    bool OfferPacket(const std::uint8_t* packet, int length) override
    {
        seen += static_cast<std::size_t>(length > 0 && packet[0] == 0xAA);
        digest = digestFrame(digest, packet, static_cast<std::size_t>(length));
        return false;
    }
    std::size_t seen = 0;
    std::uint64_t digest = kDigestStart;
};

// Valid frames of 0..80 payload bytes, about one in eight with a wrong sum,
// and runs of noise (start bytes among them) between some of them.
Bytes mixedStream(std::size_t size, std::size_t* validFrames)
{
    std::mt19937 random(42);
    Bytes out;
    *validFrames = 0;
    while (out.size() < size)
    {
        Bytes payload(random() % 81);
        for (auto& b : payload)
            b = static_cast<std::uint8_t>(random());
        Bytes frame = receivedFrame(static_cast<std::uint16_t>(random()), payload);
        switch (random() % 8)
        {
        case 0:
            frame.back() ^= 0x5A;
            break;
        case 1:
            for (int i = random() % 24; i > 0; --i)
                out.push_back(i % 5 == 0 ? 0xAA : static_cast<std::uint8_t>(random()));
            ++*validFrames;
            break;
        default:
            ++*validFrames;
            break;
        }
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// Input that makes a naive scanner judge each byte many times: every byte a start byte, or headers that claim
// the longest payload and never complete it.
Bytes hostileStream(int kind, std::size_t size)
{
    Bytes out;
    out.reserve(size + 6);
    while (out.size() < size)
    {
        if (kind == 1)
            out.push_back(0xAA);
        else
            out.insert(out.end(), {0xAA, 0x07, 0x00, 0x00, 0x01, 0xFF});
    }
    return out;
}

struct ReferenceFrames
{
    std::size_t count = 0;
    std::uint64_t digest = kDigestStart;
};

ReferenceFrames referenceFrames(const Bytes& stream)
{
    // The whole stream judged at once, position by position, from the frame's layout rather than the plug-in's
    // framing: what any split into reads must also find. A frame is 0xAA, flags, type, address (2), payload length
    // n, the payload, two RSSI bytes and the 16-bit sum of the bytes from the flags to the payload's end.
    ReferenceFrames reference;
    for (std::size_t p = 0; p < stream.size();)
    {
        const std::size_t left = stream.size() - p;
        const std::size_t length = left >= 6 ? stream[p + 5] + 10u : 0;
        bool found = stream[p] == 0xAA && length != 0 && left >= length;
        if (found)
        {
            unsigned sum = 0;
            for (std::size_t i = p + 1; i < p + length - 4; ++i)
                sum += stream[i];
            found = (sum & 0xFFFF) == static_cast<unsigned>(stream[p + length - 2] << 8 | stream[p + length - 1]);
        }
        if (found)
        {
            ++reference.count;
            reference.digest = digestFrame(reference.digest, stream.data() + p, length);
            p += length;
        }
        else
            ++p;
    }
    return reference;
}

// range(0): bytes per read; range(1): 0 real traffic, 1 all start bytes, 2 unfinished longest headers.
void BM_FrameAndOffer(benchmark::State& state)
{
    std::size_t valid = 0;
    const int kind = static_cast<int>(state.range(1));
    Bytes stream = kind == 0 ? mixedStream(8 << 20, &valid) : hostileStream(kind, 8 << 20);
    // Bytes that start no frame let every frame begun near the end be judged, as later traffic would.
    stream.insert(stream.end(), 300, 0x00);
    const ReferenceFrames reference = referenceFrames(stream);
    const std::size_t readSize = static_cast<std::size_t>(state.range(0));
    AcceptNothing rule;
    std::vector<CMonitorRule*> listeners{&rule};
    ListenerLock lock;
    std::size_t frames = 0;
    std::uint64_t digest = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        halvane::serial::NodePacketScanner scanner;
        rule.seen = 0;
        rule.digest = kDigestStart;
        for (std::size_t at = 0; at < stream.size();)
        {
            std::size_t n = std::min({readSize, stream.size() - at, scanner.freeBytes()});
            std::copy(stream.begin() + at, stream.begin() + at + n, scanner.freeSpace());
            scanner.commit(
                n,
                [&](const std::uint8_t* f, std::size_t len)
                { CComm::OfferPacket(lock, listeners, f, static_cast<int>(len)); },
                [] { return true; });
            at += n;
        }
        frames = rule.seen;
        digest = rule.digest;
    }
    // The generator's own count is no truth: a run of noise can pass the checksum and swallow the frames behind it.
    // The frames delivered are the reference's, in its order and byte for byte.
    if (frames != reference.count || digest != reference.digest)
    {
        state.SkipWithError("frames delivered differ from the frames the stream holds");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["frames_generated"] = static_cast<double>(valid);
    // 921600 baud moves 92,160 bytes a second.
    state.counters["x_line_rate"] = benchmark::Counter(static_cast<double>(stream.size()) / 92160.0,
                                                       benchmark::Counter::kIsIterationInvariantRate);
    // The line's own rate is the limit the framing is measured against, in this run: at least a thousand times it,
    // whatever the input.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double lines = static_cast<double>(state.iterations()) * static_cast<double>(stream.size()) / 92160.0;
    halvane::bench::RatioGoal(state, "times_the_line", seconds > 0 ? lines / seconds : 0, 1000,
                              halvane::bench::Better::Higher);
}
BENCHMARK(BM_FrameAndOffer)
    ->ArgsProduct({{64, 4096, 102400}, {0, 1, 2}})
    ->ArgNames({"read", "input"})
    ->Unit(benchmark::kMillisecond);

std::set<int> threadIds()
{
    std::set<int> ids;
    if (DIR* dir = ::opendir("/proc/self/task"))
    {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                ids.insert(std::atoi(e->d_name));
        ::closedir(dir);
    }
    return ids;
}

double threadCpuSeconds(int tid)
{
    // The CPU clock of one thread of this process, by its id.
    clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0)
        return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Discovery-sized frames (18 bytes on the wire) with a sequence number.
Bytes sequencedFrame(std::uint32_t i)
{
    return receivedFrame(7, {static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
                             static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0x00, 0x1C, 0x03, 0x2A});
}

class Sequencer : public CMonitorRule
{
  public:
    Sequencer() : CMonitorRule(1000) {}
    bool OfferPacket(const std::uint8_t* packet, int length) override
    {
        if (length >= 10 && packet[5] >= 4)
        {
            std::uint32_t seq =
                static_cast<std::uint32_t>(packet[6] << 24 | packet[7] << 16 | packet[8] << 8 | packet[9]);
            if (seq != next)
                ++outOfOrder;
            // The frame as sent, byte for byte: a number in order can still come in a changed frame.
            const Bytes sent = sequencedFrame(seq);
            if (static_cast<std::size_t>(length) != sent.size() || !std::equal(sent.begin(), sent.end(), packet))
                ++changed;
            next = seq + 1;
            ++received;
        }
        return true;
    }
    std::atomic<std::uint32_t> received{0};
    std::uint32_t next = 0;
    std::uint32_t outOfOrder = 0;
    std::uint32_t changed = 0;
};

const SCommPluginOps kOps = {halvane::serial::StartReader, halvane::serial::OpenPort, halvane::serial::Read,
                             halvane::serial::Write,       halvane::serial::Purge,    halvane::serial::SetReadTimeout,
                             halvane::serial::ClosePort};

void BM_FullRateStreamThroughPty(benchmark::State& state)
{
    char folder[] = "/tmp/serial-bench-XXXXXX";
    if (!::mkdtemp(folder))
    {
        state.SkipWithError("mkdtemp");
        return;
    }
    ::setenv("HALVANE_PORT_DIR", folder, 1);
    ::setenv("HALVANE_CONFIG_DIR", folder, 1);
    ::setenv("HALVANE_DATA_DIR", folder, 1);
    const std::uint32_t frameCount = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state)
    {
        halvane::sim::BaseStationDescription d;
        d.comNumber = 231;
        halvane::sim::Simulator sim(d);
        sim.start();

        PluginRegistry registry;
        _VEXAInterface record;
        record.category = "Communications";
        PXChPlugin descriptor{"Serial", "Communications", 1, 1, "", "", "", "", &kOps};
        record.plugins["Serial"] = &descriptor;
        registry.StoreCategory(&record);
        CComm comm;
        comm.BindPlugin("Communications", "Serial", &registry);
        auto* rule = new Sequencer;
        comm.AddListener(rule);

        std::set<int> before = threadIds();
        if (!comm.OpenWithReader(231, 921600))
        {
            state.SkipWithError("open failed");
            return;
        }
        int reader = 0;
        for (int id : threadIds())
            if (!before.count(id))
                reader = id;

        Bytes stream;
        for (std::uint32_t i = 0; i < frameCount; ++i)
        {
            const Bytes f = sequencedFrame(i);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        double cpu0 = threadCpuSeconds(reader);
        auto wall0 = std::chrono::steady_clock::now();
        sim.sendUnprompted(stream);
        const double lineSeconds = stream.size() * 10.0 / 921600.0;
        auto deadline = wall0 + std::chrono::duration<double>(lineSeconds * 2 + 2);
        while (rule->received.load() < frameCount && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        double cpu = threadCpuSeconds(reader) - cpu0;

        state.counters["frames_sent"] = frameCount;
        state.counters["frames_lost"] = frameCount - rule->received.load();
        state.counters["out_of_order"] = rule->outOfOrder;
        state.counters["line_seconds"] = lineSeconds;
        state.counters["wall_seconds"] = wall;
        state.counters["line_bytes_per_s"] = stream.size() / wall;
        state.counters["reader_cpu_pct"] = reader ? 100.0 * cpu / wall : -1;
        state.counters["frames_changed"] = rule->changed;
        const bool whole = rule->received.load() == frameCount && rule->outOfOrder == 0 && rule->changed == 0;
        comm.RemoveListener(1000); // deletes the rule
        sim.stop();
        if (!whole)
        {
            state.SkipWithError("frames were lost, came out of order or changed");
            break;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_FullRateStreamThroughPty)->Arg(25000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
