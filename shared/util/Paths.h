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

// Where the plug-ins and the files the suite ships with (manual, empty databases, pictures, demo firmware) are:
// beside the program when its folder holds a plugins folder (the build), else the installed layout found from the
// program's own place, so that any prefix works.
std::filesystem::path pluginDir();
std::filesystem::path shippedDataDir();

// The same answers for a program in `programFolder`.
std::filesystem::path pluginDirOf(const std::filesystem::path& programFolder);
std::filesystem::path shippedDataDirOf(const std::filesystem::path& programFolder);

// Creates `folder` and its parents when missing; throws std::filesystem_error.
void ensureDir(const std::filesystem::path& folder);

} // namespace halvane
