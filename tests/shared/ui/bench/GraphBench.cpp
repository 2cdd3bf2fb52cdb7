// One frame of a full streaming window: 16 plots of 100,000 points each take a batch of 50 sweeps, the X axis
// scrolls with them, and the window is drawn on the offscreen raster. Our control draws each plot's min/max envelope
// per pixel column (what 1.6 M points look like on 1,280 columns). Where Qt Charts is installed it draws the same
// data in the same run, laid out and shown as a window would be: once all 1.6 M points as line series, and once
// the same two points per column that our control draws (their choice counted in its frame). Each frame checks
// that the plots were drawn: enough plot pixels in the plots' colours.
#include "ui/GraphControl.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "ui/ChannelColors.h"

#ifdef HALVANE_HAVE_QT_CHARTS
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#endif

namespace
{
// Pixels of the plot area that differ from its background: what the series drew there (grid lines are few).
int drawnPixels(const QImage& image, QRect area, QRgb background)
{
    int drawn = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            drawn += (image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF) ? 1 : 0;
    return drawn;
}

// Each plot leaves a trace across the plot's width at least: fewer pixels than that is a plot not drawn.
bool drewThePlots(benchmark::State& state, const QImage& image, QRect area, QRgb background, int plots)
{
    const int drawn = drawnPixels(image, area, background);
    state.counters["plot_px_wide"] = area.width();
    state.counters["pixels_drawn"] = drawn;
    if (area.width() < 100 || drawn < area.width() * plots / 2)
    {
        state.SkipWithError("the plots were not drawn");
        return false;
    }
    return true;
}

constexpr int kPlots = 16;
constexpr int kHistory = 100000;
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

void GraphControlFrame(benchmark::State& state)
{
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
    while (sweep < kHistory)
        batch();
    QImage image(graph.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
    {
        batch();
        graph.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["points_per_plot"] = double(graph.plotData(1).size());
    drewThePlots(state, image, graph.plotArea(), image.pixel(graph.plotArea().topLeft() + QPoint(1, 1)), kPlots);
}
BENCHMARK(GraphControlFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef HALVANE_HAVE_QT_CHARTS
// range(0) 0: every point as a line series; 1: two points per plot-area column, the min and max of the points that
// fall in it, chosen again each frame from the plot's full history. Each frame hands each series its points whole.
void QtChartsFrame(benchmark::State& state)
{
    const bool decimated = state.range(0) != 0;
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
        s->setColor(halvane::ChannelColor(p + 1));
        chart.addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        series.push_back(s);
    }
    QChartView view(chartObject);
    view.resize(kWidth, kHeight);
    view.show();
    x->setRange(double(sweep - kHistory), double(sweep));
    QCoreApplication::processEvents();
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
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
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
    }
    // The frame holds the points handed to the series and the drawing; the drawing alone, for comparison.
    state.counters["draw_only_ms"] = frames ? 1e3 * drawSeconds / frames : 0;
    const QRect area = view.mapFromScene(chart.mapToScene(chart.plotArea())).boundingRect().adjusted(2, 2, -2, -2);
    state.counters["points_per_plot"] = double(series[0]->count());
    drewThePlots(state, image, area, image.pixel(area.topLeft() + QPoint(1, 1)), kPlots);
}
BENCHMARK(QtChartsFrame)->Arg(0)->Arg(1)->ArgNames({"decimated"})->Unit(benchmark::kMillisecond)->MinTime(2.0);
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
