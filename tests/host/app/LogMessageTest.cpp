/*
 * Follows a line from LogMessage to the window that shows it. A line that passes the log level and
 * the suppress setting is gathered, and a posted message wakes the target, whose handler takes the
 * gathered lines. The host's preferences pointer, the target and the gathered lines are shared by
 * the whole process, so the tests that log set the first two to their own locals and clear them at
 * the end. With no event loop running, sendPostedEvents delivers the wake-ups at a chosen moment.
 */
#include "app/LogMessage.h"
#include "app/StartLogLines.h"

#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

TEST(LogMessage, LogLevelDecidesWhichLinesShow)
{
    struct Case
    {
        int loggingLevel;
        std::vector<int> shown;
        std::vector<int> hidden;
    };
    // Up to Verbose a line shows when its level is not above the setting. At 7 the rule changes: 0
    // and the levels from 6 up show, while -1 and 1 to 5 are hidden, so a level 5 line seen at 6
    // disappears at 7.
    const Case cases[] = {
        {0, {0, -1}, {1, 4, 5, 6, 7}},          // Simple
        {4, {-3, 0, 1, 2, 3, 4}, {5, 6, 7}},    // Medium
        {6, {-1, 0, 5, 6}, {7}},                // Verbose
        {7, {0, 6, 7, 8}, {-1, 1, 2, 3, 4, 5}}, // Debug
    };
    for (const Case& c : cases)
    {
        for (int level : c.shown)
            EXPECT_TRUE(ShouldShowLogLine(level, c.loggingLevel)) << "level " << level << " at " << c.loggingLevel;
        for (int level : c.hidden)
            EXPECT_FALSE(ShouldShowLogLine(level, c.loggingLevel)) << "level " << level << " at " << c.loggingLevel;
    }
}

namespace
{
struct Line
{
    int kind;
    std::string text;
};
} // namespace

TEST(LogMessage, ShownLinesArePostedToTheActionLogWithTheirKind)
{
    // Lines an earlier program of this process logged after its window went wait for the next window: not ours.
    halvane::TakePendingLogLines();
    CPreferences prefs;
    // The host keeps a bare pointer to this local, through which the settings changed in the loop
    // reach LogMessage; hence the reset to null at the end.
    ThePluginHost()->prefs = &prefs;
    QWidget bar;
    std::vector<Line> lines;
    halvane::QtMessageTarget target(
        &bar,
        [&](halvane::Message& m) -> std::intptr_t
        {
            if (m.id != WMU_ACTION_LOG)
                return 0;
            // A wake-up: the window takes what gathered.
            for (auto& line : halvane::TakePendingLogLines())
                lines.push_back({line.kind, line.text});
            return 0;
        });

    struct Case
    {
        const char* what;
        int suppress;
        int loggingLevel;
        bool withTarget;
        int level;
        int kind;
        bool shown;
    };
    // Each hidden row has one cause. Level 6 is above 4 in the second; in the fourth, level 0
    // would show at 7 but for the suppress setting; in the last, level 0 passes at 4 and only the
    // target is missing.
    const Case cases[] = {
        {"failure at Medium", 0, 4, true, 0, LOG_KIND_ERROR, true},
        {"progress hidden at Medium", 0, 4, true, 6, LOG_KIND_NORMAL, false},
        {"unknown kind passes through", 0, 4, true, 0, -1, true},
        {"suppressed even at level 0", 1, 7, true, 0, LOG_KIND_ERROR, false},
        {"no action-log window yet", 0, 4, false, 0, LOG_KIND_SUCCESS, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        lines.clear();
        prefs.m_suppressActionLog = c.suppress;
        prefs.m_loggingLevel = c.loggingLevel;
        // An empty handle stands for a window that does not exist yet.
        halvane::SetActionLogTarget(c.withTarget ? target.handle() : halvane::MessageTargetHandle());
        LogMessage(c.level, c.kind, c.what);
        // Runs the handler now, on this thread; without it the shown lines would still be waiting
        // when they are checked.
        QCoreApplication::sendPostedEvents();
        if (c.shown)
        {
            // Stops the test on any other count, because the next checks index the first line.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].kind, c.kind);
            EXPECT_EQ(lines[0].text, c.what);
        }
        else
            EXPECT_TRUE(lines.empty());
    }
    // Target and widget are locals, so the process lets go of the handle before they are
    // destroyed.
    halvane::SetActionLogTarget({});
    ThePluginHost()->prefs = nullptr;
}

// Lines logged faster than the window runs wait behind one wake-up and all arrive, each thread's in its order; lines
// a closed window never took go to the next.
TEST(LogMessage, LinesGatherBehindOneWakeUpAndNoneIsLost)
{
    CPreferences prefs;
    ThePluginHost()->prefs = &prefs;
    QWidget bar;
    int wakeUps = 0;
    std::vector<Line> lines;
    // Shared by all the targets of this test, so a line lands in the same list whichever window
    // takes it.
    auto collect = [&](halvane::Message& m) -> std::intptr_t
    {
        if (m.id != WMU_ACTION_LOG)
            return 0;
        ++wakeUps;
        for (auto& line : halvane::TakePendingLogLines())
            lines.push_back({line.kind, line.text});
        return 0;
    };
    halvane::QtMessageTarget target(&bar, collect);
    halvane::SetActionLogTarget(target.handle());
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t]
            {
                // The kind carries the thread's number and the text its running index, which is
                // all the order check below needs. Level 0 passes at each setting tried in the
                // first test.
                for (int i = 0; i < kEach; ++i)
                    LogMessage(0, t, std::to_string(i));
            });
    // Joining before any event is delivered means all 2000 lines are logged while the first
    // wake-up is still unhandled, which is why exactly one is expected.
    for (auto& t : threads)
        t.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(1, wakeUps);
    ASSERT_EQ(std::size_t(kThreads * kEach), lines.size());
    // Holds the index due next from each thread. Threads may interleave freely: 0 from thread 0, 0
    // from thread 2, then 1 from thread 0 passes, but 2 from thread 0 before its 1 fails.
    std::vector<int> next(kThreads, 0);
    for (const Line& l : lines)
        EXPECT_EQ(std::to_string(next[static_cast<std::size_t>(l.kind)]++), l.text) << "thread " << l.kind;

    lines.clear();
    {
        QWidget closing;
        halvane::QtMessageTarget gone(&closing, collect);
        halvane::SetActionLogTarget(gone.handle());
        // The wake-up is posted but never delivered: the widget goes at the end of this block, and
        // Qt discards the events posted to it. The line itself has to survive among the gathered
        // ones.
        LogMessage(0, 1, "before the close");
    }
    halvane::QtMessageTarget after(&bar, collect);
    // Nothing is logged after this, so setting the target must itself wake the new window for what
    // was left waiting.
    halvane::SetActionLogTarget(after.handle());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("before the close", lines[0].text);
    halvane::SetActionLogTarget({});
    ThePluginHost()->prefs = nullptr;
}

// The start logs before its window exists (the preferences' notes): those lines wait for the first window, the newest
// of them up to the bound; once a window took them, a line with no window is dropped again.
TEST(LogMessage, TheStartsLinesWaitForTheFirstWindow)
{
    CPreferences prefs;
    ThePluginHost()->prefs = &prefs;
    halvane::SetActionLogTarget({});
    // Empties what earlier tests may have left, since the count and the first line are checked
    // exactly.
    halvane::TakePendingLogLines();
    QWidget bar;
    std::vector<std::string> lines;
    halvane::QtMessageTarget target(&bar,
                                    [&](halvane::Message& m) -> std::intptr_t
                                    {
                                        if (m.id == WMU_ACTION_LOG)
                                            for (auto& line : halvane::TakePendingLogLines())
                                                lines.push_back(line.text);
                                        return 0;
                                    });
    // Without this call a line logged with no target is dropped, as the last row of the second
    // test shows.
    halvane::KeepLogLinesUntilWindow();
    // Two more than the bound, so the texts 0 and 1 are pushed out and 2 becomes the oldest one
    // kept.
    const std::size_t logged = halvane::kStartLogLines + 2;
    for (std::size_t i = 0; i < logged; ++i)
        LogMessage(0, LOG_KIND_NOTE, std::to_string(i));
    // The level is checked before a line is kept; otherwise this one would be the last and push
    // out another.
    LogMessage(7, LOG_KIND_NOTE, "hidden by the log level");
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(lines.empty()) << "no window yet";

    halvane::SetActionLogTarget(target.handle());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(lines.size(), halvane::kStartLogLines);
    EXPECT_EQ(lines.front(), "2") << "the oldest went";
    EXPECT_EQ(lines.back(), std::to_string(logged - 1));

    lines.clear();
    halvane::SetActionLogTarget({});
    // Dropped because no target was set when it was logged and the wait for a first window is
    // over. The line before the close in the previous test differs: its window was still set at
    // that time.
    LogMessage(0, LOG_KIND_NOTE, "after the window went");
    halvane::SetActionLogTarget(target.handle());
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(lines.empty());
    halvane::SetActionLogTarget({});
    ThePluginHost()->prefs = nullptr;
}
