/*
 * Turns two EEPROM words into a text key, which then serves as the registry value name holding the
 * path of a node's factory file.
 */
#include "model/RestorePointKey.h"

#include <cstdio>

#include "db/ShippedDatabases.h"
#include "settings/RegistryAccess.h"
#include "util/Paths.h"

namespace halvane
{

std::string RestorePointKey(std::span<const std::uint16_t> page0)
{
    // Words are two bytes, so location 112 is index 56 and 114 is index 57; 58 words are enough.
    if (page0.size() < 58)
        return {};
    return RestorePointKey(page0[56], page0[57]);
}

std::string RestorePointKey(std::uint16_t modelWord, std::uint16_t serialWord)
{
    // A word has at most five digits, so the longest text is 11 characters; 7 and 123 give
    // "0007-0123".
    char text[24];
    std::snprintf(text, sizeof text, "%04u-%04u", unsigned{modelWord}, unsigned{serialWord});
    return text;
}

std::optional<std::filesystem::path> FactoryFilePath(const std::string& key)
{
    std::string path;
    // The empty key of a short page stops here, before any registry access.
    if (key.empty() || !ReadRegistryString(HKEY_CURRENT_USER, kFactoryFilesKey, key, path))
        return std::nullopt;
    return std::filesystem::path(path);
}

bool StoreFactoryFilePath(const std::string& key, const std::filesystem::path& file)
{
    return !key.empty() && WriteRegistryString(HKEY_CURRENT_USER, kFactoryFilesKey, key, file.string());
}

std::filesystem::path RestorePointFolder()
{
    return dataDir() / "profiles" / "localhost" / "backups";
}

std::filesystem::path RestorePointDatabase()
{
    return dataDir() / kRestorePointDatabaseFile;
}

std::filesystem::path FactoryFileFolder(bool* fromSetting)
{
    std::string folder;
    const bool set = ReadRegistryString(HKEY_CURRENT_USER, "Software\\Tessivo\\Pravex\\Debug", "NodeBackupMorva24",
                                        folder) &&
                     !folder.empty();
    // Written in both cases; a value that exists but is empty counts as not set.
    if (fromSetting)
        *fromSetting = set;
    return set ? std::filesystem::path(folder) : RestorePointFolder();
}

} // namespace halvane
