/*
 * Builds the ordered list of configuration pages for a model and supplies their titles. The list
 * is filled in a fixed order, filtered by model and preferences, and then loses tabs by position.
 * Which page goes therefore depends on the order of the pushes and of the removals, so moving or
 * adding a tab changes what the model table's positions mean.
 */
#include "config/ConfigTabs.h"

#include <algorithm>
#include <array>

#include "tables/NodeModelTables.h"

namespace pellum::config
{
std::vector<ConfigTab> ConfigTabsFor(int type, bool axiel2, const TabPreferences& p)
{
    using T = ConfigTab;
    std::vector<T> tabs = {T::Channels};
    if (IsRainflowModel(type))
        tabs.push_back(T::Rainflow);
    if (p.streaming)
        tabs.push_back(T::Streaming);
    tabs.push_back(T::SyncSampling);
    if (p.lowDutyCycle)
        tabs.push_back(T::LowDutyCycle);
    tabs.push_back(T::Datalogging);
    if (p.power)
        tabs.push_back(T::Power);
    if (p.rf)
        tabs.push_back(T::RF);
    tabs.push_back(T::Info);

    // The models drop tabs by position, counted on the full set; the Rainflow tab shifts them.
    auto removeAt = [&tabs](std::size_t position)
    {
        if (position < tabs.size())
            tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(position));
    };
    const std::array<uint8_t, 4> drops = GetConfigTabDrops(type);
    // Each removal shifts the later tabs left: on a full list without Rainflow, positions 2 and 2
    // drop SyncSampling and then LowDutyCycle. A 0 marks an unused entry, so Channels is never
    // dropped.
    for (uint8_t position : drops)
        if (position != 0)
            removeAt(position);
    // A second-generation accelerometer drops the second tab last, unless its row drops just that one.
    if (axiel2 && drops != std::array<uint8_t, 4>{1})
        removeAt(1);
    return tabs;
}

const char* ConfigTabTitle(ConfigTab tab)
{
    switch (tab)
    {
    case ConfigTab::Channels:
        return "Channels";
    case ConfigTab::Rainflow:
        return "Rainflow";
    case ConfigTab::Streaming:
        return "Streaming";
    case ConfigTab::SyncSampling:
        return "Synchronized Sampling";
    case ConfigTab::LowDutyCycle:
        return "Low Duty Cycle";
    case ConfigTab::Datalogging:
        return "Datalogging";
    case ConfigTab::Power:
        return "Power";
    case ConfigTab::RF:
        return "RF";
    case ConfigTab::Info:
        return "Info";
    }
    return "";
}
} // namespace pellum::config
