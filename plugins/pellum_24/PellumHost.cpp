#include "PellumHost.h"

#include "errors/ErrorText.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

namespace pellum
{
halvane::PluginContext& Context()
{
    static halvane::PluginContext context;
    return context;
}

std::string HostText(unsigned id)
{
    SPluginHost* host = Host();
    if (host && host->prefs && host->prefs->m_resourceModule)
        if (auto text = host->prefs->m_resourceModule->Load(id))
            return *text;
    // Before the main frame names its table (and in tests that name another)
    // the program's table in the shared library answers.
    if (auto text = halvane::HostStringTable().Load(id))
        return *text;
    return "String " + std::to_string(id);
}

void LogText(int level, int kind, unsigned id, int number)
{
    Log(level, kind, HostText(id) + " " + std::to_string(number));
}

std::string ErrorText(int code)
{
    SPluginHost* host = Host();
    return GetErrorText(code, host ? host->prefs : nullptr);
}
} // namespace pellum
