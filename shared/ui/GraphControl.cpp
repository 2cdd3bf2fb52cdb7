/*
 * Holds two axes and a list of point rings, and draws them as a graph that the mouse can pan or
 * zoom. Changed settings and points lead to a repaint through update(), while the shown ranges,
 * the label width and the plot area are worked out again whenever they are needed. Painting fixes
 * ranges and area first, traces the plots, collects their shapes from the top plot down, and then
 * paints them from the bottom plot up. A drag starts in the press handler, pans or stretches the
 * zoom rectangle in the move handler, and ends in the release handler.
 */
#include "ui/GraphControl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace halvane
{
namespace
{
constexpr int kMargin = 6;
constexpr int kTickLength = 4;
constexpr int kPixelsPerXTick = 90;
constexpr int kPixelsPerYTick = 36;

// 450 pixels at 90 a tick ask for 5 ticks. A control too small for its margins can pass a negative
// length, which still asks for one.
int tickCount(int pixels, int perTick)
{
    return std::max(1, pixels / perTick);
}
// Ticks are evenly spaced, so the first gap stands for all; with fewer than two ticks there is no
// gap and the step is 0.
double tickStep(const std::vector<double>& ticks)
{
    return ticks.size() > 1 ? ticks[1] - ticks[0] : 0;
}

// The rows of each pixel column that opaque plots drawn later cover, so that a plot below skips the pixels that
// would be painted over: with many dense plots each column's extents overlap several times.
class ColumnCover
{
  public:
    // A negative width counts as zero columns, and without columns take() does nothing.
    explicit ColumnCover(int width) : m_columns(static_cast<std::size_t>(std::max(width, 0))) {}

    // Calls `part(top, bottom)` for each stretch of rows [top, bottom] of the column not yet covered; with `covers`
    // the rows count as covered afterwards.
    template <class Part> void take(int column, int top, int bottom, bool covers, Part&& part)
    {
        // Columns outside the area are dropped here, so callers may pass any column; rows are not
        // clipped.
        if (column < 0 || column >= static_cast<int>(m_columns.size()))
            return;
        auto& spans = m_columns[static_cast<std::size_t>(column)];
        // `from` is the first row not yet dealt with. With rows 10 to 20 covered, taking 5 to 30
        // reports 5 to 9, then 21 to 30. `part` runs while the spans are being walked, so it must
        // not cover rows of the same column in this object.
        int from = top;
        for (const auto& [a, b] : spans)
        {
            if (b < from)
                continue;
            if (a > bottom)
                break;
            if (a > from)
                part(from, a - 1);
            from = b + 1;
            if (from > bottom)
                break;
        }
        if (from <= bottom)
            part(from, bottom);
        if (!covers)
            return;
        // The search starts at top - 1 and the loop runs to bottom + 1 so that touching spans
        // merge too: with 3 to 5 and 8 to 9 stored, taking 6 to 7 leaves the single span 3 to 9.
        // Without this, spans would pile up and slow later calls.
        auto first = std::lower_bound(spans.begin(), spans.end(), top - 1,
                                      [](const std::pair<int, int>& s, int y) { return s.second < y; });
        auto last = first;
        for (; last != spans.end() && last->first <= bottom + 1; ++last)
        {
            top = std::min(top, last->first);
            bottom = std::max(bottom, last->second);
        }
        first = spans.erase(first, last);
        spans.insert(first, {top, bottom});
    }

  private:
    std::vector<std::vector<std::pair<int, int>>> m_columns; // sorted, apart
};

// The pixels of a 32-bit image, written without a painter.
class Pixels
{
  public:
    // bits() detaches a shared image, so the pointer is taken once, and the image must keep this
    // buffer for as long as the object is used.
    explicit Pixels(QImage& image)
        : m_bits(image.bits()), m_stride(image.bytesPerLine()), m_width(image.width()), m_height(image.height())
    {
    }
    // Each rectangle, a column wide, filled with an opaque colour, clipped to the image.
    void fillColumns(const std::vector<QRect>& columns, QRgb colour) const
    {
        // With alpha forced to 255 the value is the same in plain RGB and in premultiplied ARGB,
        // so both image formats can take it.
        const quint32 value = 0xFF000000u | colour;
        for (const QRect& c : columns)
        {
            const int x = c.left();
            if (x < 0 || x >= m_width)
                continue;
            // QRect's bottom is its last row, not one past it. A rectangle wholly above or below
            // the image ends up with top > bottom and writes nothing.
            const int top = std::max(c.top(), 0), bottom = std::min(c.bottom(), m_height - 1);
            uchar* row = m_bits + top * m_stride + x * 4;
            for (int y = top; y <= bottom; ++y, row += m_stride)
                *reinterpret_cast<quint32*>(row) = value;
        }
    }

  private:
    uchar* m_bits;
    qsizetype m_stride;
    int m_width;
    int m_height;
};
} // namespace

GraphControl::GraphControl(QWidget* parent) : QWidget(parent)
{
    // Strong focus lets the control receive keys after a click or Tab, and mouse tracking makes
    // move events arrive with no button held.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Qt no longer clears the background before a paint, so paintEvent has to fill the whole
    // control itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_x.maximum = 10000;
}

GraphControl::~GraphControl() = default;

void GraphControl::setCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

// An auto-scaled Y axis follows only the points inside the X range shown, so this calls itself
// once for X; the X branch never asks for Y, which ends the recursion. Without any data in view
// the stored range is used.
ValueRange GraphControl::range(Axis axis) const
{
    const GraphAxis& a = axisRef(axis);
    if (!a.autoScale)
        return {a.minimum, a.maximum};
    std::optional<ValueRange> data;
    const auto take = [&](const std::optional<ValueRange>& r)
    {
        if (r)
            Widen(data, r->min, r->max);
    };
    if (axis == Axis::X)
    {
        for (const auto& p : m_plots)
            take(p->data.xRange());
    }
    else
    {
        const ValueRange x = range(Axis::X);
        for (const auto& p : m_plots)
            take(p->data.yRangeWithin(x.min, x.max));
    }
    if (!data)
        return {a.minimum, a.maximum};
    // The X axis ends at the first and the last sample: there are no peaks to keep off its edges.
    return AutoScaleRange(*data, axis == Axis::Y ? kAutoScaleMargin : 0);
}

// The values are stored even while the axis auto-scales, but then show only when there is no data;
// auto-scale itself stays as it was.
void GraphControl::setRange(Axis axis, double min, double max)
{
    GraphAxis& a = axisRef(axis);
    a.minimum = min;
    a.maximum = max;
    update();
}

// The other end comes from the stored range, not from the one auto-scale is showing.
void GraphControl::setMinimum(Axis axis, double min)
{
    setRange(axis, min, axisRef(axis).maximum);
}
void GraphControl::setMaximum(Axis axis, double max)
{
    setRange(axis, axisRef(axis).minimum, max);
}

void GraphControl::setAutoScale(Axis axis, bool on)
{
    GraphAxis& a = axisRef(axis);
    if (a.autoScale && !on)
    {
        // The shown range must be read while the flag is still on; afterwards range() would return
        // the stored values and the view would jump.
        const ValueRange shown = range(axis);
        a.minimum = shown.min;
        a.maximum = shown.max;
    }
    a.autoScale = on;
    update();
}

void GraphControl::setAxisCaption(Axis axis, const QString& caption)
{
    axisRef(axis).caption = caption;
    update();
}

void GraphControl::setNumberFormat(Axis axis, const QString& format)
{
    axisRef(axis).format = format;
    update();
}

void GraphControl::setTickColor(Axis axis, const QColor& colour)
{
    axisRef(axis).tickColor = colour;
    update();
}

void GraphControl::setPlotCount(int count)
{
    while (plotCount() < count)
        addPlot();
}

// Returns the new plot's number, which equals the new count because numbering starts at 1.
int GraphControl::addPlot()
{
    auto p = std::make_unique<Plot>();
    p->colour = Qt::black;
    p->data.setCapacity(m_chartLength);
    m_plots.push_back(std::move(p));
    return plotCount();
}

// Creates the plots up to `number`, which must be at least 1. Plots are held by pointer, so the
// returned reference survives later additions to the list.
GraphControl::Plot& GraphControl::plot(int number)
{
    setPlotCount(number);
    return *m_plots[number - 1];
}

void GraphControl::setPlotColor(int plotNumber, const QColor& colour)
{
    if (plotNumber < 1)
        return;
    plot(plotNumber).colour = colour;
    update();
}

QColor GraphControl::plotColor(int plotNumber) const
{
    // Reading does not create plots, unlike the setters: an unknown number gives an invalid
    // colour.
    if (plotNumber < 1 || plotNumber > plotCount())
        return {};
    return m_plots[plotNumber - 1]->colour;
}

const PlotRing& GraphControl::plotData(int plotNumber) const
{
    // One shared empty ring gives unknown numbers something to refer to that outlives the call.
    static const PlotRing empty(1);
    if (plotNumber < 1 || plotNumber > plotCount())
        return empty;
    return m_plots[plotNumber - 1]->data;
}

void GraphControl::chartXY(const GraphMatrix& values)
{
    // Row 0 holds only X values, so there is nothing to chart without a second row. A matrix of 3
    // rows and 100 columns appends 100 points each to plots 1 and 2.
    if (values.rows() < 2)
        return;
    for (int r = 1; r < values.rows(); ++r)
    {
        PlotRing& ring = plot(r).data;
        for (int c = 0; c < values.columns(); ++c)
            ring.append(values.at(0, c), values.at(r, c));
    }
    update();
}

void GraphControl::appendPoints(int plotNumber, const double* x, const double* y, std::size_t count)
{
    if (plotNumber < 1)
        return;
    PlotRing& ring = plot(plotNumber).data;
    for (std::size_t i = 0; i < count; ++i)
        ring.append(x[i], y[i]);
    update();
}

void GraphControl::clearData()
{
    for (auto& p : m_plots)
        p->data.clear();
    update();
}

void GraphControl::clearPlot(int number)
{
    plot(number).data.clear();
    update();
}

void GraphControl::setChartLength(std::size_t points)
{
    // A ring holds at least one point. Existing plots are resized here, and addPlot gives the same
    // length to later ones.
    m_chartLength = std::max<std::size_t>(points, 1);
    for (auto& p : m_plots)
        p->data.setCapacity(m_chartLength);
    update();
}

void GraphControl::setTrackMode(TrackMode mode)
{
    m_trackMode = mode;
    // Leaving tracking abandons a drag in progress, so its release will not zoom; a change between
    // other modes keeps the drag.
    if (mode == TrackMode::None)
        m_dragStart.reset();
    update();
}

void GraphControl::setBackgroundColors(const QColor& frame, const QColor& plotArea)
{
    m_frameColour = frame;
    m_plotAreaColour = plotArea;
    update();
}

void GraphControl::setGridColor(const QColor& colour)
{
    m_gridColour = colour;
    update();
}

// The width of the widest Y label. plotArea() needs it for its left edge, so calling plotArea()
// here would recurse without end; top and bottom are therefore computed here by the same formulas,
// and the two places must change together.
int GraphControl::labelWidth() const
{
    const QFontMetrics fm = fontMetrics();
    const int top = m_caption.isEmpty() ? kMargin : fm.height() + 2 * kMargin;
    const int bottom = height() - (kMargin + fm.height() + kTickLength + (m_x.caption.isEmpty() ? 0 : fm.height() + 2));
    const ValueRange y = range(Axis::Y);
    const std::vector<double> ticks = AxisTicks(y.min, y.max, tickCount(bottom - top, kPixelsPerYTick));
    // Starting from one digit keeps some room when there are no ticks.
    int width = fm.horizontalAdvance("0");
    for (double t : ticks)
        width = std::max(width, fm.horizontalAdvance(AxisLabel(t, m_y.format, tickStep(ticks))));
    return width;
}

QRect GraphControl::plotArea() const
{
    const QFontMetrics fm = fontMetrics();
    const int top = m_caption.isEmpty() ? kMargin : fm.height() + 2 * kMargin;
    // From the left: margin, rotated caption if there is one, widest label, tick mark and a small
    // gap.
    const int left = kMargin + (m_y.caption.isEmpty() ? 0 : fm.height() + 4) + labelWidth() + kTickLength + 2;
    const int bottom = height() - (kMargin + fm.height() + kTickLength + (m_x.caption.isEmpty() ? 0 : fm.height() + 2));
    // X labels are centred on their ticks, so half of a five-digit label may stick out past the
    // right edge.
    const int right = width() - 2 * kMargin - fm.horizontalAdvance("00000") / 2;
    // The corners are inclusive, so the area is at least 2 by 2 pixels however small the control,
    // and the divisions by its width and height never meet zero.
    return QRect(QPoint(left, top), QPoint(std::max(left + 1, right), std::max(top + 1, bottom)));
}

void GraphControl::setRanges(const AxisRanges& r)
{
    // Both ranges are read before either is changed, since a new X range would alter what an
    // auto-scaled Y axis shows. Only an axis whose range differs loses auto-scale, so a vertical
    // pan leaves X following the data.
    const AxisRanges before = ranges();
    if (r.x.min != before.x.min || r.x.max != before.x.max)
    {
        m_x.autoScale = false;
        m_x.minimum = r.x.min;
        m_x.maximum = r.x.max;
    }
    if (r.y.min != before.y.min || r.y.max != before.y.max)
    {
        m_y.autoScale = false;
        m_y.minimum = r.y.min;
        m_y.maximum = r.y.max;
    }
    update();
}

std::vector<PlotRing::Trace> GraphControl::traceAll(const PlotMapping& mapping) const
{
    // Tracing a plot reads only its own ring, so large plots are traced on a second thread as well; more cost more
    // in starting than the tracing of whole blocks leaves them to do.
    constexpr std::size_t kPointsPerThread = 250000;
    constexpr std::size_t kMaxThreads = 2;
    const std::size_t n = m_plots.size();
    std::vector<PlotRing::Trace> traces(n);
    std::size_t points = 0;
    for (const auto& plot : m_plots)
        points += plot->data.size();
    // 600000 points in 3 plots on 4 cores give min(2, 3, 4, 2) = 2 threads; 200000 points give 0,
    // raised to 1. The same lower bound covers a system that reports 0 cores.
    const std::size_t threads = std::clamp<std::size_t>(
        std::min({points / kPointsPerThread, n, std::size_t(std::thread::hardware_concurrency()), kMaxThreads}), 1,
        kMaxThreads);
    // Each thread takes the next plot not yet taken, so one that the system holds back leaves its share to others.
    std::atomic<std::size_t> next{0};
    const auto traceRest = [&]
    {
        // The atomic increment hands each index to one thread, and each result goes to its own
        // element of a vector already at full size, so no lock is needed.
        for (std::size_t k = next++; k < n; k = next++)
            traces[k] = m_plots[k]->data.trace(mapping);
    };
    {
        // Leaving this block joins the helpers, so the traces are complete before they are
        // returned and the captured locals outlive the threads. The calling thread does its share
        // too, hence the count from 1.
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(traceRest);
        traceRest();
    }
    return traces;
}

void GraphControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    // Area and ranges are taken once, so that ticks, grid and plots of one frame agree.
    const QRect area = plotArea();
    const AxisRanges r = ranges();

    // The frame around the plot area and the area itself, each pixel filled once.
    p.fillRect(QRect(0, 0, width(), area.top()), m_frameColour);
    // The bottom strip starts one row past the area: with height 400 and area.bottom() 369 it
    // fills 30 rows from row 370.
    p.fillRect(QRect(0, area.bottom() + 1, width(), height() - area.bottom() - 1), m_frameColour);
    p.fillRect(QRect(0, area.top(), area.left(), area.height()), m_frameColour);
    p.fillRect(QRect(area.right() + 1, area.top(), width() - area.right() - 1, area.height()), m_frameColour);
    if (!m_caption.isEmpty())
    {
        p.setPen(m_y.tickColor);
        p.drawText(QRect(0, kMargin / 2, width(), fm.height() + kMargin), Qt::AlignCenter, m_caption);
    }

    const std::vector<double> xTicks = AxisTicks(r.x.min, r.x.max, tickCount(area.width(), kPixelsPerXTick));
    const std::vector<double> yTicks = AxisTicks(r.y.min, r.y.max, tickCount(area.height(), kPixelsPerYTick));
    const double xSpan = r.x.max - r.x.min, ySpan = r.y.max - r.y.min;
    // With the area at left 50, 500 wide, and a range of 0 to 100, the value 20 lands on pixel
    // 150. Y is turned round because pixel rows grow downwards.
    const auto xPixel = [&](double v) { return area.left() + (v - r.x.min) * area.width() / xSpan; };
    const auto yPixel = [&](double v) { return area.top() + (r.y.max - v) * area.height() / ySpan; };

    p.setPen(m_x.tickColor);
    for (double t : xTicks)
    {
        const double x = xPixel(t);
        p.drawLine(QPointF(x, area.bottom() + 1), QPointF(x, area.bottom() + kTickLength));
        const QString label = AxisLabel(t, m_x.format, tickStep(xTicks));
        const int w = fm.horizontalAdvance(label);
        // The point given to drawText is the text's baseline, so the ascent is added to put the
        // label below the tick.
        p.drawText(QPointF(x - w / 2.0, area.bottom() + kTickLength + fm.ascent() + 1), label);
    }
    if (!m_x.caption.isEmpty())
        p.drawText(QRect(area.left(), height() - kMargin / 2 - fm.height(), area.width(), fm.height()), Qt::AlignCenter,
                   m_x.caption);
    p.setPen(m_y.tickColor);
    for (double t : yTicks)
    {
        const double y = yPixel(t);
        p.drawLine(QPointF(area.left() - kTickLength, y), QPointF(area.left() - 1, y));
        const QString label = AxisLabel(t, m_y.format, tickStep(yTicks));
        const int w = fm.horizontalAdvance(label);
        // Labels are right-aligned, ending two pixels before their tick marks.
        p.drawText(QPointF(area.left() - kTickLength - 2 - w, y + fm.ascent() / 2.0 - 1), label);
    }
    if (!m_y.caption.isEmpty())
    {
        // After the turn, the text's x direction runs up the control, so a rectangle as long as
        // the area is high, centred on the origin, centres the caption beside it.
        p.save();
        p.translate(kMargin / 2, area.center().y());
        p.rotate(-90);
        p.drawText(QRect(-area.height() / 2, 0, area.height(), fm.height()), Qt::AlignCenter, m_y.caption);
        p.restore();
    }

    // The mapping knows only the area's size, so traces are relative to its top left corner, not
    // to the control's.
    const PlotMapping mapping{r.x.min, r.x.max, r.y.min, r.y.max, area.width(), area.height()};
    // A column's vertical extent, and the line from it to the next column's, are filled as one-pixel-wide
    // rectangles; only the lines between sparse points are stroked. The plots are traced last to first, so each
    // skips what later ones paint over.
    struct Layer
    {
        std::vector<QRect> extents;
        std::vector<QLineF> joins;
        std::vector<QPointF> dots;
    };
    const std::vector<PlotRing::Trace> traces = traceAll(mapping);
    std::vector<Layer> layers(m_plots.size());
    ColumnCover cover(area.width());
    for (std::size_t k = m_plots.size(); k-- > 0;)
    {
        Layer& layer = layers[k];
        const bool opaque = m_plots[k]->colour.alpha() == 255;
        // Tracks the rows a translucent plot has already used itself; an opaque plot relies on
        // `cover` and needs no columns here.
        ColumnCover own(opaque ? 0 : area.width());
        for (const auto& line : traces[k])
        {
            // A lone point has no segment to draw and would otherwise vanish.
            if (line.size() == 1)
                layer.dots.emplace_back(line[0].first, line[0].second);
            for (std::size_t i = 1; i < line.size(); ++i)
            {
                const auto [ax, ay] = line[i - 1];
                const auto [bx, by] = line[i];
                // floor, not a plain cast, because a cast rounds towards zero: -0.5 has to give
                // column -1, which take() drops, and not column 0.
                const int ca = static_cast<int>(std::floor(ax)), cb = static_cast<int>(std::floor(bx));
                const int ra = static_cast<int>(std::floor(ay)), rb = static_cast<int>(std::floor(by));
                const auto fill = [&](int column, int from, int to)
                {
                    const auto add = [&](int top, int bottom)
                    { layer.extents.emplace_back(column, top, 1, bottom - top + 1); };
                    if (opaque)
                        return cover.take(column, std::min(from, to), std::max(from, to), true, add);
                    // A translucent plot lets the ones below show, and blends each of its own pixels once.
                    cover.take(column, std::min(from, to), std::max(from, to), false,
                               [&](int top, int bottom) { own.take(column, top, bottom, true, add); });
                };
                if (ax == bx)
                {
                    fill(ca, ra, rb);
                    continue;
                }
                // From one column's centre to the next one's, the line steps across halfway down.
                if (std::fabs(bx - ax) == 1.0f && ax - static_cast<float>(ca) == 0.5f)
                {
                    // From row 20 in column 10 to row 30 in column 11, column 10 gets rows 20 to
                    // 25 and column 11 rows 25 to 30; sharing the middle row keeps the line
                    // unbroken.
                    const int middle = ra + (rb - ra) / 2;
                    fill(ca, ra, middle);
                    fill(cb, middle, rb);
                    continue;
                }
                layer.joins.emplace_back(ax, ay, bx, by);
            }
        }
    }

    // The plot area, its grid and its plots, drawn with its top left corner at the painter's origin. With `pixels`,
    // the painter is on those pixels' image and opaque extents are written into it directly: through the raster engine
    // a one-pixel-wide rectangle costs about 200 ns, most of a frame of 16 dense plots.
    const auto paintArea = [&](QPainter& ap, const Pixels* pixels)
    {
        ap.fillRect(QRect(QPoint(0, 0), area.size()), m_plotAreaColour);
        // A pen of width 0 is cosmetic: it stays one device pixel wide under any scaling.
        ap.setPen(QPen(m_gridColour, 0, Qt::DotLine));
        for (double t : xTicks)
            ap.drawLine(QPointF(xPixel(t) - area.left(), 0), QPointF(xPixel(t) - area.left(), area.height() - 1));
        for (double t : yTicks)
            ap.drawLine(QPointF(0, yPixel(t) - area.top()), QPointF(area.width() - 1, yPixel(t) - area.top()));
        // Painting runs in plot order, so higher numbers end up on top, as the cover computed
        // above assumes.
        for (std::size_t k = 0; k < m_plots.size(); ++k)
        {
            const Layer& layer = layers[k];
            const QColor colour = m_plots[k]->colour;
            if (pixels && colour.alpha() == 255)
                pixels->fillColumns(layer.extents, colour.rgb());
            else
            {
                // An outline would widen the one-pixel rectangles. Translucent colours come this
                // way even with `pixels`, since they must be blended rather than written over.
                ap.setPen(Qt::NoPen);
                ap.setBrush(colour);
                ap.drawRects(layer.extents.data(), static_cast<int>(layer.extents.size()));
            }
            ap.setPen(QPen(colour, 0));
            ap.setBrush(Qt::NoBrush);
            ap.drawLines(layer.joins.data(), static_cast<int>(layer.joins.size()));
            ap.drawPoints(layer.dots.data(), static_cast<int>(layer.dots.size()));
        }
    };
    // A device that is not one pixel a unit gets the plots drawn on it at its own resolution.
    if (devicePixelRatioF() == 1.0 && !area.isEmpty())
    {
        const QImage::Format format =
            m_plotAreaColour.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
        // The image is allocated again only when size or format changes.
        if (m_areaImage.size() != area.size() || m_areaImage.format() != format)
            m_areaImage = QImage(area.size(), format);
        // A translucent area colour would blend with the previous frame left in the image; an
        // opaque one overwrites it.
        if (format != QImage::Format_RGB32)
            m_areaImage.fill(Qt::transparent);
        {
            const Pixels pixels(m_areaImage); // before the painter holds the image's buffer
            QPainter ap(&m_areaImage);
            paintArea(ap, &pixels);
        }
        p.drawImage(area.topLeft(), m_areaImage);
    }
    else
    {
        p.save();
        // Here the clip keeps strokes off the labels, as the image's edges do in the other branch.
        p.setClipRect(area);
        p.translate(area.topLeft());
        paintArea(p, nullptr);
        p.restore();
    }

    if (m_dragStart && (m_trackMode == TrackMode::ZoomXY || m_trackMode == TrackMode::ZoomY))
    {
        // The drag may run up or left, so the corners are put in order first. A Y-only zoom shows
        // the full width, because the horizontal extent has no effect on it.
        QRect band = QRect(*m_dragStart, m_dragLast).normalized();
        if (m_trackMode == TrackMode::ZoomY)
            band = QRect(area.left(), band.top(), area.width(), band.height());
        p.setPen(QPen(Qt::black, 0, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(band.intersected(area));
    }
    p.setPen(m_x.tickColor);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's size each way,
    // hence the -1 to stay inside the area.
    p.drawRect(area.adjusted(0, 0, -1, -1));
}

void GraphControl::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_trackMode != TrackMode::None && plotArea().contains(pos))
    {
        m_dragStart = pos;
        m_dragLast = pos;
    }
    event->accept();
}

void GraphControl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_dragStart)
    {
        if (m_trackMode == TrackMode::PanXY || m_trackMode == TrackMode::PanY)
        {
            // Panning is applied step by step from the last position, against ranges already
            // moved, so m_dragLast must be updated after it. The area is fetched anew because
            // changed Y labels can alter its width.
            const QRect area = plotArea();
            setRanges(PanRanges(ranges(), m_trackMode, area.width(), area.height(), pos.x() - m_dragLast.x(),
                                pos.y() - m_dragLast.y()));
            emit panGraph();
        }
        m_dragLast = pos;
        update();
    }
    emit mouseMove(event->buttons(), event->modifiers(), pos);
}

void GraphControl::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_dragStart && event->button() == Qt::LeftButton)
    {
        const QPoint start = *m_dragStart;
        // The start is copied before the reset, and the drag is over before any slot runs.
        m_dragStart.reset();
        const QRect area = plotArea();
        // Positions are made relative to the area. A pan mode or too small a rectangle gives no
        // result, so a plain click leaves the ranges alone.
        if (auto zoomed = ZoomRanges(ranges(), m_trackMode, area.width(), area.height(), start.x() - area.left(),
                                     start.y() - area.top(), pos.x() - area.left(), pos.y() - area.top()))
        {
            setRanges(*zoomed);
            emit zoomGraph();
        }
        update();
    }
    emit mouseUp(event->button(), event->modifiers(), pos);
}

void GraphControl::keyPressEvent(QKeyEvent* event)
{
    // The signal goes out first; the base class then leaves the key unhandled so that it can reach
    // the parent.
    emit keyDown(event->key(), event->modifiers());
    QWidget::keyPressEvent(event);
}

void GraphControl::keyReleaseEvent(QKeyEvent* event)
{
    // A held key produces repeated release events, so those are skipped and keyUp marks the real
    // release; keyDown does repeat.
    if (!event->isAutoRepeat())
        emit keyUp(event->key(), event->modifiers());
    QWidget::keyReleaseEvent(event);
}

void GraphControl::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

} // namespace halvane
