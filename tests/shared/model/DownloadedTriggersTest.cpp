#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "model/DownloadedTriggers.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using halvane::test::TempDir;

namespace
{
const SDateTime kWhen{2011, 3, 2, 15, 14, 5, 9, 0};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
} // namespace

TEST(DownloadedTriggers, NamesCarryTheUtcStamp)
{
    EXPECT_EQ("03-15-2011 T14_05_09", halvane::DownloadStampText(kWhen));
    EXPECT_EQ("Trigger01_03-15-2011 T14_05_09.csv", halvane::TriggerFileName(1, kWhen));
    EXPECT_EQ("Trigger123_12-31-2099 T23_59_59.csv",
              halvane::TriggerFileName(123, SDateTime{2099, 12, 0, 31, 23, 59, 59, 0}));
}

TEST(DownloadedTriggers, ASecondDownloadInTheSameSecondReusesTheFolderAndReplacesItsFiles)
{
    TempDir base;
    const fs::path before = fs::current_path();
    const fs::path expected = base.path() / "Downloaded Triggers" / "Com_3" / "Node291" / "03-15-2011 T14_05_09";
    for (const char* content : {"first download\r\n", "second\r\n"})
    {
        fs::path folder;
        ASSERT_TRUE(halvane::CreateDownloadedTriggersFolder(base.path(), 3, 291, kWhen, folder));
        EXPECT_EQ(expected.string() + "/", folder.string());
        std::ofstream file;
        ASSERT_EQ(0, halvane::OpenTriggerFile(file, folder, halvane::TriggerFileName(1, kWhen)));
        file << content;
        file.close();
        EXPECT_EQ(content, readFile(expected / "Trigger01_03-15-2011 T14_05_09.csv"));
    }
    EXPECT_EQ(before, fs::current_path()) << "the process's folder stays where it was";
}

TEST(DownloadedTriggers, ALevelThatCannotBeMadeIsNamed)
{
    TempDir dir;
    const fs::path missingBase = dir.path() / "no such base";
    const fs::path blockedBase = dir.path() / "blocked";
    fs::create_directories(blockedBase / "Downloaded Triggers");
    std::ofstream(blockedBase / "Downloaded Triggers" / "Com_7") << "a file where a folder goes";

    struct Case
    {
        const char* what;
        fs::path base;
        fs::path reported;
    } cases[] = {
        {"base folder missing", missingBase, missingBase / "Downloaded Triggers"},
        {"a file in the way", blockedBase, blockedBase / "Downloaded Triggers" / "Com_7"},
    };
    for (const auto& c : cases)
    {
        fs::path folder;
        EXPECT_FALSE(halvane::CreateDownloadedTriggersFolder(c.base, 7, 1, kWhen, folder)) << c.what;
        EXPECT_EQ(c.reported, folder) << c.what;
    }
    EXPECT_FALSE(fs::exists(missingBase)) << "the base folder is not the download's to make";

    halvane::test::ScriptedPrompt prompt;
    prompt.expect("Failed to download triggers.\n\nInvalid File: \n" + (missingBase / "x.csv").string(),
                  halvane::PromptAnswer::Ok);
    std::ofstream file;
    EXPECT_EQ(-1, halvane::OpenTriggerFile(file, missingBase, "x.csv"));
    ASSERT_EQ(1u, prompt.asked().size());
    EXPECT_EQ("Download Failed", prompt.asked()[0].title);
    EXPECT_EQ(halvane::PromptIcon::Warning, prompt.asked()[0].icon);
}
