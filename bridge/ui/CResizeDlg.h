#pragma once
#include <QDialog>
#include <QPointer>
#include <QRect>
#include <vector>

// A dialog whose controls keep, stretch or move their edges by anchors when
// it is resized. Controls are placed in dialog units of the dialog's font.
class CResizeDlg : public QDialog
{
    Q_OBJECT

  public:
    enum AnchorKind
    {
        Keep = 0,    // the control keeps its place
        Stretch = 1, // its far edge moves: it stretches
        Follow = 2,  // both edges move: it moves with the far side
    };
    enum AnchorFlag
    {
        ExcludeFromErase = 1,
        RepaintAfterMove = 2,
    };

    explicit CResizeDlg(QWidget* parent = nullptr);

    // The control's current rectangle becomes its last one; the same control
    // given again replaces its item.
    void AddAnchor(QWidget* control, int leftEdgeKind, int rightEdgeKind, int topEdgeKind, int bottomEdgeKind,
                   int flags = 0);

    // Dialog units of this dialog's font, in pixels.
    QRect DialogRect(int x, int y, int width, int height) const;
    QSize DialogSize(int width, int height) const;

    // The rectangle a control with these kinds takes when the client grows by (dx, dy).
    static QRect Anchored(const QRect& last, int horizontalKind, int verticalKind, int dx, int dy);

  protected:
    // Marks the current client size as the one the anchors start from.
    void InitAnchors();
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct SAnchorItem
    {
        QPointer<QWidget> control;
        int leftEdgeKind, rightEdgeKind, topEdgeKind, bottomEdgeKind;
        int flags;
        QRect last;
    };
    std::vector<SAnchorItem> m_anchors;
    QSize m_previous;
};
