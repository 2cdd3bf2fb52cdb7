#pragma once
// Column widths that never cut a header or a row at the user's font.
#include <vector>

class QTreeWidget;

namespace halvane
{
// Sets each column to its given width, or wider where its header or its rows need more.
void SetColumnWidthsFitting(QTreeWidget* list, const std::vector<int>& widths);
} // namespace halvane
