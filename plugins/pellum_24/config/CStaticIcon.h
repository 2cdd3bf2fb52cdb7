#pragma once
// An icon of a chosen size drawn centred in a static of its own: the channel pictures of the channels tab and the
// warning icon of the channel dialog. The icon is the caller's: icons are loaded once and shared.
#include <QPixmap>
#include <QWidget>

class CStaticIcon : public QWidget
{
  public:
    explicit CStaticIcon(QWidget* parent = nullptr);

    // The control takes the icon's size where it stands (its top-left corner stays) and is drawn again. A null
    // pixmap leaves it showing nothing.
    void SetIcon(const QPixmap& icon, int width, int height);
    const QPixmap& Icon() const { return m_icon; }
    QSize sizeHint() const override { return {m_iconWidth, m_iconHeight}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap m_icon;
    int m_iconWidth = 0;
    int m_iconHeight = 0;
};
