#pragma once
// The one name a node's restore points, its factory file and the setting that remembers that file go by: the
// model and serial words of its EEPROM page 0 (locations 112 and 114) as "%04u-%04u". Every writer and every
// reader builds it here, so a restore point written under a key is found under the same key.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace halvane
{

// Of a page-0 image of 132 words; empty for a shorter one.
std::string RestorePointKey(std::span<const std::uint16_t> page0);
// Of the two words themselves, where no whole page was read.
std::string RestorePointKey(std::uint16_t modelWord, std::uint16_t serialWord);

// What a configuration dialog reports after each verified word write, so the restore-point image stays current.
struct SEepromChange
{
    std::uint16_t address;
    std::uint16_t value;
};
static_assert(sizeof(SEepromChange) == 4);

// The current user's key holding one string value per restore-point key: the full path of that node's factory
// file.
inline constexpr char kFactoryFilesKey[] = "Software\\Tessivo\\Pravex\\Backup";
std::optional<std::filesystem::path> FactoryFilePath(const std::string& key);
bool StoreFactoryFilePath(const std::string& key, const std::filesystem::path& file);

// Where restore points are kept: the backups folder under the data folder, and the restore-point database.
std::filesystem::path RestorePointFolder();
std::filesystem::path RestorePointDatabase();
// Where factory files go: the current user's "NodeBackupMorva24" under the product's Debug key when set, else the
// backups folder.
std::filesystem::path FactoryFileFolder(bool* fromSetting = nullptr);

} // namespace halvane
