#include "ui/CSnapDialog.h"

#include <gtest/gtest.h>

namespace
{

TEST(CSnapDialogTest, TaskbarSides)
{
    const int cx = 1920, cy = 1080;
    struct Case
    {
        QRect taskbar;
        int left, top, right, bottom;
    } cases[] = {
        {QRect(0, 1040, 1920, 40), 0, 0, 0, 40}, // bottom
        {QRect(1860, 0, 60, 1080), 0, 0, 60, 0}, // right
        {QRect(0, 0, 60, 1080), 60, 0, 0, 0},    // left
        {QRect(0, 0, 1920, 40), 0, 40, 0, 0},    // top
        {QRect(200, 300, 60, 700), 60, 0, 0, 0}, // floating inside the screen
    };
    for (const Case& c : cases)
    {
        auto a = CSnapDialog::AreaFromTaskbar(c.taskbar, cx, cy);
        EXPECT_EQ(a.leftInset, c.left);
        EXPECT_EQ(a.topInset, c.top);
        EXPECT_EQ(a.rightInset, c.right);
        EXPECT_EQ(a.bottomInset, c.bottom);
    }
}

TEST(CSnapDialogTest, Positions)
{
    const auto bottomBar = CSnapDialog::AreaFromTaskbar(QRect(0, 1040, 1920, 40), 1920, 1080);
    const auto rightBar = CSnapDialog::AreaFromTaskbar(QRect(1860, 0, 60, 1080), 1920, 1080);
    const QSize size(300, 200);
    struct Case
    {
        CSnapDialog::WorkArea area;
        QPoint dropped;
        QPoint result;
    } cases[] = {
        {bottomBar, {500, 1040 - 200 - 10}, {500, 840}}, // 10 above the task bar: onto it
        {bottomBar, {40, 300}, {40, 300}},               // 40 from the left: stays
        {bottomBar, {12, 300}, {0, 300}},
        {bottomBar, {-15, 300}, {0, 300}},
        {bottomBar, {-16, 300}, {-16, 300}},
        {bottomBar, {500, -10}, {500, 0}}, // partly off the top
        {bottomBar, {500, 15}, {500, 0}},
        {bottomBar, {500, 16}, {500, 16}},
        {bottomBar, {1920 - 300 + 10, 400}, {1620, 400}}, // past the right edge: back onto it
        {bottomBar, {1920 - 300 - 16, 400}, {1604, 400}},
        {rightBar, {1860 - 300 - 5, 400}, {1560, 400}},
        {bottomBar, {5, 1040 - 200 + 3}, {0, 840}}, // a corner snaps both ways
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSnapDialog::SnapPosition(c.dropped, size, c.area, 15, 15), c.result)
            << c.dropped.x() << "," << c.dropped.y();
}

TEST(CSnapDialogTest, WindowAsWideAsTheWorkAreaEndsAtTheRight)
{
    const auto area = CSnapDialog::AreaFromTaskbar(QRect(0, 0, 60, 1080), 1920, 1080);
    // The left rule puts it at 60, then the right rule moves it to end at the screen's edge.
    EXPECT_EQ(CSnapDialog::SnapPosition({62, 400}, QSize(1860, 200), area, 15, 15), QPoint(60, 400));
    EXPECT_EQ(CSnapDialog::SnapPosition({62, 400}, QSize(1870, 200), area, 15, 15), QPoint(50, 400));
}

TEST(CSnapDialogTest, AreaFromScreen)
{
    auto a = CSnapDialog::AreaFromScreen(QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040));
    EXPECT_EQ(a.screenWidth, 1920);
    EXPECT_EQ(a.bottomInset, 40);
    EXPECT_EQ(a.topInset + a.leftInset + a.rightInset, 0);
}

} // namespace
