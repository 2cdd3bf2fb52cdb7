#include "config/CStaticIcon.h"

#include <QPainter>

CStaticIcon::CStaticIcon(QWidget* parent) : QWidget(parent) {}

void CStaticIcon::SetIcon(const QPixmap& icon, int width, int height)
{
    m_icon = icon;
    m_iconWidth = width;
    m_iconHeight = height;
    // A fixed size, so that a layout keeps it too; resizing keeps the position.
    setFixedSize(width, height);
    updateGeometry();
    update();
}

void CStaticIcon::paintEvent(QPaintEvent*)
{
    if (m_icon.isNull())
        return;
    QPainter painter(this);
    const QRect target((width() - m_iconWidth) / 2, (height() - m_iconHeight) / 2, m_iconWidth, m_iconHeight);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, m_icon);
}
