// config.xml, the device tree between runs, on arbitrary text.
#if __has_include("devices/DeviceProfile.h")
#include "devices/DeviceProfile.h"
#else
#include "tree/DeviceProfile.h"
#endif

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "tables/NodeModelTables.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The writer's calls into the device model, which this target does not
// build; the reader never makes them.
bool CBasestation::HasTwoPartModel() const
{
    __builtin_trap();
}
CNodeList CBasestation::NodeList() const
{
    __builtin_trap();
}
FeatureSet* CNode::GetFeatureSet()
{
    __builtin_trap();
}
std::string GetModelName(NodeModelType, bool, bool)
{
    __builtin_trap();
}
halvane::ProfileNode halvane::SnapshotNode(CNode&)
{
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto contents = halvane::ParseProfileText(text))
        for (const auto& node : contents->nodes)
            for (const auto& channel : node.channels)
                if (channel.number < 1 || channel.number > 16)
                    __builtin_trap(); // the page indexes its channel tables with it
    return 0;
}
