// The two picture statics of the channel windows: an icon drawn centred at its own size, and a picture whose
// background is a colour only once one is set.
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include "config/CStaticIcon.h"
#include "config/CStaticImage.h"

namespace
{
const QColor kParent(255, 0, 0);

// A parent painted red, so that whatever a child leaves unpainted shows red.
std::unique_ptr<QWidget> redParent()
{
    auto parent = std::make_unique<QWidget>();
    parent->resize(100, 80);
    QPalette palette = parent->palette();
    palette.setColor(QPalette::Window, kParent);
    parent->setPalette(palette);
    parent->setAutoFillBackground(true);
    return parent;
}

QPixmap filled(int size, const QColor& colour)
{
    QPixmap pixmap(size, size);
    pixmap.fill(colour);
    return pixmap;
}

// Renders the widget with its children and reads one pixel; widget coordinates match image pixels
// at a device pixel ratio of 1.
QColor at(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}
} // namespace

TEST(StaticIcon, SetIconTakesTheIconsSizeAtTheSameTopLeft)
{
    auto parent = redParent();
    // The parent owns the control, as Qt deletes children with their parent, so the raw pointer
    // must not outlive it.
    auto* icon = new CStaticIcon(parent.get());
    icon->setGeometry(10, 20, 20, 15);
    // The control starts at 20 by 15, so the 32 by 32 checked below has to come from this call.
    icon->SetIcon(filled(32, Qt::blue), 32, 32);
    EXPECT_EQ(QRect(10, 20, 32, 32), icon->geometry());
    EXPECT_EQ(QSize(32, 32), icon->sizeHint());
}

TEST(StaticIcon, DrawsItsIconCentredAndNothingWithoutOne)
{
    auto parent = redParent();
    auto* icon = new CStaticIcon(parent.get());
    // A null pixmap is still given a size of 32 by 32, so 26, 26 is the middle of the control once
    // it is moved to 10, 10.
    icon->SetIcon(QPixmap(), 32, 32);
    icon->move(10, 10);
    parent->show();
    EXPECT_EQ(kParent, at(parent.get(), 26, 26)) << "no icon: the parent shows through";

    icon->SetIcon(filled(16, Qt::blue), 16, 16);
    // A 16-pixel icon in a 32-pixel control leaves (32 - 16) / 2 = 8 pixels on each side: offsets
    // 8 to 23 are blue, 7 and 24 are still red.
    icon->setFixedSize(32, 32);
    EXPECT_EQ(QColor(Qt::blue), at(parent.get(), 10 + 16, 10 + 16)) << "the middle of the control";
    EXPECT_EQ(QColor(Qt::blue), at(parent.get(), 10 + 8, 10 + 8)) << "the icon's top-left, centred";
    EXPECT_EQ(kParent, at(parent.get(), 10 + 7, 10 + 7)) << "around the icon the parent shows through";
    EXPECT_EQ(kParent, at(parent.get(), 10 + 24, 10 + 24));
}

TEST(StaticImage, PaintsItsBackgroundOnlyOnceAColourIsSet)
{
    auto parent = redParent();
    auto* image = new CStaticImage(parent.get());
    // Covers x 10 to 49 and y 10 to 39, so 30, 25 lies inside it; no picture is set, and the pixel
    // shows the background alone.
    image->setGeometry(10, 10, 40, 30);
    parent->show();
    EXPECT_EQ(0, image->BackgroundMode());
    EXPECT_EQ(kParent, at(parent.get(), 30, 25)) << "the default static background";
    image->SetBackgroundColor(Qt::white);
    EXPECT_EQ(2, image->BackgroundMode());
    EXPECT_EQ(QColor(Qt::white), at(parent.get(), 30, 25));
}
