// The "Communications" plug-in "Serial": its descriptor, its table and its entry.
#include "SerialReaderThread.h"
#include "SerialTransport.h"
#include "model/CommPluginOps.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginContext.h"
#include "plugin/PluginInterface.h"

namespace
{

halvane::PluginContext g_context;

void logThroughHost(int level, int kind, std::string text)
{
    g_context.Log(level, kind, std::move(text));
}

// Filled by position, so the order must be that of the members of SCommPluginOps, with StartReader
// in slot 0.
const SCommPluginOps kOps = {
    halvane::serial::StartReader, halvane::serial::OpenPort,       halvane::serial::Read,      halvane::serial::Write,
    halvane::serial::Purge,       halvane::serial::SetReadTimeout, halvane::serial::ClosePort,
};

PXChPlugin kDescriptor = {
    halvane::kDefaultTransportPlugin,
    halvane::kCategoryCommunications,
    1,
    1,
    "Serial port communications protocol",
    "Halvane developers",
    "Tessivo",
    "https://tessivo.example",
    &kOps,
};

} // namespace

HALVANE_PLUGIN_ENTRY_EXPORT bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost* host)
{
    // The host is set before the sink, so a log line from the transport finds the context ready.
    g_context.SetHost(host);
    halvane::serial::setLogSink(&logThroughHost);
    // A null out skips only the descriptor: host and sink stay set and the load still succeeds.
    if (out)
        *out = &kDescriptor;
    return true;
}
