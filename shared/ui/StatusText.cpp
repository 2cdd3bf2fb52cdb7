/*
 * Applies text, weight and colour to a status line and unpacks colours stored as integers.
 */
#include "ui/StatusText.h"

#include <QFont>

#include "ui/CStaticColor.h"

namespace halvane
{
void ShowStatusText(CStaticColor& line, const QString& text, const QColor& colour, int weight)
{
    QFont font = line.font();
    // Weights between the two limits are passed to Qt unchanged.
    font.setWeight(weight >= 900 ? QFont::Black : weight <= 0 ? QFont::Normal : static_cast<QFont::Weight>(weight));
    line.setFont(font);
    line.setText(text);
    line.SetTextColor(colour);
    line.repaint();
}

// Bits above the third byte are ignored: 0x0000C8 gives red 200 with no green or blue.
QColor ColorFromRef(unsigned colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}
} // namespace halvane
