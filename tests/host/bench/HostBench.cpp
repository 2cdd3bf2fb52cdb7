// Start-up time of the program and the action log under a flood of lines.
#include "devices/DeviceProfile.h"
#include "log/ActionLog.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>

#include <ctime>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <chrono>
#include <thread>

namespace
{

// A device profile of `bases` base stations on COM1 up with `perBase` nodes each, in the form the program writes
// it: every field a node keeps, so a start that brings it back whole has nothing to write.
std::string profileText(int bases, int perBase)
{
    std::string text;
    halvane::ProfileTextWriter writer([&](std::string_view piece) { text += piece; });
    for (int port = 1; port <= bases; ++port)
    {
        CBasestation base(static_cast<std::uint16_t>(port), 0, kNoTreeItem);
        // Its port is absent: once the start has tried both rates, the rate is not known, as here.
        base.m_baudRate = 921600;
        base.m_baudKnown = false;
        base.m_pluginCategory = "Basestation";
        base.m_pluginName = "MasterSlave 2.4 Ghz";
        base.m_modelNumber = 2201;
        auto record = halvane::SnapshotBasestation(base);
        for (int address = 1; address <= perBase; ++address)
            record.nodeAddresses.push_back(static_cast<std::uint16_t>(address));
        writer.Basestation(record);
    }
    for (int port = 1; port <= bases; ++port)
        for (int address = 1; address <= perBase; ++address)
        {
            CNode node(static_cast<std::uint16_t>(address), nullptr, nullptr, kNoTreeItem);
            node.m_pluginCategory = "Node";
            node.m_pluginName = "Pellum 2.4 Ghz";
            node.SetLabel("Node " + std::to_string(address));
            node.m_infoCached = true; // as every node read back is
            auto record = halvane::SnapshotNode(node);
            record.txBasestation = record.rxBasestation = port;
            writer.Node(record);
        }
    writer.Finish();
    return text;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++found;
    return found;
}

long childPeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// The program with every built plug-in and a profile of range(0) nodes over ten base stations (their ports absent,
// so each is greyed, not waited for): from process start until the main window has been painted, and apart from
// it, from then until the process has ended. The profile is in the program's own form, and a start that ends
// as soon as it has painted (before a large profile is all in) must leave every byte of it as it was.
void BM_StartToMainWindow(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    const int perBase = nodes / 10;
    QTemporaryDir root;
    const QString profileDir = root.path() + "/data/profiles/localhost";
    const QString profilePath = profileDir + "/config.xml";
    QDir().mkpath(profileDir);
    QDir().mkpath(root.path() + "/ports");
    const QByteArray kept = QByteArray::fromStdString(profileText(10, perBase));
    if (count(kept.toStdString(), "<Interface>Node</Interface>") != static_cast<std::size_t>(nodes))
    {
        state.SkipWithError("the profile made here lacks nodes");
        return;
    }
    {
        QFile profile(profilePath);
        if (!profile.open(QIODevice::WriteOnly) || profile.write(kept) < 0 ||
            !profile.flush())
        {
            state.SkipWithError("the profile could not be written");
            return;
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HALVANE_CONFIG_DIR", root.path() + "/config");
    env.insert("HALVANE_DATA_DIR", root.path() + "/data");
    env.insert("HALVANE_PORT_DIR", root.path() + "/ports");
    env.insert("HALVANE_PORT_FOLDER_ONLY", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // One start, painted and ended: (seconds to the paint, seconds from it to the end), or nothing.
    auto run = [&]() -> std::optional<std::pair<double, double>>
    {
        QProcess program;
        program.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        program.start(HALVANE_PROGRAM, {"--quit-after-start"});
        double painted = -1;
        QByteArray out;
        while (painted < 0 && program.state() != QProcess::NotRunning && clock.elapsed() < 120000)
            if (program.waitForReadyRead(100))
            {
                out += program.readAllStandardOutput();
                if (out.contains("Halvane: painted"))
                    painted = clock.nsecsElapsed() / 1e9;
            }
        if (!program.waitForFinished(120000) || program.exitCode() != 0 || painted < 0)
            return std::nullopt;
        return std::pair(painted, clock.nsecsElapsed() / 1e9 - painted);
    };
    auto profileBytes = [&]
    {
        QFile file(profilePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // An untimed start first: the files the program reads come from the disk's cache in the timed ones.
    if (!run())
    {
        state.SkipWithError("the program did not start and end");
        return;
    }
    // A save replaces the file: another inode.
    auto stamp = [&]
    {
        struct stat st{};
        return ::stat(profilePath.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : 0;
    };
    if (profileBytes() != kept)
    {
        state.SkipWithError("a start that changed nothing changed the profile");
        return;
    }
    double worstPaint = 0, worstExit = 0;
    for (auto _ : state)
    {
        const auto before = stamp();
        auto times = run();
        if (!times)
        {
            state.SkipWithError("the program did not start, paint and end");
            return;
        }
        state.SetIterationTime(times->first);
        worstPaint = std::max(worstPaint, times->first);
        worstExit = std::max(worstExit, times->second);
        // The start ends as soon as the window is painted, before a large profile is all in: it must not have
        // changed a byte of the file.
        if (profileBytes() != kept)
        {
            state.SkipWithError("a start that ended early changed the profile");
            return;
        }
        if (stamp() != before)
        {
            state.SkipWithError("a start that changed nothing wrote the profile again");
            return;
        }
    }
    state.counters["worst_paint_s"] = worstPaint;
    state.counters["goal_paint_s"] = 1.5;
    state.counters["worst_exit_s"] = worstExit;
    state.counters["goal_exit_s"] = 1;
    state.counters["peak_MB"] = childPeakKb() / 1024.0;
}
BENCHMARK(BM_StartToMainWindow)->Arg(0)->Arg(200)->Arg(2000)->Arg(20000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Four threads log 10,000 lines a second together for three seconds (more
// lines than the log keeps) while the window runs: the share of a core the
// user-interface thread spends, its longest stall, the longest paint of the
// log, and whether every line arrived.
void BM_LogFlood(benchmark::State& state)
{
    constexpr int kThreads = 4;
    constexpr int kPerSecond = 10000;
    constexpr int kSeconds = 3;
    constexpr int kLines = kPerSecond * kSeconds;
    for (auto _ : state)
    {
        CPreferences prefs;
        prefs.m_loggingLevel = 6; // "Verbose": progress lines show
        ThePluginHost()->prefs = &prefs;
        QMainWindow frame;
        auto* bar = new CActionLog(&frame);
        frame.addDockWidget(Qt::BottomDockWidgetArea, bar);
        frame.resize(1200, 800);
        frame.show();
        bar->MakeLogTarget();
        CActionLogModel& lines = *bar->Container()->Lines();

        qint64 longestPaint = 0;
        struct PaintTimer : QObject
        {
            qint64* longest;
            QElapsedTimer clock;
            bool eventFilter(QObject* o, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                {
                    clock.start();
                    o->removeEventFilter(this);
                    QCoreApplication::sendEvent(o, e); // time the paint itself
                    o->installEventFilter(this);
                    *longest = std::max(*longest, clock.nsecsElapsed());
                    return true;
                }
                return false;
            }
        } paintTimer;
        paintTimer.longest = &longestPaint;
        bar->Container()->viewport()->installEventFilter(&paintTimer);

        qint64 longestGap = 0;
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout,
                         [&]
                         {
                             longestGap = std::max(longestGap, gap.nsecsElapsed());
                             gap.restart();
                         });
        tick.start();

        std::atomic<int> done{0};
        std::vector<std::thread> workers;
        const auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back(
                [&, t]
                {
                    const auto period = std::chrono::nanoseconds(1'000'000'000LL * kThreads / kPerSecond);
                    for (int i = 0; i < kLines / kThreads; ++i)
                    {
                        std::this_thread::sleep_until(start + period * i);
                        LogMessage(6, i % 6, "Thread " + std::to_string(t) + " line " + std::to_string(i));
                    }
                    ++done;
                });
        QElapsedTimer wall;
        wall.start();
        timespec cpuStart{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
        const int kept = std::min(kLines, CActionLogModel::kCapacity - CActionLogModel::kTrimBlock);
        // The window's own event loop, as the program runs it, until every line is in.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout,
                         [&]
                         {
                             if ((done == kThreads && lines.TotalAppended() >= kLines && lines.rowCount() >= kept) ||
                                 wall.elapsed() > 30000)
                                 loop.quit();
                         });
        check.start(20);
        loop.exec();
        timespec cpuEnd{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
        const double cpuMs = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
        state.counters["ui_core_share"] = cpuMs / static_cast<double>(wall.elapsed());
        for (auto& w : workers)
            w.join();
        tick.stop();
        if (lines.TotalAppended() != kLines || lines.LineText(lines.rowCount() - 1).isEmpty())
            state.SkipWithError("lines were lost");
        state.counters["lines_arrived"] = static_cast<double>(lines.TotalAppended());
        state.counters["lines_kept"] = lines.rowCount();
        state.counters["longest_ui_stall_ms"] = longestGap / 1e6;
        state.counters["longest_paint_ms"] = longestPaint / 1e6;
        ThePluginHost()->prefs = nullptr;
    }
}
BENCHMARK(BM_LogFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
