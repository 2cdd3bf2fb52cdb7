#include "plugin/PluginInterface.h"

_VEXAInterface* PluginRegistry::FindCategory(std::string_view category) const
{
    auto it = m_categories.find(category);
    return it == m_categories.end() ? nullptr : it->second;
}

PXChPlugin* PluginRegistry::FindPlugin(std::string_view category, std::string_view name) const
{
    const _VEXAInterface* record = FindCategory(category);
    if (!record)
        return nullptr;
    auto it = record->plugins.find(name);
    return it == record->plugins.end() ? nullptr : it->second;
}

void PluginRegistry::StoreCategory(_VEXAInterface* record)
{
    // The replaced record is not freed: plug-ins may still hold pointers into it.
    m_categories.insert_or_assign(record->category, record);
}
