#pragma once
// Help > About: the product picture, name and version, the maker's notice
// and a link to the maker's web page, on blue.
#include <QDialog>

class QLabel;
class QPushButton;

class CCredits : public QDialog
{
    Q_OBJECT

  public:
    explicit CCredits(QWidget* parent = nullptr);

    // The lines drawn below the picture, title first.
    QStringList Lines() const;
    QLabel* Link() const { return m_link; }
    QLabel* Picture() const { return m_picture; }
    // Where each of those lines is drawn.
    QList<QRect> LineRects() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QFont lineFont(int line) const;

    QLabel* m_picture;
    QLabel* m_link;
    QPushButton* m_ok;
};
