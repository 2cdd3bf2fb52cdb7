#pragma once
// The colour of each of the 16 channels in every graph and in the graph key.
#include <QColor>

namespace halvane
{

// Channel 1..16; black outside that range.
QColor ChannelColor(int channel);

} // namespace halvane
