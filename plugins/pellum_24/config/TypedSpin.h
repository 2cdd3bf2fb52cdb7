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
    void stepBy(int steps) override
    {
        setValue(std::clamp(value() + steps * singleStep(), m_low, m_high));
        m_last = value();
    }
    int Low() const { return m_low; }
    int High() const { return m_high; }
    bool Holds(int v) const { return v >= m_low && v <= m_high; }

    // A range that follows other fields (a minimum worked out from the sampling); what the field shows outside it
    // comes in at once, as nobody is typing it.
    void SetBounds(int low, int high)
    {
        m_low = low;
        m_high = std::max(low, high);
        if (!Holds(value()))
            setValue(std::clamp(value(), m_low, m_high));
    }

    // Leaving the field brings a typed value outside the range to the nearer bound.
    void FitWhenLeft()
    {
        connect(this, &QSpinBox::editingFinished, this,
                [this]
                {
                    if (!Holds(value()))
                        setValue(std::clamp(value(), m_low, m_high));
                });
    }

    // `take` gets each value within the range; one typed outside it is not the field's yet, and reaches `take` as
    // the bound it comes to when the field is left.
    template <class Take>
    void OnValue(QObject* context, Take take)
    {
        connect(this, &QSpinBox::valueChanged, context,
                [this, take](int v)
                {
                    if (Holds(v))
                        take(v);
                });
        FitWhenLeft();
    }

    // `take` gets each value within the range; one typed outside it is not taken, and leaving the field shows again
    // the value it held before the typing (what the arrows or the window last gave it, or the last one left in it).
    template <class Take>
    void OnValueKeepingLast(QObject* context, Take take)
    {
        connect(this, &QSpinBox::valueChanged, context,
                [this, take](int v)
                {
                    if (!Holds(v))
                        return;
                    if (!hasFocus())
                        m_last = v;
                    take(v);
                });
        connect(this, &QSpinBox::editingFinished, this,
                [this]
                {
                    if (Holds(value()))
                        m_last = value();
                    else
                        setValue(m_last);
                });
    }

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
    int m_last = 0;
};
} // namespace pellum::config
