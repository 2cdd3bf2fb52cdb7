#pragma once
// Which pages of the node configuration dialog a model shows, left to right.
#include <vector>

namespace pellum::config
{
enum class ConfigTab
{
    Channels,
    Rainflow,
    Streaming,
    SyncSampling,
    LowDutyCycle,
    Datalogging,
    Power,
    RF,
    Info,
};

struct TabPreferences
{
    bool streaming = true;
    bool lowDutyCycle = true;
    bool power = true;
    bool rf = true;
};

// `axiel2`: the node's feature set says it is one of the second-generation accelerometer nodes.
std::vector<ConfigTab> ConfigTabsFor(int modelType, bool axiel2, const TabPreferences& preferences = {});
const char* ConfigTabTitle(ConfigTab tab);
} // namespace pellum::config
