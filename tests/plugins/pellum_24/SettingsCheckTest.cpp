// The product-setting check and the opening of the backup database.
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "SettingsCheck.h"
#include "TestEnv.h"
#include "settings/CRegistryKey.h"

// Checks two helpers against real stores: a registry value compared with an expected text, and a
// SQLite file opened and closed through a handle passed by address. The first test writes its
// values through CRegistryKey and then reads them back by root, name and text. The second passes
// one handle through a missing file, a valid database and a junk file in turn.
TEST(SettingsCheck, ProductSettingMatchesExactly)
{
    halvane::test::IsolatedDirs dirs;
    const std::string code = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    // Has to run before the block below creates the key.
    EXPECT_FALSE(pellum::ReadProductSetting(HKEY_CURRENT_USER, "Debug", code)); // no key
    {
        CRegistryKey key;
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, pellum::kProductKey));
        ASSERT_TRUE(key.WriteString("Debug", code));
        ASSERT_TRUE(key.WriteString("Empty", ""));
    }
    // Two cases expect an empty text and differ: Empty is stored and matches, Missing is not
    // stored and so does not.
    struct Case
    {
        const char* name;
        std::string expected;
        bool result;
    } cases[] = {
        {"Debug", code, true},  {"Debug", "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", false},
        {"Debug", "", false},   {"Empty", "", true},
        {"Missing", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pellum::ReadProductSetting(HKEY_CURRENT_USER, c.name, c.expected), c.result)
            << c.name << " " << c.expected;
    EXPECT_FALSE(pellum::ReadProductSetting(HKEY_LOCAL_MACHINE, "Debug", code));
}

TEST(SettingsCheck, BackupDatabaseOpensOnlyWhatExists)
{
    halvane::test::TempDir dir;
    // Starts non-null, so the null check below proves that a failed open writes the handle.
    sqlite3* db = reinterpret_cast<sqlite3*>(1);
    const std::string missing = (dir.path() / "NodeConfigBackup.db").string();
    EXPECT_NE(pellum::OpenBackupDatabase(missing, &db), 0);
    EXPECT_EQ(db, nullptr);
    EXPECT_FALSE(std::filesystem::exists(missing));

    sqlite3* create = nullptr;
    ASSERT_EQ(sqlite3_open(missing.c_str(), &create), SQLITE_OK);
    // Creating a table makes SQLite write the file, so a real database is opened next.
    ASSERT_EQ(sqlite3_exec(create, "CREATE TABLE restore_points (id INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(create);
    ASSERT_EQ(pellum::OpenBackupDatabase(missing, &db), 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(pellum::CloseBackupDatabase(&db), 0);
    EXPECT_EQ(db, nullptr);

    const std::string notDb = (dir.path() / "junk.db").string();
    std::ofstream(notDb) << "this is not a database file, not even close to one";
    ASSERT_EQ(pellum::OpenBackupDatabase(notDb, &db), 0); // the engine reads lazily
    EXPECT_NE(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    pellum::CloseBackupDatabase(&db);
}
