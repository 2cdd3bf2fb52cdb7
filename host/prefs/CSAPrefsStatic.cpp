/*
 * Paints the caption band from a cached image and draws the caption over it. BandComponent gives
 * each strip's colour, background() builds the image from the strips and the constant text, and
 * paintEvent copies it and adds the caption. A null image means stale: a resize or a new constant
 * text clears it, and the next paint rebuilds it.
 */
#include "prefs/CSAPrefsStatic.h"

#include <QPainter>

#include <algorithm>

CSAPrefsStatic::CSAPrefsStatic(QWidget* parent) : QWidget(parent)
{
    m_textColor = palette().color(QPalette::Button);
    setMinimumHeight(22);
}

void CSAPrefsStatic::SetText(const QString& text)
{
    m_text = text;
    update();
}

void CSAPrefsStatic::SetConstantText(const QString& text)
{
    m_constantText = text;
    m_background = {};
    update();
}

int CSAPrefsStatic::BandComponent(int v, int x, int w)
{
    // Darkens with the square of the distance from the right edge: v 240, w 200 and x 100 give d
    // 100 and 240 - 60 = 180, while x 0 gives 0. The long long products keep a wide band from
    // overflowing int.
    if (w <= 0)
        return v;
    const long long d = w - x;
    return static_cast<int>(v - v * d * d / (static_cast<long long>(w) * w));
}

void CSAPrefsStatic::resizeEvent(QResizeEvent*)
{
    m_background = {};
}

const QImage& CSAPrefsStatic::background()
{
    if (!m_background.isNull())
        return m_background;
    const int w = width();
    const int h = height();
    m_background = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    m_background.fill(Qt::black);
    const QColor face = palette().color(QPalette::Button);
    // At least 1, since a band under 128 pixels would give a step of 0 and the loop would not end.
    const int strip = std::max(w / 128, 1);
    QPainter p(&m_background);
    // From the right; what is left over at the left edge stays black.
    for (int x = w - strip; x >= 0; x -= strip)
        p.fillRect(x, 0, strip, h,
                   QColor(BandComponent(face.red(), x, w), BandComponent(face.green(), x, w),
                          BandComponent(face.blue(), x, w)));
    if (!m_constantText.isEmpty())
    {
        QFont font(m_face.isEmpty() ? p.font().family() : m_face);
        font.setPixelSize(18);
        font.setBold(true);
        p.setFont(font);
        const QRect box(0, 0, w - 5, h);
        p.setPen(palette().color(QPalette::Light));
        p.drawText(box.translated(1, 1), Qt::AlignRight | Qt::AlignVCenter, m_constantText);
        p.setPen(palette().color(QPalette::Dark));
        p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, m_constantText);
    }
    return m_background;
}

void CSAPrefsStatic::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, background());
    QFont font = this->font();
    if (!m_face.isEmpty())
    {
        font = QFont(m_face);
        font.setPixelSize(m_height);
        font.setWeight(m_weight >= 700 ? QFont::Bold : QFont::Normal);
    }
    p.setFont(font);
    p.setPen(m_textColor);
    p.drawText(rect().adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}
