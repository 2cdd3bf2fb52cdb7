/*
 * Stores plot points in a ring, keeps summaries of 128-slot and 16-slot blocks beside them, and
 * derives ranges and drawable lines from both. append() updates the slot and its two summaries
 * together; whatever moves points to other slots must rebuild the summaries, since they are tied
 * to slot numbers. Range queries and trace() go through visit(), which offers whole blocks first
 * and falls back to smaller pieces. For a trace, the pieces are gathered into runs per pixel
 * column, and TraceBuilder clips these into polylines.
 */
#include "ui/PlotRing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvane
{
namespace
{
bool finite(float x, float y)
{
    return std::isfinite(x) && std::isfinite(y);
}

// Feeds the points of a line in order and keeps what lies between one column left of the area and one column right
// of it, cutting the segments that cross those edges, so that a painter never meets coordinates far outside.
class TraceBuilder
{
  public:
    // X is cut one pixel outside the area, while Y is only clamped, to generous limits: a height
    // of 100 allows rows from -416 to 516.
    TraceBuilder(int width, int height)
        : m_lo(-1.0), m_hi(width + 1.0), m_yLo(-4.0 * height - 16), m_yHi(5.0 * height + 16)
    {
    }

    void point(double x, double y)
    {
        y = std::clamp(y, m_yLo, m_yHi);
        if (!m_havePrev)
        {
            m_havePrev = true;
            m_prevX = x;
            m_prevY = y;
            if (x >= m_lo && x <= m_hi)
                push(x, y);
            return;
        }
        double t0 = 0, t1 = 1;
        const double dx = x - m_prevX;
        // t0 and t1 bound the visible part of the segment as fractions of its length. With m_lo at
        // -1, a segment from x -11 to 9 has dx 20 and gets t0 = 10 / 20 = 0.5, so it starts at x
        // -1.
        if (!clip(-dx, m_prevX - m_lo, t0, t1) || !clip(dx, m_hi - m_prevX, t0, t1))
        {
            // An unseen segment still moves the previous point on, as the next segment may enter
            // the area from there.
            m_prevX = x;
            m_prevY = y;
            return;
        }
        const double dy = y - m_prevY;
        push(m_prevX + t0 * dx, m_prevY + t0 * dy);
        push(m_prevX + t1 * dx, m_prevY + t1 * dy);
        m_prevX = x;
        m_prevY = y;
    }

    // Where the line stands now; nothing at the start of a stretch.
    std::optional<double> lastY() const
    {
        if (!m_havePrev)
            return std::nullopt;
        return m_prevY;
    }

    void breakLine()
    {
        if (!m_current.empty())
            m_out.push_back(std::move(m_current));
        // A moved-from vector has unspecified contents, so it is cleared before the next stretch
        // uses it.
        m_current.clear();
        m_havePrev = false;
    }

    std::vector<std::vector<std::pair<float, float>>> take()
    {
        breakLine();
        return std::move(m_out);
    }

  private:
    static bool clip(double p, double q, double& t0, double& t1)
    {
        // The segment runs parallel to this edge, so it lies wholly inside or wholly outside; q
        // tells which, and dividing by p is avoided.
        if (p == 0)
            return q >= 0;
        const double r = q / p;
        if (p < 0)
        {
            if (r > t1)
                return false;
            t0 = std::max(t0, r);
        }
        else
        {
            if (r < t0)
                return false;
            t1 = std::min(t1, r);
        }
        return true;
    }

    void push(double x, double y)
    {
        const std::pair<float, float> p{static_cast<float>(x), static_cast<float>(y)};
        // Each segment pushes both its ends, so a joint shared by two segments arrives twice and
        // is kept once.
        if (m_current.empty() || m_current.back() != p)
            m_current.push_back(p);
    }

    double m_lo, m_hi, m_yLo, m_yHi;
    bool m_havePrev = false;
    double m_prevX = 0, m_prevY = 0;
    std::vector<std::pair<float, float>> m_current;
    std::vector<std::vector<std::pair<float, float>>> m_out;
};
} // namespace

void Widen(std::optional<ValueRange>& range, double lo, double hi)
{
    if (!range)
        range = ValueRange{lo, hi};
    range->min = std::min(range->min, lo);
    range->max = std::max(range->max, hi);
}

void PlotRing::Summary::add(float x, float y)
{
    // Gaps count as written too, because visitRange() compares this number with the slots of the
    // block.
    ++written;
    if (!finite(x, y))
    {
        hasGap = true;
        return;
    }
    if (count == 0)
    {
        xMin = xMax = firstX = x;
        yMin = yMax = firstY = y;
    }
    else
    {
        xMin = std::min(xMin, x);
        xMax = std::max(xMax, x);
        yMin = std::min(yMin, y);
        yMax = std::max(yMax, y);
    }
    lastX = x;
    lastY = y;
    ++count;
}

PlotRing::PlotRing(std::size_t capacity)
{
    setCapacity(capacity);
}

void PlotRing::setCapacity(std::size_t capacity)
{
    // At least one slot must exist, since slot numbers are taken modulo the ring size.
    capacity = std::max<std::size_t>(capacity, 1);
    if (capacity == m_x.size())
        return;
    const std::size_t keep = std::min(m_count, capacity);
    std::vector<float> x(capacity), y(capacity);
    for (std::size_t i = 0; i < keep; ++i)
    {
        // Copies the newest points, oldest first. With 5 full slots, m_head at 2 and 3 points to
        // keep, it reads slots 4, 0 and 1. Adding the size before subtracting keeps the unsigned
        // value from wrapping.
        const std::size_t from = (m_head + m_x.size() - keep + i) % m_x.size();
        x[i] = m_x[from];
        y[i] = m_y[from];
    }
    m_x = std::move(x);
    m_y = std::move(y);
    m_count = keep;
    // A ring filled exactly wraps to slot 0, where its oldest point now lies. The origin stays, as
    // the copied X values are relative to it.
    m_head = keep % capacity;
    rebuildSummaries();
}

void PlotRing::clear()
{
    m_count = 0;
    m_head = 0;
    // The next finite X becomes the new origin; that is possible only because no stored value
    // depends on the old one.
    m_haveOrigin = false;
    m_origin = 0;
    rebuildSummaries();
}

void PlotRing::rebuildSummaries()
{
    // Rounded up, so a capacity that is no multiple of the block size gets a shorter last block.
    // The loop below relies on the points lying in slots 0 to m_count - 1.
    m_blocks.assign((m_x.size() + kBlock - 1) / kBlock, Summary{});
    m_subBlocks.assign((m_x.size() + kSubBlock - 1) / kSubBlock, Summary{});
    for (std::size_t i = 0; i < m_count; ++i)
    {
        m_blocks[i / kBlock].add(m_x[i], m_y[i]);
        m_subBlocks[i / kSubBlock].add(m_x[i], m_y[i]);
    }
}

void PlotRing::append(double x, double y)
{
    // A NaN or infinite X must not become the origin, or every later stored X would be non-finite.
    if (!m_haveOrigin && std::isfinite(x))
    {
        m_origin = x;
        m_haveOrigin = true;
    }
    const std::size_t slot = m_head;
    // Entering a block restarts its summary, though its later slots may still hold old points.
    // Until the block is refilled, written is below its size and those points are visited in
    // smaller pieces.
    if (slot % kBlock == 0)
        m_blocks[slot / kBlock] = Summary{};
    if (slot % kSubBlock == 0)
        m_subBlocks[slot / kSubBlock] = Summary{};
    m_x[slot] = static_cast<float>(x - m_origin);
    m_y[slot] = static_cast<float>(y);
    m_blocks[slot / kBlock].add(m_x[slot], m_y[slot]);
    m_subBlocks[slot / kSubBlock].add(m_x[slot], m_y[slot]);
    m_head = (slot + 1) % m_x.size();
    m_count = std::min(m_count + 1, m_x.size());
}

std::pair<double, double> PlotRing::at(std::size_t i) const
{
    const std::size_t n = m_x.size();
    // The index i must be below size(); the sum wraps from the last slot to slot 0.
    const std::size_t slot = (m_head + n - m_count + i) % n;
    return {m_x[slot] + m_origin, m_y[slot]};
}

template <class OnSummary, class OnPoint>
void PlotRing::visitRange(std::size_t begin, std::size_t end, OnSummary& onSummary, OnPoint& onPoint) const
{
    const std::size_t n = m_x.size();
    std::size_t i = begin;
    // Tries the largest piece that starts at i, then the smaller one, then the single point. 128
    // is a multiple of 16, so a refused large block can be offered again as small ones from the
    // same slot. A callback that answers false must not have used the block, or its points would
    // count twice.
    while (i < end)
    {
        // A summary stands for its block only when every slot of it was written since the block was started.
        if (i % kBlock == 0)
        {
            const std::size_t e = std::min(i + kBlock, n);
            if (e <= end && m_blocks[i / kBlock].written == e - i && onSummary(m_blocks[i / kBlock], i, e))
            {
                i = e;
                continue;
            }
        }
        if (i % kSubBlock == 0)
        {
            const std::size_t e = std::min(i + kSubBlock, n);
            if (e <= end && m_subBlocks[i / kSubBlock].written == e - i && onSummary(m_subBlocks[i / kSubBlock], i, e))
            {
                i = e;
                continue;
            }
        }
        onPoint(i);
        ++i;
    }
}

template <class OnSummary, class OnPoint> void PlotRing::visit(OnSummary&& onSummary, OnPoint&& onPoint) const
{
    // A ring not yet full has its points in slots 0 to m_count - 1, already in age order. Once
    // full, the oldest is at m_head, so the walk takes the tail first and then the front.
    if (m_count < m_x.size())
        return visitRange(0, m_count, onSummary, onPoint);
    visitRange(m_head, m_x.size(), onSummary, onPoint);
    visitRange(0, m_head, onSummary, onPoint);
}

std::optional<ValueRange> PlotRing::xRange() const
{
    std::optional<ValueRange> r;
    const auto take = [&](double lo, double hi) { Widen(r, lo, hi); };
    visit(
        [&](const Summary& b, std::size_t, std::size_t)
        {
            if (b.count)
                take(b.xMin, b.xMax);
            return true;
        },
        [&](std::size_t i)
        {
            if (finite(m_x[i], m_y[i]))
                take(m_x[i], m_x[i]);
        });
    if (r)
    {
        // Stored X values are relative, so the origin is added back to both ends.
        r->min += m_origin;
        r->max += m_origin;
    }
    return r;
}

std::optional<ValueRange> PlotRing::yRangeWithin(double xMin, double xMax) const
{
    // The window is shifted to the stored X values once, instead of shifting every point.
    const double lo = xMin - m_origin, hi = xMax - m_origin;
    std::optional<ValueRange> r;
    const auto take = [&](double a, double b) { Widen(r, a, b); };
    visit(
        [&](const Summary& b, std::size_t, std::size_t)
        {
            if (b.count == 0 || b.xMax < lo || b.xMin > hi)
                return true;
            // All points of the block are in the window, so its Y range holds as it is. A block
            // that only overlaps the window is refused below and looked at in finer pieces.
            if (b.xMin >= lo && b.xMax <= hi)
            {
                take(b.yMin, b.yMax);
                return true;
            }
            return false;
        },
        [&](std::size_t i)
        {
            if (finite(m_x[i], m_y[i]) && m_x[i] >= lo && m_x[i] <= hi)
                take(m_y[i], m_y[i]);
        });
    return r;
}

std::vector<std::vector<std::pair<float, float>>> PlotRing::trace(const PlotMapping& map) const
{
    const int width = std::max(map.width, 1);
    const int height = std::max(map.height, 1);
    const double xSpan = map.xMax - map.xMin;
    const double ySpan = map.yMax - map.yMin;
    TraceBuilder out(width, height);
    // Written as !(span > 0) so that a NaN span is caught along with zero and reversed ones; the
    // result is then an empty trace.
    if (m_count == 0 || !(xSpan > 0) || !(ySpan > 0) || !std::isfinite(xSpan) || !std::isfinite(ySpan))
        return out.take();
    const double sx = width / xSpan;
    const double sy = height / ySpan;
    const double x0 = map.xMin - m_origin;
    const double yTop = map.yMax;
    const auto px = [x0, sx](float x) { return (x - x0) * sx; };
    const auto py = [yTop, sy](float y) { return (yTop - y) * sy; };
    const double right = width;
    // Everything left of the area shares column -1 and everything right of it shares column width.
    // Testing before the cast matters, since converting a double too large for int is undefined.
    const auto column = [width, right](double p) -> int
    {
        if (!(p >= 0))
            return -1;
        if (p >= right)
            return width;
        return static_cast<int>(p);
    };

    // Consecutive points in one pixel column make a run, drawn as its first point, its vertical extent and its
    // last point; runs off either side keep only their ends, which the clipping turns into the entering line.
    struct Run
    {
        bool active = false;
        int col = 0;
        // Pixel rows grow downward: lo is the smallest row, so it belongs to the largest Y value.
        double fx = 0, fy = 0, lx = 0, ly = 0, lo = 0, hi = 0;
        std::size_t count = 0;
    } run;
    const auto flushRun = [&]
    {
        if (!run.active)
            return;
        if (run.count > 2 && run.col >= 0 && run.col < width)
        {
            // Many points in one column: its vertical extent, entered at the end nearer to where the line is.
            const double cx = run.col + 0.5;
            // At the start of a stretch the run's own first point stands in. Example: with the
            // line at row 40 and an extent of 10 to 50, the distances are 30 and 10, so it enters
            // at 50 and ends at 10.
            const double from = out.lastY().value_or(run.fy);
            const bool lowFirst = std::fabs(from - run.lo) <= std::fabs(from - run.hi);
            out.point(cx, lowFirst ? run.lo : run.hi);
            out.point(cx, lowFirst ? run.hi : run.lo);
        }
        else
        {
            out.point(run.fx, run.fy);
            if (run.count > 1)
                out.point(run.lx, run.ly);
        }
        run.active = false;
    };
    const auto feed = [&](int col, double fx, double fy, double lx, double ly, double lo, double hi, std::size_t n)
    {
        // Only neighbours in age order merge: a line that returns to a column after leaving it
        // starts a new run there.
        if (run.active && run.col == col)
        {
            run.lx = lx;
            run.ly = ly;
            run.lo = std::min(run.lo, lo);
            run.hi = std::max(run.hi, hi);
            run.count += n;
            return;
        }
        flushRun();
        run = Run{true, col, fx, fy, lx, ly, lo, hi, n};
    };
    const auto gap = [&]
    {
        // The pending run belongs to the stretch before the gap, so it must go out before the line
        // is broken.
        flushRun();
        out.breakLine();
    };

    visit(
        [&](const Summary& b, std::size_t begin, std::size_t end)
        {
            // A summary does not tell where its gap lies, so the block is taken apart until the
            // gap is met as a single point.
            if (b.hasGap || b.count == 0)
                return false;
            const double left = px(b.xMin), rightEdge = px(b.xMax);
            const int c0 = column(left);
            if (c0 != column(rightEdge))
            {
                // Narrower than a fraction of a pixel: where a column edge cuts it moves nothing the eye can see,
                // and taking it whole spares the pieces and points every column edge would cost.
                if (rightEdge - left < kWholeBelowPixels)
                {
                    // yMax is passed as lo and yMin as hi because py() turns the Y axis over.
                    feed(column((left + rightEdge) / 2), px(b.firstX), py(b.firstY), px(b.lastX), py(b.lastY),
                         py(b.yMax), py(b.yMin), b.count);
                    return true;
                }
                // Refusing here makes visitRange() offer the same slots again in blocks of 16,
                // many of which may fit one column.
                if (end - begin > kSubBlock)
                    return false;
                // A small block across columns: its points, all finite, into the runs a column's stretch at a time.
                double fx = px(m_x[begin]), fy = py(m_y[begin]), lx = fx, ly = fy, lo = fy, hi = fy;
                int col = column(fx);
                std::size_t n = 1;
                for (std::size_t i = begin + 1; i < end; ++i)
                {
                    const double x = px(m_x[i]), y = py(m_y[i]);
                    const int c = column(x);
                    if (c != col)
                    {
                        // The column changes, so the finished piece goes to feed(), which joins it
                        // to the active run if that is in the same column.
                        feed(col, fx, fy, lx, ly, lo, hi, n);
                        col = c;
                        fx = lx = x;
                        fy = ly = lo = hi = y;
                        n = 1;
                        continue;
                    }
                    lx = x;
                    ly = y;
                    lo = std::min(lo, y);
                    hi = std::max(hi, y);
                    ++n;
                }
                feed(col, fx, fy, lx, ly, lo, hi, n);
                return true;
            }
            feed(c0, px(b.firstX), py(b.firstY), px(b.lastX), py(b.lastY), py(b.yMax), py(b.yMin), b.count);
            return true;
        },
        [&](std::size_t i)
        {
            if (!finite(m_x[i], m_y[i]))
                return gap();
            const double x = px(m_x[i]), y = py(m_y[i]);
            feed(column(x), x, y, x, y, y, y, 1);
        });
    // The last run is still pending, as no later point in another column has pushed it out.
    flushRun();
    return out.take();
}

} // namespace halvane
