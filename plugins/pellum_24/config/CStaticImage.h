#pragma once
// A picture static whose background can be painted in a solid colour (the channel dialog's overview picture on
// white); until a colour is set it paints as any other static.
#include <QColor>
#include <QLabel>

class CStaticImage : public QLabel
{
  public:
    explicit CStaticImage(QWidget* parent = nullptr);

    void SetBackgroundColor(const QColor& colour);
    // 0: the default background; 2: the colour set.
    int BackgroundMode() const { return m_backgroundMode; }

  private:
    int m_backgroundMode = 0;
};
