#include "db/ShippedDatabases.h"

namespace halvane
{

std::vector<std::string> InstallShippedDatabases(const std::filesystem::path& programFolder,
                                                 const std::filesystem::path& dataFolder)
{
    std::vector<std::string> copied;
    for (const char* name : {kDatalogDatabaseFile, kRestorePointDatabaseFile})
    {
        std::error_code error;
        const auto target = dataFolder / name;
        if (std::filesystem::exists(target, error) || !std::filesystem::is_regular_file(programFolder / name, error))
            continue;
        // skip_existing: a second program starting at the same moment keeps the copy the first one made.
        if (std::filesystem::copy_file(programFolder / name, target, std::filesystem::copy_options::skip_existing,
                                       error))
            copied.emplace_back(name);
    }
    return copied;
}

} // namespace halvane
