#pragma once
// Folders that hold what only this user may see or change (the port links,
// the bridge's instance socket) where no per-user runtime folder is given, so
// that they lie in a folder every user can write to.
#include <filesystem>
#include <string>

namespace halvane
{

// The shared temporary folder ($TMPDIR, else /tmp).
std::filesystem::path sharedTempFolder();

// Creates `folder` with mode 0700 when it is missing (its parent must exist),
// then checks it: a real folder, not a link, owned by this user and closed to
// group and others. Empty when it may be used, else why not, for the user.
std::string ensurePrivateFolder(const std::filesystem::path& folder);

// The same check without creating anything; empty when the folder is missing.
std::string checkPrivateFolder(const std::filesystem::path& folder);

} // namespace halvane
