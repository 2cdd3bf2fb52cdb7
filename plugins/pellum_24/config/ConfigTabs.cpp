#include "config/ConfigTabs.h"

#include <algorithm>

namespace pellum::config
{
std::vector<ConfigTab> ConfigTabsFor(int type, bool axiel2, const TabPreferences& p)
{
    using T = ConfigTab;
    std::vector<T> tabs = {T::Channels};
    if (type == 25 || type == 26)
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

    // The models drop tabs by position, counted on the full set; the Rainflow tab of 25 and 26 shifts them.
    auto removeAt = [&tabs](std::size_t position)
    {
        if (position < tabs.size())
            tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(position));
    };
    if (type == 58)
    {
        for (std::size_t position : {2, 3, 3, 3})
            removeAt(position);
    }
    if (type == 50 || type == 53 || type == 54)
    {
        removeAt(3);
        if (type == 54)
            removeAt(5);
    }
    if (type == 5 || type == 6 || type == 7)
    {
        for (std::size_t position : {1, 2, 2})
            removeAt(position);
    }
    if (type == 50)
    {
        removeAt(1);
        removeAt(2);
    }
    if (type == 26)
    {
        for (std::size_t position : {2, 2, 3, 4})
            removeAt(position);
    }
    if (type == 18 || type == 19 || axiel2)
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
