#pragma once
// Small tool windows that stick to the edges of the screen's work area when
// dragged close to them.
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class CSnapDialog : public QDialog
{
    Q_OBJECT

  public:
    explicit CSnapDialog(QWidget* parent = nullptr, int snapX = 15, int snapY = 15);

    struct WorkArea
    {
        int screenWidth = 0;
        int screenHeight = 0;
        int leftInset = 0;
        int topInset = 0;
        int rightInset = 0;
        int bottomInset = 0;
    };

    // Insets from where a task bar lies on a screen of cx by cy.
    static WorkArea AreaFromTaskbar(const QRect& taskbar, int cx, int cy);
    // Insets from a screen and the part of it windows may use.
    static WorkArea AreaFromScreen(const QRect& screen, const QRect& available);
    // The position a window of this size takes when dropped at `proposed`.
    static QPoint SnapPosition(QPoint proposed, QSize size, const WorkArea& area, int snapX, int snapY);

    int m_snapY;
    int m_snapX;

  protected:
    void moveEvent(QMoveEvent* event) override;

  private:
    bool m_snapping = false;
};
