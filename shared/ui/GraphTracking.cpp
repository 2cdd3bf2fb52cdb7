/*
 * Converts drags measured in plot-area pixels into new axis ranges, without keeping any state.
 * Panning shifts a range by a pixel step, while zooming cuts out the part under a rectangle. An
 * axis the mode does not touch is returned exactly as given.
 */
#include "ui/GraphTracking.h"

#include <algorithm>
#include <cmath>

namespace halvane
{
namespace
{
constexpr double kSmallestZoom = 3;
}

AxisRanges PanRanges(const AxisRanges& r, TrackMode mode, int width, int height, double dx, double dy)
{
    AxisRanges out = r;
    if (width <= 0 || height <= 0)
        return out;
    if (mode == TrackMode::PanXY)
    {
        const double shift = dx * (r.x.max - r.x.min) / width;
        out.x = {r.x.min - shift, r.x.max - shift};
    }
    if (mode == TrackMode::PanXY || mode == TrackMode::PanY)
    {
        // Pixel rows grow downwards, so the sign is opposite to X: dragging down 10 of 200 pixels
        // turns 0 to 100 into 5 to 105.
        const double shift = dy * (r.y.max - r.y.min) / height;
        out.y = {r.y.min + shift, r.y.max + shift};
    }
    return out;
}

std::optional<AxisRanges> ZoomRanges(const AxisRanges& r, TrackMode mode, int width, int height, double x0, double y0,
                                     double x1, double y1)
{
    if ((mode != TrackMode::ZoomXY && mode != TrackMode::ZoomY) || width <= 0 || height <= 0)
        return std::nullopt;
    const double left = std::clamp(std::min(x0, x1), 0.0, double(width));
    const double right = std::clamp(std::max(x0, x1), 0.0, double(width));
    const double top = std::clamp(std::min(y0, y1), 0.0, double(height));
    const double bottom = std::clamp(std::max(y0, y1), 0.0, double(height));
    if (bottom - top < kSmallestZoom || (mode == TrackMode::ZoomXY && right - left < kSmallestZoom))
        return std::nullopt;
    AxisRanges out = r;
    const double ySpan = r.y.max - r.y.min;
    // Row 0 is the maximum: rows 50 to 100 of 200 over 0 to 100 give 50 to 75.
    out.y = {r.y.max - bottom * ySpan / height, r.y.max - top * ySpan / height};
    if (mode == TrackMode::ZoomXY)
    {
        const double xSpan = r.x.max - r.x.min;
        out.x = {r.x.min + left * xSpan / width, r.x.min + right * xSpan / width};
    }
    return out;
}

} // namespace halvane
