#pragma once
// The product picture of the splash and the About window, drawn in code.
#include <QImage>

namespace halvane
{
QImage ProductPicture(int width, int height);
}
