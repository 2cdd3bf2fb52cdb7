/*
 * Looks up a text by id in the preferences' string table, falling back to the caller's UTF-8 text
 * when preferences, table or entry is missing.
 */
#include "HostText.h"

#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

namespace halvane
{
QString HostText(unsigned id, const char* fallback)
{
    const CPreferences* prefs = ThePluginHost()->prefs;
    if (prefs && prefs->m_resourceModule)
        if (auto text = prefs->m_resourceModule->Load(id))
            return QString::fromStdString(*text);
    return QString::fromUtf8(fallback);
}
} // namespace halvane
