#pragma once
// The status lines of the wizards and their calibration windows: progress in black at normal weight, failures in
// dark red and success in green, both heavy.
#include <QColor>
#include <QString>

class CStaticColor;

namespace halvane
{
inline const QColor kStatusProgress(0, 0, 0);
inline const QColor kStatusFailure(200, 0, 0);
inline const QColor kStatusSuccess(0, 200, 0);
inline constexpr int kWeightNormal = 0;
inline constexpr int kWeightHeavy = 900;

// Text, colour and weight (0 is the font's own, 900 the heaviest), repainted at once.
void ShowStatusText(CStaticColor& line, const QString& text, const QColor& colour, int weight);
// The colour of a COLORREF as the wizards' status records carry it (red in the low byte).
QColor ColorFromRef(unsigned colorRef);
} // namespace halvane
