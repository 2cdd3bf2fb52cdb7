#pragma once
// The empty databases ship beside the program; a data folder that has none gets a copy at start, since the
// program itself never creates a database, a table or a column.
#include <filesystem>
#include <string>
#include <vector>

namespace halvane
{

inline constexpr char kDatalogDatabaseFile[] = "datalogging.db";
inline constexpr char kRestorePointDatabaseFile[] = "NodeConfigBackup.db";

// Copies each shipped database of `programFolder` missing from `dataFolder`; an existing file (or a link in its
// place) is never replaced. A copy is readable and writable by its owner only, less what the umask takes, since
// the databases come to hold the user's records. The names of the files copied; a failure is left for the first
// open to report.
std::vector<std::string> InstallShippedDatabases(const std::filesystem::path& programFolder,
                                                 const std::filesystem::path& dataFolder);

} // namespace halvane
