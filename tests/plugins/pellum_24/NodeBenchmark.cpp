// Wire-time benchmarks of the node commands against the simulator at 921600 baud: one page download round trip,
// reading a stream that the node sends as fast as the line carries it, and a whole datalog memory read into a
// trigger file; the trigger file writer on a million samples; and the datalog database rows of a download of a
// thousand triggers. Each checks what it wrote, row by row, and fails on a lost or wrong one; each prints its goal
// (goal_ms, goal_ratio_to_wire or goal_ratio_to_fprintf) beside its figure; a ratio to a peer fails when
// it misses its goal by more than half again.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unistd.h>

#include "BenchGoal.h"
#include "NodeOperations.h"
#include "ScriptedPrompt.h"
#include "SimDatalog.h"
#include "datalog/CDatalogPageReader.h"
#include "datalog/TriggerCsvFile.h"
#include "datalog/TriggerReader.h"
#include "SimNode.h"
#include "Simulator.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "db/DatalogDatabase.h"
#include "db/ShippedDatabases.h"
#include "db/SqliteDatabase.h"
#include "model/FeatureSet.h"
#include "plugin/PluginLoader.h"
#include "util/AtomicFile.h"

namespace
{
namespace sim = halvane::sim;
constexpr double kByteSeconds = 10.0 / 921600.0; // start, eight data bits, stop

std::filesystem::path pluginFolder()
{
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return std::filesystem::path(std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0))
               .parent_path()
               .parent_path() /
           "bin" / "plugins";
}

struct Rig
{
    halvane::test::TempDir ports;
    halvane::test::ScopedEnv portEnv{"HALVANE_PORT_DIR", ports.path().string()};
    halvane::test::TestRegistry registry;
    SPluginHost host{nullptr, nullptr, &registry.registry, nullptr, nullptr, nullptr};
    std::unique_ptr<sim::Simulator> simulator;
    std::shared_ptr<sim::SimNode> simNode;
    std::unique_ptr<CBasestation> base;
    std::unique_ptr<CNode> node;
    bool ok = false;

    Rig()
    {
        if (halvane::LoadPluginFileWithResult(&registry.registry, &host, (pluginFolder() / "serial.so").string())
                .outcome != halvane::PluginLoadOutcome::Stored)
            return;
        registry.Add("Node", "Pellum 2.4 Ghz", &pellum::NodeOperations());
        sim::BaseStationDescription d;
        d.baudRate = 921600;
        simulator = std::make_unique<sim::Simulator>(d);
        simulator->start();
        simNode = sim::SimNode::addTo(*simulator, 0x0123, 3);
        base = std::make_unique<CBasestation>(static_cast<std::uint16_t>(simulator->comNumber()), 1, 0);
        base->BindTransportPlugin("Communications", "Serial", &registry.registry);
        const std::string name = "\\\\.\\COM" + std::to_string(simulator->comNumber());
        if (base->m_comm.OpenPort(name.c_str(), 921600) != 0)
            return;
        base->m_readTimeout = 20;
        base->m_comm.SetReadTimeout(20);
        node = std::make_unique<CNode>(0x0123, base.get(), base.get(), 0);
        ok = node->BindPlugin("Node", "Pellum 2.4 Ghz", &registry.registry);
    }
    ~Rig()
    {
        node.reset();
        if (base)
            base->m_comm.ClosePort();
        base.reset();
        if (simulator)
            simulator->stop();
    }
};

void PageDownloadRoundTrip(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok)
    {
        state.SkipWithError("no simulator rig");
        return;
    }
    std::uint16_t words[132];
    // Page 0 is the node's first 264 EEPROM bytes, word by word.
    std::uint16_t kept[132];
    for (int i = 0; i < 132; ++i)
        kept[i] = rig.simNode->eepromWord(static_cast<std::uint16_t>(2 * i));
    // 5 request bytes, the reply byte, 264 page bytes and the checksum.
    const double wire = (5 + 1 + 264 + 2) * kByteSeconds;
    for (auto _ : state)
    {
        if (rig.node->DownloadPage(0, words) != 0)
        {
            state.SkipWithError("page download failed");
            break;
        }
        if (!std::equal(words, words + 132, kept))
        {
            state.SkipWithError("the page downloaded is not the node's");
            break;
        }
    }
    state.counters["wire_ms"] = wire * 1e3;
    state.counters["ratio_to_wire"] = benchmark::Counter(static_cast<double>(state.iterations()) * wire,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PageDownloadRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void StreamAtLineRate(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const std::uint64_t sweeps = 20000;
    for (auto _ : state)
    {
        state.PauseTiming();
        Rig rig;
        if (!rig.ok)
        {
            state.SkipWithError("no simulator rig");
            return;
        }
        rig.simNode->setStream(channels, 0, sweeps);
        const int shift = rig.node->GetFeatureSet()->SupportsFullResolutionData() ? 0 : 1;
        state.ResumeTiming();
        const auto wallBefore = std::chrono::steady_clock::now();
        timespec cpuBefore{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
        rig.node->StartStream();
        std::vector<std::uint16_t> values;
        std::uint64_t read = 0;
        bool inOrder = true;
        int result = 0;
        while ((result = rig.node->ReadStream(&values, channels)) == 0)
        {
            // Channel c of sweep s counts (c + 1) * 1000 + s.
            inOrder = inOrder && values.size() >= static_cast<std::size_t>(channels);
            for (int c = 0; inOrder && c < channels; ++c)
                inOrder = values[static_cast<std::size_t>(c)] ==
                          static_cast<std::uint16_t>(((c + 1) * 1000 + read) >> shift);
            ++read;
        }
        timespec cpuAfter{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        state.PauseTiming();
        // The share of a core of the thread that reads the stream, as the stream worker does: its goal, 5 %.
        const double cpu = static_cast<double>(cpuAfter.tv_sec - cpuBefore.tv_sec) +
                           static_cast<double>(cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e9;
        state.counters["reader_cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : -1;
        state.counters["goal_reader_cpu_pct"] = 5;
        state.counters["sweeps_read"] = static_cast<double>(read);
        state.counters["line_sweeps_per_s"] = 1.0 / ((2.0 * channels + 2.0) * kByteSeconds);
        state.counters["sweeps_per_s"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
        // A failed benchmark is not resumed.
        if (result != 777 || read != sweeps || !inOrder)
        {
            state.SkipWithError("sweeps lost, out of order or changed");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(StreamAtLineRate)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace

// A classic trigger of three channels (the most its start test admits) filling `pages` data pages.
halvane::sim::Bytes fullMemory(int pages)
{
    sim::SimTrigger t;
    t.idOrType = 1;
    t.index = 1;
    t.mask = 0x07;
    t.rateCode = 0;
    const int rows = pages * 264 / 6 - 2;
    for (int r = 0; r < rows; ++r)
        t.words.push_back(std::vector<std::uint16_t>(3, static_cast<std::uint16_t>(r & 0x0FFF)));
    return sim::EncodeTrigger(t);
}

// The data lines fullMemory(pages) gives: row r holds r & 0x0FFF on its three channels at 4096 Hz.
bool rowsAreRight(const std::filesystem::path& file, std::uint64_t rows)
{
    std::string text;
    if (halvane::readRegularFile(file, text, std::size_t{1} << 30).outcome != halvane::FileRead::Outcome::Read)
        return false;
    std::size_t at = text.find("DATA_START\r\nTime,ch1,ch2,ch3,\r\n");
    if (at == std::string::npos)
        return false;
    at = text.find('\n', text.find('\n', at) + 1) + 1;
    char expected[96];
    for (std::uint64_t r = 0; r < rows; ++r)
    {
        const unsigned v = static_cast<unsigned>(r & 0x0FFF);
        const int n = std::snprintf(expected, sizeof expected, "%.6f,%u,%u,%u\r\n", static_cast<double>(r) / 4096.0,
                                    v, v, v);
        if (text.compare(at, static_cast<std::size_t>(n), expected) != 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return at == text.size();
}

// Reads and writes one trigger to its file through the page reader; the rows written.
std::uint64_t downloadAndWrite(halvane::CDatalogPageReader& reader, const std::filesystem::path& file)
{
    struct Quiet : halvane::ITriggerReadMonitor
    {
        void SetWaiting(bool) override {}
        void UpdateProgress() override {}
        bool Cancelled() const override { return false; }
        bool Lost() const override { return false; }
    } monitor;
    halvane::STriggerDownload trigger;
    halvane::STriggerReadContext context{&trigger, &reader, &monitor, halvane::TriggerStartRule::Checked};
    std::uint64_t x = 0;
    if (halvane::FindTriggerStart(x, context) != 0)
        return 0;
    std::uint64_t pos = x + 2;
    SNodeChannels channels;
    if (halvane::ReadTriggerHeader(pos, context, channels) != 0)
        return 0;
    halvane::TriggerFileSink sink;
    sink.Open(file);
    halvane::test::ScriptedPrompt anyBox;
    anyBox.answerOthersWith(halvane::PromptAnswer::Ok); // no database here
    int r = halvane::WriteTriggerHeader(trigger, sink, {});
    while (r == 0)
    {
        r = halvane::WriteTriggerRow(pos, context, sink);
        ++trigger.rowCounter;
    }
    sink.Close();
    return trigger.rowCounter - 1;
}

// The whole memory of a simulated node over the pseudo-terminal at 921600 baud, against the wire time of its
// pages: the download must stay within 1.2 times that.
void DatalogDownloadAgainstWireTime(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    halvane::test::TempDir out;
    double wire = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        Rig rig;
        if (!rig.ok)
        {
            state.SkipWithError("no simulator rig");
            return;
        }
        sim::LoadDatalog(*rig.simNode, fullMemory(pages), 1, static_cast<std::uint16_t>(pages + 2));
        const auto [j, b] = sim::LogPositionFor(static_cast<std::size_t>(pages) * 264);
        halvane::CDatalogPageReader reader(rig.node.get(), j, b, {});
        wire = pages * (5 + 1 + 264 + 2) * kByteSeconds;
        state.ResumeTiming();
        const std::uint64_t rows = downloadAndWrite(reader, out.path() / "memory.csv");
        state.PauseTiming();
        const bool right =
            rows == static_cast<std::uint64_t>(pages * 264 / 6 - 2) && rowsAreRight(out.path() / "memory.csv", rows);
        std::filesystem::remove(out.path() / "memory.csv");
        // A failed benchmark is not resumed.
        if (!right)
        {
            state.SkipWithError("rows lost or wrong in the trigger file");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["goal_ratio_to_wire"] = 1.2;
    state.counters["wire_ms"] = wire * 1e3;
    state.counters["ratio_to_wire"] = benchmark::Counter(static_cast<double>(state.iterations()) * wire,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(DatalogDownloadAgainstWireTime)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One million samples parsed and written as CSV lines, from pages already in memory: under a second, and within
// 1.5 times the time of a plain fprintf loop writing the same bytes (the writer's header, then the same rows).
void MillionSamplesToCsv(benchmark::State& state)
{
    const int pages = 1000000 * 2 / 264 + 2;
    const sim::Bytes stream = fullMemory(pages);
    halvane::test::TempDir out;
    std::uint64_t rows = 0;
    double writerSeconds = 0, loopSeconds = 0;
    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        const auto [j, b] = sim::LogPositionFor(stream.size() - stream.size() % 2);
        halvane::CDatalogPageReader reader(
            [&](std::uint16_t page, std::uint16_t* words)
            {
                for (int i = 0; i < 132; ++i)
                {
                    const std::size_t at = static_cast<std::size_t>(page - 2) * 264 + 2 * i;
                    words[i] =
                        at + 1 < stream.size() ? static_cast<std::uint16_t>(stream[at] << 8 | stream[at + 1]) : 0xFFFF;
                }
                return 0;
            },
            j, b);
        rows = downloadAndWrite(reader, out.path() / "million.csv");
        writerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        if (rows != static_cast<std::uint64_t>(pages * 264 / 6 - 2) || !rowsAreRight(out.path() / "million.csv", rows))
        {
            state.SkipWithError("rows lost or wrong in the trigger file");
            break;
        }
        std::string written;
        halvane::readRegularFile(out.path() / "million.csv", written, std::size_t{1} << 30);
        // The header ends with the column line after DATA_START.
        const std::size_t columns = written.find("DATA_START\r\n") + 12;
        const std::string header = written.substr(0, written.find("\r\n", columns) + 2);
        const auto loopPath = out.path() / "loop.csv";
        const auto loopStarted = std::chrono::steady_clock::now();
        std::FILE* loop = std::fopen(loopPath.c_str(), "wb");
        std::fputs(header.c_str(), loop);
        for (std::uint64_t r = 0; r < rows; ++r)
        {
            const unsigned v = static_cast<unsigned>(r & 0x0FFF);
            std::fprintf(loop, "%.6f,%u,%u,%u\r\n", static_cast<double>(r) / 4096.0, v, v, v);
        }
        std::fclose(loop);
        loopSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStarted).count();
        std::string looped;
        halvane::readRegularFile(loopPath, looped, std::size_t{1} << 30);
        if (looped != written)
        {
            state.SkipWithError("the writer's bytes differ from the fprintf loop's");
            break;
        }
        std::filesystem::remove(out.path() / "million.csv");
        std::filesystem::remove(loopPath);
        state.ResumeTiming();
    }
    state.counters["goal_ms"] = 1000;
    state.counters["samples"] = static_cast<double>(rows * 3);
    state.counters["fprintf_ms"] = 1e3 * loopSeconds / std::max<double>(1, static_cast<double>(state.iterations()));
    halvane::bench::RatioGoal(state, "ratio_to_fprintf", loopSeconds > 0 ? writerSeconds / loopSeconds : 0, 1.5,
                              halvane::bench::Better::Lower);
}
BENCHMARK(MillionSamplesToCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rows one download of a thousand triggers leaves in the datalog database, then read back and compared: one
// transaction for them all, within 100 ms (a commit for each row took 2.1 s).
void DatalogRowsOfOneDownload(benchmark::State& state)
{
    const int triggers = static_cast<int>(state.range(0));
    halvane::test::TempDir data;
    halvane::InstallShippedDatabases(pluginFolder().parent_path(), data.path());
    const std::filesystem::path database = data.path() / halvane::kDatalogDatabaseFile;
    halvane::SDatalogNode node;
    node.address = 291;
    node.serialNumber = "2101-0007-00042";
    if (!halvane::WriteDatalogNode(database, node).empty())
    {
        state.SkipWithError("no datalog database");
        return;
    }
    auto fileName = [](int i) { return "Trigger" + std::to_string(i) + "_05-17-2011 T14_02_10.csv"; };
    for (auto _ : state)
    {
        state.PauseTiming();
        halvane::SDatalogSession session;
        session.key = node.id;
        session.host = "localhost";
        session.numTriggers = triggers;
        std::vector<halvane::SDatalogTrigger> rows(static_cast<std::size_t>(triggers));
        for (int i = 0; i < triggers; ++i)
        {
            halvane::SDatalogTrigger& t = rows[static_cast<std::size_t>(i)];
            t.triggerDlSequence = i + 1;
            t.filePath = data.path().string() + "/";
            t.fileName = fileName(i + 1);
            t.clockFrequency = 256;
            t.channelMask = 3;
            t.nodeAddress = node.address;
        }
        state.ResumeTiming();
        const std::string error = halvane::WriteDatalogDownload(database, session, rows);
        state.PauseTiming();
        if (!error.empty())
        {
            state.SkipWithError(("rows not written: " + error).c_str());
            break;
        }
        halvane::SqliteDatabase db;
        int read = 0;
        bool right = db.Open(database);
        if (right)
        {
            halvane::SqliteStatement query(db, "SELECT trigger_dl_sequence, file_name, clock_frequency, channel_mask, "
                                               "node_address FROM \"trigger\" WHERE \"key\" = ?1 ORDER BY id");
            query.Bind(1, session.id);
            while (right && query.Next())
            {
                ++read;
                right = query.Int(0) == read && query.Text(1) == fileName(read) && query.Int(2) == 256 &&
                        query.Int(3) == 3 && query.Int(4) == node.address;
            }
            right = right && !query.Failed();
        }
        if (!right || read != triggers)
        {
            state.SkipWithError("rows lost or wrong in the datalog database");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["goal_ms"] = 100;
    state.counters["rows"] = triggers;
}
BENCHMARK(DatalogRowsOfOneDownload)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
