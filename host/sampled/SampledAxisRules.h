#pragma once
// The rules of the sampled-data graphs' X-axis widths, apart from any window: the choices of the time-width list,
// the step of its spin and wheel, and a typed width held within the bounds.
#include <string>
#include <vector>

namespace halvane
{

// Seconds offered for a time axis.
const std::vector<std::string>& TimeWidthChoices();
// The width after one step up (+1) or down (-1) from w: finer steps the narrower the width, kept within the bounds.
double StepTimeWidth(double w, int step, double minWidth, double maxWidth);
// A width typed into a width box (with a point or the user's decimal point; 0 when it is no number), within the
// bounds.
double WidthFromText(const std::string& text, double minWidth, double maxWidth);

} // namespace halvane
