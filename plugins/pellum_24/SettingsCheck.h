#pragma once
// The product-setting comparison behind the debug menu, and the opening of the restore-point database.
#include <string>

#include "settings/RegistryKeyHandle.h"

struct sqlite3;

namespace pellum
{
inline constexpr char kProductKey[] = "Software\\Tessivo\\Pravex";

// True only when the product key opens under `root`, the text value is there and equals `expected` exactly.
bool ReadProductSetting(HKEY root, const std::string& valueName, const std::string& expected);

// Opens an existing database file (never creates one); 0, or the engine's nonzero code with *db left null.
int OpenBackupDatabase(const std::string& path, sqlite3** db);
// Closes and clears *db; 0.
int CloseBackupDatabase(sqlite3** db);
} // namespace pellum
