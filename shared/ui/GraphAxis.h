#pragma once
// One axis of the graph control: its range, auto-scale, caption, number format and tick colour, and the ticks and
// labels it shows. Plain logic, so the rules are tested without a window.
#include <QColor>
#include <QString>
#include <vector>

#include "ui/PlotRing.h"

namespace halvane
{

struct GraphAxis
{
    double minimum = 0;
    double maximum = 10;
    bool autoScale = false;
    QString caption;
    // "" chooses the decimals from the tick step; otherwise a pattern such as "0", "0.00" or ".######": each '0'
    // after the point is a decimal always shown, each '#' one shown only when it is not a trailing zero.
    QString format;
    QColor tickColor = QColor(45, 45, 45);
};

// About `count` round tick values (steps of 1, 2 or 5 times a power of ten) inside [min, max].
std::vector<double> AxisTicks(double min, double max, int count);

// A tick label in the axis's format with the user's decimal point; `step` is the tick step the automatic format
// chooses its decimals from.
QString AxisLabel(double value, const QString& format, double step);

// What auto-scale leaves free either side of the values, as a share of their span: peaks drawn on the edge of the
// area would lie under its frame (the highest) or below it (the lowest).
constexpr double kAutoScaleMargin = 0.05;

// The range auto-scale shows for data spanning `data`: the data with `margin` of its span either side, or one unit
// either side of one value.
ValueRange AutoScaleRange(const ValueRange& data, double margin);

} // namespace halvane
