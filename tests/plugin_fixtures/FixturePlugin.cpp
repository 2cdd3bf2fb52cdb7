// One source for the well-behaved fixtures; the macros give each its identity.
#include "FixtureOps.h"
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

const SFixturePluginOps g_ops{&keptHost, &entryCalls};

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
