#pragma once
// Start-up loading of the plug-in libraries into the registry.
#include "plugin/PluginInterface.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace halvane
{

// What start-up shows while it works: a title line and a detail line.
class StartupSplash
{
  public:
    virtual ~StartupSplash();
    virtual void SetDescription(const std::string& title, const std::string& detail) = 0;
};

enum class PluginLoadOutcome
{
    Stored,
    NotALibrary,   // not a regular file, dlopen refused it, or no registry was given
    NoEntry,       // loaded, but without the entry; unloaded again
    EntryRefused,  // the entry returned false (or threw); stays loaded
    BadDescriptor, // the entry gave no descriptor, or one without name or category; stays loaded
    NameTaken,     // the category already holds that name; stays loaded, the first keeps it
};

struct PluginLoadResult
{
    PluginLoadOutcome outcome;
    std::string reason; // empty when stored
};

// Loads one library and files its descriptor. Every failure is also written
// to the host's log callback with its reason.
PluginLoadResult LoadPluginFileWithResult(PluginRegistry* registry, SPluginHost* host, const std::string& path);

// Loads every *.so of `folder` in byte order of the file names, so the first of
// two plug-ins with one name is the same on every run. Directories are
// skipped without a line; every file gets "Successfully loaded %s" or
// "Failed to load %s" (%s the file name without folder and extension).
void LoadPluginFolder(StartupSplash* splash, PluginRegistry* registry, SPluginHost* host,
                      const std::filesystem::path& folder, std::chrono::milliseconds pauseBetweenFiles);

// The folder start-up loads from: "plugins" beside the executable.
std::filesystem::path pluginFolder();

inline constexpr char kLoadingPluginsTitle[] = "Loading Plugins...";

} // namespace halvane

// Start-up's step: every plug-in beside the program into the process's
// registry (created when missing) with the process's host record.
bool LoadAllPlugins(halvane::StartupSplash* splash);

// True when the plug-in was stored.
bool LoadPluginFile(PluginRegistry* registry, SPluginHost* host, std::string path);

// Creates the record of a category and stores it under the category name,
// replacing any record there; returns the new record.
_VEXAInterface* AddPluginInterface(PluginRegistry* registry, std::string category, int reserved);
