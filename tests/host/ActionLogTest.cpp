#include "HostFixture.h"
#include "app/LogMessage.h"
#include "commands/NodeOperationCommands.h"
#include "log/ActionLog.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using halvane::test::waitFor;

TEST(ActionLogFilterTest, KindColours)
{
    struct Case
    {
        int kind;
        QColor colour;
    } cases[] = {{0, QColor(0, 0, 0)},   {1, QColor(255, 0, 0)}, {2, QColor(6, 156, 0)}, {3, QColor(0, 0, 255)},
                 {4, QColor(255, 0, 0)}, {5, QColor(0, 150, 0)}, {6, QColor(0, 0, 0)},   {-1, QColor(0, 0, 0)}};
    for (const Case& c : cases)
        EXPECT_EQ(halvane::LogKindColour(c.kind), c.colour) << c.kind;
}

class ActionLogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ThePluginHost()->prefs = &prefs;
        prefs.m_loggingLevel = 4;
        // Lines an earlier test's window did not take would go to this one (as the program hands them on).
        halvane::TakePendingLogLines();
        bar = std::make_unique<CActionLog>();
        bar->MakeLogTarget();
    }
    void TearDown() override
    {
        bar.reset();
        ThePluginHost()->prefs = nullptr;
    }
    CActionLogModel& lines() { return *bar->Container()->Lines(); }
    bool waitForLines(int n)
    {
        return waitFor([&] { return lines().rowCount() >= n; });
    }
    // The texts shown once `n` lines came and the queue ran dry, so that a line too many is seen too.
    std::vector<std::string> shownAfter(int n)
    {
        std::vector<std::string> texts;
        if (!waitForLines(n))
            return texts;
        QCoreApplication::processEvents();
        for (int row = 0; row < lines().rowCount(); ++row)
            texts.push_back(lines().LineText(row).toStdString());
        return texts;
    }

    CPreferences prefs;
    std::unique_ptr<CActionLog> bar;
};

TEST_F(ActionLogTest, WorkerLinesArriveColouredAndFiltered)
{
    std::thread worker(
        []
        {
            LogMessage(0, LOG_KIND_ERROR, "Failed to open com port.");
            LogMessage(5, LOG_KIND_SUCCESS, "above the level");
            LogMessage(4, LOG_KIND_COMPLETE, "done");
        });
    worker.join();
    // Lines of one thread keep their order, so the filtered one would have come before "done".
    ASSERT_TRUE(waitForLines(2));
    ASSERT_EQ(lines().rowCount(), 2);
    EXPECT_EQ(lines().LineText(0), "Failed to open com port.");
    EXPECT_EQ(lines().LineColour(0), QColor(255, 0, 0));
    EXPECT_EQ(lines().LineText(1), "done");
    EXPECT_EQ(lines().LineColour(1), QColor(6, 156, 0));
}

TEST_F(ActionLogTest, SuppressDropsEvenLevelZero)
{
    prefs.m_suppressActionLog = 1;
    LogMessage(0, LOG_KIND_ERROR, "suppressed");
    prefs.m_suppressActionLog = 0;
    LogMessage(0, LOG_KIND_NORMAL, "------ Node Ping ------");
    EXPECT_EQ(shownAfter(1), std::vector<std::string>{"------ Node Ping ------"});
}

// Two workers keep the log quiet at once: the first one's end, however often it is reached, leaves the other's hold.
TEST_F(ActionLogTest, SuppressHoldsUntilItsLastHolderEnds)
{
    std::optional<halvane::SuppressActionLog> first(std::in_place);
    std::optional<halvane::SuppressActionLog> second(std::in_place);
    first.reset();
    first.reset();
    LogMessage(0, LOG_KIND_ERROR, "while the second holds");
    EXPECT_EQ(prefs.m_suppressActionLog, 1);
    first.emplace();
    second.reset();
    LogMessage(0, LOG_KIND_ERROR, "while the first holds again");
    EXPECT_EQ(prefs.m_suppressActionLog, 1);
    first.reset();
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    LogMessage(0, LOG_KIND_NORMAL, "after both");
    EXPECT_EQ(shownAfter(1), std::vector<std::string>{"after both"});
}

// A quiet loop's one line that must be seen: the flag is not lowered for the other threads meanwhile, nor put back
// over the hold of a worker that ended while the line was on its way.
TEST_F(ActionLogTest, AnUnsuppressedLineLeavesTheFlagToItsHolders)
{
    static std::optional<halvane::SuppressActionLog>* holder = nullptr;
    static int flagDuringLine = -1;
    std::optional<halvane::SuppressActionLog> quiet(std::in_place);
    holder = &quiet;
    SPluginHost host = *ThePluginHost();
    host.log = [](int level, int kind, std::string text)
    {
        flagDuringLine = LoadShared(ThePluginHost()->prefs->m_suppressActionLog);
        LogMessage(level, kind, std::move(text));
        holder->reset();
    };
    LogUnsuppressed(&host, 0, LOG_KIND_ERROR, "Node 5 failed");
    EXPECT_EQ(1, flagDuringLine) << "lowered for every thread";
    EXPECT_EQ(0, LoadShared(prefs.m_suppressActionLog)) << "put back over the ended hold";
    LogMessage(0, LOG_KIND_NORMAL, "after");
    EXPECT_EQ(shownAfter(2), (std::vector<std::string>{"Node 5 failed", "after"}));
}

TEST_F(ActionLogTest, ContextMenuClearsAndSetsTheLevel)
{
    LogMessage(0, 0, "one");
    LogMessage(0, 0, "two");
    ASSERT_TRUE(waitForLines(2));
    std::unique_ptr<QMenu> menu(bar->Container()->BuildContextMenu(bar.get()));
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Clear");
    ASSERT_NE(items[2]->menu(), nullptr);
    EXPECT_EQ(items[2]->menu()->title(), "Log Level");
    const QList<QAction*> levels = items[2]->menu()->actions();
    ASSERT_EQ(levels.size(), 4);
    struct Case
    {
        const char* text;
        int level;
    } table[] = {{"Simple", 0}, {"Medium", 4}, {"Verbose", 6}, {"Debug", 7}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(levels[i]->text(), table[i].text);
        EXPECT_EQ(levels[i]->isChecked(), table[i].level == 4) << "the current level is checked";
    }
    levels[3]->trigger();
    EXPECT_EQ(prefs.m_loggingLevel, 7);

    items[0]->trigger();
    EXPECT_EQ(lines().rowCount(), 0);
    LogMessage(6, 0, "after clear");
    LogMessage(3, 0, "hidden at Debug");
    LogMessage(7, 0, "detail");
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(lines().LineText(0), "after clear");
    EXPECT_EQ(lines().LineText(1), "detail");
}

// Each level item sets its level for the next line only, and the next menu checks the item of the level in force.
TEST_F(ActionLogTest, EachLevelItemSetsItsLevelAndTheNextMenuChecksIt)
{
    const char* names[] = {"Simple", "Medium", "Verbose", "Debug"};
    auto levelItems = [this]
    {
        std::unique_ptr<QMenu> menu(bar->Container()->BuildContextMenu(bar.get()));
        std::vector<std::pair<std::string, bool>> items;
        for (QAction* a : menu->actions().at(2)->menu()->actions())
            items.emplace_back(a->text().toStdString(), a->isChecked());
        return items;
    };
    auto checked = [&](const char* name)
    {
        std::vector<std::pair<std::string, bool>> items;
        for (const char* n : names)
            items.emplace_back(n, name && std::string(n) == name);
        return items;
    };
    struct Case
    {
        int item;
        int level;
    } cases[] = {{3, 7}, {0, 0}, {2, 6}, {1, 4}, {0, 0}};
    LogMessage(0, 0, "before");
    ASSERT_TRUE(waitForLines(1));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(names[c.item]);
        std::unique_ptr<QMenu> menu(bar->Container()->BuildContextMenu(bar.get()));
        menu->actions().at(2)->menu()->actions().at(c.item)->trigger();
        EXPECT_EQ(prefs.m_loggingLevel, c.level);
        EXPECT_EQ(levelItems(), checked(names[c.item]));
    }
    // Lines already shown stay whatever the level; a level none of the items names checks none.
    EXPECT_EQ(lines().rowCount(), 1);
    EXPECT_EQ(lines().LineText(0), "before");
    prefs.m_loggingLevel = 5;
    EXPECT_EQ(levelItems(), checked(nullptr));
    LogMessage(5, 0, "shown at five");
    LogMessage(6, 0, "hidden at five");
    EXPECT_EQ(shownAfter(2), (std::vector<std::string>{"before", "shown at five"}));
}

TEST_F(ActionLogTest, BarGoingAwayWhileWorkersLog)
{
    std::atomic<bool> run{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back(
            [&]
            {
                while (run)
                    LogMessage(0, 0, "busy");
            });
    ASSERT_TRUE(waitForLines(10));
    bar.reset(); // lines already posted and new ones must not reach a deleted bar
    QCoreApplication::processEvents();
    run = false;
    for (auto& w : workers)
        w.join();
    QCoreApplication::processEvents();
    LogMessage(0, 0, "nobody listens"); // dropped without a target
}

TEST_F(ActionLogTest, HistoryKeepsTheNewestLines)
{
    const int extra = 50;
    for (int i = 0; i < CActionLogModel::kCapacity + extra; ++i)
        bar->AddLogLine(0, QString::number(i));
    lines().Flush();
    ASSERT_EQ(lines().rowCount(), CActionLogModel::kCapacity);
    EXPECT_EQ(lines().LineText(0), QString::number(extra));
    EXPECT_EQ(lines().LineText(CActionLogModel::kCapacity - 1),
              QString::number(CActionLogModel::kCapacity + extra - 1));
    EXPECT_EQ(lines().TotalAppended(), CActionLogModel::kCapacity + extra);
}

// The history as the user meets it: the newest line in view after every update, also once the oldest are
// trimmed; a click and a Shift-click choose a run of lines that the copy key copies, and the run stays on its lines
// when the oldest lines go.
TEST_F(ActionLogTest, TheNewestLineIsInViewAndChosenLinesAreCopied)
{
    CActionLogContainer& view = *bar->Container();
    bar->resize(500, 120);
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    const auto lastShown = [&]
    {
        const QPoint bottom(5, view.viewport()->height() - 2);
        int row = view.RowAt(bottom);
        // The bottom row may be a partly shown one: the last wholly shown row is above it.
        return row < 0 ? lines().rowCount() - 1 : row;
    };
    for (int i = 0; i < 200; ++i)
        bar->AddLogLine(0, QString("line %1").arg(i));
    lines().Flush();
    QCoreApplication::processEvents();
    EXPECT_GE(lastShown(), 198) << "the newest lines are in view";
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());

    // Lines in view are shown as they are: the first row in view holds its line's text.
    const int first = view.FirstVisibleRow();
    const int rowHeight = view.viewport()->height() / std::max(1, view.verticalScrollBar()->pageStep());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(5, 2));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(5, rowHeight + 2));
    ASSERT_TRUE(view.Selection());
    EXPECT_EQ(*view.Selection(), std::make_pair(first, first + 1));
    QApplication::clipboard()->clear();
    view.setFocus();
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QString("line %1\nline %2").arg(first).arg(first + 1));

    // Past the capacity the oldest lines go: the chosen run moves with its lines, the newest stays in view.
    for (int i = 200; i < CActionLogModel::kCapacity + 100; ++i)
        bar->AddLogLine(0, QString("line %1").arg(i));
    lines().Flush();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.Selection()) << "the chosen lines left with the oldest";
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    EXPECT_EQ(lines().LineText(lastShown()), QString("line %1").arg(CActionLogModel::kCapacity + 99));
    // A line chosen near the bottom survives the next trim and stays chosen on its text.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(5, 2));
    ASSERT_TRUE(view.Selection());
    const QString chosen = lines().LineText(view.Selection()->first);
    const long long droppedBefore = lines().TotalAppended() - lines().rowCount();
    for (int i = 0; i < CActionLogModel::kTrimBlock + 10; ++i)
        bar->AddLogLine(0, "and more");
    lines().Flush();
    ASSERT_GT(lines().TotalAppended() - lines().rowCount(), droppedBefore) << "a trim happened";
    ASSERT_TRUE(view.Selection());
    EXPECT_EQ(lines().LineText(view.Selection()->first), chosen) << "the choice stays on its line";
}

} // namespace
