// One frame of a full streaming window: 16 plots of 100,000 or 1,000,000 points each take a batch of 50 sweeps, the X axis
// scrolls with them, and the window is drawn on the offscreen raster. Our control draws each plot's min/max envelope
// per pixel column (what 16 M points look like on 1,280 columns). Where Qt Charts is installed it draws the same
// data in the same run, laid out and shown as a window would be: once all 1.6 M points as line series, and once
// the same two points per column that our control draws (their choice counted in its frame). Frames are checked
// for every plot drawn in its colour.
#include "ui/GraphControl.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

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
    PlotCheck(const QImage& empty, QRect area, int plots) : m_area(area), m_plots(plots)
    {
        for (int p = 1; p <= plots; ++p)
            m_empty.push_back(colourPixels(empty, p));
    }
    // Empty when every plot is drawn; else which one is not.
    std::string operator()(const QImage& image) const
    {
        if (m_area.width() < 100)
            return "the plot area is " + std::to_string(m_area.width()) + " pixels wide";
        for (int p = 1; p <= m_plots; ++p)
        {
            const int drawn = colourPixels(image, p) - m_empty[static_cast<std::size_t>(p - 1)];
            if (drawn < m_area.width() / 4)
                return "plot " + std::to_string(p) + " left " + std::to_string(drawn) + " pixels of its colour";
        }
        return {};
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

  private:
    bool judge(const QImage& image)
    {
        const std::string failure = m_check(image);
        if (failure.empty())
            return true;
        m_state.SkipWithError(("frame " + std::to_string(m_frames) + ": " + failure).c_str());
        return false;
    }

    benchmark::State& m_state;
    PlotCheck m_check;
    long m_frames = 0;
};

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

// range(0): the points each plot holds.
void GraphControlFrame(benchmark::State& state)
{
    const int kHistory = static_cast<int>(state.range(0));
    halvane::GraphControl graph;
    graph.resize(kWidth, kHeight);
    graph.setChartLength(kHistory);
    graph.setCaption("Real-time Streaming Graph       Com: 3   Node: 112   Frequency: 15");
    graph.setAxisCaption(halvane::GraphControl::Axis::X, "Sweep Number");
    graph.setAxisCaption(halvane::GraphControl::Axis::Y, "Sweep Value");
    graph.setRange(halvane::GraphControl::Axis::Y, -1200, 2500);
    for (int p = 1; p <= kPlots; ++p)
        graph.setPlotColor(p, halvane::ChannelColor(p));
    long sweep = 0;
    const auto batch = [&]
    {
        halvane::GraphMatrix m(kPlots + 1, kBatch);
        for (int c = 0; c < kBatch; ++c, ++sweep)
        {
            m.at(0, c) = double(sweep);
            for (int p = 0; p < kPlots; ++p)
                m.at(p + 1, c) = sample(p, sweep);
        }
        graph.chartXY(m);
        graph.setRange(halvane::GraphControl::Axis::X, double(sweep - kHistory), double(sweep));
    };
    QImage image(graph.size(), QImage::Format_ARGB32_Premultiplied);
    graph.setRange(halvane::GraphControl::Axis::X, double(-kHistory), 0);
    graph.render(&image);
    FrameChecks checks(state, PlotCheck(image, graph.plotArea(), kPlots));
    if (!checks.selfTest(image))
        return;
    while (sweep < kHistory)
        batch();
    for (auto _ : state)
    {
        batch();
        graph.render(&image);
        benchmark::DoNotOptimize(image.bits());
        if (!checks.frame(image))
            break;
    }
    state.counters["points_per_plot"] = double(graph.plotData(1).size());
    checks.last(image);
}
BENCHMARK(GraphControlFrame)->Arg(100000)->Arg(1000000)->ArgNames({"points"})->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef HALVANE_HAVE_QT_CHARTS
// range(0) 0: every point as a line series; 1: two points per plot-area column, the min and max of the points that
// fall in it, chosen again each frame from the plot's full history; range(1): the points each plot holds. Each
// frame hands each series its points whole.
void QtChartsFrame(benchmark::State& state)
{
    const bool decimated = state.range(0) != 0;
    const int kHistory = static_cast<int>(state.range(1));
    // The view owns the chart.
    auto* chartObject = new QChart;
    QChart& chart = *chartObject;
    chart.legend()->hide();
    chart.setTitle("Real-time Streaming Graph       Com: 3   Node: 112   Frequency: 15");
    chart.setAnimationOptions(QChart::NoAnimation);
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setTitleText("Sweep Number");
    y->setTitleText("Sweep Value");
    y->setRange(-1200, 2500);
    chart.addAxis(x, Qt::AlignBottom);
    chart.addAxis(y, Qt::AlignLeft);
    std::vector<QLineSeries*> series;
    std::vector<std::vector<double>> history(kPlots, std::vector<double>(kHistory));
    long sweep = 0;
    for (; sweep < kHistory; ++sweep)
        for (int p = 0; p < kPlots; ++p)
            history[p][sweep % kHistory] = sample(p, sweep);
    for (int p = 0; p < kPlots; ++p)
    {
        auto* s = new QLineSeries;
        chart.addSeries(s);
        // After adding: the chart's theme gives a series whose pen is still the default (black) a colour of its own.
        s->setColor(halvane::ChannelColor(p + 1));
        s->attachAxis(x);
        s->attachAxis(y);
        series.push_back(s);
    }
    QChartView view(chartObject);
    view.resize(kWidth, kHeight);
    view.show();
    x->setRange(double(sweep - kHistory), double(sweep));
    QCoreApplication::processEvents();
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        view.render(&painter);
    }
    const QRect area = view.mapFromScene(chart.mapToScene(chart.plotArea())).boundingRect().adjusted(2, 2, -2, -2);
    FrameChecks checks(state, PlotCheck(image, area, kPlots));
    if (!checks.selfTest(image))
        return;
    // The points each series holds: all of the history, or the envelope of each column of the laid-out plot area.
    auto fill = [&](int p)
    {
        QList<QPointF> points;
        const long first = sweep - kHistory;
        if (!decimated)
        {
            points.reserve(kHistory);
            for (long i = first; i < sweep; ++i)
                points.append(QPointF(double(i), history[p][i % kHistory]));
        }
        else
        {
            const int columns = std::max(1, int(chart.plotArea().width()));
            points.reserve(2 * columns);
            for (int c = 0; c < columns; ++c)
            {
                const long from = first + long(kHistory) * c / columns;
                const long to = first + long(kHistory) * (c + 1) / columns;
                double low = history[p][from % kHistory], high = low;
                for (long i = from; i < to; ++i)
                {
                    low = std::min(low, history[p][i % kHistory]);
                    high = std::max(high, history[p][i % kHistory]);
                }
                points.append(QPointF(double(from), low));
                points.append(QPointF(double(to - 1), high));
            }
        }
        series[p]->replace(points);
    };
    for (int p = 0; p < kPlots; ++p)
        fill(p);
    QCoreApplication::processEvents();
    double drawSeconds = 0;
    int frames = 0;
    for (auto _ : state)
    {
        for (int p = 0; p < kPlots; ++p)
            for (int c = 0; c < kBatch; ++c)
                history[p][(sweep + c) % kHistory] = sample(p, sweep + c);
        sweep += kBatch;
        x->setRange(double(sweep - kHistory), double(sweep));
        // Handed over whole: a shown series that drops and appends points redoes its geometry for each change.
        for (int p = 0; p < kPlots; ++p)
            fill(p);
        const auto drawStart = std::chrono::steady_clock::now();
        QPainter painter(&image);
        view.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(image.bits());
        drawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - drawStart).count();
        ++frames;
        if (!checks.frame(image))
            break;
    }
    // The frame holds the points handed to the series and the drawing; the drawing alone, for comparison.
    state.counters["draw_only_ms"] = frames ? 1e3 * drawSeconds / frames : 0;
    state.counters["points_per_plot"] = double(series[0]->count());
    checks.last(image);
}
// Every point of a million a plot is beyond what Qt Charts draws in a frame's time by far; it draws the same
// two points a column there.
BENCHMARK(QtChartsFrame)->Args({0, 100000})->Args({1, 100000})->Args({1, 1000000})->ArgNames({"decimated", "points"})->Unit(benchmark::kMillisecond)->MinTime(2.0);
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
