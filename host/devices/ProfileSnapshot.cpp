// What the device profile keeps of the live base stations and nodes: plain records, copied while nothing changes
// them, so that their text can be written anywhere afterwards.
#include "devices/DeviceProfile.h"

#include <algorithm>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "tables/NodeModelTables.h"

namespace halvane
{
// Baud rate, serial number and device are filled in only when the base station knows them;
// otherwise the record keeps its defaults, so an unknown value is not mistaken for a real one.
ProfileBasestation SnapshotBasestation(const CBasestation& base)
{
    ProfileBasestation out;
    out.port = base.m_comPort;
    if (base.m_baudKnown)
        out.baudRate = static_cast<int>(base.m_baudRate);
    out.label = base.m_label;
    out.pluginCategory = base.m_pluginCategory;
    out.pluginName = base.m_pluginName;
    out.model = base.m_modelNumber;
    // The two extra model fields are copied only for a base station whose model number has two
    // parts.
    if (base.HasTwoPartModel())
    {
        out.model6xxx = base.m_modelNumber6xxx;
        out.modelClass = base.m_modelClass;
    }
    out.timeout = static_cast<unsigned>(base.m_readTimeout);
    out.eepromProtocol = base.m_eepromProtocol;
    if (base.m_serialNumber != 0)
        out.serialNumber = base.m_serialNumber;
    if (!base.m_foundOnDevice.empty())
        out.device = base.m_foundOnDevice;
    for (const auto& [address, node] : base.NodeList())
        out.nodeAddresses.push_back(address);
    // Sorting makes the record independent of the order in which the node list is walked: nodes
    // 12, 3 and 7 come out as 3, 7, 12.
    std::sort(out.nodeAddresses.begin(), out.nodeAddresses.end());
    return out;
}

// Copies the model fields in one go under the model lock, then works out the type name from that
// copy. The lock covers those fields only: the label, graph, channel and radio values are read
// without it, so the caller must see to it that they do not change meanwhile.
ProfileNode SnapshotNode(CNode& node)
{
    ProfileNode out;
    out.address = node.m_address;
    // Declared outside the locked block because the feature set and the type name need it after
    // the lock is released.
    std::int32_t modelType = 0;
    {
        // A worker may be decoding the node's model meanwhile: its fields are copied as one.
        const std::lock_guard lock(node.ModelLock());
        modelType = node.m_modelType;
        out.serialNumber = node.m_serialNumber;
        out.modelNumber = node.m_legacyModelNumber;
        out.modelFamily = node.m_modelFamily;
        out.modelOption = node.m_modelOption;
        out.microcontroller = node.m_microcontroller;
        out.firmwareMajor = node.m_firmwareMajor;
        out.firmwareMinor = node.m_firmwareMinor;
    }
    // A worker may also replace the node's own feature set: the save asks one of its own, made from the copy.
    const std::unique_ptr<FeatureSet> features = CreateFeatureSetForModel(static_cast<NodeModelType>(modelType));
    // The new feature set was made from the model type alone. It gets the copied firmware version
    // and microcontroller before SupportsLossless is asked, so that the answer is about this node.
    features->m_firmwareMajor = out.firmwareMajor;
    features->m_firmwareMinor = out.firmwareMinor;
    features->m_modelType = modelType;
    features->m_microcontroller = out.microcontroller;
    out.nodeType = GetModelName(static_cast<NodeModelType>(modelType), features->SupportsLossless(), false);
    out.eepromProtocol = node.m_eepromProtocol;
    out.key = static_cast<unsigned long long>(node.m_treeItem);
    out.label = node.m_label;
    out.pluginCategory = node.m_pluginCategory;
    out.pluginName = node.m_pluginName;
    out.identified = node.m_identified;
    // Port 0 stands for no base station: a node with its first base station on COM5 and no second
    // one is stored as 5 and 0.
    out.txBasestation = node.m_pBasestation ? node.m_pBasestation->m_comPort : 0;
    out.rxBasestation = node.m_pSecondBasestation ? node.m_pSecondBasestation->m_comPort : 0;
    const auto& graph = node.m_graphSettings;
    out.graphTitle = graph.m_title;
    out.cachedData = graph.m_cachedSweeps;
    out.xLabel = graph.m_xLabel;
    out.yLabel = graph.m_yLabel;
    out.autoScale = graph.m_autoScale != 0;
    out.displayMin = graph.m_yMin;
    out.displayMax = graph.m_yMax;
    // All 16 channels are recorded, whatever the node's model. The arrays count from 0 and the
    // record from 1, so index 0 becomes channel 1 and index 15 becomes channel 16.
    out.channels.resize(16);
    for (int channel = 0; channel < 16; ++channel)
    {
        ProfileChannel& info = out.channels[static_cast<std::size_t>(channel)];
        const auto& calibration = node.m_channels.m_calibrations[static_cast<std::size_t>(channel)];
        info.number = channel + 1;
        info.label = node.m_channels.m_labels[static_cast<std::size_t>(channel)];
        info.equation = calibration.equation;
        info.unit = calibration.unit;
        info.slope = calibration.slope;
        info.offset = calibration.offset;
    }
    // Kept as a signed 16-bit number, so 65535 would be stored as -1.
    out.thermoType = static_cast<std::int16_t>(node.m_thermoType);
    // The radio channel, signal strength and logging state are copied only if the node's
    // information is cached; otherwise the record keeps its defaults for them.
    out.cache = node.m_infoCached;
    if (out.cache)
    {
        out.frequency = node.m_radioChannel;
        out.rssi = node.m_rssi;
        out.flashLogging = node.m_flashLogging;
    }
    return out;
}

// Builds the whole profile in memory on the calling thread, with the base stations first and the
// nodes after them. The pointers must not be null. Finish has to come after the last record and
// before the text is returned, since the writer hands its pieces to the string through the
// callback.
std::string BuildProfileText(const std::vector<const CBasestation*>& basestations,
                             const std::vector<const CNode*>& nodes)
{
    std::string text;
    ProfileTextWriter writer([&](std::string_view piece) { text += piece; });
    for (const CBasestation* base : basestations)
        writer.Basestation(SnapshotBasestation(*base));
    for (const CNode* node : nodes)
        writer.Node(SnapshotNode(const_cast<CNode&>(*node))); // the feature set is built on demand
    writer.Finish();
    return text;
}
} // namespace halvane
