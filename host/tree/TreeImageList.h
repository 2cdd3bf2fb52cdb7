#pragma once
// The device tree's pictures by their fixed numbers: 1 node, 2 to 7 information lines, 8 base station, 9 to 12
// base-station models, 13 and 14 greyed node and base station, 15 to 19 and 21 greyed information lines, 20 the
// line of a node whose information was not read yet. Drawn once, on first use.
#include <QIcon>

namespace halvane
{
inline constexpr int kTreeIconSize = 16;

// An empty icon for numbers outside the list.
const QIcon& TreeImage(int index);
} // namespace halvane
