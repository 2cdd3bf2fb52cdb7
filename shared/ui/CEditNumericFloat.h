#pragma once
// An edit that takes only what a floating-point number is typed with.
#include <QLineEdit>

class CEditNumericFloat : public QLineEdit
{
    Q_OBJECT

  public:
    explicit CEditNumericFloat(QWidget* parent = nullptr);

    // 0 when the text does not start with a number. While the text is what ShowFloat wrote, the value shown: the
    // text carries eight digits, so reading it back would round a stored coefficient nobody edited.
    double GetValue() const;
    void SetValue(float value) { ShowFloat(value); }
    void SetValue(int value);
    void ShowFloat(float value);

    // Whether typing this character is refused.
    bool Refuses(QChar c) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    char m_decimalPoint;
    float m_shown = 0;
    QString m_shownText;
    bool m_hasShown = false;
};
