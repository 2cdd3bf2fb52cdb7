// Column widths that keep headers and rows whole at the running font.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTreeWidget>

#include "ui/ColumnFit.h"

namespace
{
TEST(ColumnFit, ColumnsWidenForTheirHeaderAndRowsButKeepAWiderGivenWidth)
{
    QTreeWidget list;
    list.setHeaderLabels({"Bootloader Version", "Id", "Type"});
    new QTreeWidgetItem(&list, {"1", "2", "A plug-in with a long name"});
    // The given 20 is too narrow for column 0's header and for column 2's row text, so both must
    // grow, while 300 exceeds what column 1 needs and must come back unchanged.
    halvane::SetColumnWidthsFitting(&list, {20, 300, 20});
    EXPECT_GE(list.columnWidth(0), list.header()->sectionSizeHint(0));
    EXPECT_EQ(list.columnWidth(1), 300);
    // QTreeView declares this hint protected, so the call goes through the base class.
    EXPECT_GE(list.columnWidth(2), static_cast<const QAbstractItemView&>(list).sizeHintForColumn(2));
    EXPECT_GT(list.columnWidth(2), list.fontMetrics().horizontalAdvance("A plug-in with a long name"));
}
} // namespace
