/*
 * Computes axis ranges, zoom factors and pan/zoom modes for a streaming graph without keeping any
 * state: the current view and limits come in as arguments and the new range or mode is returned.
 * The X functions offer, parse and apply a width in sweeps, and the Y functions convert between
 * zoom percentages, wheel turns and ranges. EffectiveMode ranks a keyboard mode above the menu's,
 * and TrackFor turns a mode into a tracking action and a cursor.
 */
#include "streaming/StreamAxisRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace halvane
{

std::vector<int> XWidthChoices(int minWidth, int maxWidth)
{
    static constexpr int kRound[] = {100,  200,  300,   500,   800,   1000,  2000,  3000,
                                     5000, 8000, 10000, 20000, 30000, 50000, 80000, 100000};
    // Strict comparisons below keep the bounds from appearing twice: 100 and 1000 give 100, 200,
    // 300, 500, 800, 1000, and equal bounds give a single entry.
    std::vector<int> list{minWidth};
    for (int w : kRound)
        if (w > minWidth && w < maxWidth)
            list.push_back(w);
    if (maxWidth != minWidth)
        list.push_back(maxWidth);
    return list;
}

int XWidthFromText(const std::string& text, int minWidth, int maxWidth)
{
    // from_chars skips neither blanks nor a plus sign, so both are stepped over by hand. It stops
    // at the first character that is no digit, so "250 sweeps" reads as 250.
    std::size_t begin = text.find_first_not_of(" \t");
    long long value = 0;
    if (begin != std::string::npos)
    {
        const char* first = text.data() + begin;
        const char* last = text.data() + text.size();
        if (*first == '+')
            ++first;
        auto [end, ec] = std::from_chars(first, last, value);
        // On overflow from_chars leaves the value unchanged, so the sign decides which bound is
        // meant.
        if (ec == std::errc::result_out_of_range)
            value = (*first == '-') ? minWidth : maxWidth;
        else if (ec != std::errc())
            value = 0;
    }
    // Needs minWidth <= maxWidth. Clamping before the cast also keeps a large long long from being
    // cut to an int.
    return static_cast<int>(std::clamp<long long>(value, minWidth, maxWidth));
}

AxisSpan XRangeForWidth(int width, double lastX)
{
    // Width 1000 with the last sweep at 2500 shows 1500 to 2500; with the last sweep at 400 it
    // shows 0 to 1000.
    if (width < lastX)
        return {lastX - width, lastX};
    return {0, double(width)};
}

AxisSpan YZoomRange(const AxisSpan& full, const AxisSpan& view, int percent)
{
    // The percentage must not be 0. Full range 0 to 10, view 2 to 4 and 200 % give a height of 5
    // around 3, so 0.5 to 5.5. The result is not limited to the full range.
    const double visible = (full.max - full.min) / (percent / 100.0);
    const double centre = (view.max + view.min) / 2;
    const double min = centre - visible / 2;
    return {min, min + visible};
}

int YZoomPercent(const AxisSpan& full, const AxisSpan& view)
{
    const double shown = view.max - view.min;
    // A view of no height reports 0 instead of dividing by zero. Otherwise a full height of 10
    // with 3 shown gives 333.
    if (!(shown != 0))
        return 0;
    return static_cast<int>((full.max - full.min) / shown * 100);
}

double WheelAnchor(bool control, int y, int plotTop, int plotHeight)
{
    if (!control || plotHeight <= 0)
        return 0.5;
    // Screen y grows downwards, so the distance from the top is subtracted from the height: top
    // 20, height 200 and y 70 give 0.75.
    return double(plotHeight - (y - plotTop)) / plotHeight;
}

AxisSpan WheelYRange(const AxisSpan& view, const AxisSpan& full, int delta, double anchor)
{
    const double r = view.max - view.min;
    // Compounds per unit: a notch of 120 leaves about 88.7 % of the height, and one of -120 gives
    // about 112.7 %.
    const double scaled = delta > 0 ? r * std::pow(0.999, delta) : r * std::pow(1.001, -delta);
    // The value at the anchor becomes the middle of the new range. View and full range 0 to 10
    // with anchor 0.75 and one notch in give about 3.07 to 11.93 around 7.5.
    const double v = view.min + r * anchor;
    AxisSpan out{v - scaled / 2, v + scaled / 2};
    // A range that crosses one limit slides back with its height kept, so the example above
    // becomes about 1.13 to 10. Only if it then crosses the opposite limit is it trimmed.
    if (out.min < full.min)
    {
        out.min = full.min;
        out.max = out.min + scaled;
        if (out.max > full.max)
            out.max = full.max;
    }
    else if (out.max > full.max)
    {
        out.max = full.max;
        out.min = out.max - scaled;
        if (out.min < full.min)
            out.min = full.min;
    }
    return out;
}

PanZoomMode KeyMode(bool inside, bool spaceDown, bool controlDown)
{
    if (!inside || !spaceDown)
        return PanZoomMode::None;
    return controlDown ? PanZoomMode::Zoom : PanZoomMode::Pan;
}

PanZoomMode EffectiveMode(PanZoomMode keyMode, PanZoomMode menuMode)
{
    return keyMode != PanZoomMode::None ? keyMode : menuMode;
}

TrackChoice TrackFor(PanZoomMode mode, bool streaming, bool yAutoScale, bool leftButtonDown)
{
    switch (mode)
    {
    case PanZoomMode::Pan:
        // Refused only when both hold; a stopped graph can be panned even with auto-scaling on.
        if (streaming && yAutoScale)
            return {TrackMode::None, GraphCursor::PanRefused};
        return {streaming ? TrackMode::PanY : TrackMode::PanXY,
                leftButtonDown ? GraphCursor::PanHeld : GraphCursor::Pan};
    case PanZoomMode::Zoom:
        if (streaming && yAutoScale)
            return {TrackMode::None, GraphCursor::ZoomRefused};
        return {streaming ? TrackMode::ZoomY : TrackMode::ZoomXY, GraphCursor::Zoom};
    case PanZoomMode::None:
        break;
    }
    return {TrackMode::None, GraphCursor::Arrow};
}

} // namespace halvane
