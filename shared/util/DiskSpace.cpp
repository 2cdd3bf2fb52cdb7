/*
 * Measures free space by climbing from the folder to something that exists and asking the system
 * there.
 */
#include "util/DiskSpace.h"

#include <filesystem>
#include <sys/statvfs.h>

namespace halvane
{

std::optional<std::uint64_t> FreeBytesAt(const std::string& folder)
{
    if (folder.empty())
        return std::nullopt;
    // Made absolute first, so that a relative name has parents to climb up to the root.
    std::filesystem::path p = std::filesystem::absolute(folder);
    std::error_code ec;
    while (!std::filesystem::exists(p, ec) && p.has_parent_path() && p.parent_path() != p)
        p = p.parent_path();
    struct statvfs s
    {
    };
    if (::statvfs(p.c_str(), &s) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

} // namespace halvane
