#include "TestEnv.h"
#include "util/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using halvane::test::TempDir;

namespace
{

size_t entriesIn(const std::filesystem::path& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

TEST(AtomicFile, WritesNewAndReplacesOldWithoutLeftovers)
{
    TempDir dir;
    const auto file = dir.path() / "settings.xml";
    const std::string contents[] = {"first", std::string("with\0nul", 8), "", std::string(1 << 20, 'x')};
    for (const std::string& content : contents)
    {
        halvane::writeFileAtomically(file, content);
        std::string back;
        ASSERT_TRUE(halvane::readWholeFile(file, back));
        EXPECT_EQ(content, back);
        EXPECT_EQ(1u, entriesIn(dir.path())) << "a temporary file was left behind";
    }
}

TEST(AtomicFile, KeepsTheModeOfTheFileItReplaces)
{
    TempDir dir;
    const auto file = dir.path() / "a.txt";
    halvane::writeFileAtomically(file, "one");
    ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
    halvane::writeFileAtomically(file, "two");
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

TEST(AtomicFile, FailureNamesThePathAndLeavesTheOldFile)
{
    TempDir dir;
    const auto file = dir.path() / "keep.txt";
    halvane::writeFileAtomically(file, "old");

    // The target is a non-empty folder: rename must fail after the write.
    const auto folderTarget = dir.path() / "folder";
    std::filesystem::create_directories(folderTarget / "inner");
    try
    {
        halvane::writeFileAtomically(folderTarget, "new");
        FAIL() << "writing over a folder succeeded";
    }
    catch (const halvane::AtomicFileError& e)
    {
        EXPECT_NE(std::string(e.what()).find(folderTarget.string()), std::string::npos) << e.what();
    }

    const auto missing = dir.path() / "no-such-folder" / "x.txt";
    EXPECT_FALSE(halvane::tryWriteFileAtomically(missing, "x").empty());

    std::string back;
    ASSERT_TRUE(halvane::readWholeFile(file, back));
    EXPECT_EQ("old", back);
    EXPECT_EQ(2u, entriesIn(dir.path())) << "a temporary file was left behind";
}

TEST(AtomicFile, ReadingAMissingFileFails)
{
    TempDir dir;
    std::string content = "unchanged";
    EXPECT_FALSE(halvane::readWholeFile(dir.path() / "none", content));
}
