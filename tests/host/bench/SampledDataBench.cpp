// The sampled-data session at a base station's full synchronized rate (about 6,000 single-channel sweeps a second),
// for one base station and for four at once, each on a reader thread of its own: the share of one core spent, and
// whether every sweep was stored and written (the Master and the node files). And the node file's row writer against
// an fprintf loop writing the same rows: the bytes must be the same, the writer within 1.5 times the loop's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchGoal.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "sampled/SampledDataFile.h"
#include "sampled/SampledDataSession.h"
#include "sampled/SessionFileText.h"

namespace
{
using namespace halvane;

class QuietUi : public SampledDataUi
{
  public:
    void NodeAdded(CNode*) override {}
    void ShowSavePath(const std::string&) override {}
    void ShowMasterPath(const std::string&) override {}
    void ShowMessage(const std::string&, const std::string&, PromptIcon) override { ++messages; }
    void StartSizeTimer() override {}
    void EnableSamplingUi(bool) override {}
    int AskSaveCollectedData(CNode*) override { return 2; }
    int SaveNodeData(TreeItemId) override { return 0; }
    std::atomic<int> messages{0};
};

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

std::size_t lineCount(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line))
        ++n;
    return n;
}

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char ch : line)
        if (ch == ',')
            out.emplace_back();
        else if (ch != '\r')
            out.back() += ch;
    return out;
}

// Sweep j of every base station's node: tick j + 1, the value j & 0x0FFF, stamped j * 166,667 ns after a whole
// second.
bool sweepRowIsRight(const std::vector<std::string>& f, std::size_t valueField, std::uint64_t j)
{
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09llu", static_cast<unsigned long long>(j * 166667ull % 1000000000ull));
    return f.size() > valueField + 1 && f[0].size() > 10 && f[0].compare(f[0].size() - 10, 10, fraction) == 0 &&
           f[1] == std::to_string(j + 1) && f[valueField] == std::to_string(j & 0x0FFF) && f[valueField + 1] == "0";
}

// Empty when the Master file holds each node's `total` sweeps in order, each in its node's column, and each node's
// file (Node<address>.csv) holds its node's; else what is wrong.
std::string checkSweepFiles(const std::filesystem::path& folder, const std::string& master, int stations, int total)
{
    std::ifstream in(master, std::ios::binary);
    std::string line;
    for (int head = 0; head < 4 && std::getline(in, line); ++head)
    {
    }
    std::map<std::size_t, std::uint64_t> next; // a node's value column: its next sweep
    while (std::getline(in, line))
    {
        const auto f = fields(line);
        if (f.size() > 1 && f[0].empty()) // the column line of a node that joined later
            continue;
        std::size_t column = 2;
        while (column < f.size() && f[column].empty())
            ++column;
        if (!sweepRowIsRight(f, column, next[column]++))
            return "Master row " + line + " is not sweep " + std::to_string(next[column] - 1) + " of its node";
    }
    if (next.size() != static_cast<std::size_t>(stations))
        return "the Master file holds " + std::to_string(next.size()) + " nodes' columns";
    for (const auto& [column, count] : next)
        if (count != static_cast<std::uint64_t>(total))
            return "the Master file holds " + std::to_string(count) + " sweeps of a node";
    std::set<std::string> nodeFiles, due;
    for (int b = 1; b <= stations; ++b)
        due.insert("Node" + std::to_string(b) + ".csv");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    {
        if (!entry.is_regular_file() || entry.path().filename().string().rfind("Node", 0) != 0)
            continue;
        nodeFiles.insert(entry.path().filename().string());
        std::ifstream node(entry.path(), std::ios::binary);
        while (std::getline(node, line) && line != "DATA_START\r")
        {
        }
        std::getline(node, line); // the column line
        std::uint64_t j = 0;
        while (std::getline(node, line))
            if (!sweepRowIsRight(fields(line), 2, j++))
                return entry.path().filename().string() + " row " + line + " is not sweep " + std::to_string(j - 1);
        if (j != static_cast<std::uint64_t>(total))
            return entry.path().filename().string() + " holds " + std::to_string(j) + " sweeps";
    }
    return nodeFiles == due ? std::string() : std::to_string(nodeFiles.size()) + " node files, not each node's, were written";
}

void BM_FullSynchronizedRate(benchmark::State& state)
{
    const int stations = static_cast<int>(state.range(0));
    constexpr int kPerSecond = 6000;
    constexpr double kSeconds = 2.0;
    const auto folder = std::filesystem::temp_directory_path() / ("halvane-bench-" + std::to_string(::getpid()));
    for (auto _ : state)
    {
        std::filesystem::remove_all(folder);
        QuietUi ui;
        SessionServices services = ProgramSessionServices();
        services.settings = [&]
        {
            SessionSettings s;
            s.baseDir = folder.string();
            s.defaultDataDir = folder.string();
            return s;
        };
        services.log = [](int, int, const std::string&) {};
        auto session = std::make_unique<SampledDataSession>(ui, services, CsvSymbols{});
        std::vector<std::unique_ptr<CBasestation>> bases;
        std::vector<std::unique_ptr<CNode>> nodes;
        for (int b = 0; b < stations; ++b)
        {
            bases.push_back(std::make_unique<CBasestation>(static_cast<std::uint16_t>(b + 1), 2, TreeItemId{100u + b}));
            bases.back()->m_syncSaveFolder = folder.string();
            nodes.push_back(std::make_unique<CNode>(static_cast<std::uint16_t>(b + 1), bases.back().get(),
                                                    bases.back().get(), TreeItemId{1u + b}));
            nodes.back()->m_channelMask = 1;
            bases.back()->m_syncNodes = {nodes.back().get()};
            session->AttachBasestation(bases.back().get());
        }
        const int total = static_cast<int>(kPerSecond * kSeconds);
        const double cpu0 = processSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::vector<std::thread> readers;
        // The generators' own work (making sweeps, pacing) is not the listener's: each thread counts the CPU time it
        // spends outside the session's calls, and that is taken off the process's.
        std::vector<double> generatorSeconds(static_cast<std::size_t>(stations), 0.0);
        for (int b = 0; b < stations; ++b)
            readers.emplace_back(
                [&, b]
                {
                    const double threadStart = threadSeconds();
                    double inSession = 0;
                    const auto start = std::chrono::steady_clock::now();
                    std::array<SSampleSweep, 10> packet;
                    for (int i = 0; i < total; i += static_cast<int>(packet.size()))
                    {
                        // Sweeps come in packets of ten, as the line carries them.
                        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kPerSecond));
                        const int count = std::min(static_cast<int>(packet.size()), total - i);
                        for (int k = 0; k < count; ++k)
                        {
                            SSampleSweep& s = packet[static_cast<std::size_t>(k)];
                            s = SSampleSweep{};
                            s.node = nodes[static_cast<std::size_t>(b)].get();
                            s.channelMask = 1;
                            s.valueCount = 1;
                            s.dataType = 3;
                            s.sampleSource = SAMPLE_SOURCE_SYNC;
                            s.sampleRateCode = 101;
                            s.tick = static_cast<std::uint32_t>(i + k + 1) & 0xFFFF;
                            s.timestamped = true;
                            s.timestamp = 1700000000000000000ull + static_cast<std::uint64_t>(i + k) * 166667ull;
                            s.values.push_back(SSweepValue{(i + k) & 0x0FFF});
                        }
                        const double before = threadSeconds();
                        for (int k = 0; k < count; ++k)
                            session->OnNodeEvent(VIEW_EVENT_SWEEP, &packet[static_cast<std::size_t>(k)]);
                        inSession += threadSeconds() - before;
                    }
                    generatorSeconds[static_cast<std::size_t>(b)] = threadSeconds() - threadStart - inSession;
                });
        for (auto& r : readers)
            r.join();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        double generators = 0;
        for (double g : generatorSeconds)
            generators += g;
        const double cpu = processSeconds() - cpu0 - generators;
        std::size_t received = 0;
        for (auto& n : nodes)
        {
            auto last = session->GetSweepSnapshot(n->m_treeItem, session->StoreCount(n->m_treeItem) - 1, 1);
            received += last ? last->records[0].sequence : 0;
        }
        const std::string master = session->MasterPath();
        session.reset(); // flushes and closes every file
        state.SetIterationTime(wall);
        // The listener's share of one core for each base station, beside the goal.
        state.counters["core_share"] = cpu / wall;
        state.counters["core_share_per_station"] = cpu / wall / stations;
        state.counters["goal_core_share_per_station"] = 0.02;
        state.counters["generator_share"] = generators / wall;
        state.counters["sweeps_lost"] = static_cast<double>(static_cast<std::size_t>(total) * stations - received);
        // Master: two head lines, a blank line and the column line before the rows; the nodes of the base stations
        // that joined the session later each bring a column line of their own amid the rows.
        const double lines = static_cast<double>(lineCount(master));
        state.counters["master_rows_missing"] = static_cast<double>(total) * stations - (lines - 4 - (stations - 1));
        if (ui.messages != 0)
        {
            state.SkipWithError("the session reported a failure");
            break;
        }
        if (state.counters["sweeps_lost"] != 0 || state.counters["master_rows_missing"] != 0)
        {
            state.SkipWithError("sweeps were lost or the Master file misses rows");
            break;
        }
        if (const std::string wrong = checkSweepFiles(folder, master, stations, total); !wrong.empty())
        {
            state.SkipWithError(wrong.c_str());
            break;
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FullSynchronizedRate)->Arg(1)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

std::string fileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A million time-stamped sweeps of three channels, one of them converted, written as node file rows by the session's
// writer into its file, and by a plain fprintf loop; the figure is the writer's rate beside the loop's.
void BM_NodeFileRows(benchmark::State& state)
{
    constexpr int kRows = 1000000;
    const auto folder = std::filesystem::temp_directory_path() / ("halvane-rows-" + std::to_string(::getpid()));
    std::array<SChannelCalibration, 16> calibrations{};
    calibrations[1] = SChannelCalibration(1, 6);
    calibrations[1].slope = 0.125f;
    calibrations[1].offset = -3.5f;
    const CsvSymbols symbols;
    std::vector<SSampleSweep> sweeps(1000);
    for (std::size_t i = 0; i < sweeps.size(); ++i)
    {
        SSampleSweep& s = sweeps[i];
        s.channelMask = 0b111;
        s.valueCount = 3;
        s.dataType = 3;
        s.baseRssi = -40 - static_cast<int>(i % 50);
        for (int c = 0; c < 3; ++c)
            s.values.push_back(SSweepValue{static_cast<std::int32_t>((i * 37 + static_cast<std::size_t>(c) * 1000) & 0xFFFF)});
    }
    auto sweepOf = [&](int i) -> SSampleSweep&
    {
        SSampleSweep& s = sweeps[static_cast<std::size_t>(i) % sweeps.size()];
        s.timestamp = 1700000000000000000ull + static_cast<std::uint64_t>(i) * 166667ull;
        return s;
    };
    // The time text changes once a second; both writers take it from the same cache, as the session does.
    std::int64_t cachedSecond = -1;
    std::string cachedTime;
    auto timeText = [&](std::int64_t seconds) -> const std::string&
    {
        if (seconds != cachedSecond)
        {
            cachedSecond = seconds;
            cachedTime = UtcDateTimeText(seconds, symbols.time);
        }
        return cachedTime;
    };
    double writerRate = 0, loopRate = 0;
    for (auto _ : state)
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        SampledDataFile file(7, 1, UtcFromUnixSeconds(1700000000, 0), folder.string());
        if (!file.Open(folder.string(), UtcFromUnixSeconds(1700000000, 0), nullptr))
        {
            state.SkipWithError("the node file could not be made");
            break;
        }
        std::string row;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRows; ++i)
        {
            const SSampleSweep& s = sweepOf(i);
            row.clear();
            AppendNodeFileRow(row, timeText(static_cast<std::int64_t>(s.timestamp / 1000000000ull)),
                              s.timestamp % 1000000000ull, 9, static_cast<std::uint32_t>(i & 0xFFFF), s,
                              calibrations.data(), false, symbols);
            file.Write(row);
        }
        file.Close();
        const double writer = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        const auto loopPath = folder / "loop.csv";
        std::FILE* loop = std::fopen(loopPath.c_str(), "wb");
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRows; ++i)
        {
            const SSampleSweep& s = sweepOf(i);
            std::fprintf(loop, "%s.%09llu,%u", timeText(static_cast<std::int64_t>(s.timestamp / 1000000000ull)).c_str(),
                         static_cast<unsigned long long>(s.timestamp % 1000000000ull),
                         static_cast<unsigned>(i & 0xFFFF));
            // The second channel's conversion, equation 1: (x + offset) * slope.
            for (int c = 0; c < 3; ++c)
                std::fprintf(loop, ",%.10g",
                             c == 1 ? (s.values[1].i - 3.5) * 0.125 : static_cast<double>(s.values[c].i));
            std::fprintf(loop, ",%d\r\n", s.baseRssi);
        }
        std::fclose(loop);
        const double looped = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(writer);
        writerRate = kRows / writer;
        loopRate = kRows / looped;
        if (fileText(file.path) != fileText(loopPath))
        {
            state.SkipWithError("the writer's bytes differ from the fprintf loop's");
            break;
        }
    }
    std::filesystem::remove_all(folder);
    state.counters["rows_per_s"] = writerRate;
    state.counters["fprintf_rows_per_s"] = loopRate;
    // Within 1.5 times the loop's time: at least two thirds of its rate.
    bench::RatioGoal(state, "ratio_to_fprintf", loopRate > 0 ? writerRate / loopRate : 0, 1 / 1.5,
                     bench::Better::Higher);
}
BENCHMARK(BM_NodeFileRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
