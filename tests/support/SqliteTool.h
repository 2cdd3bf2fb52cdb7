#pragma once
// Rows as the sqlite3 tool prints them ("|" between columns, a line each): the database read by a program other
// than ours.
#include <QProcess>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace halvane::test
{
inline std::string SqliteQuery(const std::filesystem::path& file, const std::string& query)
{
    QProcess tool;
    tool.start("sqlite3", {QString::fromStdString(file.string()), QString::fromStdString(query)});
    EXPECT_TRUE(tool.waitForFinished(30000));
    return tool.readAllStandardOutput().toStdString();
}
} // namespace halvane::test
