#pragma once
// A device-tree item as the model sees it: a stable number that the tree assigns, never a widget pointer, so that
// any thread may hold and pass it. 0 is no item.
#include <cstdint>

using TreeItemId = std::uintptr_t;
inline constexpr TreeItemId kNoTreeItem = 0;
