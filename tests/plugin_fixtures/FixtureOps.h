#pragma once
// The function table of the fixture plug-ins: lets a test see what the entry kept.
struct SPluginHost;

struct SFixturePluginOps
{
    const SPluginHost* (*keptHost)();
    int (*entryCalls)();
    // Registers the menu message by its string inside the plug-in and posts
    // it to the host's main window, as a base-station plug-in does.
    bool (*postEnableMainMenu)(bool enable);
    unsigned (*registerInPlugin)(const char* name);
};
