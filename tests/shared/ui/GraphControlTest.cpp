#include "ui/GraphControl.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "ui/ChannelColors.h"

using halvane::AxisLabel;
using halvane::AxisRanges;
using halvane::AxisTicks;
using halvane::GraphControl;
using halvane::GraphMatrix;
using halvane::PanRanges;
using halvane::PlotMapping;
using halvane::PlotRing;
using halvane::TrackMode;
using halvane::ValueRange;
using halvane::ZoomRanges;
using Axis = halvane::GraphControl::Axis;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The ranges the slow way, over every point.
std::optional<ValueRange> bruteYRange(const PlotRing& ring, double lo, double hi)
{
    std::optional<ValueRange> r;
    for (std::size_t i = 0; i < ring.size(); ++i)
    {
        auto [x, y] = ring.at(i);
        if (!std::isfinite(x) || !std::isfinite(y) || x < lo || x > hi)
            continue;
        if (!r)
            r = ValueRange{y, y};
        r->min = std::min(r->min, y);
        r->max = std::max(r->max, y);
    }
    return r;
}

TEST(PlotRing, KeepsTheNewestPointsInOrder)
{
    struct Case
    {
        std::size_t capacity;
        std::size_t appended;
    } cases[] = {{1, 5}, {127, 127}, {128, 300}, {129, 1000}, {250, 300}, {1000, 10}};
    for (const Case& c : cases)
    {
        PlotRing ring(c.capacity);
        for (std::size_t i = 0; i < c.appended; ++i)
            ring.append(double(i), double(i) * 2);
        const std::size_t kept = std::min(c.capacity, c.appended);
        ASSERT_EQ(kept, ring.size()) << c.capacity;
        for (std::size_t i = 0; i < kept; ++i)
        {
            const double expected = double(c.appended - kept + i);
            EXPECT_EQ(expected, ring.at(i).first) << c.capacity << " point " << i;
            EXPECT_EQ(expected * 2, ring.at(i).second) << c.capacity << " point " << i;
        }
    }
}

TEST(PlotRing, ShrinkingKeepsTheNewestAndGrowingKeepsAll)
{
    PlotRing ring(300);
    for (int i = 0; i < 500; ++i)
        ring.append(i, -i);
    ring.setCapacity(100);
    ASSERT_EQ(100u, ring.size());
    EXPECT_EQ(400, ring.at(0).first);
    EXPECT_EQ(499, ring.at(99).first);
    ring.setCapacity(1000);
    ring.append(500, -500);
    ASSERT_EQ(101u, ring.size());
    EXPECT_EQ(400, ring.at(0).first);
    EXPECT_EQ(500, ring.at(100).first);
    auto y = ring.yRangeWithin(-1e9, 1e9);
    ASSERT_TRUE(y);
    EXPECT_EQ(-500, y->min);
    EXPECT_EQ(-400, y->max);
}

// The block summaries must give what a look at every point gives, also for a wrapped ring whose block being
// overwritten holds old and new points, for X that runs backwards and for gaps.
TEST(PlotRing, RangesMatchEveryPoint)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-1000, 1000);
    for (std::size_t capacity : {200u, 1000u, 1283u})
        for (std::size_t appended : {150u, 1000u, 2345u})
        {
            PlotRing ring(capacity);
            for (std::size_t i = 0; i < appended; ++i)
            {
                const double x = (i % 3 == 0) ? value(rng) : double(i % 700);
                ring.append(x, i % 97 == 5 ? kNaN : value(rng));
            }
            // Wide windows and narrow ones, which hold few points each, so that one point left out shows.
            std::vector<std::pair<double, double>> windows{{-1e9, 1e9}, {100.0, 300.0}, {-5.0, 5.0}, {650.0, 699.0}};
            for (double k = 0; k < 700; k += 7)
                windows.emplace_back(k, k + 2);
            for (auto [lo, hi] : windows)
            {
                const auto fast = ring.yRangeWithin(lo, hi);
                const auto slow = bruteYRange(ring, lo, hi);
                ASSERT_EQ(bool(slow), bool(fast)) << capacity << "/" << appended << " [" << lo << "," << hi << "]";
                if (slow)
                {
                    EXPECT_FLOAT_EQ(slow->min, fast->min)
                        << capacity << "/" << appended << " [" << lo << "," << hi << "]";
                    EXPECT_FLOAT_EQ(slow->max, fast->max)
                        << capacity << "/" << appended << " [" << lo << "," << hi << "]";
                }
            }
        }
}

TEST(PlotRing, LargeXKeepsItsPrecision)
{
    PlotRing ring(10);
    for (int i = 0; i < 10; ++i)
        ring.append(3.0e7 + i * 0.01, i);
    EXPECT_NEAR(3.0e7 + 0.09, ring.at(9).first, 1e-3);
    auto x = ring.xRange();
    ASSERT_TRUE(x);
    EXPECT_NEAR(0.09, x->max - x->min, 1e-3);
}

// Each pixel column the data crosses is covered from its lowest to its highest point: a dense saw-tooth fills the
// band, whichever way the points are summarised.
TEST(PlotRing, TraceCoversEachColumnsExtent)
{
    PlotRing ring(100000);
    for (int i = 0; i < 100000; ++i)
        ring.append(i, (i % 2) ? 100 : 0);
    const PlotMapping map{0, 100000, 0, 100, 500, 100};
    const auto lines = ring.trace(map);
    ASSERT_EQ(1u, lines.size());
    // Two points at most per column, so drawing costs the width.
    EXPECT_LE(lines[0].size(), 2u * 502);
    std::vector<std::pair<float, float>> extent(500, {1e9f, -1e9f});
    for (std::size_t i = 1; i < lines[0].size(); ++i)
    {
        auto a = lines[0][i - 1], b = lines[0][i];
        if (int(a.first) == int(b.first) && a.first >= 0 && a.first < 500)
        {
            auto& e = extent[int(a.first)];
            e.first = std::min({e.first, a.second, b.second});
            e.second = std::max({e.second, a.second, b.second});
        }
    }
    for (int col = 0; col < 500; ++col)
    {
        EXPECT_LE(extent[col].first, 0.5f) << "column " << col;
        EXPECT_GE(extent[col].second, 99.5f) << "column " << col;
    }
}

// A thousand points a column: a lone spike is drawn in one column, within a fraction of a pixel of where it lies,
// wherever it falls against the column edges and the ring's blocks.
TEST(PlotRing, ALoneSpikeInDenseDataStaysWhereItIs)
{
    constexpr int kPoints = 1000000, kColumns = 1000;
    for (const int at : {0, 1, 127, 128, 999, 1000, 1001, 4990, 4999, 5000, 5001, 5063, 5064, 5119, 777777, 999999})
    {
        PlotRing ring(kPoints);
        for (int i = 0; i < kPoints; ++i)
            ring.append(i, i == at ? 100 : 0);
        const PlotMapping map{0, kPoints, 0, 100, kColumns, 100};
        const auto lines = ring.trace(map);
        ASSERT_EQ(1u, lines.size()) << at;
        std::set<int> columns;
        for (const auto& [x, y] : lines[0])
            if (y < 0.5f)
                columns.insert(static_cast<int>(std::floor(x)));
        ASSERT_EQ(columns.size(), 1u) << "spike at " << at;
        const double where = double(at) * kColumns / kPoints;
        EXPECT_GE(where, *columns.begin() - 0.25) << "spike at " << at;
        EXPECT_LT(where, *columns.begin() + 1.25) << "spike at " << at;
        EXPECT_LE(lines[0].size(), 2u * (kColumns + 2)) << at;
    }
}

// A widget drawing of known data: the pixel at each data point's place has the plot's colour, the places of a
// gap and of points the ring dropped are the plot area's.
class GraphDrawing : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        graph.resize(640, 320);
        graph.setBackgroundColors(Qt::white, Qt::white);
        graph.setGridColor(Qt::white);
        graph.setRange(Axis::X, 0, 1000);
        graph.setRange(Axis::Y, 0, 100);
        graph.setPlotColor(1, halvane::ChannelColor(2));
    }
    QImage draw()
    {
        QImage image(graph.size(), QImage::Format_ARGB32);
        image.fill(Qt::gray);
        graph.render(&image);
        return image;
    }
    QPoint at(double x, double y) const
    {
        const QRect a = graph.plotArea();
        return QPoint(a.left() + int(x / 1000 * a.width()), a.top() + int((100 - y) / 100 * a.height()));
    }
    // The plot's colour somewhere in the pixel or its neighbours above and below.
    bool painted(const QImage& image, double x, double y) const
    {
        const QPoint p = at(x, y);
        for (int dy = -1; dy <= 1; ++dy)
            if (image.pixelColor(p.x(), p.y() + dy) == halvane::ChannelColor(2))
                return true;
        return false;
    }
    // 100000 points over X 0 to 1000 that swing between 10 and 90 at every point.
    void appendZigzag()
    {
        std::vector<double> x, y;
        for (int i = 0; i < 100000; ++i)
        {
            x.push_back(i / 100.0);
            y.push_back(i % 2 ? 90 : 10);
        }
        graph.appendPoints(1, x.data(), y.data(), x.size());
    }
    GraphControl graph;
};

TEST_F(GraphDrawing, EnvelopeFillsTheSpanOfEachColumn)
{
    appendZigzag();
    const QImage image = draw();
    for (double col : {5.0, 250.0, 500.0, 990.0})
        for (double v : {12.0, 50.0, 88.0})
            EXPECT_TRUE(painted(image, col, v)) << col << "," << v;
    for (double v : {3.0, 97.0})
        EXPECT_FALSE(painted(image, 500, v)) << v;
}

// Auto-scale keeps the peaks inside the frame: drawn on its edge, the highest would lie under the frame's line and the
// lowest below the area.
TEST_F(GraphDrawing, AutoScaleLeavesRoomAboveAndBelowThePeaks)
{
    appendZigzag();
    graph.setAutoScale(Axis::Y, true);
    const ValueRange shown = graph.range(Axis::Y);
    EXPECT_GT(shown.max, 90);
    EXPECT_LT(shown.min, 10);
    const QImage image = draw();
    const QRect a = graph.plotArea();
    const int column = a.left() + a.width() / 2;
    int top = -1, bottom = -1;
    for (int row = a.top(); row <= a.bottom(); ++row)
        if (image.pixelColor(column, row) == halvane::ChannelColor(2))
        {
            if (top < 0)
                top = row;
            bottom = row;
        }
    ASSERT_GE(top, 0);
    EXPECT_GT(top, a.top() + 1) << "the plot area's colour between the frame and the highest peak";
    EXPECT_LT(bottom, a.bottom() - 1) << "and between the lowest and the frame";
    EXPECT_EQ(image.pixelColor(column, top - 1), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(column, bottom + 1), QColor(Qt::white));
}

// Dense plots that overlap: a later plot lies over an earlier one, which shows around it, and through it where the
// later one is translucent. Enough points that the plots are traced side by side.
TEST_F(GraphDrawing, LaterPlotsLieOverEarlierOnes)
{
    graph.setChartLength(300000);
    std::vector<double> x, low, high;
    for (int i = 0; i < 300000; ++i)
    {
        x.push_back(i / 300.0);
        low.push_back(i % 2 ? 90 : 10);
        high.push_back(i % 2 ? 60 : 40);
    }
    graph.appendPoints(1, x.data(), low.data(), x.size());
    graph.appendPoints(2, x.data(), high.data(), x.size());
    const QColor below = halvane::ChannelColor(2);
    const auto pixel = [&](const QImage& image, double col, double v) { return image.pixelColor(at(col, v)); };
    struct Case
    {
        int alpha;
    } cases[] = {{255}, {128}};
    for (const Case& c : cases)
    {
        QColor above = halvane::ChannelColor(3);
        above.setAlpha(c.alpha);
        graph.setPlotColor(2, above);
        QImage mixed(1, 1, QImage::Format_ARGB32);
        mixed.fill(below);
        {
            QPainter p(&mixed);
            p.fillRect(0, 0, 1, 1, above);
        }
        const QImage image = draw();
        for (double col : {5.0, 500.0, 990.0})
        {
            EXPECT_EQ(mixed.pixelColor(0, 0), pixel(image, col, 50)) << c.alpha << " at " << col;
            EXPECT_EQ(below, pixel(image, col, 20)) << c.alpha << " at " << col;
            EXPECT_EQ(below, pixel(image, col, 80)) << c.alpha << " at " << col;
        }
    }
}

// One point a column, at the column's centre, with a step from y = 10 to y = 90 between two columns: the line
// between them covers every row of the step in one of the two, and a translucent line blends each pixel once, also
// where two of its segments meet.
TEST_F(GraphDrawing, StepBetweenNeighbourColumnsIsClosed)
{
    const QRect a = graph.plotArea();
    graph.setRange(Axis::X, 0, a.width());
    const int step = a.width() / 2;
    std::vector<double> x, y;
    for (int c = 0; c < a.width(); ++c)
    {
        x.push_back(c + 0.5);
        y.push_back(c < step ? 10 : 90);
    }
    graph.appendPoints(1, x.data(), y.data(), x.size());
    for (int alpha : {255, 128})
    {
        QColor colour = halvane::ChannelColor(2);
        colour.setAlpha(alpha);
        graph.setPlotColor(1, colour);
        QImage blended(1, 1, QImage::Format_ARGB32);
        blended.fill(Qt::white);
        {
            QPainter p(&blended);
            p.fillRect(0, 0, 1, 1, colour);
        }
        const QColor line = blended.pixelColor(0, 0);
        const QImage image = draw();
        const int top = a.top() + int(0.1 * a.height()) + 1, bottom = a.top() + int(0.9 * a.height()) - 1;
        for (int row = top; row <= bottom; ++row)
            EXPECT_TRUE(image.pixelColor(a.left() + step - 1, row) == line ||
                        image.pixelColor(a.left() + step, row) == line)
                << alpha << " row " << row;
        for (int col : {10, step / 2, step - 3})
        {
            int painted = 0;
            for (int row = a.top() + 1; row < a.bottom(); ++row) // inside the frame
            {
                const QColor c = image.pixelColor(a.left() + col, row);
                EXPECT_TRUE(c == line || c == Qt::white) << alpha << " column " << col << " row " << row;
                painted += c == line ? 1 : 0;
            }
            EXPECT_GE(painted, 1) << alpha << " column " << col;
        }
    }
}

TEST_F(GraphDrawing, NaNIsAGapAndDroppedPointsAreGone)
{
    graph.setChartLength(700);
    std::vector<double> x, y;
    for (int i = 0; i < 1000; ++i)
    {
        x.push_back(i);
        y.push_back(i >= 600 && i < 700 ? kNaN : 50);
    }
    graph.appendPoints(1, x.data(), y.data(), x.size());
    ASSERT_EQ(700u, graph.plotData(1).size());
    const QImage image = draw();
    EXPECT_FALSE(painted(image, 150, 50)) << "dropped from the history";
    EXPECT_TRUE(painted(image, 450, 50));
    EXPECT_FALSE(painted(image, 650, 50)) << "gap";
    EXPECT_TRUE(painted(image, 850, 50));
}

TEST_F(GraphDrawing, XThatRunsBackDrawsEveryStretch)
{
    // Out along y = 20, back along y = 80.
    GraphMatrix m(2, 400);
    for (int i = 0; i < 200; ++i)
    {
        m.at(0, i) = i * 5;
        m.at(1, i) = 20;
        m.at(0, 200 + i) = 995 - i * 5;
        m.at(1, 200 + i) = 80;
    }
    graph.chartXY(m);
    const QImage image = draw();
    for (double col : {100.0, 500.0, 900.0})
    {
        EXPECT_TRUE(painted(image, col, 20)) << col;
        EXPECT_TRUE(painted(image, col, 80)) << col;
        EXPECT_FALSE(painted(image, col, 50)) << col;
    }
}

TEST_F(GraphDrawing, PointsOutsideTheAxesAreClipped)
{
    const double x[] = {-500, 500, 1500};
    const double y[] = {50, 50, 50};
    graph.appendPoints(1, x, y, 3);
    const QImage image = draw();
    EXPECT_TRUE(painted(image, 2, 50));
    EXPECT_TRUE(painted(image, 995, 50));
    const QRect a = graph.plotArea();
    EXPECT_NE(halvane::ChannelColor(2), image.pixelColor(a.left() - 8, at(0, 50).y()));
    EXPECT_NE(halvane::ChannelColor(2), image.pixelColor(a.right() + 4, at(0, 50).y()));
}

// Dense plots whose points run past the Y axis both ways fill the plot area to its edges and not a row beyond it,
// with the plot area's colour opaque and translucent.
TEST_F(GraphDrawing, DenseColumnsStopAtThePlotAreasEdges)
{
    std::vector<double> x, y;
    for (int i = 0; i < 100000; ++i)
    {
        x.push_back(i / 100.0);
        y.push_back(i % 2 ? 150 : -50);
    }
    graph.appendPoints(1, x.data(), y.data(), x.size());
    const QRect a = graph.plotArea();
    for (int alpha : {255, 128})
    {
        QColor area(250, 240, 200, alpha);
        graph.setBackgroundColors(Qt::white, area);
        const QImage image = draw();
        for (int column : {a.left() + 1, a.center().x(), a.right() - 1})
        {
            for (int row = a.top() + 1; row < a.bottom(); ++row) // inside the frame's line
                ASSERT_EQ(halvane::ChannelColor(2), image.pixelColor(column, row))
                    << alpha << " " << column << "," << row;
            EXPECT_EQ(QColor(Qt::white), image.pixelColor(column, a.top() - 2)) << alpha;
            EXPECT_EQ(QColor(Qt::white), image.pixelColor(column, a.bottom() + 2)) << alpha;
        }
    }
}

// Many points within one pixel column are drawn in that column, from their lowest to their highest, and in no other;
// also next to the frame's line, which covers the plot area's first and last columns.
TEST_F(GraphDrawing, ADenseColumnIsDrawnInItsOwnPixelColumn)
{
    const QRect a = graph.plotArea();
    graph.setRange(Axis::X, 0, a.width());
    for (int column : {1, 100, a.width() - 2})
    {
        graph.clearData();
        std::vector<double> x, y;
        for (int i = 0; i < 1000; ++i)
        {
            x.push_back(column + i / 1000.0);
            y.push_back(i % 2 ? 80 : 20);
        }
        graph.appendPoints(1, x.data(), y.data(), x.size());
        const QImage image = draw();
        const int left = a.left() + column;
        for (double v : {22.0, 50.0, 78.0})
        {
            const int row = at(0, v).y();
            EXPECT_EQ(halvane::ChannelColor(2), image.pixelColor(left, row)) << column << " " << v;
            EXPECT_NE(halvane::ChannelColor(2), image.pixelColor(left - 1, row)) << column << " " << v;
            EXPECT_NE(halvane::ChannelColor(2), image.pixelColor(left + 1, row)) << column << " " << v;
        }
        for (double v : {17.0, 83.0})
            EXPECT_NE(halvane::ChannelColor(2), image.pixelColor(left, at(0, v).y())) << column << " " << v;
    }
}

// Where the plot area shows no plot it has its own colour over what lay below it, translucent or not.
TEST_F(GraphDrawing, ThePlotAreasColourLiesOverWhatWasBelow)
{
    for (int alpha : {255, 128})
    {
        QColor area(250, 240, 200, alpha);
        graph.setBackgroundColors(Qt::white, area);
        QImage expected(1, 1, QImage::Format_ARGB32);
        expected.fill(Qt::gray);
        {
            QPainter p(&expected);
            p.fillRect(0, 0, 1, 1, area);
        }
        const QImage image = draw();
        EXPECT_EQ(expected.pixelColor(0, 0), image.pixelColor(graph.plotArea().center())) << alpha;
    }
}

// A paint of part of the graph, as an expose of part of the window is, writes that part as a whole paint does and
// nothing outside it.
TEST_F(GraphDrawing, APartialPaintWritesOnlyItsRegion)
{
    appendZigzag();
    const QImage whole = draw();
    const QRect a = graph.plotArea();
    const QRegion region = QRegion(a.center().x() - 50, a.center().y() - 40, 100, 80) +
                           QRegion(a.left() - 20, a.top() + 30, 60, 50); // across the plot area's edge
    QImage image(graph.size(), QImage::Format_ARGB32);
    image.fill(Qt::gray);
    graph.render(&image, region.boundingRect().topLeft(), region); // the region stays where it lies
    int inside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            if (region.contains(QPoint(x, y)))
            {
                ++inside;
                ASSERT_EQ(whole.pixel(x, y), image.pixel(x, y)) << x << "," << y;
            }
            else
                ASSERT_EQ(QColor(Qt::gray).rgb(), image.pixel(x, y)) << x << "," << y;
        }
    EXPECT_EQ(100 * 80 + 60 * 50, inside);
}

TEST(GraphAxisRules, AutoScaleFollowsTheDataInView)
{
    GraphControl graph;
    graph.setRange(Axis::X, 0, 100);
    graph.setRange(Axis::Y, -1, 1);
    graph.setAutoScale(Axis::Y, true);
    EXPECT_EQ(-1, graph.minimum(Axis::Y)) << "no data: the set range";
    const double x[] = {-50, 10, 20, 200};
    const double y[] = {-900, 3, 7, 900};
    graph.appendPoints(1, x, y, 4);
    // The data in view, 3 to 7, with a margin either side.
    EXPECT_DOUBLE_EQ(3 - 0.2, graph.minimum(Axis::Y));
    EXPECT_DOUBLE_EQ(7 + 0.2, graph.maximum(Axis::Y));
    graph.setAutoScale(Axis::Y, false);
    graph.setRange(Axis::X, -100, 300);
    EXPECT_DOUBLE_EQ(3 - 0.2, graph.minimum(Axis::Y)) << "auto-scale off keeps what it showed";
    graph.setAutoScale(Axis::X, true);
    EXPECT_EQ(-50, graph.minimum(Axis::X));
    EXPECT_EQ(200, graph.maximum(Axis::X));
    graph.clearData();
    const double one[] = {5};
    graph.appendPoints(1, one, one, 1);
    graph.setAutoScale(Axis::Y, true);
    EXPECT_EQ(4, graph.minimum(Axis::Y)) << "a single value gets a unit either side";
    EXPECT_EQ(6, graph.maximum(Axis::Y));
}

TEST(GraphAxisRules, Ticks)
{
    struct Case
    {
        double min, max;
        int count;
        std::vector<double> ticks;
    } cases[] = {
        {0, 10000, 5, {0, 2000, 4000, 6000, 8000, 10000}},
        {-1, 1, 4, {-1, -0.5, 0, 0.5, 1}},
        {90001, 100000, 3, {95000, 100000}},
        {90001, 100000, 5, {92000, 94000, 96000, 98000, 100000}},
        {0.3, 0.3004, 2, {0.3, 0.3002, 0.3004}},
        {5, 5, 4, {}},
    };
    for (const Case& c : cases)
    {
        const auto t = AxisTicks(c.min, c.max, c.count);
        ASSERT_EQ(c.ticks.size(), t.size()) << c.min << ".." << c.max;
        for (std::size_t i = 0; i < t.size(); ++i)
            EXPECT_NEAR(c.ticks[i], t[i], 1e-9) << c.min << ".." << c.max;
    }
}

TEST(GraphAxisRules, LabelsFollowTheFormatAndTheUsersDecimalPoint)
{
    struct Case
    {
        double value;
        const char* format;
        double step;
        const char* c;
        const char* de;
    } cases[] = {
        {2000, "", 1000, "2000", "2000"},        {0.5, "", 0.5, "0.5", "0,5"},      {0.25, "", 0.05, "0.25", "0,25"},
        {-0.0000001, "", 1, "0", "0"},           {1.25, "0.00", 0, "1.25", "1,25"}, {1.2, "0.000", 0, "1.200", "1,200"},
        {0.125, ".######", 0, "0.125", "0,125"}, {3, ".######", 0, "3", "3"},       {2.5, "0", 0, "3", "3"},
        {1.5, "0.0#", 0, "1.5", "1,5"},
    };
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"})
    {
        ASSERT_NE(nullptr, std::setlocale(LC_NUMERIC, locale)) << locale;
        for (const Case& c : cases)
            EXPECT_EQ(QString(std::string(locale) == "C" ? c.c : c.de), AxisLabel(c.value, c.format, c.step))
                << locale << " " << c.value << " " << c.format;
    }
    std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(GraphTrackRules, Pan)
{
    const AxisRanges start{{0, 1000}, {-10, 10}};
    struct Case
    {
        TrackMode mode;
        double dx, dy;
        ValueRange x, y;
    } cases[] = {
        {TrackMode::PanXY, 100, 0, {-200, 800}, {-10, 10}}, // dragged right: earlier X comes into view
        {TrackMode::PanXY, -50, 25, {100, 1100}, {0, 20}},  // dragged down: larger Y
        {TrackMode::PanY, 100, -50, {0, 1000}, {-30, -10}}, // X left to the stream
        {TrackMode::None, 100, 100, {0, 1000}, {-10, 10}},  {TrackMode::ZoomXY, 100, 100, {0, 1000}, {-10, 10}},
    };
    for (const Case& c : cases)
    {
        const AxisRanges r = PanRanges(start, c.mode, 500, 50, c.dx, c.dy);
        EXPECT_DOUBLE_EQ(c.x.min, r.x.min) << int(c.mode) << " " << c.dx << "," << c.dy;
        EXPECT_DOUBLE_EQ(c.x.max, r.x.max) << int(c.mode) << " " << c.dx << "," << c.dy;
        EXPECT_DOUBLE_EQ(c.y.min, r.y.min) << int(c.mode) << " " << c.dx << "," << c.dy;
        EXPECT_DOUBLE_EQ(c.y.max, r.y.max) << int(c.mode) << " " << c.dx << "," << c.dy;
    }
}

TEST(GraphTrackRules, Zoom)
{
    const AxisRanges start{{0, 1000}, {0, 100}};
    struct Case
    {
        TrackMode mode;
        double x0, y0, x1, y1;
        std::optional<AxisRanges> result;
    } cases[] = {
        {TrackMode::ZoomXY, 100, 50, 300, 150, AxisRanges{{200, 600}, {25, 75}}},
        {TrackMode::ZoomXY, 300, 150, 100, 50, AxisRanges{{200, 600}, {25, 75}}}, // dragged up and left
        {TrackMode::ZoomXY, -40, -10, 600, 250, AxisRanges{{0, 1000}, {0, 100}}}, // beyond the area: clamped
        {TrackMode::ZoomY, 100, 50, 101, 150, AxisRanges{{0, 1000}, {25, 75}}},   // X untouched, any width
        {TrackMode::ZoomXY, 100, 50, 101, 150, std::nullopt},                     // too narrow
        {TrackMode::ZoomY, 100, 50, 300, 52, std::nullopt},                       // too flat
        {TrackMode::PanXY, 100, 50, 300, 150, std::nullopt},
        {TrackMode::None, 100, 50, 300, 150, std::nullopt},
    };
    for (const Case& c : cases)
    {
        const auto r = ZoomRanges(start, c.mode, 500, 200, c.x0, c.y0, c.x1, c.y1);
        ASSERT_EQ(bool(c.result), bool(r)) << int(c.mode) << " " << c.x0 << "," << c.y0;
        if (!r)
            continue;
        EXPECT_DOUBLE_EQ(c.result->x.min, r->x.min) << int(c.mode) << " " << c.x0;
        EXPECT_DOUBLE_EQ(c.result->x.max, r->x.max) << int(c.mode) << " " << c.x0;
        EXPECT_DOUBLE_EQ(c.result->y.min, r->y.min) << int(c.mode) << " " << c.x0;
        EXPECT_DOUBLE_EQ(c.result->y.max, r->y.max) << int(c.mode) << " " << c.x0;
    }
}

// Dragging over the widget: the mode decides what changes and which event is reported; a zoom ends auto-scale of
// the axes it set, the mouse-up is reported either way, and a click gives the control the keyboard.
TEST(GraphTracking, DragsInEachMode)
{
    struct Case
    {
        TrackMode mode;
        bool xChanges, yChanges;
        int zooms, pans;
    } cases[] = {
        {TrackMode::None, false, false, 0, 0}, {TrackMode::PanXY, true, true, 0, 1},
        {TrackMode::PanY, false, true, 0, 1},  {TrackMode::ZoomXY, true, true, 1, 0},
        {TrackMode::ZoomY, false, true, 1, 0},
    };
    for (const Case& c : cases)
    {
        GraphControl graph;
        graph.resize(600, 300);
        graph.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));
        graph.setRange(Axis::X, 0, 1000);
        graph.setRange(Axis::Y, 0, 100);
        graph.setAutoScale(Axis::Y, true);
        graph.setAutoScale(Axis::Y, false);
        graph.setTrackMode(c.mode);
        QSignalSpy zooms(&graph, &GraphControl::zoomGraph);
        QSignalSpy pans(&graph, &GraphControl::panGraph);
        QSignalSpy ups(&graph, &GraphControl::mouseUp);
        const QRect a = graph.plotArea();
        const QPoint from = a.topLeft() + QPoint(a.width() / 4, a.height() / 4);
        const QPoint to = a.topLeft() + QPoint(a.width() / 2, a.height() / 2);
        QTest::mousePress(&graph, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, to, graph.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
        QTest::mouseRelease(&graph, Qt::LeftButton, Qt::NoModifier, to);
        EXPECT_EQ(c.xChanges, graph.minimum(Axis::X) != 0) << int(c.mode);
        EXPECT_EQ(c.yChanges, graph.maximum(Axis::Y) != 100) << int(c.mode);
        EXPECT_EQ(c.zooms, zooms.count()) << int(c.mode);
        EXPECT_GE(pans.count(), c.pans) << int(c.mode);
        if (c.pans == 0)
        {
            EXPECT_EQ(0, pans.count()) << int(c.mode);
        }
        ASSERT_EQ(1, ups.count());
        EXPECT_EQ(Qt::LeftButton, ups[0][0].value<Qt::MouseButton>());
        EXPECT_TRUE(graph.hasFocus()) << int(c.mode);
        EXPECT_FALSE(graph.autoScale(Axis::Y));
    }
}

TEST(GraphTracking, ReportsKeysAndLeavesTheWheelToItsParent)
{
    QWidget parent;
    GraphControl* graph = new GraphControl(&parent);
    graph->resize(300, 200);
    parent.resize(300, 200);
    QSignalSpy downs(graph, &GraphControl::keyDown);
    QSignalSpy ups(graph, &GraphControl::keyUp);
    QTest::keyPress(graph, Qt::Key_Space, Qt::ControlModifier);
    QTest::keyRelease(graph, Qt::Key_Space);
    ASSERT_GE(downs.count(), 1);
    EXPECT_EQ(int(Qt::Key_Space), downs.last()[0].toInt());
    EXPECT_EQ(Qt::ControlModifier, downs.last()[1].value<Qt::KeyboardModifiers>());
    EXPECT_EQ(1, ups.count());
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(graph, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
}

} // namespace
