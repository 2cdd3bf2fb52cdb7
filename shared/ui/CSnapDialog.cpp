/*
 * Makes a dialog stick to the edges of its screen's work area while it is moved. Each move event
 * turns the screen's available area into insets, asks SnapPosition where the frame belongs, and
 * moves the dialog there if that differs.
 */
#include "ui/CSnapDialog.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>

CSnapDialog::CSnapDialog(QWidget* parent, int snapX, int snapY) : QDialog(parent), m_snapY(snapY), m_snapX(snapX) {}

CSnapDialog::WorkArea CSnapDialog::AreaFromTaskbar(const QRect& taskbar, int cx, int cy)
{
    WorkArea a;
    a.screenWidth = cx;
    a.screenHeight = cy;
    if (taskbar.top() > 0 && taskbar.left() > 0)
        a.leftInset = taskbar.width();
    else if (taskbar.top() > 0)
        a.bottomInset = taskbar.height();
    else if (taskbar.left() > 0)
        a.rightInset = taskbar.width();
    else if (taskbar.right() + 1 < cx)
        a.leftInset = taskbar.width();
    else
        a.topInset = taskbar.height();
    return a;
}

CSnapDialog::WorkArea CSnapDialog::AreaFromScreen(const QRect& screen, const QRect& available)
{
    WorkArea a;
    a.screenWidth = screen.width();
    a.screenHeight = screen.height();
    a.leftInset = std::max(0, available.left() - screen.left());
    a.topInset = std::max(0, available.top() - screen.top());
    // QRect::right() is the last pixel inside, on both sides, so the difference is the exact
    // inset: 1919 - 1859 gives 60.
    a.rightInset = std::max(0, screen.right() - available.right());
    a.bottomInset = std::max(0, screen.bottom() - available.bottom());
    return a;
}

QPoint CSnapDialog::SnapPosition(QPoint proposed, QSize size, const WorkArea& area, int snapX, int snapY)
{
    int x = proposed.x();
    int y = proposed.y();
    const int w = size.width();
    const int h = size.height();
    if (x >= area.leftInset - snapX && x <= area.leftInset + snapX)
        x = area.leftInset;
    // The range starts at the screen's top, not at the inset, so a window dropped over a top bar
    // is pushed below it. With an inset of 30 and snapY 15, y from -15 to 45 becomes 30.
    if (y >= -snapY && y <= area.topInset + snapY)
        y = area.topInset;
    // Right and bottom last, so a window as wide as the work area ends at the right edge.
    const int cx = area.screenWidth;
    const int cy = area.screenHeight;
    // On a 1920 wide screen without a right inset, a 300 wide window with snapX 15 snaps to x 1620
    // from anywhere between 1605 and 1635.
    if (x + w >= cx - snapX - area.rightInset && x + w <= cx + snapX - area.rightInset)
        x = cx - w - area.rightInset;
    if (y + h >= cy - snapY - area.bottomInset && y + h <= cy + snapY - area.bottomInset)
        y = cy - h - area.bottomInset;
    return {x, y};
}

void CSnapDialog::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    QScreen* s = screen();
    if (m_snapping || !s || !isVisible())
        return;
    const QRect g = s->geometry();
    const WorkArea area = AreaFromScreen(g, s->availableGeometry());
    // SnapPosition counts from the screen's own corner, so the origin of a second screen is taken
    // off here and added back for move.
    const QPoint frameTopLeft = frameGeometry().topLeft() - g.topLeft();
    const QPoint snapped = SnapPosition(frameTopLeft, frameGeometry().size(), area, m_snapX, m_snapY);
    if (snapped != frameTopLeft)
    {
        // move can deliver another move event before it returns; the flag stops that one from
        // snapping again.
        m_snapping = true;
        move(snapped + g.topLeft());
        m_snapping = false;
    }
}
