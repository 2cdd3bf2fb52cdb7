/*
 * Works out round tick values, their labels and a padded value range for a graph axis. The
 * functions keep no state; AxisLabel needs the tick step only when no format is given, to choose
 * the number of decimals.
 */
#include "ui/GraphAxis.h"

#include <cmath>

#include "locale/LocaleService.h"

namespace halvane
{

std::vector<double> AxisTicks(double min, double max, int count)
{
    std::vector<double> ticks;
    const double span = max - min;
    // Written as a negation so that NaN bounds also end here with no ticks.
    if (!(span > 0) || !std::isfinite(span) || count < 1)
        return ticks;
    const double raw = span / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    // Takes the first round step that is not below the raw one: 0 to 97 with count 5 gives raw
    // 19.4, step 20 and ticks 0, 20, 40, 60, 80.
    for (double m : {1.0, 2.0, 5.0, 10.0})
    {
        step = m * magnitude;
        if (step >= raw * (1 - 1e-9))
            break;
    }
    // Counted in whole steps, so that the values do not drift as steps are added up.
    const double first = std::ceil(min / step - 1e-6);
    const double last = std::floor(max / step + 1e-6);
    for (double k = first; k <= last && ticks.size() <= 1000; ++k)
        ticks.push_back(k == 0 ? 0.0 : k * step);
    return ticks;
}

QString AxisLabel(double value, const QString& format, double step)
{
    int minDecimals = 0;
    int maxDecimals = 0;
    if (format.isEmpty())
    {
        // A step of 0.05 gives 2 decimals and 20 gives none. The small addend keeps rounding in
        // log10 from adding a decimal at exact powers of ten.
        if (step > 0 && std::isfinite(step))
            maxDecimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
        minDecimals = maxDecimals;
    }
    else if (int point = format.indexOf('.'); point >= 0)
    {
        for (QChar c : format.mid(point + 1))
        {
            if (c == '0')
                ++minDecimals, ++maxDecimals;
            else if (c == '#')
                ++maxDecimals;
        }
    }
    maxDecimals = std::min(maxDecimals, 15);
    QString text = QString::number(value, 'f', maxDecimals);
    if (maxDecimals > minDecimals)
    {
        const int point = text.indexOf('.');
        int end = text.size();
        // Drops only optional zeros: with "0.0##", 2.5 goes from "2.500" to "2.5", and 2 stays
        // "2.0".
        while (end > point + 1 + minDecimals && text[end - 1] == '0')
            --end;
        if (end == point + 1)
            end = point;
        text.truncate(end);
    }
    if (text == "-0")
        text = "0";
    text.replace('.', QChar(LocaleService::decimalPoint()));
    return text;
}

ValueRange AutoScaleRange(const ValueRange& data, double margin)
{
    // Flat data still needs a span to draw in, so 5 to 5 becomes 4 to 6.
    if (!(data.max > data.min))
        return ValueRange{data.min - 1, data.max + 1};
    const double room = (data.max - data.min) * margin;
    return ValueRange{data.min - room, data.max + room};
}

} // namespace halvane
