#include "ui/ColumnFit.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

namespace halvane
{
void SetColumnWidthsFitting(QTreeWidget* list, const std::vector<int>& widths)
{
    QHeaderView* header = list->header();
    // The tree view hides its rows' measure; the item view's is the same call.
    const QAbstractItemView* rows = list;
    for (int c = 0; c < static_cast<int>(widths.size()); ++c)
    {
        const int headerNeed = header->isHidden() ? 0 : header->sectionSizeHint(c);
        list->setColumnWidth(c, std::max({widths[static_cast<std::size_t>(c)], headerNeed, rows->sizeHintForColumn(c)}));
    }
}
} // namespace halvane
