/*
 * Maps a channel number to its fixed graph colour.
 */
#include "ui/ChannelColors.h"

#include <array>

namespace halvane
{

QColor ChannelColor(int channel)
{
    static constexpr std::array<std::array<int, 3>, 16> kColours{{
        {0, 210, 0},
        {255, 0, 0},
        {0, 0, 255},
        {255, 128, 0},
        {0, 204, 204},
        {153, 51, 255},
        {255, 51, 255},
        {0, 0, 0},
        {102, 51, 0},
        {0, 102, 0},
        {0, 128, 255},
        {153, 0, 153},
        {0, 102, 102},
        {255, 153, 51},
        {153, 0, 76},
        {153, 153, 0},
    }};
    if (channel < 1 || channel > 16)
        return QColor(0, 0, 0);
    // Channels count from 1 and rows from 0, so channel 1 takes the first row. Channel 8 is black
    // too, so black alone does not mean an invalid number.
    const auto& c = kColours[channel - 1];
    return QColor(c[0], c[1], c[2]);
}

} // namespace halvane
