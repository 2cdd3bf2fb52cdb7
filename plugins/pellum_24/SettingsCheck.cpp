/*
 * Compares a registry text with an expected one, and wraps SQLite's open and close so that the
 * caller's handle is either usable or null.
 */
#include "SettingsCheck.h"

#include <sqlite3.h>

#include "db/SqliteDatabase.h"
#include "settings/CRegistryKey.h"

namespace pellum
{
bool ReadProductSetting(HKEY root, const std::string& valueName, const std::string& expected)
{
    CRegistryKey key;
    if (!key.Open(root, kProductKey))
        return false;
    std::string value;
    const bool read = key.ReadString(valueName, value);
    key.Close();
    return read && value == expected;
}

int OpenBackupDatabase(const std::string& path, sqlite3** db)
{
    *db = nullptr;
    sqlite3* handle = nullptr;
    const int r = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (r != SQLITE_OK)
    {
        // SQLite usually hands back a handle even when the open fails, and it has to be closed;
        // closing null does nothing.
        sqlite3_close(handle);
        return r;
    }
    // A locked database is waited for up to this time before a call reports busy.
    sqlite3_busy_timeout(handle, halvane::SqliteDatabase::kBusyTimeoutMs);
    *db = handle;
    return 0;
}

int CloseBackupDatabase(sqlite3** db)
{
    if (db && *db)
    {
        sqlite3_close(*db);
        *db = nullptr;
    }
    return 0;
}
} // namespace pellum
