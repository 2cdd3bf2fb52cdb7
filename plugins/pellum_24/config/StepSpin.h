#pragma once
// The arrows beside a numeric edit (a duration, a sampling period). A click hands only its direction to the
// window, which works the new value out from what the edit shows and its own limits; the spin's position follows
// what the window shows, and its range and step are what the node's window gives it.
#include <functional>

#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace pellum::config
{
class StepSpin : public QSpinBox
{
  public:
    StepSpin(QWidget* parent, int minimum, int maximum, int step) : QSpinBox(parent)
    {
        setRange(minimum, maximum);
        setSingleStep(step);
        // The edit beside it shows the value: the spin is its arrows alone.
        lineEdit()->setReadOnly(true);
        setFocusPolicy(Qt::StrongFocus);
    }

    std::function<void(int direction)> onStep;

    void stepBy(int steps) override
    {
        if (onStep && steps != 0)
            onStep(steps > 0 ? 1 : -1);
    }

    QSize sizeHint() const override
    {
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
        return {up.width() + 2 * style()->pixelMetric(QStyle::PM_SpinBoxFrameWidth, &option, this) + 2,
                QSpinBox::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    // The window keeps the value within its limits, which may lie beyond the spin's own range.
    StepEnabled stepEnabled() const override { return isEnabled() ? StepUpEnabled | StepDownEnabled : StepNone; }
    QString textFromValue(int) const override { return {}; }
};
} // namespace pellum::config
