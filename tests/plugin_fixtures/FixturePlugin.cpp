// One source for the well-behaved fixtures; the macros give each its identity.
#include "FixtureOps.h"
#include "messages/QtMessageTarget.h"
#include <QWidget>
#include "plugin/PluginInterface.h"

namespace
{
SPluginHost* g_host = nullptr;
int g_entryCalls = 0;

const SPluginHost* keptHost()
{
    return g_host;
}

int entryCalls()
{
    return g_entryCalls;
}

// Registered by this library itself, with its own copy of the string.
const MessageId g_enableMainMenu =
    halvane::registerMessage("WMU_ENABLE_MAIN_MENU-{A7069389-0D11-45f3-BE11-8543A612E701}");

bool postEnableMainMenu(bool enable)
{
    return halvane::PostMessageTo(g_host ? g_host->mainWnd : nullptr, halvane::Message(g_enableMainMenu, enable));
}

unsigned registerInPlugin(const char* name)
{
    return halvane::registerMessage(name);
}

const SFixturePluginOps g_ops{&keptHost, &entryCalls, &postEnableMainMenu, &registerInPlugin};

PXChPlugin g_descriptor{
    FIXTURE_NAME, "Fixture", 1, 2, FIXTURE_DESCRIPTION, "fixture author", "fixture company", "http://localhost/fixture",
    &g_ops};
} // namespace

// Not part of the interface: must stay invisible outside the library.
int fixtureHelperThatMustNotBeExported(int value)
{
    return value + g_entryCalls;
}

bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost* host)
{
    g_host = host;
    ++g_entryCalls;
    *out = &g_descriptor;
    return true;
}
