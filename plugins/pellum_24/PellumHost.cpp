#include "PellumHost.h"

#include <atomic>
#include <map>

#include "errors/ErrorText.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

namespace pellum
{
namespace
{
std::atomic<SPluginHost*> g_host{nullptr};

// Used where the host's table has no text of its own for an id.
const std::map<unsigned, const char*>& fallbackTexts()
{
    static const std::map<unsigned, const char*> texts = {
        {401, "Pinging node"},
        {402, "Ping succeeded on node"},
        {403, "Reading EEPROM of node"},
        {404, "Read EEPROM of node"},
        {405, "Writing EEPROM of node"},
        {406, "Wrote EEPROM of node"},
        {407, "Downloading page"},
        {408, "Downloaded page"},
        {409, "Erasing node"},
        {411, "Triggering node with id"},
        {412, "Triggered node with id"},
        {413, "Starting stream on node"},
        {414, "Putting node to sleep"},
        {415, "Node put to sleep"},
        {416, "Waking node"},
        {417, "Auto-balancing node"},
        {418, "Auto-balance sent to node"},
        {419, "Writing firmware line to node"},
        {420, "Wrote firmware line to node"},
        {421, "Ping"},
        {422, "Range Test"},
        {424, "Sleep"},
        {425, "Wake"},
        {426, "Cycle Power"},
        {427, "Trigger Session"},
        {428, "Erase"},
        {431, "Download Triggers"},
        {433, "Browse downloaded data"},
        {546, "------ Node Load Information ------"},
        {712, "Bad download reply for page"},
        {762, "Stopping node"},
        {763, "Node stopped"},
        {764, "Stop not yet confirmed by node"},
    };
    return texts;
}
} // namespace

void SetHost(SPluginHost* host)
{
    g_host.store(host);
}

SPluginHost* Host()
{
    return g_host.load();
}

void Log(int level, int kind, const std::string& text)
{
    SPluginHost* host = Host();
    if (host && host->log)
        host->log(level, kind, text);
}

std::string HostText(unsigned id)
{
    SPluginHost* host = Host();
    if (host && host->prefs && host->prefs->m_resourceModule)
        if (auto text = host->prefs->m_resourceModule->Load(id))
            return *text;
    auto it = fallbackTexts().find(id);
    return it != fallbackTexts().end() ? it->second : "String " + std::to_string(id);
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
