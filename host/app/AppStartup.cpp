#include "app/AppStartup.h"

#include "app/LogMessage.h"
#include "datalog/TriggerFileSink.h"
#include "db/ShippedDatabases.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "settings/RegistryAccess.h"
#include "util/Paths.h"
#include "version/CVersionInfo.h"

#include <iostream>
#include <system_error>

namespace halvane
{

namespace
{
bool writeMachineThenUser(std::string_view name, const std::string& text)
{
    return WriteRegistryString(HKEY_LOCAL_MACHINE, kProgramKey, name, text) ||
           WriteRegistryString(HKEY_CURRENT_USER, kProgramKey, name, text);
}
} // namespace

CPreferences& ThePreferences()
{
    static CPreferences* prefs = new CPreferences; // plug-ins may read it until the process ends
    return *prefs;
}

AppStartup::AppStartup(SPluginHost& host, CPreferences& prefs, Options options)
    : m_host(host), m_prefs(prefs), m_options(std::move(options))
{
}

void AppStartup::InstallHostRecord()
{
    m_host.prefs = &m_prefs;
    m_host.log = &LogMessage;
    m_host.reserved = nullptr;
}

std::filesystem::path AppStartup::executable() const
{
    if (!m_options.executable.empty())
        return m_options.executable;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

bool AppStartup::RecordLocationAndVersion()
{
    const std::filesystem::path exe = executable();
    if (exe.empty())
        return false;
    CVersionInfo version;
    version.Open(exe);
    const bool location = writeMachineThenUser("AppLocation", exe.string());
    const bool productVersion = writeMachineThenUser("Version", version.GetProductVersion());
    return location && productVersion;
}

void AppStartup::LoadPreferences()
{
    // An installer made this folder where the program came from; here the
    // first start does, so that the preferences can be written at exit.
    std::error_code ec;
    std::filesystem::create_directories(m_prefs.m_dataFolder, ec);
    std::vector<std::string> notes;
    m_prefs.Load(&notes);
    for (const std::string& note : notes)
    {
        // The action log is not up yet at this point of the start.
        std::cerr << "Halvane: " << note << std::endl;
        LogMessage(0, LOG_KIND_NOTE, note);
    }
    InstallShippedDatabases(halvane::shippedDataDirOf(executable().parent_path()), m_prefs.m_dataFolder);
    for (const auto& part : RemoveLeftTriggerParts(m_prefs.m_baseDir))
    {
        const std::string line = "Removed " + part.string() + ", left by a download that was cut short";
        std::cerr << "Halvane: " << line << std::endl;
        LogMessage(0, LOG_KIND_NOTE, line);
    }
}

PluginRegistry* AppStartup::CreateRegistry()
{
    if (&m_host == ThePluginHost())
        return CreatePluginRegistry();
    if (!m_host.registry)
        m_host.registry = new PluginRegistry; // kept for the life of the process, as the real one
    return m_host.registry;
}

void AppStartup::LoadPlugins(StartupSplash* splash)
{
    PluginRegistry* registry = m_host.registry ? m_host.registry : CreateRegistry();
    const std::filesystem::path folder = m_options.pluginFolder.empty() ? pluginFolder() : m_options.pluginFolder;
    LoadPluginFolder(splash, registry, &m_host, folder, m_options.pauseBetweenPlugins);
}

void AppStartup::Run(StartupSplash* splash)
{
    auto step = [splash](const char* title)
    {
        if (splash)
            splash->SetDescription(title, "");
    };
    InstallHostRecord();
    step("Verifying Halvane state...");
    RecordLocationAndVersion();
    step("Loading Halvane Configuration...");
    LoadPreferences();
    step("Creating Plug-in Universe...");
    CreateRegistry();
    step(kLoadingPluginsTitle);
    LoadPlugins(splash);
}

bool AppStartup::Shutdown()
{
    std::string why;
    if (m_prefs.Save(&why))
        return true;
    // No window is left to tell it in: the changes made since the start would be lost unseen.
    std::cerr << "Halvane: the preferences could not be saved; the changes made since the start are lost: " << why
              << std::endl;
    return false;
}

} // namespace halvane
