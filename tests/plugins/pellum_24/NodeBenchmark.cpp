// Wire-time benchmarks of the node commands against the simulator at 921600 baud: one page download round trip,
// and reading a stream that the node sends as fast as the line carries it.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "NodeOperations.h"
#include "SimNode.h"
#include "Simulator.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "plugin/PluginLoader.h"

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
    // 5 request bytes, the reply byte, 264 page bytes and the checksum.
    const double wire = (5 + 1 + 264 + 2) * kByteSeconds;
    for (auto _ : state)
    {
        if (rig.node->DownloadPage(0, words) != 0)
        {
            state.SkipWithError("page download failed");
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
        rig.node->StartStream();
        std::vector<std::uint16_t> values;
        std::uint64_t read = 0;
        bool inOrder = true;
        int result = 0;
        while ((result = rig.node->ReadStream(&values, channels)) == 0)
        {
            inOrder = inOrder && values[0] == static_cast<std::uint16_t>((1000 + read) >> shift);
            ++read;
        }
        state.PauseTiming();
        if (result != 777 || read != sweeps || !inOrder)
            state.SkipWithError("sweeps lost or out of order");
        state.counters["sweeps_read"] = static_cast<double>(read);
        state.counters["line_sweeps_per_s"] = 1.0 / ((2.0 * channels + 2.0) * kByteSeconds);
        state.counters["sweeps_per_s"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
        state.ResumeTiming();
    }
}
BENCHMARK(StreamAtLineRate)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
