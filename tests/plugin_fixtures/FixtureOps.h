#pragma once
// The function table of the fixture plug-ins: lets a test see what the entry kept.
struct SPluginHost;

struct SFixturePluginOps
{
    const SPluginHost* (*keptHost)();
    int (*entryCalls)();
};
