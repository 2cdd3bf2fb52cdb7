#pragma once
#include <filesystem>
#include <string>

namespace brellin
{
// The program's folder in the user's configuration: $HALVANE_CONFIG_DIR/Brellin,
// else $XDG_CONFIG_HOME/Tessivo/Brellin, else ~/.config/Tessivo/Brellin.
std::filesystem::path configFolder();
std::filesystem::path devicesFile();
std::filesystem::path settingsFile();
// Where the running instance listens for a second start.
std::filesystem::path instanceSocket();
// The folder of that socket where no runtime folder is given: one of our own
// in the shared temporary folder.
std::filesystem::path fallbackInstanceFolder();
// Makes the socket's folder; in the shared temporary folder only one that is
// ours alone is used. Empty when it can be used, else why not.
std::string prepareInstanceFolder();
} // namespace brellin
