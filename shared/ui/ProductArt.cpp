/*
 * Paints the picture into a fresh RGB32 image: a vertical gradient, a chain of dots joined by
 * lines, then a bold name centred below them. Positions and dot sizes are fractions of the
 * requested size, so the layout scales with it.
 */
#include "ui/ProductArt.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace halvane
{

QImage ProductPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(236, 242, 250));
    sky.setColorAt(1, QColor(190, 210, 236));
    p.fillRect(image.rect(), sky);
    // A few nodes and the radio links between them.
    const QPointF nodes[] = {{0.12, 0.12}, {0.3, 0.06}, {0.5, 0.14}, {0.7, 0.07}, {0.88, 0.13}};
    p.setPen(QPen(QColor(76, 140, 214), 2));
    // The lines go first so that the dots cover their joints.
    for (size_t i = 0; i + 1 < std::size(nodes); ++i)
        p.drawLine(QPointF(nodes[i].x() * width, nodes[i].y() * height),
                   QPointF(nodes[i + 1].x() * width, nodes[i + 1].y() * height));
    p.setBrush(QColor(30, 80, 150));
    for (const QPointF& n : nodes)
        p.drawEllipse(QPointF(n.x() * width, n.y() * height), height * 0.035, height * 0.035);
    QFont f("Sans Serif");
    // The tighter of the two limits sets the size: 480 by 240 gives min(80, 60) = 60 pixels.
    f.setPixelSize(std::max(10, std::min(height / 3, width / 8)));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(30, 60, 110));
    p.drawText(QRect(0, static_cast<int>(height * 0.18), width, height / 4), Qt::AlignCenter, "Halvane");
    return image;
}

} // namespace halvane
