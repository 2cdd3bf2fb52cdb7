#pragma once
// The rules of a streaming graph's axis controls, mouse wheel and pan/zoom modes, apart from any window.
#include <string>
#include <vector>

#include "ui/GraphTracking.h"

namespace halvane
{

struct AxisSpan
{
    double min = 0;
    double max = 0;
};

// The X-width list: the smallest width, the round widths strictly between, the largest.
std::vector<int> XWidthChoices(int minWidth, int maxWidth);
// The width typed into the X box: its integer value (0 when it is none), clamped to the bounds.
int XWidthFromText(const std::string& text, int minWidth, int maxWidth);
// The X axis for a width: the last `width` sweeps up to `lastX`, or [0, width] until the sweeps pass it (a stream
// scrolls the axis this way after each batch).
AxisSpan XRangeForWidth(int width, double lastX);

// The Y range for a zoom of `percent` of the full range, centred where the view is.
AxisSpan YZoomRange(const AxisSpan& full, const AxisSpan& view, int percent);
// The zoom the view shows, in percent of the full range (100: all of it), truncated.
int YZoomPercent(const AxisSpan& full, const AxisSpan& view);

// The fraction of the plot height above the bottom at which a Ctrl+wheel anchors; 0.5 without Ctrl.
double WheelAnchor(bool control, int y, int plotTop, int plotHeight);
// The Y range after a wheel turn of `delta` (120 a notch; positive shrinks the range by 0.1 % a unit), kept inside
// the full range.
AxisSpan WheelYRange(const AxisSpan& view, const AxisSpan& full, int delta, double anchor);

enum class GraphCursor
{
    Arrow,
    Pan,        // open hand
    PanHeld,    // closed hand, while the left button is down
    PanRefused, // panning is not possible now
    Zoom,
    ZoomRefused,
};

enum class PanZoomMode
{
    None = 0,
    Pan = 1,
    Zoom = 2,
};

// The mode the keyboard asks for: space pans, space with Ctrl zooms, over the plot only.
PanZoomMode KeyMode(bool inside, bool spaceDown, bool controlDown);
// The keyboard's mode when it asks for one, else the menu's.
PanZoomMode EffectiveMode(PanZoomMode keyMode, PanZoomMode menuMode);

struct TrackChoice
{
    TrackMode track = TrackMode::None;
    GraphCursor cursor = GraphCursor::Arrow;
};
// What the graph control does and shows for the mode: while a stream drives the X axis only Y can be panned or
// zoomed, and not at all while Y auto-scales.
TrackChoice TrackFor(PanZoomMode mode, bool streaming, bool yAutoScale, bool leftButtonDown);

} // namespace halvane
