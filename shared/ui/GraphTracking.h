#pragma once
// What dragging the mouse over the plot area does in each track mode of the graph control.
#include <optional>

#include "ui/PlotRing.h"

namespace halvane
{

enum class TrackMode
{
    None,   // the mouse changes nothing
    PanXY,  // dragging moves both axes
    PanY,   // dragging moves the Y axis only (the X axis follows a stream)
    ZoomXY, // a dragged rectangle becomes both ranges
    ZoomY,  // a dragged rectangle becomes the Y range only
};

struct AxisRanges
{
    ValueRange x;
    ValueRange y;
};

// The ranges after the content was dragged by (dx, dy) pixels over a plot area of width x height pixels: the data
// follows the mouse, so a drag to the right shows smaller X values and a drag down larger Y values.
AxisRanges PanRanges(const AxisRanges& r, TrackMode mode, int width, int height, double dx, double dy);

// The ranges of the rectangle from (x0, y0) to (x1, y1), in plot-area pixels (y down); nothing when the mode does
// not zoom or the rectangle is under three pixels in a direction the mode zooms.
std::optional<AxisRanges> ZoomRanges(const AxisRanges& r, TrackMode mode, int width, int height, double x0, double y0,
                                     double x1, double y1);

} // namespace halvane
