#pragma once
// Starting Brellin when the user logs in: an XDG autostart entry that Brellin writes and removes itself, off until
// the user turns it on.
#include <filesystem>
#include <string>

namespace brellin
{
// $XDG_CONFIG_HOME/autostart/Brellin.desktop, else ~/.config/autostart/Brellin.desktop.
std::filesystem::path autostartEntry();
bool AutostartEnabled();
// Writes the entry for `program` (the running Brellin) or removes it. Empty on success, else why not.
std::string SetAutostart(bool on, const std::filesystem::path& program);
} // namespace brellin
