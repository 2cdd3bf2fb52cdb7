/*
 * Builds the About box at fixed positions and paints its notice by hand. The constructor places
 * picture, link and button as child widgets through units(), while paintEvent draws the text on
 * the dialog itself. Lines, lineFont and LineRects share one line index, so a change to the order
 * or number of lines concerns all three.
 */
#include "tools/CCredits.h"

#include "version/CVersionInfo.h"
#include "ui/MakerInfo.h"
#include "services/OpenerService.h"
#include "ui/ProductArt.h"

#include <QLabel>
#include <algorithm>
#include <QPainter>
#include <QPushButton>

namespace
{
// Dialog units of the 8-point dialog font, in pixels.
constexpr double kUnitX = 1.5;
constexpr double kUnitY = 1.625;

// Each value is scaled and cut to whole pixels on its own: units(155, 177, 50, 14) gives x 232, y
// 287, width 75 and height 22.
QRect units(int x, int y, int w, int h)
{
    return QRect(int(x * kUnitX), int(y * kUnitY), int(w * kUnitX), int(h * kUnitY));
}
} // namespace

CCredits::CCredits(QWidget* parent) : QDialog(parent)
{
    setObjectName("credits");
    setWindowTitle("About Halvane");
    setFixedSize(units(0, 0, 362, 198).size());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(76, 140, 214));
    setPalette(pal);
    setAutoFillBackground(true);

    m_picture = new QLabel(this); // 1170
    auto* picture = m_picture;
    picture->setObjectName("productPicture");
    const QRect pr = units(7, 6, 349, 95);
    picture->setGeometry(pr);
    picture->setPixmap(QPixmap::fromImage(halvane::ProductPicture(pr.width(), pr.height())));

    m_link = new QLabel(this); // 1040
    m_link->setObjectName("makerLink");
    m_link->setGeometry(units(8, 102, 82, 8));
    m_link->setTextFormat(Qt::RichText);
    // Escaping covers quotes too, so a quote or ampersand in the address cannot end the href
    // early.
    m_link->setText(QString("<a href=\"%1\">%2</a>")
                        .arg(QString(halvane::maker::kWebAddress).toHtmlEscaped(),
                             QString(halvane::maker::kWebAddressText).toHtmlEscaped()));
    m_link->setToolTip(halvane::maker::kWebAddressText);
    // The address is the build's setting: the label grows to show all of it.
    m_link->resize(std::max(m_link->width(), m_link->sizeHint().width()), m_link->height());
    // With this off, a click emits linkActivated and goes through OpenUrl; if it were on, Qt would
    // open the link itself and not emit the signal.
    m_link->setOpenExternalLinks(false);
    connect(m_link, &QLabel::linkActivated, this, [](const QString& url) { halvane::OpenUrl(url.toStdString()); });

    m_ok = new QPushButton("OK", this); // 1030
    m_ok->setObjectName("ok");
    m_ok->setGeometry(units(155, 177, 50, 14));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

// LineRects holds one step for each of these six entries; a further line needs a further step, or
// its index runs past that array.
QStringList CCredits::Lines() const
{
    return {QString::fromUtf8("Halvane® v. %1").arg(halvane::ProductVersionText()),
            halvane::maker::kOwnership,
            halvane::maker::kName,
            halvane::maker::kReservation,
            halvane::maker::kMoreInfo,
            halvane::maker::kVisit};
}

QFont CCredits::lineFont(int line) const
{
    QFont font;
    font.setPointSize(8);
    font.setBold(line == 0);
    return font;
}

QList<QRect> CCredits::LineRects() const
{
    // Each line's top stands at its y (the picture ends above the first).
    const int steps[] = {0, 2, 3, 4, 6, 7};
    const QStringList lines = Lines();
    QList<QRect> rects;
    for (int i = 0; i < lines.size(); ++i)
    {
        const QFontMetrics metrics(lineFont(i));
        const int h = metrics.height();
        const int w = metrics.horizontalAdvance(lines[i]);
        // Rows are counted in the plain font's height, even for the bold title. Steps 1 and 5 are
        // left out, which makes a blank row after the title and another before the last two lines:
        // with a height of 13 the tops are 170, 196, 209, 222, 248 and 261.
        rects.append(QRect(width() / 2 - w / 2, 170 + steps[i] * QFontMetrics(lineFont(1)).height(), w, h));
    }
    return rects;
}

void CCredits::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setPen(Qt::black);
    const QStringList lines = Lines();
    const QList<QRect> rects = LineRects();
    for (int i = 0; i < lines.size(); ++i)
    {
        p.setFont(lineFont(i));
        p.drawText(rects[i], Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, lines[i]);
    }
}
