/*
 * Moves and stretches registered controls as the dialog is resized. AddAnchor records a control's
 * geometry, InitAnchors records the dialog size that geometry belongs to, and resizeEvent passes
 * the change since the previous size through Anchored. Controls must therefore have their place
 * before they are anchored.
 */
#include "ui/CResizeDlg.h"

#include <QFontMetrics>
#include <QResizeEvent>

CResizeDlg::CResizeDlg(QWidget* parent) : QDialog(parent)
{
}

void CResizeDlg::AddAnchor(QWidget* control, int leftEdgeKind, int rightEdgeKind, int topEdgeKind,
                           int bottomEdgeKind, int flags)
{
    SAnchorItem item{control, leftEdgeKind, rightEdgeKind, topEdgeKind, bottomEdgeKind, flags, control->geometry()};
    for (auto& a : m_anchors)
    {
        // Anchoring a control again replaces its entry; a second one would move it twice per
        // resize.
        if (a.control == control)
        {
            a = item;
            return;
        }
    }
    m_anchors.push_back(item);
}

QRect CResizeDlg::DialogRect(int x, int y, int width, int height) const
{
    QFontMetrics fm(font());
    // A dialog unit is a quarter of the average character width across and
    // an eighth of the character height down.
    int cw = fm.averageCharWidth();
    int ch = fm.height();
    // Multiplied before dividing to keep the fraction: at a character width of 6, 171 units across
    // give 1026 / 4 = 256 pixels.
    return QRect(x * cw / 4, y * ch / 8, width * cw / 4, height * ch / 8);
}

QSize CResizeDlg::DialogSize(int width, int height) const
{
    return DialogRect(0, 0, width, height).size();
}

// With dx = 20, a control spanning x 10 to 109 becomes 10 to 129 under Stretch and 30 to 129 under
// Follow; other kinds leave it in place.
QRect CResizeDlg::Anchored(const QRect& last, int horizontalKind, int verticalKind, int dx, int dy)
{
    QRect r = last;
    if (horizontalKind == Stretch)
        r.setRight(r.right() + dx);
    else if (horizontalKind == Follow)
        r.translate(dx, 0);
    if (verticalKind == Stretch)
        r.setBottom(r.bottom() + dy);
    else if (verticalKind == Follow)
        r.translate(0, dy);
    return r;
}

void CResizeDlg::InitAnchors()
{
    m_previous = size();
}

void CResizeDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_anchors.empty() || !m_previous.isValid())
    {
        m_previous = event->size();
        return;
    }
    int dx = event->size().width() - m_previous.width();
    int dy = event->size().height() - m_previous.height();
    for (auto& a : m_anchors)
    {
        if (!a.control)
            continue;
        // The edge being dragged is not known here: the near edge's kind
        // counts, the far edge's where the near one keeps its place.
        int h = a.leftEdgeKind != Keep ? a.leftEdgeKind : a.rightEdgeKind;
        int v = a.topEdgeKind != Keep ? a.topEdgeKind : a.bottomEdgeKind;
        QRect next = Anchored(a.last, h, v, dx, dy);
        if (next == a.last)
            continue;
        a.control->setGeometry(next);
        // Keeps the computed rectangle, not the control's own: setGeometry respects size limits,
        // and starting from a limited size would make the control drift when the dialog shrinks
        // and grows back.
        a.last = next;
        if (a.flags & RepaintAfterMove)
            update();
    }
    m_previous = event->size();
}
