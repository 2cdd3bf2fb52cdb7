// Restore points of a node object against a data folder holding the shipped restore-point database: comments,
// the image kept current, files, rows, the factory file and the newest whole file read back.
#include "SqliteTool.h"
#include <array>
#include <fstream>
#include <gtest/gtest.h>

#include "PellumHost.h"
#include "RestorePoints.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "db/ShippedDatabases.h"
#include "model/CNode.h"
#include "model/NodeStateFile.h"
#include "model/RestorePointKey.h"
#include "plugin/PluginInterface.h"
#include "prefs/CPreferences.h"
#include "settings/RegistryAccess.h"
#include "strings/StringTable.h"

namespace fs = std::filesystem;
using Page = std::array<std::uint16_t, 132>;

namespace
{
// The host's log callback is a plain function pointer and cannot capture a fixture, so the lines
// it collects live in this static. It outlasts each test, which is why SetUp clears it.
std::vector<std::string>& logLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Keeps the text alone; the two integers passed with it are dropped, so tests can check what was
// logged but not those values.
void logLine(int, int, std::string text)
{
    logLines().push_back(std::move(text));
}

// Builds a full page in which each filler word differs from its neighbours (word i holds 1000 +
// i), so a word stored at the wrong index shows up in a comparison.
Page pageOf(std::uint16_t model, std::uint16_t serial)
{
    Page page{};
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint16_t>(1000 + i);
    // Word index is location / 2: model word 56 is location 112 and serial word 57 is location
    // 114. Together they form the key the restore points are filed under, such as "2105-4321".
    page[56] = model;
    page[57] = serial;
    return page;
}

// Every test gets its own data folder with a copy of the shipped databases and a host that
// supplies preferences and logging. No node is simulated: pages are handed straight to a CNode,
// and results are read from its fields, the database, the files or the log.
class RestorePoints : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // HALVANE_BIN_DIR has to be set in the environment, as the databases are copied from
        // there.
        halvane::InstallShippedDatabases(std::getenv("HALVANE_BIN_DIR"), m_dirs.data());
        // The location names in the comments come from this string table, so it has to be in place
        // before a comment is composed.
        m_prefs.m_resourceModule = &halvane::HostStringTable();
        m_host = SPluginHost{&m_prefs, &logLine, nullptr, nullptr, nullptr, nullptr};
        pellum::SetHost(&m_host);
        logLines().clear();
    }
    // The plug-in holds a pointer to m_host, a member of this fixture; clearing it here keeps it
    // from dangling once the fixture is destroyed.
    void TearDown() override { pellum::SetHost(nullptr); }

    // A new node has no page image and has not yet tried to load a restore point, so tests use one
    // to stand for a later start of the program.
    std::unique_ptr<CNode> freshNode() { return std::make_unique<CNode>(7, nullptr, nullptr, 0); }
    fs::path database() const { return m_dirs.data() / "NodeConfigBackup.db"; }

    halvane::test::IsolatedDirs m_dirs;
    CPreferences m_prefs;
    SPluginHost m_host{};
};

// First line of a change comment; each name follows after its own "\r\n", with none at the end.
const std::string kHeader = "The following changes occurred:";
} // namespace

// Compares a page just read with the node's image. A calibration block has five words starting at
// 75 + 5 * (channel - 1): action, two gain words, two offset words. For channel 3 that is 85 to
// 89, so changes to 88 and 89 give one offset name, and a changed action word speaks for its whole
// block.
TEST_F(RestorePoints, CommentsNameWhatChangedOncePerBlockAndPair)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, std::uint16_t>> changes; // word index, new value
        // 0 when a comment was composed, -1 when no tracked word differs; in the latter case the
        // node's earlier comment is left as it was.
        int result;
        std::string comment;
    } cases[] = {
        {"nothing tracked changed", {{0, 1}, {20, 2}, {131, 3}}, -1, "unchanged"},
        {"both offset words of channel 3", {{88, 1}, {89, 2}}, 0, kHeader + "\r\nChannel 3 Channel Action Offset"},
        {"an action word names its block alone", {{75, 1}, {76, 2}, {79, 3}}, 0, kHeader + "\r\nChannel 1 Channel Action"},
        {"second gain word alone", {{112, 9}}, 0, kHeader + "\r\nChannel 8 Channel Action Gain"},
        {"a pair that is no calibration names both words", {{45, 1}, {46, 2}}, 0,
         kHeader + "\r\nRadio Frequency Channel Change\r\nRadio Frequency Channel Change"},
        {"several in word order", {{36, 5}, {3, 5}, {105, 1}}, 0,
         kHeader + "\r\nSEDT Trigger Value\r\nSample Rate\r\nChannel 7 Channel Action"},
    };
    for (const auto& c : cases)
    {
        auto node = freshNode();
        const Page image = pageOf(2105, 4321);
        ASSERT_EQ(0, pellum::SetNodePageImage(node.get(), image.data()));
        // A marker that shows whether the call replaced the comment or left it alone.
        node->m_restorePointComment = "unchanged";
        Page read = image;
        for (auto [index, value] : c.changes)
            read[index] = value;
        EXPECT_EQ(c.result, pellum::PrepareRestorePointComment(node.get(), read.data())) << c.what;
        EXPECT_EQ(c.comment, node->m_restorePointComment) << c.what;
    }
    // Without an image there is nothing to compare with, so the page counts as the node's first
    // and gets the initial comment.
    auto node = freshNode();
    const Page page = pageOf(1, 2);
    EXPECT_EQ(0, pellum::PrepareRestorePointComment(node.get(), page.data()));
    EXPECT_EQ("Initial restore point", node->m_restorePointComment);
}

// Each tracked word changed alone names its location, in the host's words; either word of a pair names the pair.
TEST_F(RestorePoints, EachTrackedWordNamesItsLocation)
{
    // The numbers are word indexes, half the EEPROM location: 36 is location 72, the sample rate.
    // Words 45 and 46 carry the same name.
    std::vector<std::pair<int, std::string>> cases = {
        {3, "SEDT Trigger Value"},
        {4, "SEDT Trigger Channel"},
        {5, "SEDT Trigger Type"},
        {6, "Channel Mask"},
        {7, "Datalogging Sample Rate"},
        {8, "Samples Per Data Set"},
        {13, "Channel 1 Offset"},
        {14, "Channel 2 Offset"},
        {15, "Channel 3 Offset"},
        {16, "Channel 4 Offset"},
        {33, "Check Radio Interval"},
        {35, "User Inactivity Timeout"},
        {36, "Sample Rate"},
        {37, "Auto-Balance Interval"},
        {45, "Radio Frequency Channel Change"},
        {46, "Radio Frequency Channel Change"},
        {47, "Radio Transmit Power"},
        {50, "Continuous Streaming"},
        {51, "Continuous Datalogging"},
        {64, "Channel 1 Hardware Gain"},
        {65, "Channel 2 Hardware Gain"},
        {66, "Channel 3 Hardware Gain"},
        {67, "Channel 4 Hardware Gain"},
    };
    for (int channel = 1; channel <= 8; ++channel)
    {
        // Channel 1 starts at word 75 and channel 8 at 110, so the last offset word is 114, well
        // inside the 132-word page.
        const int action = 75 + 5 * (channel - 1);
        const std::string name = "Channel " + std::to_string(channel) + " Channel Action";
        cases.push_back({action, name});
        cases.push_back({action + 1, name + " Gain"});
        cases.push_back({action + 2, name + " Gain"});
        cases.push_back({action + 3, name + " Offset"});
        cases.push_back({action + 4, name + " Offset"});
    }
    for (const auto& [index, name] : cases)
    {
        // A new node for each word, so that no name from the previous case can remain in the
        // comment.
        auto node = freshNode();
        const Page image = pageOf(2105, 4321);
        ASSERT_EQ(0, pellum::SetNodePageImage(node.get(), image.data()));
        Page read = image;
        read[index] = static_cast<std::uint16_t>(image[index] + 1);
        EXPECT_EQ(0, pellum::PrepareRestorePointComment(node.get(), read.data())) << index;
        EXPECT_EQ(kHeader + "\r\n" + name, node->m_restorePointComment) << index;
    }
}

// TrackEepromChange takes a byte location, not a word index, and does two jobs: it updates the
// image and adds the location's name to the comment. Its result concerns the name only, so -1 can
// still mean that the image changed.
TEST_F(RestorePoints, TrackedWritesKeepTheImageCurrentAndNameTheirLocations)
{
    auto node = freshNode();
    EXPECT_EQ(-1, pellum::TrackEepromChange(node.get(), 10, 1)) << "no image yet";
    const Page image = pageOf(2105, 4321);
    pellum::SetNodePageImage(node.get(), image.data());

    // A calibration block of channel 3 written word by word, as a dialog writes it: the action word names it.
    const std::vector<std::pair<std::uint16_t, int>> block = {{170, 0}, {172, 0}, {174, 0}, {176, 0}, {178, 0}};
    // Locations 170 to 178 are words 85 to 89. The later four return 0 as well, although the
    // action word written first already covers them and no further name is added.
    for (auto [address, expected] : block)
        EXPECT_EQ(expected, pellum::TrackEepromChange(node.get(), address, 7)) << address;
    EXPECT_EQ(kHeader + "\r\nChannel 3 Channel Action", node->m_restorePointComment);
    EXPECT_TRUE(node->m_changesNoted);

    // A word the table does not list still reaches the image, without a name; the same value again is no change.
    EXPECT_EQ(-1, pellum::TrackEepromChange(node.get(), 20, 4242));
    // The first call stored 4242 in word 10, so this one finds the value already there.
    EXPECT_EQ(-1, pellum::TrackEepromChange(node.get(), 20, 4242));
    EXPECT_EQ(0, pellum::TrackEepromChange(node.get(), 72, 9));
    // Names are appended in the order of the writes, so channel 3 precedes the sample rate here; a
    // page comparison would list word 36 before word 85.
    EXPECT_EQ(kHeader + "\r\nChannel 3 Channel Action\r\nSample Rate", node->m_restorePointComment);
    // Past the image: nothing to track and nothing written outside it.
    EXPECT_EQ(-1, pellum::TrackEepromChange(node.get(), 264, 1));
    EXPECT_EQ(-1, pellum::TrackEepromChange(node.get(), 65534, 1));

    // The untouched words are compared too, which would reveal a write that landed on the wrong
    // index.
    Page expected = image;
    for (int i : {85, 86, 87, 88, 89})
        expected[i] = 7;
    expected[10] = 4242;
    expected[36] = 9;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), node->m_eepromSnapshot.begin()));

    // A gain pair changed without its action word: named once.
    auto other = freshNode();
    pellum::SetNodePageImage(other.get(), image.data());
    // Channel 4's block starts at word 90, so locations 182 and 184 are words 91 and 92, its two
    // gain words.
    EXPECT_EQ(0, pellum::TrackEepromChange(other.get(), 182, 1));
    EXPECT_EQ(0, pellum::TrackEepromChange(other.get(), 184, 1));
    EXPECT_EQ(kHeader + "\r\nChannel 4 Channel Action Gain", other->m_restorePointComment);
}

// Saving writes a file, adds a row that points to it, and creates the factory file if there is
// none. Loading goes the other way, from the rows to the newest usable file.
TEST_F(RestorePoints, SavedPointsAreFilesRowsAndOneFactoryFileReadBackNewestFirst)
{
    auto node = freshNode();
    Page first = pageOf(2105, 4321);
    pellum::SetNodePageImage(node.get(), first.data());
    node->m_restorePointComment = "Initial restore point";
    ASSERT_EQ(0, pellum::SaveRestorePoint(node.get()));

    const std::string rows = halvane::test::SqliteQuery(database(), "SELECT serial_number, date_created, location, comment FROM restore_points");
    ASSERT_FALSE(rows.empty());
    // The key is followed at once by the date, whose first digit is the 2 of the year.
    EXPECT_EQ(0u, rows.find("2105-4321|2"));
    EXPECT_NE(std::string::npos, rows.find("Z|")) << "dates are ISO-8601 UTC text: " << rows;
    // The key takes nine characters, so the first separator is at index 9 and a search from 10
    // finds the second. The path lies between that one and the last, which works because neither
    // path nor comment contains a '|'.
    const fs::path file = rows.substr(rows.find('|', 10) + 1, rows.rfind('|') - rows.find('|', 10) - 1);
    EXPECT_EQ(m_dirs.data() / "profiles" / "localhost" / "backups", file.parent_path());
    std::string reason;
    auto saved = halvane::NodeStateFile::Read(file, reason);
    ASSERT_TRUE(saved) << reason;
    auto image = saved->RestoreImage(reason);
    ASSERT_TRUE(image) << reason;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), image->begin()));

    const auto factory = halvane::FactoryFilePath("2105-4321");
    ASSERT_TRUE(factory);
    EXPECT_EQ(m_dirs.data() / "profiles" / "localhost" / "backups" / "2105-4321.pxn", *factory);
    // Taken before the second save, so that an unchanged time afterwards shows that the factory
    // file was not rewritten.
    const auto factoryTime = fs::last_write_time(*factory);

    // A second point of the same node: its own row, the factory file left alone.
    Page second = first;
    // Marks the second page: word 36 is 1036 in the first, so reading back 55 proves that the
    // newer file was chosen.
    second[36] = 55;
    pellum::SetNodePageImage(node.get(), second.data());
    node->m_restorePointComment = "second";
    ASSERT_EQ(0, pellum::SaveRestorePoint(node.get()));
    EXPECT_EQ("2\n", halvane::test::SqliteQuery(database(), "SELECT count(*) FROM restore_points"));
    EXPECT_EQ("2\n", halvane::test::SqliteQuery(database(), "SELECT count(DISTINCT location) FROM restore_points"))
        << "two points within one second keep two files";
    EXPECT_EQ(factoryTime, fs::last_write_time(*factory));

    // A fresh node object reads back the newest whole file.
    auto reread = freshNode();
    EXPECT_EQ(0, pellum::LoadLatestRestorePoint(reread.get(), "2105-4321"));
    EXPECT_TRUE(reread->m_snapshotValid);
    EXPECT_EQ(55, reread->m_eepromSnapshot[36]);
    // The attempt is remembered on the node, so even after a success a repeat returns -1 without
    // loading again.
    EXPECT_EQ(-1, pellum::LoadLatestRestorePoint(reread.get(), "2105-4321")) << "tried once per node object";
    auto stranger = freshNode();
    EXPECT_EQ(-1, pellum::LoadLatestRestorePoint(stranger.get(), "2105-9999"));
    EXPECT_FALSE(stranger->m_snapshotValid);
}

// Loading walks the rows from newest to oldest until a file yields a complete page. The good point
// is saved first and the bad rows are dated later, so all three have to be passed over to reach
// it.
TEST_F(RestorePoints, FilesThatDoNotHoldAWholePageAreSkippedForOlderOnes)
{
    auto node = freshNode();
    Page good = pageOf(2105, 4321);
    pellum::SetNodePageImage(node.get(), good.data());
    ASSERT_EQ(0, pellum::SaveRestorePoint(node.get()));

    // Newer rows whose files run past the page, have a gap, or are gone.
    const fs::path backups = m_dirs.data() / "profiles" / "localhost" / "backups";
    auto entries = halvane::NodeStateFile::PageEntries(good);
    auto past = entries;
    // The page ends at location 262, so this adds one entry too many after an otherwise complete
    // page.
    past.push_back({264, 1});
    auto gap = entries;
    // The fourth entry is location 6; without it, location 8 follows 4.
    gap.erase(gap.begin() + 3);
    struct Bad
    {
        const char* name;
        std::string text;
        // Text expected in the log; null also means that no file is written, leaving a row whose
        // file is gone.
        const char* logged;
    } bad[] = {
        {"past.pxn", halvane::NodeStateFile::Compose(past, halvane::NodeStateFile::Kind::RestorePoint), "beyond the last location 262"},
        {"gap.pxn", halvane::NodeStateFile::Compose(gap, halvane::NodeStateFile::Kind::RestorePoint), "where location 6 was due"},
        {"gone.pxn", "", nullptr},
    };
    for (const auto& b : bad)
    {
        if (b.logged)
            std::ofstream(backups / b.name) << b.text;
        // The year 2999 sorts after any point saved now, and the array index becomes the seconds,
        // so the missing file is the newest, then the gap, then the overlong one.
        halvane::test::SqliteQuery(database(), "INSERT INTO restore_points (serial_number, date_created, location, comment) VALUES "
                           "('2105-4321', '2999-01-01T00:00:0" + std::to_string(&b - bad) + "Z', '" +
                               (backups / b.name).string() + "', 'bad')");
    }
    auto reread = freshNode();
    EXPECT_EQ(0, pellum::LoadLatestRestorePoint(reread.get(), "2105-4321"));
    EXPECT_TRUE(std::equal(good.begin(), good.end(), reread->m_eepromSnapshot.begin()));
    for (const auto& b : bad)
        if (b.logged)
        {
            // The file name and the reason have to appear in the same line, or a message about
            // another file could satisfy the check.
            const bool found = std::any_of(logLines().begin(), logLines().end(),
                                           [&](const std::string& l) { return l.find(b.name) != std::string::npos &&
                                                                              l.find(b.logged) != std::string::npos; });
            EXPECT_TRUE(found) << b.name;
        }
}

TEST_F(RestorePoints, WithoutItsDatabaseNothingIsSavedAndNoFileIsMade)
{
    fs::remove(database());
    auto node = freshNode();
    Page page = pageOf(2105, 4321);
    pellum::SetNodePageImage(node.get(), page.data());
    EXPECT_EQ(-1, pellum::SaveRestorePoint(node.get()));
    // SQLite by default creates a missing database when it is opened, so a failed save could
    // otherwise leave an empty one behind.
    EXPECT_FALSE(fs::exists(database())) << "never created";
    // The backup folder is absent as well, so a point that cannot be recorded leaves no stray
    // file.
    EXPECT_FALSE(fs::exists(m_dirs.data() / "profiles"));
    EXPECT_EQ(-1, pellum::LoadLatestRestorePoint(node.get(), "2105-4321"));

    auto noImage = freshNode();
    EXPECT_EQ(-1, pellum::SaveRestorePoint(noImage.get()));
}

TEST_F(RestorePoints, AFactoryFolderThatCannotBeWrittenIsReported)
{
    halvane::test::TempDir dir;
    // An ordinary file stands where a folder is needed, so nothing can be created beneath it.
    const fs::path blocked = dir.path() / "file-not-folder";
    std::ofstream(blocked) << "x";
    // This registry value redirects the factory file alone; the restore point still goes to the
    // usual backup folder and succeeds.
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Debug", "NodeBackupMorva24",
                                    blocked.string()));
    halvane::test::ScriptedPrompt prompt;
    prompt.expect("Factory default value failed to be created.", halvane::PromptAnswer::Ok);
    auto node = freshNode();
    Page page = pageOf(2105, 4321);
    pellum::SetNodePageImage(node.get(), page.data());
    // A failed factory file is reported to the user through the prompt, not through the return
    // value.
    EXPECT_EQ(0, pellum::SaveRestorePoint(node.get())) << "the restore point itself is kept";
    ASSERT_EQ(1u, prompt.asked().size());
    EXPECT_NE(std::string::npos, prompt.asked()[0].text.find("Save Directory: " + blocked.string()));
    EXPECT_FALSE(halvane::FactoryFilePath("2105-4321"));
}
