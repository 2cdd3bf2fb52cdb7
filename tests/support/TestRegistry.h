#pragma once
// A plug-in registry filled by a test with descriptors of its own fake tables.
#include <memory>
#include <string>
#include <vector>

#include "plugin/PluginInterface.h"

namespace halvane::test
{
class TestRegistry
{
  public:
    // Files a descriptor for the table under category and name; the descriptor lives as long as the registry.
    PXChPlugin* Add(const std::string& category, const std::string& name, const void* functions)
    {
        auto& strings = m_strings.emplace_back(std::make_unique<std::pair<std::string, std::string>>(name, category));
        auto& plugin = m_plugins.emplace_back(std::make_unique<PXChPlugin>());
        *plugin = PXChPlugin{strings->first.c_str(), strings->second.c_str(), 1, 0, "", "", "", "", functions};
        _VEXAInterface* record = registry.FindCategory(category);
        if (!record)
        {
            auto& owned = m_records.emplace_back(std::make_unique<_VEXAInterface>());
            owned->category = category;
            record = owned.get();
            registry.StoreCategory(record);
        }
        record->plugins[name] = plugin.get();
        return plugin.get();
    }

    PluginRegistry registry;

  private:
    std::vector<std::unique_ptr<std::pair<std::string, std::string>>> m_strings;
    std::vector<std::unique_ptr<PXChPlugin>> m_plugins;
    std::vector<std::unique_ptr<_VEXAInterface>> m_records;
};
} // namespace halvane::test
