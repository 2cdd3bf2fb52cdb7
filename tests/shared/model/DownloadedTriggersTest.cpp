/*
 * Checks where downloaded triggers are stored on disk: the stamp and file names built from a time,
 * and the chain of folders made below a data folder. Each folder case works on real files in a
 * temporary folder, calls CreateDownloadedTriggersFolder and then looks at both the returned path
 * and what is on disk. Refusals are checked through the out parameters too: the path names the
 * level that stopped the call, and the text gives the reason.
 */
#include "TestEnv.h"
#include "model/DownloadedTriggers.h"

#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;
using halvane::test::TempDir;

namespace
{
// The fields run year, month, a third value, day, hour, minute, second and a last one. The third
// value does not appear in the stamp: 2 here and 0 in the 2099 case leave no trace in the names.
const SDateTime kWhen{2011, 3, 2, 15, 14, 5, 9, 0};

// Binary mode keeps "\r\n" as two characters for the comparison. A file that cannot be opened
// reads as an empty string, so a missing file shows up as a mismatch.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
} // namespace

TEST(DownloadedTriggers, NamesCarryTheUtcStamp)
{
    EXPECT_EQ("03-15-2011 T14_05_09", halvane::DownloadStampText(kWhen));
    // The number is padded to two digits but not cut to them: 1 becomes 01, while 123 keeps its
    // three digits.
    EXPECT_EQ("Trigger01_03-15-2011 T14_05_09.csv", halvane::TriggerFileName(1, kWhen));
    EXPECT_EQ("Trigger123_12-31-2099 T23_59_59.csv",
              halvane::TriggerFileName(123, SDateTime{2099, 12, 0, 31, 23, 59, 59, 0}));
}

TEST(DownloadedTriggers, ASecondDownloadInTheSameSecondReusesTheFolder)
{
    TempDir base;
    const fs::path before = fs::current_path();
    const fs::path expected = base.path() / "Downloaded Triggers" / "Com_3" / "Node291" / "03-15-2011 T14_05_09";
    // The second text is shorter than the first, so bytes left over from the first round would
    // show in the comparison.
    for (const char* content : {"first download\r\n", "second\r\n"})
    {
        fs::path folder;
        ASSERT_TRUE(halvane::CreateDownloadedTriggersFolder(base.path(), 3, 291, kWhen, folder));
        // Compared as text because the returned path ends with a slash, which makes it unequal to
        // the same path without one.
        EXPECT_EQ(expected.string() + "/", folder.string());
        std::ofstream(folder / "Trigger01.csv", std::ios::binary) << content;
        EXPECT_EQ(content, readFile(expected / "Trigger01.csv"));
    }
    EXPECT_EQ(before, fs::current_path()) << "the process's folder stays where it was";
}

TEST(DownloadedTriggers, ALevelThatCannotBeMadeIsNamed)
{
    TempDir dir;
    const fs::path missingBase = dir.path() / "no such base";
    const fs::path blockedBase = dir.path() / "blocked";
    fs::create_directories(blockedBase / "Downloaded Triggers");
    // The temporary stream closes at the end of the statement, so Com_7 exists as a plain file
    // before the call below.
    std::ofstream(blockedBase / "Downloaded Triggers" / "Com_7") << "a file where a folder goes";

    struct Case
    {
        const char* what;
        fs::path base;
        // With the base missing, the level reported is the first one below it, although the
        // message names the base itself.
        fs::path reported;
        std::string said;
    } cases[] = {
        {"base folder missing", missingBase, missingBase / "Downloaded Triggers",
         "The data folder " + missingBase.string() + " cannot be opened: No such file or directory"},
        {"a file in the way", blockedBase, blockedBase / "Downloaded Triggers" / "Com_7",
         (blockedBase / "Downloaded Triggers" / "Com_7").string() + " is a file where the folder must be"},
    };
    for (const auto& c : cases)
    {
        fs::path folder;
        std::string why;
        EXPECT_FALSE(halvane::CreateDownloadedTriggersFolder(c.base, 7, 1, kWhen, folder, &why)) << c.what;
        EXPECT_EQ(c.reported, folder) << c.what;
        EXPECT_NE(why.find(c.said), std::string::npos) << c.what << ": " << why;
    }
    EXPECT_FALSE(fs::exists(missingBase)) << "the base folder is not the download's to make";
}

// A link planted at any level below the data folder would put the session's files wherever it leads: each level
// is refused, whether the link leads to a folder, to nothing or back into the data folder. The data folder itself
// is the user's choice, and a link there is followed.
TEST(DownloadedTriggers, ALinkAtAnyLevelBelowTheDataFolderIsRefused)
{
    const std::vector<std::string> levels{"Downloaded Triggers", "Com_7", "Node2", "03-15-2011 T14_05_09"};
    for (std::size_t at = 0; at < levels.size(); ++at)
        for (const char* leadsTo : {"outside", "nowhere", "inside"})
        {
            TempDir dir;
            const fs::path base = dir.path() / "data";
            const fs::path outside = dir.path() / "outside";
            fs::create_directories(outside);
            fs::path level = base;
            for (std::size_t k = 0; k < at; ++k)
                level /= levels[k];
            // Only the parents of the tested level are real folders. At 0 that is the base alone;
            // at 2 it is the base, "Downloaded Triggers" and "Com_7", and the link then takes the
            // place of "Node2".
            fs::create_directories(level);
            level /= levels[at];
            const std::string target = leadsTo == std::string("outside")   ? outside.string()
                                       : leadsTo == std::string("nowhere") ? (dir.path() / "missing").string()
                                                                           : base.string();
            fs::create_directory_symlink(target, level);
            const std::string what = "a link at " + levels[at] + " to " + leadsTo;

            fs::path folder;
            std::string why;
            EXPECT_FALSE(halvane::CreateDownloadedTriggersFolder(base, 7, 2, kWhen, folder, &why)) << what;
            EXPECT_EQ(level, folder) << what;
            EXPECT_TRUE(why.starts_with(level.string() + " is a link to " + target + ": nothing is written through"))
                << what << ": " << why;
            EXPECT_TRUE(fs::is_empty(outside)) << what;
            // exists() follows links, so creating the target of the dangling link would be noticed
            // here.
            EXPECT_FALSE(fs::exists(dir.path() / "missing")) << what;
            EXPECT_TRUE(fs::is_symlink(level)) << what << ": the link is left as it was";
        }

    TempDir dir;
    fs::create_directories(dir.path() / "chosen");
    fs::create_directory_symlink(dir.path() / "chosen", dir.path() / "data");
    fs::path folder;
    ASSERT_TRUE(halvane::CreateDownloadedTriggersFolder(dir.path() / "data", 7, 2, kWhen, folder));
    // Looked up through "chosen" rather than "data", which shows that the folders landed where the
    // link leads.
    EXPECT_TRUE(
        fs::is_directory(dir.path() / "chosen" / "Downloaded Triggers" / "Com_7" / "Node2" / "03-15-2011 T14_05_09"));
}
