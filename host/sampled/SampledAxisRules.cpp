/*
 * Holds the offered widths and two calculations on them: stepping a width up or down, and reading
 * a typed one. Both results end in std::clamp, so minWidth must not exceed maxWidth.
 */
#include "sampled/SampledAxisRules.h"

#include <algorithm>
#include <cstdlib>

#include "locale/LocaleService.h"

namespace halvane
{

const std::vector<std::string>& TimeWidthChoices()
{
    static const std::vector<std::string> choices = {"0.00001", "0.01", "0.1", "1",    "5",    "10",   "30",  "60",
                                                     "90",      "120",  "300", "600", "900", "1800", "3600"};
    return choices;
}

double StepTimeWidth(double w, int step, double minWidth, double maxWidth)
{
    const double s = step >= 0 ? 1.0 : -1.0;
    double d = 30 * s;
    // Each test also looks at the width one coarser step away, so stepping down refines in time: 1
    // goes to 0.9, not to 0, while stepping up from 1 gives 2.
    if (w < 0.0001 || w + 0.0001 * s < 0.0001)
        d = 0.00001 * s;
    else if (w < 0.001 || w + 0.001 * s < 0.001)
        d = 0.0001 * s;
    else if (w < 0.01 || w + 0.01 * s < 0.01)
        d = 0.001 * s;
    else if (w < 0.1 || w + 0.1 * s < 0.1)
        d = 0.01 * s;
    else if (w < 1 || w + s < 1)
        d = 0.1 * s;
    else if (w < 20)
        d = s;
    else if (w < 300)
        d = 10 * s;
    return std::clamp(w + d, minWidth, maxWidth);
}

double WidthFromText(const std::string& text, double minWidth, double maxWidth)
{
    // The list's widths are written with a point, typed ones perhaps with the user's comma: both read.
    return std::clamp(LocaleService::parse(text).value_or(0.0), minWidth, maxWidth);
}

} // namespace halvane
