// One frame of a full streaming window: 16 plots of 100,000 or 1,000,000 points each take a batch of 50 sweeps, the X
// axis scrolls with them, and the window is drawn on the offscreen raster. Our control draws each plot's min/max
// envelope per pixel column (what 16 M points look like on 1,280 columns). Where Qt Charts is installed it draws the
// same data in the same run, laid out and shown as a window would be: once all 1.6 M points as line series, and once
// the same two points per column that our control draws, chosen by the benchmark outside Qt Charts' time, which is
// its drawing alone. Frames are checked
// for every plot drawn in its colour, and ours for each plot's colour only where its points are.
#include "ui/GraphControl.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "ui/ChannelColors.h"

#ifdef HALVANE_HAVE_QT_CHARTS
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#endif

namespace
{
// Whether a frame shows every plot: each plot's own colour must cover a good part of the plot area's width more
// than it does in the same graph drawn without data (grid lines and captions stay). The check is tried on that
// empty graph first and must fail there, so it is one that can fail.
class PlotCheck
{
  public:
    // `more`, when given, judges a frame that passed: empty when it is right.
    PlotCheck(const QImage& empty, QRect area, int plots, std::function<std::string(const QImage&)> more = {})
        : m_area(area), m_plots(plots), m_more(std::move(more))
    {
        for (int p = 1; p <= plots; ++p)
            m_empty.push_back(colourPixels(empty, p));
    }
    // Empty when every plot is drawn (and, with `whole`, passes `more`); else which one is not.
    std::string operator()(const QImage& image, bool whole = true) const
    {
        if (m_area.width() < 100)
            return "the plot area is " + std::to_string(m_area.width()) + " pixels wide";
        for (int p = 1; p <= m_plots; ++p)
        {
            const int drawn = colourPixels(image, p) - m_empty[static_cast<std::size_t>(p - 1)];
            if (drawn < m_area.width() / 4)
                return "plot " + std::to_string(p) + " left " + std::to_string(drawn) + " pixels of its colour";
        }
        return whole && m_more ? m_more(image) : std::string();
    }

  private:
    int colourPixels(const QImage& image, int plot) const
    {
        const QRgb colour = halvane::ChannelColor(plot).rgb() & 0xFFFFFF;
        int n = 0;
        for (int y = m_area.top(); y <= m_area.bottom(); ++y)
        {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = m_area.left(); x <= m_area.right(); ++x)
                n += (line[x] & 0xFFFFFF) == colour ? 1 : 0;
        }
        return n;
    }
    QRect m_area;
    int m_plots;
    std::function<std::string(const QImage&)> m_more;
    std::vector<int> m_empty;
};

// The check on frames 1, 2, 4, 8, ... of a run (the time it takes left out) and on its last.
class FrameChecks
{
  public:
    FrameChecks(benchmark::State& state, PlotCheck check) : m_state(state), m_check(std::move(check)) {}
    bool selfTest(const QImage& empty)
    {
        if (m_check(empty).empty())
        {
            m_state.SkipWithError("the plot check passes a graph without data");
            return false;
        }
        return true;
    }
    // After each frame in the timed loop; false once a frame failed.
    bool frame(const QImage& image)
    {
        ++m_frames;
        if ((m_frames & (m_frames - 1)) != 0)
            return true;
        m_state.PauseTiming();
        const bool passed = judge(image);
        if (passed) // a benchmark that failed is not resumed
            m_state.ResumeTiming();
        return passed;
    }
    // The last frame, after the loop.
    bool last(const QImage& image) { return judge(image); }
    // Every frame, outside the time taken; whether each plot lies where its points are is left to last(), whose
    // pass over all the points and pixels would take the next frame's caches.
    bool each(const QImage& image)
    {
        ++m_frames;
        return judge(image, false);
    }

  private:
    bool judge(const QImage& image, bool whole = true)
    {
        const std::string failure = m_check(image, whole);
        if (failure.empty())
            return true;
        m_state.SkipWithError(("frame " + std::to_string(m_frames) + ": " + failure).c_str());
        return false;
    }

    benchmark::State& m_state;
    PlotCheck m_check;
    long m_frames = 0;
};

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

constexpr int kPlots = 16;
constexpr int kBatch = 50;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// Sensor-like channels: a slow wave of its own period per plot with a little noise on it.
double sample(int plot, long sweep)
{
    const double period = 1000.0 + 250.0 * plot;
    const double phase = std::fmod(sweep / period, 1.0);
    double wave = 0;
    switch (plot % 4)
    {
    case 0:
        wave = std::sin(2 * M_PI * phase);
        break;
    case 1:
        wave = phase < 0.5 ? 1 : -1;
        break;
    case 2:
        wave = 4 * std::fabs(phase - 0.5) - 1;
        break;
    default:
        wave = 2 * phase - 1;
        break;
    }
    const double noise = ((sweep * 7919 + plot * 104729) % 41 - 20) / 20.0;
    return 600 + 800 * wave + 20 * noise + 60 * plot;
}

// Our control with `history` points a plot, filled; each frame() takes a batch of sweeps, scrolls and draws.
class OurGraph
{
  public:
    explicit OurGraph(int history) : m_history(history), m_image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied)
    {
        m_graph.resize(kWidth, kHeight);
        m_graph.setChartLength(history);
        m_graph.setCaption("Real-time Streaming Graph       Com: 3   Node: 112   Frequency: 15");
        m_graph.setAxisCaption(halvane::GraphControl::Axis::X, "Sweep Number");
        m_graph.setAxisCaption(halvane::GraphControl::Axis::Y, "Sweep Value");
        m_graph.setRange(halvane::GraphControl::Axis::Y, -1200, 2500);
        for (int p = 1; p <= kPlots; ++p)
            m_graph.setPlotColor(p, halvane::ChannelColor(p));
        m_graph.setRange(halvane::GraphControl::Axis::X, double(-history), 0);
        m_graph.render(&m_image);
        m_empty = m_image.copy();
        while (m_sweep < m_history)
            batch();
    }
    PlotCheck check() const
    {
        return PlotCheck(m_empty, m_graph.plotArea(), kPlots, [this](const QImage& image) { return where(image); });
    }
    const QImage& empty() const { return m_empty; }
    const QImage& frame()
    {
        batch();
        m_graph.render(&m_image);
        benchmark::DoNotOptimize(m_image.bits());
        return m_image;
    }
    const QImage& image() const { return m_image; }
    double pointsPerPlot() const { return double(m_graph.plotData(1).size()); }

  private:
    // Empty when each plot's colour lies only where its own points fall: in each column of the plot area, between
    // the lowest and highest of the sweeps that column shows and its neighbours' (a line joins them), computed
    // here from the data and the axes' ranges (a few pixels' slack for rounding); else where it does not.
    std::string where(const QImage& image) const
    {
        const QRect area = m_graph.plotArea();
        const int columns = area.width();
        const long first = m_sweep - m_history;
        auto row = [&](double v) { return area.top() + (2500 - v) / 3700 * (area.height() - 1); };
        for (int p = 1; p <= kPlots; ++p)
        {
            std::vector<double> low(static_cast<std::size_t>(columns), 1e9),
                high(static_cast<std::size_t>(columns), -1e9);
            for (long s = first; s < m_sweep; ++s)
            {
                const auto c = static_cast<std::size_t>(std::min<long>(columns - 1, (s - first) * columns / m_history));
                const double y = row(sample(p - 1, s));
                low[c] = std::min(low[c], y);
                high[c] = std::max(high[c], y);
            }
            std::vector<double> top(static_cast<std::size_t>(columns)), bottom(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c)
            {
                const auto from = static_cast<std::size_t>(std::max(0, c - 1));
                const auto to = static_cast<std::size_t>(std::min(columns - 1, c + 1)) + 1;
                top[static_cast<std::size_t>(c)] = *std::min_element(low.begin() + from, low.begin() + to) - 3;
                bottom[static_cast<std::size_t>(c)] = *std::max_element(high.begin() + from, high.begin() + to) + 3;
            }
            const QRgb colour = halvane::ChannelColor(p).rgb() & 0xFFFFFF;
            for (int y = area.top(); y <= area.bottom(); ++y)
            {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y)) + area.left();
                const auto* before = reinterpret_cast<const QRgb*>(m_empty.constScanLine(y)) + area.left();
                for (int c = 0; c < columns; ++c)
                    if ((line[c] & 0xFFFFFF) == colour && (before[c] & 0xFFFFFF) != colour &&
                        (y < top[static_cast<std::size_t>(c)] || y > bottom[static_cast<std::size_t>(c)]))
                        return "plot " + std::to_string(p) + " is drawn at row " + std::to_string(y - area.top()) +
                               " of column " + std::to_string(c) + ", away from its points";
            }
        }
        return {};
    }

    void batch()
    {
        halvane::GraphMatrix m(kPlots + 1, kBatch);
        for (int c = 0; c < kBatch; ++c, ++m_sweep)
        {
            m.at(0, c) = double(m_sweep);
            for (int p = 0; p < kPlots; ++p)
                m.at(p + 1, c) = sample(p, m_sweep);
        }
        m_graph.chartXY(m);
        m_graph.setRange(halvane::GraphControl::Axis::X, double(m_sweep - m_history), double(m_sweep));
    }

    int m_history;
    long m_sweep = 0;
    halvane::GraphControl m_graph;
    QImage m_image;
    QImage m_empty;
};

// range(0): the points each plot holds.
void GraphControlFrame(benchmark::State& state)
{
    OurGraph graph(static_cast<int>(state.range(0)));
    FrameChecks checks(state, graph.check());
    if (!checks.selfTest(graph.empty()))
        return;
    for (auto _ : state)
        if (!checks.frame(graph.frame()))
            break;
    state.counters["points_per_plot"] = graph.pointsPerPlot();
    checks.last(graph.image());
}
BENCHMARK(GraphControlFrame)
    ->Arg(100000)
    ->Arg(1000000)
    ->ArgNames({"points"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

#ifdef HALVANE_HAVE_QT_CHARTS
// Qt Charts laid out and shown as a window would be, with the same data. decimated: two points per plot-area
// column, the min and max of the points that fall in it, chosen again each frame from the plot's full history;
// else every point as a line series. Each frame hands each series its points whole.
class ChartsGraph
{
  public:
    ChartsGraph(bool decimated, int history)
        : m_decimated(decimated), m_history(history), m_chart(new QChart), m_x(new QValueAxis), m_y(new QValueAxis),
          m_values(kPlots, std::vector<double>(static_cast<std::size_t>(history))), m_view(m_chart)
    {
        m_chart->legend()->hide();
        m_chart->setTitle("Real-time Streaming Graph       Com: 3   Node: 112   Frequency: 15");
        m_chart->setAnimationOptions(QChart::NoAnimation);
        m_x->setTitleText("Sweep Number");
        m_y->setTitleText("Sweep Value");
        m_y->setRange(-1200, 2500);
        m_chart->addAxis(m_x, Qt::AlignBottom);
        m_chart->addAxis(m_y, Qt::AlignLeft);
        for (; m_sweep < m_history; ++m_sweep)
            for (int p = 0; p < kPlots; ++p)
                m_values[p][m_sweep % m_history] = sample(p, m_sweep);
        for (int p = 0; p < kPlots; ++p)
        {
            auto* s = new QLineSeries;
            m_chart->addSeries(s);
            // After adding: the chart's theme gives a series whose pen is still the default (black) a colour of its
            // own.
            s->setColor(halvane::ChannelColor(p + 1));
            s->attachAxis(m_x);
            s->attachAxis(m_y);
            m_series.push_back(s);
        }
        m_view.resize(kWidth, kHeight);
        m_view.show();
        m_x->setRange(double(m_sweep - m_history), double(m_sweep));
        QCoreApplication::processEvents();
        m_image = QImage(m_view.size(), QImage::Format_ARGB32_Premultiplied);
        draw();
        m_empty = m_image.copy();
        m_area = m_view.mapFromScene(m_chart->mapToScene(m_chart->plotArea())).boundingRect().adjusted(2, 2, -2, -2);
        for (int p = 0; p < kPlots; ++p)
            fill(p);
        QCoreApplication::processEvents();
    }
    PlotCheck check() const { return PlotCheck(m_empty, m_area, kPlots); }
    const QImage& empty() const { return m_empty; }
    const QImage& frame()
    {
        for (int p = 0; p < kPlots; ++p)
            for (int c = 0; c < kBatch; ++c)
                m_values[p][(m_sweep + c) % m_history] = sample(p, m_sweep + c);
        m_sweep += kBatch;
        // The points are chosen here, outside Qt Charts' time; it is handed them whole (a shown series that drops
        // and appends points redoes its geometry for each change), then draws.
        std::vector<QList<QPointF>> points(kPlots);
        for (int p = 0; p < kPlots; ++p)
            points[static_cast<std::size_t>(p)] = pointsOf(p);
        auto t0 = std::chrono::steady_clock::now();
        m_x->setRange(double(m_sweep - m_history), double(m_sweep));
        for (int p = 0; p < kPlots; ++p)
            m_series[static_cast<std::size_t>(p)]->replace(points[static_cast<std::size_t>(p)]);
        m_handSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        const double c0 = processCpuSeconds();
        draw();
        m_lastDrawCpu = processCpuSeconds() - c0;
        m_lastDraw = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        m_drawSeconds += m_lastDraw;
        ++m_frames;
        return m_image;
    }
    const QImage& image() const { return m_image; }
    // The last frame's drawing, by the clock and in CPU time.
    double lastDrawSeconds() const { return m_lastDraw; }
    double lastDrawCpuSeconds() const { return m_lastDrawCpu; }
    double drawOnlyMs() const { return m_frames ? 1e3 * m_drawSeconds / m_frames : 0; }
    double handOverMs() const { return m_frames ? 1e3 * m_handSeconds / m_frames : 0; }
    double pointsPerPlot() const { return double(m_series[0]->count()); }

  private:
    void draw()
    {
        QPainter painter(&m_image);
        m_view.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(m_image.bits());
    }
    void fill(int p) { m_series[static_cast<std::size_t>(p)]->replace(pointsOf(p)); }
    QList<QPointF> pointsOf(int p) const
    {
        QList<QPointF> points;
        const long first = m_sweep - m_history;
        const auto& values = m_values[static_cast<std::size_t>(p)];
        if (!m_decimated)
        {
            points.reserve(m_history);
            for (long i = first; i < m_sweep; ++i)
                points.append(QPointF(double(i), values[i % m_history]));
            return points;
        }
        const int columns = std::max(1, int(m_chart->plotArea().width()));
        points.reserve(2 * columns);
        for (int c = 0; c < columns; ++c)
        {
            const long from = first + long(m_history) * c / columns;
            const long to = first + long(m_history) * (c + 1) / columns;
            double low = values[from % m_history], high = low;
            for (long i = from, slot = from % m_history; i < to; ++i, slot = slot + 1 == m_history ? 0 : slot + 1)
            {
                low = std::min(low, values[slot]);
                high = std::max(high, values[slot]);
            }
            points.append(QPointF(double(from), low));
            points.append(QPointF(double(to - 1), high));
        }
        return points;
    }

    bool m_decimated;
    int m_history;
    long m_sweep = 0;
    QChart* m_chart; // the view owns it
    QValueAxis* m_x;
    QValueAxis* m_y;
    std::vector<QLineSeries*> m_series;
    std::vector<std::vector<double>> m_values;
    QChartView m_view;
    QImage m_image;
    QImage m_empty;
    QRect m_area;
    double m_drawSeconds = 0, m_handSeconds = 0, m_lastDraw = 0, m_lastDrawCpu = 0;
    int m_frames = 0;
};

// range(0) 0: every point; 1: two points a column; range(1): the points each plot holds. The time is Qt Charts'
// drawing alone; the points handed to its series are counted beside it.
void QtChartsFrame(benchmark::State& state)
{
    ChartsGraph chart(state.range(0) != 0, static_cast<int>(state.range(1)));
    FrameChecks checks(state, chart.check());
    if (!checks.selfTest(chart.empty()))
        return;
    for (auto _ : state)
    {
        const QImage& image = chart.frame();
        state.SetIterationTime(chart.lastDrawSeconds());
        if (!checks.frame(image))
            break;
    }
    state.counters["hand_over_ms"] = chart.handOverMs();
    state.counters["points_per_plot"] = chart.pointsPerPlot();
    checks.last(chart.image());
}
// Every point of a million a plot is beyond what Qt Charts draws in a frame's time by far; it draws the same
// two points a column there.
BENCHMARK(QtChartsFrame)
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Args({1, 1000000})
    ->ArgNames({"decimated", "points"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Our frame of a million points a plot against Qt Charts drawing the same columns, frame for frame in one run, each
// frame of both checked. Qt Charts is given its points chosen and its time is its drawing alone; ours takes its
// batch of sweeps and chooses its own. The goal, a frame within 16 ms where Qt Charts took 132 ms or more, is an
// eighth of its time, set on the CPU time each side takes, all threads counted: ours traces on several
// threads, which a loaded machine holds back more than Qt Charts' one, so the clock's ratio is only reported.
void GraphBesideQtCharts(benchmark::State& state)
{
    constexpr int kHistory = 1000000;
    constexpr int kFrames = 12;
    OurGraph ours(kHistory);
    ChartsGraph theirs(true, kHistory);
    FrameChecks ourChecks(state, ours.check());
    FrameChecks theirChecks(state, theirs.check());
    if (!ourChecks.selfTest(ours.empty()) || !theirChecks.selfTest(theirs.empty()))
        return;
    double ourSeconds = 0, theirSeconds = 0, ourCpu = 0, theirCpu = 0;
    for (auto _ : state)
    {
        for (int f = 0; f < kFrames; ++f)
        {
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = processCpuSeconds();
            ours.frame();
            ourCpu += processCpuSeconds() - c0;
            ourSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            theirs.frame();
            theirCpu += theirs.lastDrawCpuSeconds();
            theirSeconds += theirs.lastDrawSeconds();
            if (!ourChecks.each(ours.image()) || !theirChecks.each(theirs.image()))
                return;
        }
    }
    if (!ourChecks.last(ours.image()))
        return;
    state.counters["ours_ms"] = 1e3 * ourSeconds / kFrames;
    state.counters["qt_charts_ms"] = 1e3 * theirSeconds / kFrames;
    state.counters["ours_cpu_ms"] = 1e3 * ourCpu / kFrames;
    state.counters["qt_charts_cpu_ms"] = 1e3 * theirCpu / kFrames;
    state.counters["qt_charts_hand_over_ms"] = theirs.handOverMs();
    state.counters["clock_ratio"] = ourSeconds / theirSeconds;
    halvane::bench::RatioGoal(state, "cpu_vs_qt_charts", ourCpu / theirCpu, 1.0 / 8, halvane::bench::Better::Lower);
}
BENCHMARK(GraphBesideQtCharts)->Iterations(1)->Unit(benchmark::kSecond);
#endif
} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
