#pragma once
// A numeric field with arrows, as the node's windows have them: the arrows keep to the field's range, while a typed
// value outside it stands until the field is left, where the window corrects it (an angle of 400 becomes 360, a
// current of 7000 A becomes 6000). `typedLow`..`typedHigh` bound what may be typed at all.
#include <algorithm>

#include <QLineEdit>
#include <QSpinBox>

namespace pellum::config
{
class TypedSpin : public QSpinBox
{
  public:
    TypedSpin(QWidget* parent, int low, int high, int typedLow, int typedHigh, int maxLength = 0)
        : QSpinBox(parent), m_low(low), m_high(high)
    {
        setRange(typedLow, typedHigh);
        setAccelerated(true);
        if (maxLength > 0)
            lineEdit()->setMaxLength(maxLength);
    }
    void stepBy(int steps) override { setValue(std::clamp(value() + steps * singleStep(), m_low, m_high)); }
    int Low() const { return m_low; }
    int High() const { return m_high; }

  protected:
    StepEnabled stepEnabled() const override
    {
        StepEnabled e = StepNone;
        if (value() > m_low)
            e |= StepDownEnabled;
        if (value() < m_high)
            e |= StepUpEnabled;
        return e;
    }

  private:
    int m_low;
    int m_high;
};
} // namespace pellum::config
