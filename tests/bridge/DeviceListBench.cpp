// Adding many aggregators: opening a device list file of n of them fills the list, writes Devices.xml and shows a
// row for each, as the program's window does. Each run's time per aggregator must not grow with n.
#include "app/Brellin.h"
#include "devices/DeviceListFile.h"
#include "ui/CListCtrl_ZUPHList.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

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

std::string hostOf(int i)
{
    return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

std::vector<std::shared_ptr<ZUPH>> aggregators(int n)
{
    std::vector<std::shared_ptr<ZUPH>> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::make_shared<ZUPH>(NetAddress(hostOf(i), "http"), NetAddress(hostOf(i), "5000"),
                                             "Aggregator " + std::to_string(i)));
    return out;
}

// Each aggregator's data address as a row and a file show it, with its name.
std::map<std::string, std::string> expectedNames(int n)
{
    std::map<std::string, std::string> out;
    for (int i = 0; i < n; ++i)
        out[hostOf(i) + ":5000"] = "Aggregator " + std::to_string(i);
    return out;
}

// The rows of the user-defined group, address to name.
std::map<std::string, std::string> rowNames(const CListCtrl_ZUPHList& view)
{
    std::map<std::string, std::string> out;
    const QTreeWidgetItem* group = view.Group(0);
    for (int i = 0; i < group->childCount(); ++i)
        out[group->child(i)->text(CListCtrl_ZUPHList::NetHost).toStdString()] =
            group->child(i)->text(CListCtrl_ZUPHList::DeviceName).toStdString();
    return out;
}

// The devices the file lists, br_host to label, read from its text; an entry listed twice counts once.
std::map<std::string, std::string> fileNames(const fs::path& file, std::size_t& entries)
{
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto element = [](const std::string& block, const std::string& name)
    {
        const std::string open = "<" + name + ">", close = "</" + name + ">";
        const auto from = block.find(open);
        const auto to = from == std::string::npos ? from : block.find(close, from);
        return to == std::string::npos ? std::string() : block.substr(from + open.size(), to - from - open.size());
    };
    std::map<std::string, std::string> out;
    entries = 0;
    for (auto at = text.find("<device>"); at != std::string::npos; at = text.find("<device>", at + 1))
    {
        ++entries;
        const std::string block = text.substr(at, text.find("</device>", at) - at);
        out[element(block, "br_host")] = element(block, "label");
    }
    return out;
}

void BM_OpenDeviceListFile(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BenchFolders folders;
    const auto file = folders.root / "many.brellin";
    DeviceListFile(file.string()).Save(aggregators(n));
    const auto expected = expectedNames(n);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::filesystem::remove(folders.root / "Devices.xml");
        const char* failure = nullptr;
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
            std::size_t entries = 0;
            if (static_cast<int>(all.size()) != n || view.Group(0)->childCount() != n)
                failure = "not every aggregator was added";
            else if (rowNames(view) != expected)
                failure = "a row shows another address or name than its aggregator's";
            else if (fileNames(folders.root / "Devices.xml", entries) != expected || entries != expected.size())
                failure = "Devices.xml does not hold the aggregators of the file";
        }
        if (failure)
        {
            state.SkipWithError(failure);
            return;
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
