// Building a large tree through the callback record, and one item's refresh.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "FakeBasestationPlugin.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "tree/CServerPage.h"

namespace
{
void BuildTree(benchmark::State& state)
{
    halvane::test::IsolatedDirs dirs;
    halvane::test::FakeBasestationPlugin fake;
    halvane::test::TestRegistry registry;
    registry.Add("Basestation", kDefaultBasestationPlugin, &fake.ops);
    for (auto _ : state)
    {
        CServerPage::Options options;
        options.registry = &registry.registry;
        options.dataFolder = dirs.data();
        options.loadProfile = false;
        options.sleep = [](std::chrono::milliseconds) {};
        CServerPage page(options);
        for (int port = 1; port <= 10; ++port)
        {
            page.AddBasestation(port);
            CBasestation* base = page.FindBasestationByPort(port);
            for (int address = 1; address <= 200; ++address)
            {
                auto* node = new CNode(address, base, base, kNoTreeItem);
                base->AddNode(node);
                page.TreeCallbacks()->AddNode(node);
            }
        }
        QCoreApplication::processEvents();
        state.PauseTiming();
        std::filesystem::remove(page.ProfilePath());
        state.ResumeTiming();
    }
}
BENCHMARK(BuildTree)->Unit(benchmark::kMillisecond);

void RefreshOneItem(benchmark::State& state)
{
    halvane::test::IsolatedDirs dirs;
    halvane::test::FakeBasestationPlugin fake;
    halvane::test::TestRegistry registry;
    registry.Add("Basestation", kDefaultBasestationPlugin, &fake.ops);
    CServerPage::Options options;
    options.registry = &registry.registry;
    options.dataFolder = dirs.data();
    options.loadProfile = false;
    CServerPage page(options);
    page.AddBasestation(1);
    CBasestation* base = page.FindBasestationByPort(1);
    auto* node = new CNode(5, base, base, kNoTreeItem);
    base->AddNode(node);
    TreeItemId item = page.TreeCallbacks()->AddNode(node);
    for (auto _ : state)
    {
        page.TreeCallbacks()->RefreshItem(item);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(RefreshOneItem)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
