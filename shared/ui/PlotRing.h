#pragma once
// The points of one plot: a ring of float X-Y pairs that keeps the newest `capacity` points, with a min/max summary
// per block of consecutive points, so that drawing and autoscale cost the number of blocks and the width of the
// plot, not the number of points. X need not grow: a block whose points fall into one pixel column, or that is a
// small fraction of a column wide, is taken whole, any other block point by point. A NaN in X or Y is a gap in the line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace halvane
{

struct ValueRange
{
    double min = 0;
    double max = 0;
};

// Widens `range` to take in [lo, hi]; an empty range becomes [lo, hi].
void Widen(std::optional<ValueRange>& range, double lo, double hi);

// Maps data to plot-area pixels: x to px = (x - xMin) * xScale, y to py = (yMax - y) * yScale.
struct PlotMapping
{
    double xMin = 0;
    double xMax = 1;
    double yMin = 0;
    double yMax = 1;
    int width = 1;  // pixel columns of the plot area
    int height = 1; // pixel rows
};

class PlotRing
{
  public:
    explicit PlotRing(std::size_t capacity = 100000);

    // Keeps the newest points that fit.
    void setCapacity(std::size_t capacity);
    std::size_t capacity() const { return m_x.size(); }
    std::size_t size() const { return m_count; }
    void clear();

    void append(double x, double y);

    // Point i, 0 the oldest.
    std::pair<double, double> at(std::size_t i) const;

    // The smallest and largest finite X and Y of all points; nothing when there are none.
    std::optional<ValueRange> xRange() const;
    // The Y range of the points whose X lies in [xMin, xMax].
    std::optional<ValueRange> yRangeWithin(double xMin, double xMax) const;

    // The line of the plot in plot-area pixels: one polyline per unbroken stretch, at most two points per pixel
    // column it crosses (its first and last point, or its lowest and highest where it holds more), clipped in X to one
    // column beyond each side of the area.
    using Trace = std::vector<std::vector<std::pair<float, float>>>;
    Trace trace(const PlotMapping& map) const;

  private:
    static constexpr std::size_t kBlock = 128;
    static constexpr std::size_t kSubBlock = 16;
    // A block across a column edge narrower than this (in pixels) is drawn in the column of its middle.
    static constexpr double kWholeBelowPixels = 0.25;
    struct Summary
    {
        std::uint32_t written = 0; // points appended since the block was last started
        std::uint32_t count = 0;   // of them finite
        bool hasGap = false;
        float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
        float firstX = 0, firstY = 0, lastX = 0, lastY = 0;
        void add(float x, float y);
    };
    // Visits the points in age order: whole blocks through `onSummary(summary, firstSlot, endSlot)` (which answers
    // false to have the block taken in smaller pieces) and single points through `onPoint` (a slot index).
    template <class OnSummary, class OnPoint> void visit(OnSummary&& onSummary, OnPoint&& onPoint) const;
    template <class OnSummary, class OnPoint>
    void visitRange(std::size_t begin, std::size_t end, OnSummary& onSummary, OnPoint& onPoint) const;
    void rebuildSummaries();

    double m_origin = 0; // X values are kept relative to the first X, so large X keep their precision
    bool m_haveOrigin = false;
    std::vector<float> m_x, m_y;
    std::vector<Summary> m_blocks;
    std::vector<Summary> m_subBlocks;
    std::size_t m_head = 0; // next slot written
    std::size_t m_count = 0;
};

} // namespace halvane
