#pragma once
// A text label whose colour can be set; disabled, it looks like any other.
#include <QColor>
#include <QLabel>

class CStaticColor : public QLabel
{
    Q_OBJECT

  public:
    explicit CStaticColor(QWidget* parent = nullptr);

    void SetTextColor(const QColor& colour);
    void ClearTextColor();
    bool HasTextColor() const { return m_colourSet; }
    // The colour the text is drawn in at this moment.
    QColor DrawnTextColor() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void apply();
    bool m_colourSet = false;
    QColor m_colour = Qt::black;
};
