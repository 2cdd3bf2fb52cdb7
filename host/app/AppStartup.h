#pragma once
// The program's start-up and shutdown steps that need no window: recording
// where the program is, reading the preferences, creating the plug-in
// registry and loading the plug-ins. The windowed start-up runs these in order.
#include "plugin/PluginLoader.h"

#include <chrono>
#include <filesystem>
#include <string>

class CPreferences;

namespace halvane
{

// The one preferences object of the program.
CPreferences& ThePreferences();

class AppStartup
{
  public:
    struct Options
    {
        std::filesystem::path executable;   // empty: the running program
        std::filesystem::path pluginFolder; // empty: "plugins" beside the program
        std::chrono::milliseconds pauseBetweenPlugins{50};
    };

    AppStartup(SPluginHost& host, CPreferences& prefs, Options options);

    // Fills the host record's preferences and log fields.
    void InstallHostRecord();

    // Writes AppLocation and Version under the machine's key, or the user's
    // when the machine's cannot be written. False when neither took both.
    bool RecordLocationAndVersion();
    // A missing or unreadable prefs.xml leaves the defaults.
    void LoadPreferences();
    PluginRegistry* CreateRegistry();
    void LoadPlugins(StartupSplash* splash);

    // All of the above in order, each step announced on the splash.
    void Run(StartupSplash* splash);

    // Writes prefs.xml back; false, said on standard error, when it could not be written.
    bool Shutdown();

  private:
    std::filesystem::path executable() const;

    SPluginHost& m_host;
    CPreferences& m_prefs;
    Options m_options;
};

inline constexpr char kProgramKey[] = "Software\\Tessivo\\Pravex";

} // namespace halvane
