#pragma once
// Free space of the file system that holds a folder.
#include <cstdint>
#include <optional>
#include <string>

namespace halvane
{

// The bytes the user may still write there (statvfs: f_bavail x f_frsize); a folder that does not exist yet is
// asked through its nearest existing parent. Nothing when the system cannot tell.
std::optional<std::uint64_t> FreeBytesAt(const std::string& folder);

} // namespace halvane
