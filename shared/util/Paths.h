#pragma once
// The folders the program keeps its files in. None of them is created here.
#include <filesystem>

namespace halvane
{

// $HALVANE_CONFIG_DIR, else $XDG_CONFIG_HOME/Tessivo, else ~/.config/Tessivo.
std::filesystem::path configDir();

// $HALVANE_DATA_DIR, else $XDG_DATA_HOME/Tessivo/Halvane, else
// ~/.local/share/Tessivo/Halvane.
std::filesystem::path dataDir();

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path executableDir();

// Creates `folder` and its parents when missing; throws std::filesystem_error.
void ensureDir(const std::filesystem::path& folder);

} // namespace halvane
