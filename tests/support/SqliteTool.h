#pragma once
// Rows as the sqlite3 tool prints them ("|" between columns, a line each): the database read by a program other
// than ours.
#include "ChildProgram.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace halvane::test
{
inline std::string SqliteQuery(const std::filesystem::path& file, const std::string& query)
{
    const ChildResult tool = RunChild({"sqlite3", file.string(), query}, std::chrono::seconds(30));
    EXPECT_TRUE(tool.ran);
    return tool.out;
}
} // namespace halvane::test
