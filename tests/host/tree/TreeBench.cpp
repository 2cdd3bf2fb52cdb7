// Building a large tree through the callback record, and one item's refresh.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "FakeBasestationPlugin.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "tree/CServerPage.h"
#include "tree/CServerPageView.h"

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

// The same tree shown: the page's rows built in the widget, painted once.
void ShowTree(benchmark::State& state)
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
        CServerPageView view(&page);
        view.resize(300, 800);
        view.show();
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
            page.TreeCallbacks()->ExpandItem(base->m_treeItem, true);
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        view.grab();
        if (view.topLevelItemCount() != 10 || !view.ItemOf(page.RootItems().back()))
            state.SkipWithError("the rows did not follow the page");
        state.PauseTiming();
        std::filesystem::remove(page.ProfilePath());
        state.ResumeTiming();
    }
}
BENCHMARK(ShowTree)->Unit(benchmark::kMillisecond);

// One node's refresh in a shown tree of 2,000 nodes: its label, its siblings' and the base stations', and the rows.
void RefreshOneShownItem(benchmark::State& state)
{
    halvane::test::IsolatedDirs dirs;
    halvane::test::FakeBasestationPlugin fake;
    halvane::test::TestRegistry registry;
    registry.Add("Basestation", kDefaultBasestationPlugin, &fake.ops);
    CServerPage::Options options;
    options.registry = &registry.registry;
    options.dataFolder = dirs.data();
    options.loadProfile = false;
    options.sleep = [](std::chrono::milliseconds) {};
    CServerPage page(options);
    CServerPageView view(&page);
    view.resize(300, 800);
    view.show();
    TreeItemId item = kNoTreeItem;
    for (int port = 1; port <= 10; ++port)
    {
        page.AddBasestation(port);
        CBasestation* base = page.FindBasestationByPort(port);
        for (int address = 1; address <= 200; ++address)
        {
            auto* node = new CNode(address, base, base, kNoTreeItem);
            base->AddNode(node);
            TreeItemId added = page.TreeCallbacks()->AddNode(node);
            if (port == 5 && address == 100)
                item = added;
        }
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    for (auto _ : state)
    {
        page.TreeCallbacks()->RefreshItem(item);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(RefreshOneShownItem)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
