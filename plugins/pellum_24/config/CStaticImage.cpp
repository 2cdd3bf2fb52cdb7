/*
 * Gives a label a solid background by setting the Window colour in all three palette groups and
 * turning on automatic background filling.
 */
#include "config/CStaticImage.h"

#include <QPalette>

CStaticImage::CStaticImage(QWidget* parent) : QLabel(parent) {}

void CStaticImage::SetBackgroundColor(const QColor& colour)
{
    m_backgroundMode = 2;
    QPalette palette = this->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, colour);
    setPalette(palette);
    setAutoFillBackground(true);
}
