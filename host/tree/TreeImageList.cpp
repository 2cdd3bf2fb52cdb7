/*
 * Paints the tree's icons in code and hands them out by number. build() describes each one with a
 * Picture; draw() prepares a transparent pixmap, gets the colour from shade() and calls the
 * function for the shape. TreeImage() keeps the finished array in a static, so the painting
 * happens at the first call and later calls only index it. Since it paints on QPixmap, that first
 * call needs the GUI application to exist already.
 */
#include "tree/TreeImageList.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

#include "tree/CServerPage.h"

namespace halvane
{
namespace
{
enum class Shape
{
    Node,
    Basestation,
    Info,
    Placeholder,
};

struct Picture
{
    Shape shape;
    QRgb colour;
    bool grey;
    int mark; // the information lines differ by a mark: 0 dot, 1 bar, 2 ring, 3 square, 4 triangle, 5 cross
};

QColor shade(QRgb colour, bool grey)
{
    if (!grey)
        return QColor(colour);
    // Halving narrows the range and 110 lifts it, so greys run from 110 to 237 and stay pale. The
    // node colour 0x2E8B57 has a qGray of 98, which gives 49 + 110 = 159.
    const int level = qGray(colour) / 2 + 110;
    return QColor(level, level, level);
}

void drawNode(QPainter& p, const QColor& colour)
{
    p.setBrush(colour);
    p.setPen(QPen(colour.darker(160), 1));
    p.drawEllipse(QRectF(3.5, 5.5, 9, 9));
    p.drawLine(QPointF(8, 5.5), QPointF(8, 1.5));
    p.drawEllipse(QRectF(6.5, 0.5, 3, 3));
}

void drawBasestation(QPainter& p, const QColor& colour)
{
    p.setBrush(colour);
    p.setPen(QPen(colour.darker(170), 1));
    // With a one-pixel pen, edges at .5 cover whole pixels and stay sharp under antialiasing.
    p.drawRoundedRect(QRectF(1.5, 7.5, 13, 7), 1.5, 1.5);
    p.drawLine(QPointF(11.5, 7.5), QPointF(13.5, 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 9.5, 5, 3));
}

void drawInfo(QPainter& p, const QColor& colour, int mark)
{
    p.setPen(QPen(colour.darker(150), 1));
    p.setBrush(colour);
    switch (mark)
    {
    case 0:
        p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
        break;
    case 1:
        p.drawRect(QRectF(3.5, 6.5, 9, 3));
        break;
    case 2:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colour, 2));
        p.drawEllipse(QRectF(4, 4, 8, 8));
        break;
    case 3:
        p.drawRect(QRectF(4.5, 4.5, 7, 7));
        break;
    case 4:
    {
        QPainterPath path;
        path.moveTo(8, 3.5);
        path.lineTo(13, 12.5);
        path.lineTo(3, 12.5);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    // Mark 5 is the cross, and so is a value outside the list.
    default:
        p.setPen(QPen(colour, 2));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    }
}

void drawPlaceholder(QPainter& p, const QColor& colour)
{
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    QFont font = p.font();
    // Sized in pixels, not points, so the question mark fits the circle at whatever screen
    // resolution.
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, "?");
}

QIcon draw(const Picture& picture)
{
    // The drawing functions use fixed coordinates on a 16 by 16 grid, so another kTreeIconSize
    // would need the painter scaled.
    QPixmap pixmap(kTreeIconSize, kTreeIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = shade(picture.colour, picture.grey);
    switch (picture.shape)
    {
    case Shape::Node:
        drawNode(p, colour);
        break;
    case Shape::Basestation:
        drawBasestation(p, colour);
        break;
    case Shape::Info:
        drawInfo(p, colour, picture.mark);
        break;
    case Shape::Placeholder:
        drawPlaceholder(p, colour);
        break;
    }
    // Painting ends before the icon takes its copy, as a pixmap should not be copied while a
    // painter is active on it.
    p.end();
    return QIcon(pixmap);
}

// These are 0xRRGGBB without alpha; QColor's QRgb constructor ignores alpha and makes them opaque.
constexpr QRgb kNodeColour = 0x2E8B57;
constexpr QRgb kInfoColours[] = {0x1E6FD9, 0x2AA198, 0xD98E04, 0x8E44AD, 0xC0392B, 0x16A085};
constexpr QRgb kBaseColours[] = {0x4A6FA5, 0x3C8DBC, 0x6C7A89, 0x9B59B6, 0xD35400};

std::array<QIcon, TREE_IMAGE_COUNT> build()
{
    // Index 0 is not assigned below and stays an empty icon; 1 to 21 are all filled.
    std::array<QIcon, TREE_IMAGE_COUNT> icons;
    icons[TREE_IMAGE_NODE] = draw({Shape::Node, kNodeColour, false, 0});
    for (int i = 0; i < 6; ++i)
        icons[TREE_IMAGE_INFO_FIRST + i] = draw({Shape::Info, kInfoColours[i], false, i});
    for (int i = 0; i < 5; ++i)
        icons[TREE_IMAGE_BASESTATION + i] = draw({Shape::Basestation, kBaseColours[i], false, 0});
    icons[TREE_IMAGE_NODE_GREY] = draw({Shape::Node, kNodeColour, true, 0});
    icons[TREE_IMAGE_UNREACHABLE] = draw({Shape::Basestation, kBaseColours[0], true, 0});
    // Greyed information lines: 2 3 4 5 6 7 become 15 16 17 21 18 19.
    constexpr int greyed[] = {15, 16, 17, 21, 18, 19};
    for (int i = 0; i < 6; ++i)
        icons[greyed[i]] = draw({Shape::Info, kInfoColours[i], true, i});
    icons[TREE_IMAGE_PLACEHOLDER] = draw({Shape::Placeholder, 0x555555, false, 0});
    return icons;
}
} // namespace

const QIcon& TreeImage(int index)
{
    static const std::array<QIcon, TREE_IMAGE_COUNT> icons = build();
    // Static, so that the reference returned for a number outside the list stays valid.
    static const QIcon none;
    return index >= 0 && index < TREE_IMAGE_COUNT ? icons[static_cast<std::size_t>(index)] : none;
}
} // namespace halvane
