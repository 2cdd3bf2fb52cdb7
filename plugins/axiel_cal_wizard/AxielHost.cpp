/*
 * Keeps one plug-in context for the wizard and finds the install folder, falling back on the
 * global InstallFolder.
 */
#include "AxielHost.h"

#include "prefs/CPreferences.h"

namespace axiel
{
halvane::PluginContext& Context()
{
    static halvane::PluginContext context;
    return context;
}

std::string InstallFolder()
{
    SPluginHost* host = Context().Host();
    if (host && host->prefs && !host->prefs->m_appFolder.empty())
        return host->prefs->m_appFolder;
    return ::InstallFolder();
}
} // namespace axiel
