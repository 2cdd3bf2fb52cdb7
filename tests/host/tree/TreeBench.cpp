// Building a large tree through the callback record, and one item's refresh.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidgetItem>
#include <thread>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <malloc.h>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

#include "FakeBasestationPlugin.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "app/LogMessage.h"
#include "log/ActionLog.h"
#include "plugin/PluginHost.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "tree/CServerPage.h"
#include "tree/CServerPageView.h"
#include "util/AtomicFile.h"

namespace
{
// The plug-in stand-ins and the folders every benchmark's page works with.
struct TreeBenchSetup
{
    halvane::test::IsolatedDirs dirs;
    halvane::test::FakeBasestationPlugin fake;
    halvane::test::TestRegistry registry;

    TreeBenchSetup() { registry.Add("Basestation", kDefaultBasestationPlugin, &fake.ops); }

    CServerPage::Options options()
    {
        CServerPage::Options o;
        o.registry = &registry.registry;
        o.dataFolder = dirs.data();
        o.loadProfile = false;
        o.sleep = [](std::chrono::milliseconds) {};
        return o;
    }
};

// Ten base stations on COM1 to COM10 with `perBase` nodes each, handed to the tree as discovery hands them. The
// item of node `pickAddress` on COM`pickPort`, when asked for.
TreeItemId addNodes(CServerPage& page, int perBase, bool expand = false, int pickPort = 0, int pickAddress = 0)
{
    TreeItemId picked = kNoTreeItem;
    for (int port = 1; port <= 10; ++port)
    {
        page.AddBasestation(port);
        CBasestation* base = page.FindBasestationByPort(port);
        for (int address = 1; address <= perBase; ++address)
        {
            auto* node = new CNode(static_cast<std::uint16_t>(address), base, base, kNoTreeItem);
            base->AddNode(node);
            const TreeItemId added = page.TreeCallbacks()->AddNode(node);
            if (port == pickPort && address == pickAddress)
                picked = added;
        }
        if (expand)
            page.TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    }
    return picked;
}

// The node rows the tree holds under its base stations: what the user sees, not what the benchmark handed in.
std::size_t nodesShown(const CServerPage& page)
{
    return page.NodeItemCount();
}

// The (port, address) of each node a profile's text lists, sorted: read from the elements, not through the program's
// reader. A base station's own list of its nodes is passed over.
std::vector<std::pair<int, int>> profileNodes(const std::string& text)
{
    auto element = [](const std::string& block, const std::string& name)
    {
        const std::string open = "<" + name + ">";
        const auto at = block.find(open);
        return at == std::string::npos ? -1 : std::atoi(block.c_str() + at + open.size());
    };
    std::vector<std::pair<int, int>> out;
    auto base = text.find("<Basestation>");
    for (std::size_t at = 0;;)
    {
        const auto node = text.find("<Node>", at);
        if (node == std::string::npos)
            break;
        if (base < node)
        {
            at = text.find("</Basestation>", base);
            base = text.find("<Basestation>", at);
            continue;
        }
        const auto end = text.find("</Node>", node);
        const std::string block = text.substr(node, end - node);
        out.emplace_back(element(block, "Tx_Basestation"), element(block, "Address"));
        at = end == std::string::npos ? text.size() : end;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What addNodes() hands over: nodes 1 to perBase on each of COM1 to COM10, and nodes 1 to `last` on COM10.
std::vector<std::pair<int, int>> nodesAdded(int perBase, int last)
{
    std::vector<std::pair<int, int>> out;
    for (int port = 1; port <= 10; ++port)
        for (int address = 1; address <= (port == 10 ? last : perBase); ++address)
            out.emplace_back(port, address);
    return out;
}

// Empty when the view shows base stations COM1 to COM10 in turn, each with rows "Node 1" to "Node <perBase>";
// else the first row that is not so.
std::string checkShownRows(const CServerPageView& view, int perBase)
{
    if (view.topLevelItemCount() != 10)
        return std::to_string(view.topLevelItemCount()) + " base station rows";
    for (int port = 1; port <= 10; ++port)
    {
        const QTreeWidgetItem* base = view.topLevelItem(port - 1);
        if (base->text(0) != QString("Base Station Com %1").arg(port))
            return "a base station row reads " + base->text(0).toStdString();
        if (base->childCount() != perBase)
            return "COM" + std::to_string(port) + " shows " + std::to_string(base->childCount()) + " nodes";
        for (int address = 1; address <= perBase; ++address)
            if (base->child(address - 1)->text(0) != QString("Node %1").arg(address))
                return "COM" + std::to_string(port) + " row " + std::to_string(address) + " reads " +
                       base->child(address - 1)->text(0).toStdString();
    }
    return {};
}

// Waits, turning the event loop, until the shown rows of every base station follow the page: a large tree's rows
// come a little after the page's items.
bool pumpUntilRowsShown(const CServerPage& page, const CServerPageView& view)
{
    auto follow = [&]
    {
        for (TreeItemId root : page.RootItems())
        {
            const auto item = page.Item(root);
            const QTreeWidgetItem* row = view.ItemOf(root);
            if (!item || !row || row->childCount() != static_cast<int>(item->children.size()))
                return false;
        }
        return true;
    };
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!follow() && std::chrono::steady_clock::now() < due)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return follow();
}

// Waits, turning the event loop, until the page's saves are written.
bool pumpUntilSaved(CServerPage& page)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (page.ProfileChangePending() && std::chrono::steady_clock::now() < due)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return !page.ProfileChangePending();
}

// range(0) nodes over ten base stations, added as discovery adds them, until the tree holds them all and a save of
// the profile is written; the page's end is not timed.
void BuildTree(benchmark::State& state)
{
    TreeBenchSetup setup;
    const int perBase = static_cast<int>(state.range(0)) / 10;
    for (auto _ : state)
    {
        auto page = std::make_unique<CServerPage>(setup.options());
        addNodes(*page, perBase);
        QCoreApplication::processEvents();
        // Asked for at once rather than after the delay that gathers a burst of changes.
        page->RequestProfileSave();
        const bool saved = pumpUntilSaved(*page);
        const std::size_t shown = nodesShown(*page);
        state.PauseTiming();
        std::string text;
        halvane::readRegularFile(page->ProfilePath(), text, halvane::kProfileFileLimit);
        page.reset();
        std::filesystem::remove(setup.dirs.data() / "profiles" / "localhost" / "config.xml");
        if (shown != static_cast<std::size_t>(perBase) * 10)
        {
            state.SkipWithError("the tree does not show every node");
            return;
        }
        if (!saved || profileNodes(text) != nodesAdded(perBase, perBase))
        {
            state.SkipWithError("the profile does not hold the tree");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["per_node"] = benchmark::Counter(static_cast<double>(perBase) * 10,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BuildTree)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A port's reader thread hands the tree nodes it heard, as the low-duty-cycle listener does: how long the reader
// waits for each insertion, from the call to its return, over range(0) nodes on ten base stations. The longest wait
// also holds any time the scheduler took the reader off its core; the 99.9th percentile shows what the tree itself
// costs on a busy machine. "reader_blocked" counts the calls in which the reader slept on something (a lock, a
// queue) rather than being preempted; "longest_unpreempted_us" is the longest call the scheduler left alone. The
// reader logs into the program's action log, as it does in the program. With range(1) set, the tree and the log are
// also shown, so the user-interface thread builds rows and paints lines as the nodes come.
void AddFromReaderThread(benchmark::State& state)
{
    TreeBenchSetup setup;
    const int perBase = static_cast<int>(state.range(0)) / 10;
    for (auto _ : state)
    {
        CServerPage page(setup.options());
        std::vector<CBasestation*> bases;
        for (int port = 1; port <= 10; ++port)
        {
            page.AddBasestation(port);
            bases.push_back(page.FindBasestationByPort(port));
        }
        // From here on the log holds the reader's lines only.
        CActionLog log;
        log.MakeLogTarget();
        const auto previousLog = ThePluginHost()->log;
        ThePluginHost()->log = &LogMessage;
        struct RestoreLog
        {
            decltype(previousLog) log;
            ~RestoreLog() { ThePluginHost()->log = log; }
        } restoreLog{previousLog};
        std::optional<CServerPageView> shown;
        if (state.range(1) != 0)
        {
            shown.emplace(&page);
            shown->resize(300, 800);
            shown->show();
            log.resize(600, 300);
            log.show();
        }
        struct Call
        {
            CNode* node;
            TreeItemId item;
            std::chrono::nanoseconds wait;
            bool slept;
            bool preempted;
        };
        std::vector<Call> calls;
        calls.reserve(static_cast<std::size_t>(perBase) * bases.size());
        std::atomic<bool> finished{false};
        std::thread reader(
            [&]
            {
                for (CBasestation* base : bases)
                    for (int address = 1; address <= perBase; ++address)
                    {
                        auto* node = new CNode(static_cast<std::uint16_t>(address), base, base, kNoTreeItem);
                        base->AddNode(node);
                        rusage before{};
                        getrusage(RUSAGE_THREAD, &before);
                        const auto start = std::chrono::steady_clock::now();
                        const TreeItemId item = page.TreeCallbacks()->AddNode(node);
                        const auto wait = std::chrono::steady_clock::now() - start;
                        rusage after{};
                        getrusage(RUSAGE_THREAD, &after);
                        calls.push_back({node, item, wait, after.ru_nvcsw != before.ru_nvcsw,
                                         after.ru_nivcsw != before.ru_nivcsw});
                    }
                finished = true;
            });
        // The user-interface thread goes on meanwhile, saving and relabelling as changes come.
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        reader.join();
        // The last batch, then the rows it brings, each a queued turn after the one before.
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::processEvents();
        if (shown)
            pumpUntilRowsShown(page, *shown);
        page.FlushProfile();

        // Every node the reader handed over is in the tree under its base station, in address order.
        for (const Call& call : calls)
            if (call.item == kNoTreeItem || page.NodeOf(call.item) != call.node || call.node->m_treeItem != call.item)
            {
                state.SkipWithError("a node the reader added is not in the tree");
                return;
            }
        for (CBasestation* base : bases)
        {
            const auto view = page.Item(base->m_treeItem);
            std::vector<int> addresses;
            for (TreeItemId child : view ? view->children : std::vector<TreeItemId>{})
                if (const CNode* node = page.NodeOf(child))
                    addresses.push_back(node->m_address);
            if (static_cast<int>(addresses.size()) != perBase || !std::is_sorted(addresses.begin(), addresses.end()))
            {
                state.SkipWithError("a base station's nodes are missing or out of order");
                return;
            }
            const QTreeWidgetItem* row = shown ? shown->ItemOf(base->m_treeItem) : nullptr;
            if (shown && (!row || row->childCount() != perBase))
            {
                state.SkipWithError("the shown tree did not follow the nodes");
                return;
            }
        }

        // Each addition logged its header and its outcome, and the log took them all: they come a frame after their
        // wake-up.
        const CActionLogModel* lines = log.Container()->Lines();
        const auto expected = 2 * static_cast<long long>(calls.size());
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (lines->TotalAppended() < expected && std::chrono::steady_clock::now() < due)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (lines->TotalAppended() != expected)
        {
            state.SkipWithError("the log lost the reader's lines");
            return;
        }
        // The lines it keeps are the newest: each addition's header, then its node and base station.
        for (int row = lines->rowCount() - 1, call = static_cast<int>(calls.size()) - 1; row >= 1 && call >= 0;
             row -= 2, --call)
        {
            const CNode* node = calls[static_cast<std::size_t>(call)].node;
            const QString added = QString("Node %1 added to Base Station Com %2")
                                      .arg(node->m_address)
                                      .arg(node->m_pBasestation->m_comPort);
            if (!lines->LineText(row).endsWith(added) || !lines->LineText(row - 1).endsWith("------- Node Add -------"))
            {
                state.SkipWithError(("the log reads " + lines->LineText(row).toStdString() + " where " +
                                     added.toStdString() + " was due")
                                        .c_str());
                return;
            }
        }
        if (shown)
            if (const std::string wrong = checkShownRows(*shown, perBase); !wrong.empty())
            {
                state.SkipWithError(("the shown tree did not follow the nodes: " + wrong).c_str());
                return;
            }

        std::vector<std::chrono::nanoseconds> waits, unpreempted;
        std::size_t slept = 0;
        for (const Call& call : calls)
        {
            waits.push_back(call.wait);
            if (!call.preempted)
                unpreempted.push_back(call.wait);
            slept += call.slept ? 1 : 0;
        }
        std::sort(waits.begin(), waits.end());
        auto us = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::micro>(d).count(); };
        state.counters["longest_reader_wait_us"] = us(waits.back());
        state.counters["p999_reader_wait_us"] = us(waits[waits.size() * 999 / 1000]);
        state.counters["longest_unpreempted_us"] =
            unpreempted.empty() ? 0 : us(*std::max_element(unpreempted.begin(), unpreempted.end()));
        state.counters["reader_blocked"] = static_cast<double>(slept);
        state.counters["reader_preempted"] = static_cast<double>(calls.size() - unpreempted.size());
    }
}
BENCHMARK(AddFromReaderThread)
    ->ArgsProduct({{200, 2000, 20000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The longest the user-interface thread goes without turning its event loop, watched by a timer of 1 ms: on the
// wall clock, and in the thread's own CPU time, which leaves out the time a busy machine gave to other programs.
class StallWatch
{
  public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             const auto now = std::chrono::steady_clock::now();
                             const double cpu = threadCpuMs();
                             m_longest = std::max(m_longest, now - m_last);
                             m_longestBusy = std::max(m_longestBusy, cpu - m_lastCpu);
                             m_last = now;
                             m_lastCpu = cpu;
                         });
    }
    void Start()
    {
        m_last = std::chrono::steady_clock::now();
        m_lastCpu = threadCpuMs();
        m_longest = {};
        m_longestBusy = 0;
        m_timer.start();
    }
    double LongestMs() const { return std::chrono::duration<double, std::milli>(m_longest).count(); }
    double LongestBusyMs() const { return m_longestBusy; }

  private:
    static double threadCpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_last;
    std::chrono::steady_clock::duration m_longest{};
    double m_lastCpu = 0;
    double m_longestBusy = 0;
};

// A shown tree of range(0) nodes over ten base stations takes 200 more from a port's reader thread, one every
// millisecond as discovery hears them, and saves its profile as they come: the longest the window's event loop
// stood still, from the first arrival until the last node is shown and the profile holds it.
void NodesArriveStall(benchmark::State& state)
{
    constexpr int kArriving = 200;
    TreeBenchSetup setup;
    const int perBase = static_cast<int>(state.range(0)) / 10;
    CServerPage page(setup.options());
    CServerPageView view(&page);
    view.resize(300, 800);
    view.show();
    addNodes(page, perBase, true);
    page.FlushProfile();
    pumpUntilRowsShown(page, view);
    // The window's first paint is behind it too.
    for (int turn = 0; turn < 4; ++turn)
        QCoreApplication::processEvents();
    CBasestation* base = page.FindBasestationByPort(10);
    double longest = 0;
    double busiest = 0;
    for (auto _ : state)
    {
        StallWatch watch;
        watch.Start();
        std::atomic<bool> finished{false};
        const int first = perBase + 1 + static_cast<int>(base->m_nodes.size()) - perBase;
        std::thread reader(
            [&]
            {
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < kArriving; ++i)
                {
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
                    auto* node = new CNode(static_cast<std::uint16_t>(first + i), base, base, kNoTreeItem);
                    base->AddNode(node);
                    page.TreeCallbacks()->AddNode(node);
                }
                finished = true;
            });
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto shownAll = [&]
        {
            const QTreeWidgetItem* row = view.ItemOf(base->m_treeItem);
            return row && row->childCount() == static_cast<int>(base->m_nodes.size());
        };
        while ((!finished || !shownAll() || page.ProfileChangePending()) && std::chrono::steady_clock::now() < due)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        reader.join();
        longest = std::max(longest, watch.LongestMs());
        busiest = std::max(busiest, watch.LongestBusyMs());
        if (!shownAll() || page.ProfileChangePending())
        {
            state.SkipWithError("the arriving nodes were not shown and saved");
            return;
        }
        std::string text;
        halvane::readRegularFile(page.ProfilePath(), text, halvane::kProfileFileLimit);
        if (profileNodes(text) != nodesAdded(perBase, static_cast<int>(base->m_nodes.size())))
        {
            state.SkipWithError("the saved profile does not hold the tree with the nodes that arrived");
            return;
        }
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["longest_busy_ms"] = busiest;
    state.counters["goal_stall_ms"] = 16;
}
BENCHMARK(NodesArriveStall)->Arg(200)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One node's refresh through the callback record, a plug-in's way: the processor time of one, in a tree of
// range(0) nodes and, for the goal, in one of 200 measured in the same run.
double refreshMicroseconds(TreeBenchSetup& setup, int nodes, int rounds, std::string* failure)
{
    CServerPage page(setup.options());
    // The one refreshed is in the middle of the last base station; a sibling on another channel shows frequencies.
    const int perBase = nodes / 10;
    const TreeItemId item = addNodes(page, perBase, false, 10, perBase / 2 + 1);
    QCoreApplication::processEvents();
    CNode* node = page.NodeOf(item);
    if (!node)
    {
        *failure = "the node to refresh was not added";
        return 0;
    }
    CBasestation* base = node->m_pBasestation;
    base->m_radioChannel = 15;
    node->m_radioChannel = 15;
    page.RefreshLabels();
    // The save the additions asked for is written now: in the timed rounds it would be a large tree's save, not
    // the refresh, that the larger tree pays for.
    page.FlushProfile();
    QCoreApplication::processEvents();
    // The thread's own CPU time: the refresh is all this thread's work, and a busy machine's other programs are
    // left out of it.
    auto cpuUs = []
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
    };
    const double start = cpuUs();
    for (int round = 0; round < rounds; ++round)
    {
        page.TreeCallbacks()->RefreshItem(item);
        QCoreApplication::processEvents();
    }
    const double us = cpuUs() - start;
    // All on the base station's channel: no node shows a frequency, and the base station's label names none.
    const auto view = page.Item(item);
    if (!view || view->text.find("Freq") != std::string::npos ||
        page.Item(base->m_treeItem)->text.find("Freq") != std::string::npos)
        *failure = "a refresh left a wrong label";
    node->m_radioChannel = 16;
    page.RefreshItem(item);
    if (page.Item(base->m_treeItem)->text.find("(Freq: 15)") == std::string::npos)
        *failure = "a node on another channel did not show in its base station's label";
    page.FlushProfile();
    return us / rounds;
}

void RefreshOneItem(benchmark::State& state)
{
    TreeBenchSetup setup;
    double us = 0, small = 0;
    std::string failure;
    for (auto _ : state)
    {
        us = refreshMicroseconds(setup, static_cast<int>(state.range(0)), 20000, &failure);
        small = refreshMicroseconds(setup, 200, 20000, &failure);
        state.SetIterationTime(us / 1e6);
    }
    if (!failure.empty())
    {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["refresh_us"] = us;
    state.counters["x_of_200_nodes"] = us / small;
    state.counters["goal_x_of_200_nodes"] = 1.5;
}
BENCHMARK(RefreshOneItem)->Arg(200)->Arg(2000)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// The peak resident size starts again from the present one.
void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A profile of range(0) nodes over ten base stations read back as the program starts, into a shown tree: the time
// until every node is shown, the memory the loaded tree keeps for each node beside the node's share of the file,
// and the highest the memory went meanwhile. The page's end is not timed.
void LoadProfile(benchmark::State& state)
{
    TreeBenchSetup setup;
    const int nodes = static_cast<int>(state.range(0));
    const int perBase = nodes / 10;
    std::filesystem::path profile;
    {
        CServerPage page(setup.options());
        addNodes(page, perBase);
        page.FlushProfile();
        profile = page.ProfilePath();
    }
    malloc_trim(0);
    const auto fileBytes = std::filesystem::file_size(profile);
    double rssPerNode = 0, peakPerNode = 0, heapPerNode = 0;
    for (auto _ : state)
    {
        const long rssBefore = statusKb("VmRSS:");
        const std::size_t heapBefore = mallinfo2().uordblks;
        resetPeakRss();
        auto page = std::make_unique<CServerPage>(setup.options());
        auto view = std::make_unique<CServerPageView>(page.get());
        view->resize(300, 800);
        view->show();
        page->LoadProfile(CServerPage::LoadMode::InBatches);
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while ((page->LoadPending() || nodesShown(*page) != static_cast<std::size_t>(nodes)) &&
               std::chrono::steady_clock::now() < due)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::processEvents();
        pumpUntilRowsShown(*page, *view);
        state.PauseTiming();
        const std::size_t shown = nodesShown(*page);
        const std::string rowsWrong = checkShownRows(*view, perBase);
        rssPerNode = static_cast<double>(statusKb("VmRSS:") - rssBefore) / nodes;
        peakPerNode = static_cast<double>(statusKb("VmHWM:") - rssBefore) / nodes;
        heapPerNode = (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore)) / nodes;
        view.reset();
        page.reset();
        malloc_trim(0);
        if (shown != static_cast<std::size_t>(nodes) || !rowsWrong.empty())
        {
            state.SkipWithError(("the profile did not bring every node into the tree: " + rowsWrong).c_str());
            return;
        }
        state.ResumeTiming();
    }
    state.counters["rss_per_node_KB"] = rssPerNode;
    state.counters["goal_rss_per_node_KB"] = 10;
    state.counters["peak_per_node_KB"] = peakPerNode;
    state.counters["heap_per_node_B"] = heapPerNode;
    state.counters["file_per_node_B"] = static_cast<double>(fileBytes) / nodes;
}
BENCHMARK(LoadProfile)->Arg(200)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One save of a tree of range(0) nodes, from the request until the file is written: its time, and the most memory
// it took beside the tree's own, against the tree's.
void SaveInTheBackground(benchmark::State& state)
{
    TreeBenchSetup setup;
    const int nodes = static_cast<int>(state.range(0));
    malloc_trim(0);
    const long rssEmpty = statusKb("VmRSS:");
    CServerPage page(setup.options());
    addNodes(page, nodes / 10);
    page.FlushProfile();
    for (int turn = 0; turn < 4; ++turn)
        QCoreApplication::processEvents();
    malloc_trim(0);
    const long rssTree = statusKb("VmRSS:");
    double extraShare = 0;
    for (auto _ : state)
    {
        std::filesystem::remove(page.ProfilePath());
        const long before = statusKb("VmRSS:");
        resetPeakRss();
        page.RequestProfileSave();
        const bool saved = pumpUntilSaved(page);
        state.PauseTiming();
        extraShare = static_cast<double>(statusKb("VmHWM:") - before) / static_cast<double>(rssTree - rssEmpty);
        std::string text;
        halvane::readRegularFile(page.ProfilePath(), text, halvane::kProfileFileLimit);
        const bool written = profileNodes(text) == nodesAdded(nodes / 10, nodes / 10);
        auto contents = halvane::ParseProfileText(std::move(text));
        if (!saved || !written || !contents || contents->nodes.size() != static_cast<std::size_t>(nodes))
        {
            state.SkipWithError("the saved profile does not hold the tree");
            return;
        }
        contents.reset();
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["extra_memory_pct_of_tree"] = 100 * extraShare;
    state.counters["goal_extra_pct"] = 10;
    // The tree's resident memory is what it took beyond pages the process already held: only a run of this
    // benchmark alone measures the whole tree, so the share is printed, not judged.
    state.counters["tree_KB"] = double(rssTree - rssEmpty);
}
BENCHMARK(SaveInTheBackground)->Arg(200)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A profile of range(0) nodes in the old form, whose model elements begin with a digit, against the same profile in
// the new form: both read to the same nodes, the old no slower than a few times the new.
void ParseOldForm(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    std::string current = std::string(halvane::kProfileHeader) + "<Server>\n\t<Basestation><Port>1</Port></Basestation>\n";
    for (int address = 1; address <= nodes; ++address)
        current += "\t<Node><Address>" + std::to_string(address) +
                   "</Address><ModelNumber>2141</ModelNumber><ModelNumber6xxx>6310</ModelNumber6xxx>"
                   "<ModelClass6xxx>42</ModelClass6xxx><Interface>Node</Interface><Plugin>Pellum 2.4 Ghz</Plugin>"
                   "<Tx_Basestation>1</Tx_Basestation><Rx_Basestation>1</Rx_Basestation></Node>\n";
    current += "</Server>\n";
    std::string old = current;
    for (const char* name : {"ModelNumber6xxx", "ModelClass6xxx"})
    {
        const std::string from(name), to = "6xxx" + from.substr(0, from.size() - 4);
        std::string out;
        for (std::size_t at = 0;;)
        {
            const std::size_t found = old.find(from, at);
            out.append(old, at, found == std::string::npos ? std::string::npos : found - at);
            if (found == std::string::npos)
                break;
            out += to;
            at = found + from.size();
        }
        old = std::move(out);
    }
    // The reading thread's own time: a busy machine that takes the core away during one of the two readings does not
    // make that form look slower.
    auto cpuSeconds = []
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    // `read`: the nodes read whose address, model and family are the ones written; `family`: the last one's family.
    auto seconds = [&](const std::string& text, std::size_t& read, int& family)
    {
        const double start = cpuSeconds();
        auto contents = halvane::ParseProfileText(text);
        const double s = cpuSeconds() - start;
        read = 0;
        if (contents)
            for (const auto& node : contents->nodes)
                read += node.address == static_cast<int>(read) + 1 && node.modelNumber == 2141 &&
                                node.modelFamily == 6310 && node.txBasestation == 1
                            ? 1
                            : 0;
        family = contents && !contents->nodes.empty() ? contents->nodes.back().modelFamily : 0;
        return s;
    };
    double ratio = 0;
    for (auto _ : state)
    {
        std::size_t readOld = 0, readNew = 0;
        int familyOld = 0, familyNew = 0;
        const double newSeconds = seconds(current, readNew, familyNew);
        const double oldSeconds = seconds(old, readOld, familyOld);
        state.SetIterationTime(oldSeconds);
        if (readOld != static_cast<std::size_t>(nodes) || readNew != readOld || familyOld != 6310 ||
            familyNew != 6310)
        {
            state.SkipWithError("the two forms did not read to the same nodes");
            return;
        }
        ratio = oldSeconds / newSeconds;
    }
    state.counters["x_of_new_form"] = ratio;
    if (ratio > 3)
        state.SkipWithError("the old form reads much slower than the new");
}
BENCHMARK(ParseOldForm)->Arg(2000)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

// The same tree shown: the page's rows built in the widget, painted once.
void ShowTree(benchmark::State& state)
{
    TreeBenchSetup setup;
    for (auto _ : state)
    {
        CServerPage page(setup.options());
        CServerPageView view(&page);
        view.resize(300, 800);
        view.show();
        addNodes(page, 200, true);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        view.grab();
        state.PauseTiming();
        // The rows still to come, then what they read.
        pumpUntilRowsShown(page, view);
        const std::string wrong = checkShownRows(view, 200);
        std::filesystem::remove(page.ProfilePath());
        if (!wrong.empty())
        {
            state.SkipWithError(("the rows did not follow the page: " + wrong).c_str());
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(ShowTree)->Unit(benchmark::kMillisecond);

// One node's refresh in a shown tree of 2,000 nodes: its label, its siblings' and the base stations', and the rows.
void RefreshOneShownItem(benchmark::State& state)
{
    TreeBenchSetup setup;
    CServerPage page(setup.options());
    CServerPageView view(&page);
    view.resize(300, 800);
    view.show();
    const TreeItemId item = addNodes(page, 200, false, 5, 100);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    pumpUntilRowsShown(page, view);
    // A label given since the node was shown: the refresh must bring it into the row.
    page.NodeOf(item)->SetLabel("Refreshed");
    for (auto _ : state)
    {
        page.TreeCallbacks()->RefreshItem(item);
        QCoreApplication::processEvents();
    }
    const QTreeWidgetItem* row = view.ItemOf(item);
    if (!row || row->text(0) != "Refreshed (Node 100)" || row->parent() != view.topLevelItem(4))
        state.SkipWithError("the refreshed row does not show the node's label");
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
