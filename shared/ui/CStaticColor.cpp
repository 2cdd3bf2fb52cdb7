/*
 * Colours a label's text through its palette, which apply rebuilds whenever the colour is set or
 * cleared or the label is enabled or disabled.
 */
#include "ui/CStaticColor.h"

#include <QEvent>

CStaticColor::CStaticColor(QWidget* parent) : QLabel(parent)
{
    setAutoFillBackground(false);
}

void CStaticColor::SetTextColor(const QColor& colour)
{
    m_colour = colour;
    m_colourSet = true;
    apply();
}

void CStaticColor::ClearTextColor()
{
    m_colourSet = false;
    apply();
}

QColor CStaticColor::DrawnTextColor() const
{
    return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
}

void CStaticColor::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        apply();
}

void CStaticColor::apply()
{
    // Start from the parent's colours so a cleared or disabled label matches its neighbours.
    QPalette p = parentWidget() ? parentWidget()->palette() : QPalette();
    if (m_colourSet && isEnabled())
    {
        // Both groups are set so that the text keeps its colour when the window loses focus. The
        // disabled group keeps the inherited colour.
        p.setColor(QPalette::Active, QPalette::WindowText, m_colour);
        p.setColor(QPalette::Inactive, QPalette::WindowText, m_colour);
    }
    setPalette(p);
    update();
}
