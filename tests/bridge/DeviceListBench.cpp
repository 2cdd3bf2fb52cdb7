// Adding many aggregators: opening a device list file of n of them fills the list, writes Devices.xml and shows a
// row for each, as the program's window does. Each run's time per aggregator must not grow with n.
#include "app/Brellin.h"
#include "devices/DeviceListFile.h"
#include "ui/CListCtrl_ZUPHList.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

namespace
{
namespace fs = std::filesystem;

// The bridge's folders in a temporary folder of this run.
struct BenchFolders
{
    fs::path root;
    BenchFolders()
    {
        std::string pattern = (fs::temp_directory_path() / "brellin-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "config");
        fs::create_directories(root / "ports");
        ::setenv("HALVANE_CONFIG_DIR", (root / "config").c_str(), 1);
        ::setenv("HALVANE_PORT_DIR", (root / "ports").c_str(), 1);
    }
    ~BenchFolders()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

std::vector<std::shared_ptr<ZUPH>> aggregators(int n)
{
    std::vector<std::shared_ptr<ZUPH>> out;
    for (int i = 0; i < n; ++i)
    {
        const std::string host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        out.push_back(std::make_shared<ZUPH>(NetAddress(host, "http"), NetAddress(host, "5000"),
                                             "Aggregator " + std::to_string(i)));
    }
    return out;
}

void BM_OpenDeviceListFile(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BenchFolders folders;
    const auto file = folders.root / "many.brellin";
    DeviceListFile(file.string()).Save(aggregators(n));
    for (auto _ : state)
    {
        state.PauseTiming();
        std::filesystem::remove(folders.root / "Devices.xml");
        {
            CListCtrl_ZUPHList view;
            Brellin app(BrellinSettings{}, (folders.root / "Devices.xml").string(), {});
            app.StopServices(); // no connections: the list, its file and its view are what is measured
            app.Devices().AddAddedListener([&view](const std::shared_ptr<ZUPH>& r) { view.InsertRow(r); });
            state.ResumeTiming();
            app.OpenDeviceFile(file.string());
            std::vector<std::shared_ptr<ZUPH>> all;
            app.Devices().GetAll(all);
            for (const auto& r : all)
                view.UpdateRow(r); // the status each one's connection reports
            state.PauseTiming();
            if (static_cast<int>(all.size()) != n || view.Group(0)->childCount() != n)
                state.SkipWithError("not every aggregator was added");
        }
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_OpenDeviceListFile)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
