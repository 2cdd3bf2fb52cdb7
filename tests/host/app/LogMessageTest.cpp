#include "app/LogMessage.h"

#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

TEST(LogMessage, LogLevelDecidesWhichLinesShow)
{
    struct Case
    {
        int loggingLevel;
        std::vector<int> shown;
        std::vector<int> hidden;
    };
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
    CPreferences prefs;
    ThePluginHost()->prefs = &prefs;
    QWidget bar;
    std::vector<Line> lines;
    halvane::QtMessageTarget target(
        &bar,
        [&](halvane::Message& m) -> std::intptr_t
        {
            if (m.id != WMU_ACTION_LOG)
                return 0;
            auto text = m.takePayload<halvane::TextPayload>();
            if (text) // a line without its text is ignored
                lines.push_back({static_cast<int>(static_cast<std::intptr_t>(m.wParam)), text->text});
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
        halvane::SetActionLogTarget(c.withTarget ? target.handle() : halvane::MessageTargetHandle());
        LogMessage(c.level, c.kind, c.what);
        QCoreApplication::sendPostedEvents();
        if (c.shown)
        {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].kind, c.kind);
            EXPECT_EQ(lines[0].text, c.what);
        }
        else
            EXPECT_TRUE(lines.empty());
    }
    halvane::SetActionLogTarget({});
    ThePluginHost()->prefs = nullptr;
}
