/*
 * Runs the datalogging database writers on fresh copies of the shipped files and reads the rows
 * back with the separate sqlite3 tool, so the checks do not depend on the writers' own code. Ids
 * link the records: a node write fills in the node's id, a session takes that id as its key, and a
 * trigger takes the session's. In these tests the Write functions return an error text, empty on
 * success, while the Add functions return -1 on failure and show the text in a prompt that
 * ScriptedPrompt answers. The shipped files and the sqlite3 tool must be present.
 */
#include "ChildProgram.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "db/DatalogDatabase.h"
#include "db/ShippedDatabases.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using halvane::test::TempDir;

namespace
{

// An unset variable gives "bin" relative to the working directory. A variable set to an empty
// string is not null, so it gives an empty path and not the fallback.
fs::path shippedFolder()
{
    const char* dir = std::getenv("HALVANE_BIN_DIR");
    return dir ? fs::path(dir) : fs::path("bin");
}

// A data folder holding a copy of the databases as they ship.
struct DataFolder
{
    TempDir dir;
    fs::path datalog() const { return dir.path() / "datalogging.db"; }
    // The list of copied names is dropped here, so a copy that did not happen shows up in the
    // first check that reads the file.
    DataFolder() { halvane::InstallShippedDatabases(shippedFolder(), dir.path()); }
};

// Rows as the engine's own tool prints them, "|" between columns, one line each.
std::string sqlite(const fs::path& file, const std::string& query)
{
    const halvane::test::ChildResult tool =
        halvane::test::RunChild({"sqlite3", file.string(), query}, std::chrono::seconds(30));
    // These are EXPECT checks because a fatal ASSERT returns without a value, which a function
    // returning a string cannot do. After a failure the caller still gets whatever the tool
    // printed.
    EXPECT_TRUE(tool.ran);
    EXPECT_EQ(0, tool.exitCode) << tool.err;
    return tool.out;
}

// Leaves the id at its default for the writer to fill in. Only the serial and the address vary, so
// the tests can spell out the other columns as fixed text.
halvane::SDatalogNode node(const std::string& serial, int address)
{
    halvane::SDatalogNode n;
    n.address = address;
    n.serialNumber = serial;
    n.model = "Pellum-Link";
    n.microcontroller = "PIC18F";
    n.radio = "2.4 GHz";
    n.memorySize = "2.00 MB";
    return n;
}

} // namespace

TEST(DatalogDatabase, ShippedFilesHoldTheEmptyTables)
{
    DataFolder data;
    // The tool pads the names into columns: "nodes" is filled to the seven letters of the longest
    // name and two spaces follow, which makes four spaces in the expected text.
    EXPECT_EQ("nodes    session  trigger\n", sqlite(data.datalog(), ".tables"));
    EXPECT_EQ("restore_points\n", sqlite(data.dir.path() / "NodeConfigBackup.db", ".tables"));
    EXPECT_EQ("0|0|0\n", sqlite(data.datalog(), "SELECT (SELECT count(*) FROM nodes), (SELECT count(*) FROM "
                                                "session), (SELECT count(*) FROM \"trigger\")"));

    // A data folder that has its own files keeps them.
    std::ofstream(data.datalog(), std::ios::app) << "";
    // Taken after the append above, so that a later change of the time can come only from the
    // second install.
    const auto before = fs::last_write_time(data.datalog());
    // The result names the files that were copied, so an empty one means both were left alone. The
    // unchanged time also rules out a rewrite with the same contents.
    EXPECT_TRUE(halvane::InstallShippedDatabases(shippedFolder(), data.dir.path()).empty());
    EXPECT_EQ(before, fs::last_write_time(data.datalog()));
}

TEST(DatalogDatabase, NodesSessionsAndTriggersAsTheToolReadsThem)
{
    DataFolder data;
    auto first = node("0012-3456", 17);
    ASSERT_EQ("", halvane::WriteDatalogNode(data.datalog(), first));
    auto again = node("0012-3456", 99);
    again.model = "changed";
    // Same serial, but address 99 and another model. The query below still finds 17 and
    // "Pellum-Link": a known serial hands back the existing id and leaves the stored row as it
    // was.
    ASSERT_EQ("", halvane::WriteDatalogNode(data.datalog(), again));
    EXPECT_EQ(first.id, again.id) << "a known serial keeps its row";
    auto other = node("0012-3457-00001", 18);
    ASSERT_EQ("", halvane::WriteDatalogNode(data.datalog(), other));
    EXPECT_NE(first.id, other.id);
    EXPECT_EQ(std::to_string(first.id) + "|17|0012-3456|Pellum-Link|PIC18F|2.4 GHz|2.00 MB\n" +
                  std::to_string(other.id) + "|18|0012-3457-00001|Pellum-Link|PIC18F|2.4 GHz|2.00 MB\n",
              sqlite(data.datalog(), "SELECT * FROM nodes ORDER BY id"));

    // Two sessions of one node in the same second are two rows, each with its own id.
    halvane::SDatalogSession sessions[2];
    for (auto& s : sessions)
    {
        s.key = first.id;
        // Read against the expected 2026-03-15T14:05:09Z, the fields are year, month, one that is
        // not stored, day, hour, minute, second and a last one that is not stored. Single digits
        // are padded to two.
        s.downloadDate = {2026, 3, 0, 15, 14, 5, 9, 0};
        s.txBasePort = 3;
        s.rxBasePort = 3;
        s.host = "localhost";
        s.numTriggers = 2;
        ASSERT_EQ("", halvane::WriteDatalogSession(data.datalog(), s));
    }
    EXPECT_NE(sessions[0].id, sessions[1].id);
    // Selecting by the second id shows that the id handed back belongs to a stored row, and that
    // its key column holds the node's id.
    EXPECT_EQ(std::to_string(sessions[1].id) + "|" + std::to_string(first.id) +
                  "|2026-03-15T14:05:09Z|3|3|localhost|2\n",
              sqlite(data.datalog(), "SELECT * FROM session WHERE id = " + std::to_string(sessions[1].id)));

    halvane::SDatalogTrigger trigger;
    trigger.key = sessions[1].id;
    trigger.triggerId = 255;
    trigger.triggerDlSequence = 1;
    // Holds both kinds of quote, a semicolon and a comment mark. The path must come back
    // unchanged, and the node count at the end must still be 2, which fails if any of it is run as
    // SQL.
    trigger.filePath = "/data/O'Brien's \"runs\"; DROP TABLE nodes;--/";
    trigger.fileName = "Trigger01_03-15-2011 T14_05_12.csv";
    // A negative value and the zero below must be stored as they are, not replaced by a default.
    trigger.clockFrequency = -60;
    trigger.numberOfSweeps = 0;
    // Stored as a plain integer, so 0x81 reads back as 129.
    trigger.channelMask = 0x81;
    trigger.nodeAddress = 17;
    ASSERT_EQ("", halvane::WriteDatalogTrigger(data.datalog(), trigger));
    EXPECT_GT(trigger.id, 0);
    EXPECT_EQ(std::to_string(sessions[1].id) + "|255|1|" + trigger.filePath + "|" + trigger.fileName +
                  "|-60|0|129|17\n",
              sqlite(data.datalog(), "SELECT \"key\", trigger_id, trigger_dl_sequence, file_path, file_name, "
                                     "clock_frequency, number_of_sweeps, channel_mask, node_address FROM \"trigger\""));
    EXPECT_EQ("2\n", sqlite(data.datalog(), "SELECT count(*) FROM nodes"));
}

TEST(DatalogDatabase, FailuresAreShownWithTheirTextAndNothingIsCreated)
{
    TempDir dir;
    // The "moved" folder is not made either, so the check after the loop can tell whether an open
    // created the folder or the file.
    const fs::path missing = dir.path() / "moved" / "datalogging.db";
    const fs::path notDatabase = dir.path() / "notes.db";
    std::ofstream(notDatabase) << "these are notes, not a database, but long enough to have a header of sorts";

    // A node write explains a missing file in words of its own, with the path and the preference
    // to change. Session and trigger writes pass on the engine's "unable to open database file".
    struct Case
    {
        const char* what;
        fs::path path;
        // Lambdas without captures convert to plain function pointers, which lets one table hold
        // calls that take different record types.
        int (*write)(const std::string&);
        const char* textHas;
    } cases[] = {
        {"node, missing file", missing,
         [](const std::string& p)
         {
             auto n = node("1", 1);
             return halvane::AddNodeToDatalogDatabase(p, n);
         },
         "The database could not be found.  Halvane thinks it's located at\n"},
        {"node, empty path", "",
         [](const std::string& p)
         {
             auto n = node("1", 1);
             return halvane::AddNodeToDatalogDatabase(p, n);
         },
         "could not be found"},
        {"node, not a database", notDatabase,
         [](const std::string& p)
         {
             auto n = node("1", 1);
             return halvane::AddNodeToDatalogDatabase(p, n);
         },
         "not a database"},
        {"session, missing file", missing,
         [](const std::string& p)
         {
             halvane::SDatalogSession s;
             return halvane::AddSessionToDatalogDatabase(p, s);
         },
         "unable to open database file"},
        {"trigger, missing file", missing,
         [](const std::string& p)
         {
             halvane::SDatalogTrigger t;
             return halvane::AddTriggerToDatalogDatabase(p, t);
         },
         "unable to open database file"},
    };
    for (const auto& c : cases)
    {
        halvane::test::ScriptedPrompt prompt;
        // Each case has a prompt of its own, so asked() must hold exactly one entry. The ASSERT on
        // its size guards the indexing that follows.
        prompt.expect(c.textHas, halvane::PromptAnswer::Ok);
        EXPECT_EQ(-1, c.write(c.path.string())) << c.what;
        ASSERT_EQ(1u, prompt.asked().size()) << c.what;
        EXPECT_EQ("Error", prompt.asked()[0].title);
        EXPECT_EQ(halvane::PromptIcon::Warning, prompt.asked()[0].icon);
        // The rest of this message holds a path known only at run time, so it cannot stand in the
        // table.
        if (std::string(c.what) == "node, missing file")
        {
            EXPECT_NE(std::string::npos, prompt.asked()[0].text.find(missing.string() +
                                                                     ".\nPlease set the database's correct location "
                                                                     "under Edit->Preferences->Datalogging."));
        }
    }
    EXPECT_FALSE(fs::exists(missing.parent_path())) << "an open never creates";
    // An empty path must not end up as a new file of the default name in the working directory.
    EXPECT_FALSE(fs::exists("datalogging.db"));
}

TEST(DatalogDatabase, ADownloadIsStoredWholeOrNotAtAll)
{
    DataFolder data;
    auto n = node("0012-3456", 17);
    ASSERT_EQ("", halvane::WriteDatalogNode(data.datalog(), n));
    halvane::SDatalogSession session;
    session.key = n.id;
    session.downloadDate = {2026, 3, 0, 15, 14, 5, 9, 0};
    session.host = "localhost";
    session.numTriggers = 3;
    auto rowsNamed = [](std::initializer_list<const char*> names)
    {
        std::vector<halvane::SDatalogTrigger> rows;
        for (const char* name : names)
        {
            halvane::SDatalogTrigger t;
            t.key = 999; // the session's id replaces it
            t.fileName = name;
            // The size is read before the row is added, so the rows are numbered 1, 2, 3 in the
            // order of the names.
            t.triggerDlSequence = static_cast<int>(rows.size()) + 1;
            rows.push_back(t);
        }
        return rows;
    };

    auto rows = rowsNamed({"a.csv", "b.csv", "c.csv"});
    ASSERT_EQ("", halvane::WriteDatalogDownload(data.datalog(), session, rows));
    EXPECT_GT(session.id, 0);
    const std::string key = std::to_string(session.id);
    // The key column shows the new session's id in place of the 999 each row was given.
    EXPECT_EQ(key + "|1|a.csv\n" + key + "|2|b.csv\n" + key + "|3|c.csv\n",
              sqlite(data.datalog(), "SELECT \"key\", trigger_dl_sequence, file_name FROM \"trigger\" ORDER BY id"));

    // The engine refuses the second row of the next download: neither its session nor its first row stays, and
    // what was stored before is kept.
    sqlite(data.datalog(), "CREATE TRIGGER refuse BEFORE INSERT ON \"trigger\" WHEN NEW.file_name = 'bad.csv' "
                           "BEGIN SELECT RAISE(ABORT, 'row refused'); END;");
    // The copy brings along the first session's id, which is above 0. Finding 0 after the refused
    // download therefore shows that the failed write resets it.
    halvane::SDatalogSession next = session;
    // The refused row stands second so that the session and "d.csv" come before the failure and
    // have to be undone.
    auto refused = rowsNamed({"d.csv", "bad.csv", "e.csv"});
    EXPECT_NE(std::string::npos, halvane::WriteDatalogDownload(data.datalog(), next, refused).find("row refused"));
    EXPECT_EQ(0, next.id);
    // One session and three triggers are exactly the first download.
    EXPECT_EQ("1|3\n", sqlite(data.datalog(), "SELECT (SELECT count(*) FROM session), (SELECT count(*) FROM "
                                              "\"trigger\")"));

    // Shown like every other database failure.
    halvane::test::ScriptedPrompt prompt;
    prompt.expect("row refused", halvane::PromptAnswer::Ok);
    EXPECT_EQ(-1, halvane::AddDownloadToDatalogDatabase(data.datalog().string(), next, refused));
    EXPECT_EQ(0u, prompt.pending());
}

TEST(DatalogDatabase, ACopyIsTheOwnersOnlyLessWhatTheUmaskTakes)
{
    struct Case
    {
        // Copies are made with owner read and write at most, 0600. Masks 022 and 002 touch none of
        // those bits, while 0277 takes the owner's write bit: 0600 without 0277 leaves 0400.
        mode_t umask;
        fs::perms expected;
    } cases[] = {
        {022, fs::perms::owner_read | fs::perms::owner_write},
        {002, fs::perms::owner_read | fs::perms::owner_write},
        {0277, fs::perms::owner_read},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.umask);
        TempDir dir;
        // The mask belongs to the whole process, so it is put back straight after the copy, before
        // any check runs. The temporary folder is made earlier, as 0277 would otherwise apply to
        // it too.
        const mode_t previous = ::umask(c.umask);
        const auto copied = halvane::InstallShippedDatabases(shippedFolder(), dir.path());
        ::umask(previous);
        EXPECT_EQ(2u, copied.size());
        for (const char* name : {"datalogging.db", "NodeConfigBackup.db"})
        {
            EXPECT_EQ(c.expected, fs::status(dir.path() / name).permissions() & fs::perms::all) << name;
            EXPECT_EQ(fs::file_size(shippedFolder() / name), fs::file_size(dir.path() / name));
        }
        // Nothing else is left beside them.
        EXPECT_EQ(2, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }
    // A planted link in a database's place is not followed.
    TempDir dir;
    TempDir outside;
    // The link's target does not exist, so a copy that followed the link would create the file in
    // the other folder. The link counts as a file already in place, and only the other database is
    // reported as copied.
    fs::create_symlink(outside.path() / "datalogging.db", dir.path() / "datalogging.db");
    EXPECT_EQ(std::vector<std::string>{"NodeConfigBackup.db"},
              halvane::InstallShippedDatabases(shippedFolder(), dir.path()));
    EXPECT_FALSE(fs::exists(outside.path() / "datalogging.db"));
}

// The engine reads a device as an empty database and takes writes into nothing, and a file damaged past its first
// page opens as if sound, its damage met only where a statement reads it: neither is used, and the box says why.
TEST(DatalogDatabase, ADeviceOrADamagedFileIsRefusedBeforeUse)
{
    DataFolder data;
    const fs::path damaged = data.dir.path() / "damaged.db";
    fs::copy_file(data.datalog(), damaged);
    // Rows enough for pages of their own at the end of the file, behind the pages of the node table.
    sqlite(damaged, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) INSERT INTO "
                    "\"trigger\" (\"key\", file_path, file_name) SELECT i, printf('%0200d', i), 'f.csv' FROM n;");
    const auto size = fs::file_size(damaged);
    // 400 paths of 200 characters are 80,000 bytes before any overhead, more than the 65,536 asked
    // for here, so overwriting the last four blocks stays far from the first page.
    ASSERT_GT(size, 16u * 4096u);
    {
        // Opening for both reading and writing keeps the contents, and the garbage replaces the
        // last 16,384 bytes without changing the size. The inner block closes the stream, so the
        // bytes are on file before the time is taken.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 4 * 4096));
        const std::string garbage(4 * 4096, '\x55');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const auto before = fs::last_write_time(damaged);

    struct Case
    {
        const char* what;
        fs::path path;
        const char* textHas;
    } cases[] = {
        {"a device", "/dev/zero", "is not a regular file (a character device)"},
        {"a link to a device", data.dir.path() / "zero.db", "is not a regular file (a character device)"},
        {"damaged past its first page", damaged, "is damaged"},
    };
    // The table holds just the path, so the link has to exist only by the time the loop runs. It
    // shows that the link's target is judged, not the link.
    fs::create_symlink("/dev/zero", data.dir.path() / "zero.db");
    for (const auto& c : cases)
    {
        halvane::test::ScriptedPrompt prompt;
        prompt.expect(c.textHas, halvane::PromptAnswer::Ok);
        auto n = node("0012-3456", 17);
        EXPECT_EQ(-1, halvane::AddNodeToDatalogDatabase(c.path.string(), n)) << c.what;
        ASSERT_EQ(1u, prompt.asked().size()) << c.what;
        // The box names the path as it was given, which for the link is the link's own path and
        // not the device's.
        EXPECT_NE(prompt.asked()[0].text.find(c.path.string()), std::string::npos) << prompt.asked()[0].text;
        EXPECT_EQ(0, n.id) << c.what;
    }
    EXPECT_EQ(before, fs::last_write_time(damaged)) << "nothing was written into the damaged file";
    // The counterpart to the refusals: the database the damaged copy was made from must still
    // accept a write.
    auto sound = node("0012-3456", 17);
    EXPECT_EQ("", halvane::WriteDatalogNode(data.datalog(), sound)) << "a sound file passes the check";
}
