#pragma once
#include <filesystem>

namespace brellin
{
// The program's folder in the user's configuration: $HALVANE_CONFIG_DIR/Brellin,
// else $XDG_CONFIG_HOME/Tessivo/Brellin, else ~/.config/Tessivo/Brellin.
std::filesystem::path configFolder();
std::filesystem::path devicesFile();
std::filesystem::path settingsFile();
// Where the running instance listens for a second start.
std::filesystem::path instanceSocket();
} // namespace brellin
