// One frame of a full streaming window: 16 plots of 100,000 points each take a batch of 50 sweeps, the X axis
// scrolls with them, and the window is drawn on the offscreen raster. Qt Charts draws the same data in the same
// run as a reference, where it is installed.
#include "ui/GraphControl.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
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
}
BENCHMARK(GraphControlFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef HALVANE_HAVE_QT_CHARTS
void QtChartsFrame(benchmark::State& state)
{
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
    long sweep = 0;
    std::vector<QList<QPointF>> initial(kPlots);
    for (; sweep < kHistory; ++sweep)
        for (int p = 0; p < kPlots; ++p)
            initial[p].append(QPointF(double(sweep), sample(p, sweep)));
    for (int p = 0; p < kPlots; ++p)
    {
        auto* s = new QLineSeries;
        s->setColor(halvane::ChannelColor(p + 1));
        s->replace(initial[p]);
        chart.addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        series.push_back(s);
    }
    QChartView view(chartObject);
    view.resize(kWidth, kHeight);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
    {
        for (int p = 0; p < kPlots; ++p)
        {
            QList<QPointF> points;
            for (int c = 0; c < kBatch; ++c)
                points.append(QPointF(double(sweep + c), sample(p, sweep + c)));
            series[p]->removePoints(0, kBatch);
            series[p]->append(points);
        }
        sweep += kBatch;
        x->setRange(double(sweep - kHistory), double(sweep));
        QPainter painter(&image);
        view.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(QtChartsFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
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
