#include "devices/DeviceProfile.h"

#include <cmath>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>

#include "locale/NumberText.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "tables/NodeModelTables.h"
#include "util/AtomicFile.h"

namespace halvane
{
namespace
{
void addText(pugi::xml_node parent, const char* name, const std::string& text)
{
    parent.append_child(name).text().set(text.c_str());
}

void addInt(pugi::xml_node parent, const char* name, long long value)
{
    addText(parent, name, toText(value));
}

void addBasestation(pugi::xml_node root, const CBasestation& base)
{
    auto element = root.append_child("Basestation");
    addInt(element, "Port", base.m_comPort);
    if (base.m_baudKnown)
        addInt(element, "BaudRate", base.m_baudRate);
    addText(element, "Label", base.m_label);
    addText(element, "Interface", base.m_pluginCategory);
    addText(element, "Plugin", base.m_pluginName);
    addInt(element, "Model", base.m_modelNumber);
    if (base.HasTwoPartModel())
    {
        addInt(element, "Model6xxx", base.m_modelNumber6xxx);
        addInt(element, "ModelClass", base.m_modelClass);
    }
    addText(element, "Timeout", toText(static_cast<unsigned>(base.m_readTimeout)));
    addInt(element, "ReadWriteCommand", base.m_eepromProtocol);
    std::vector<std::uint16_t> addresses;
    for (const auto& [address, node] : base.NodeList())
        addresses.push_back(address);
    std::sort(addresses.begin(), addresses.end());
    for (auto address : addresses)
        addInt(element.append_child("Node"), "Address", address);
}

void addNode(pugi::xml_node root, const CNode& constNode)
{
    auto& node = const_cast<CNode&>(constNode); // the feature set is built on demand
    auto element = root.append_child("Node");
    addInt(element, "Address", node.m_address);
    addText(element, "SerialNumber", toText(static_cast<unsigned>(node.m_serialNumber)));
    FeatureSet* features = node.GetFeatureSet();
    addText(element, "NodeType", GetModelName(node.m_modelType, features && features->SupportsLossless(), false));
    addInt(element, "ModelNumber", node.m_legacyModelNumber);
    if (node.m_modelFamily > 1)
    {
        addInt(element, "ModelNumber6xxx", node.m_modelFamily);
        addInt(element, "ModelClass6xxx", node.m_modelOption);
    }
    addInt(element, "Microcontroller", node.m_microcontroller);
    auto firmware = element.append_child("Firmware");
    addInt(firmware, "Major", node.m_firmwareMajor);
    addInt(firmware, "Minor", node.m_firmwareMinor);
    addInt(element, "ReadWriteCommand", node.m_eepromProtocol);
    addText(element, "Key", toText(static_cast<unsigned long long>(node.m_treeItem)));
    addText(element, "Label", node.m_label);
    addText(element, "Interface", node.m_pluginCategory);
    addText(element, "Plugin", node.m_pluginName);
    addText(element, "Identified", node.m_identified ? "1" : "0");
    addInt(element, "Tx_Basestation", node.m_pBasestation ? node.m_pBasestation->m_comPort : 0);
    addInt(element, "Rx_Basestation", node.m_pSecondBasestation ? node.m_pSecondBasestation->m_comPort : 0);
    auto graphing = element.append_child("Graphing");
    const auto& graph = node.m_graphSettings;
    addText(graphing, "Title", graph.m_title);
    addInt(graphing, "CachedData", graph.m_cachedSweeps);
    addText(graphing.append_child("XAxis"), "AxisLabel", graph.m_xLabel);
    auto yAxis = graphing.append_child("YAxis");
    addText(yAxis, "AxisLabel", graph.m_yLabel);
    addText(yAxis, "AutoScale", graph.m_autoScale ? "1" : "0");
    addInt(yAxis, "DisplayMin", graph.m_yMin);
    addInt(yAxis, "DisplayMax", graph.m_yMax);
    for (int channel = 0; channel < 16; ++channel)
    {
        auto info = element.append_child("Channel_Info");
        addInt(info, "Number", channel + 1);
        addText(info, "Label", node.m_channels.m_labels[channel]);
        auto action = info.append_child("ChannelAction");
        const auto& calibration = node.m_channels.m_calibrations[channel];
        addInt(action, "Equation", calibration.equation);
        addInt(action, "Unit", calibration.unit);
        addText(action, "Slope", toGeneralText(calibration.slope, 6));
        addText(action, "Offset", toGeneralText(calibration.offset, 6));
    }
    addInt(element, "ThermoType", static_cast<std::int16_t>(node.m_thermoType));
    if (node.m_infoCached)
    {
        auto cache = element.append_child("Cache");
        addInt(cache, "Frequency", node.m_radioChannel);
        addInt(cache, "RSSI", node.m_rssi);
        addText(cache, "FlashLogging", node.m_flashLogging ? "1" : "0");
    }
}

// The reader's child search: forward from the last child found; a miss leaves the position where it was.
class ChildCursor
{
  public:
    explicit ChildCursor(pugi::xml_node parent) : m_parent(parent) {}

    pugi::xml_node find(const char* name)
    {
        pugi::xml_node start = m_last ? m_last.next_sibling() : m_parent.first_child();
        for (auto child = start; child; child = child.next_sibling())
            if (child.type() == pugi::node_element && std::string_view(child.name()) == name)
                return m_last = child;
        return {};
    }
    std::optional<std::string> text(const char* name)
    {
        auto child = find(name);
        if (!child)
            return std::nullopt;
        return std::string(child.child_value());
    }
    std::optional<int> integer(const char* name)
    {
        auto value = text(name);
        if (!value)
            return std::nullopt;
        return parseInt(*value).value_or(0);
    }
    std::optional<bool> flag(const char* name)
    {
        auto value = integer(name);
        if (!value)
            return std::nullopt;
        return *value == 1;
    }

  private:
    pugi::xml_node m_parent;
    pugi::xml_node m_last;
};

ProfileBasestation readBasestation(ChildCursor& in, int port)
{
    ProfileBasestation base;
    base.port = port;
    base.baudRate = in.integer("BaudRate");
    base.label = in.text("Label").value_or("");
    base.model = in.integer("Model");
    base.model6xxx = in.integer("Model6xxx");
    base.modelClass = in.integer("ModelClass");
    if (auto timeout = in.text("Timeout"))
        base.timeout = parseUnsigned(*timeout).value_or(0);
    base.eepromProtocol = in.integer("ReadWriteCommand");
    // The writer puts these two before "Model", so for its own files the forward search finds nothing here and
    // the verification binds the plug-in instead.
    if (auto category = in.text("Interface"))
        if (auto name = in.text("Plugin"))
        {
            base.pluginCategory = category;
            base.pluginName = name;
        }
    return base;
}

std::uint32_t parseSerial(const std::string& text)
{
    if (auto whole = parseUnsignedLongLong(text))
        return static_cast<std::uint32_t>(*whole);
    auto value = parseDouble(text);
    if (!value || !std::isfinite(*value))
        return 0;
    double truncated = std::trunc(*value);
    if (std::fabs(truncated) >= 1.8e19)
        return 0;
    return static_cast<std::uint32_t>(static_cast<long long>(truncated));
}

std::optional<ProfileNode> readNode(pugi::xml_node element)
{
    ChildCursor in(element);
    auto address = in.integer("Address");
    if (!address)
        return std::nullopt;
    ProfileNode node;
    node.address = *address;
    if (auto serial = in.text("SerialNumber"))
        node.serialNumber = parseSerial(*serial);
    in.text("NodeType");
    node.modelNumber = in.integer("ModelNumber").value_or(0);
    auto family = in.integer("ModelNumber6xxx");
    if (!family)
        family = in.integer("X6xxxModelNumber");
    node.modelFamily = family.value_or(0);
    auto option = in.integer("ModelClass6xxx");
    if (!option)
        option = in.integer("X6xxxModelClass");
    node.modelOption = option.value_or(0xAAAA);
    node.microcontroller = in.integer("Microcontroller").value_or(0);
    if (auto firmware = in.find("Firmware"))
    {
        ChildCursor version(firmware);
        node.firmwareMajor = version.integer("Major").value_or(0);
        node.firmwareMinor = version.integer("Minor").value_or(0);
    }
    node.eepromProtocol = in.integer("ReadWriteCommand").value_or(0);
    in.text("Key");
    node.label = in.text("Label").value_or("");
    auto category = in.text("Interface");
    if (!category)
        return std::nullopt;
    auto name = in.text("Plugin");
    if (!name)
        return std::nullopt;
    node.pluginCategory = *category;
    node.pluginName = *name;
    node.identified = in.integer("Identified").value_or(0) == 1;
    node.state = in.integer("State");
    auto tx = in.integer("Tx_Basestation");
    if (!tx)
        return std::nullopt;
    auto rx = in.integer("Rx_Basestation");
    if (!rx)
        return std::nullopt;
    node.txBasestation = *tx;
    node.rxBasestation = *rx;
    if (auto graphing = in.find("Graphing"))
    {
        ChildCursor graph(graphing);
        node.graphTitle = graph.text("Title");
        node.cachedData = graph.integer("CachedData");
        if (auto xAxis = graph.find("XAxis"))
            node.xLabel = ChildCursor(xAxis).text("AxisLabel");
        if (auto yAxis = graph.find("YAxis"))
        {
            ChildCursor axis(yAxis);
            node.yLabel = axis.text("AxisLabel");
            node.autoScale = axis.flag("AutoScale");
            node.displayMin = axis.integer("DisplayMin");
            node.displayMax = axis.integer("DisplayMax");
        }
    }
    while (auto info = in.find("Channel_Info"))
    {
        ChildCursor channel(info);
        ProfileChannel out;
        out.number = channel.integer("Number").value_or(0);
        if (out.number < 1 || out.number > 16)
            continue;
        out.label = channel.text("Label").value_or("");
        if (auto action = channel.find("ChannelAction"))
        {
            ChildCursor calibration(action);
            out.equation = calibration.integer("Equation").value_or(0);
            out.unit = calibration.integer("Unit").value_or(0);
            out.slope = parseFloat(calibration.text("Slope").value_or("")).value_or(0.0f);
            out.offset = parseFloat(calibration.text("Offset").value_or("")).value_or(0.0f);
        }
        node.channels.push_back(out);
    }
    node.thermoType = in.integer("ThermoType");
    if (auto cache = in.find("Cache"))
    {
        node.cache = true;
        ChildCursor values(cache);
        node.frequency = values.integer("Frequency");
        node.rssi = values.integer("RSSI");
        node.flashLogging = values.flag("FlashLogging");
    }
    return node;
}
} // namespace

std::string BuildProfileText(const std::vector<const CBasestation*>& basestations,
                             const std::vector<const CNode*>& nodes)
{
    pugi::xml_document document;
    auto root = document.append_child("Server");
    for (const auto* base : basestations)
        addBasestation(root, *base);
    for (const auto* node : nodes)
        addNode(root, *node);
    std::ostringstream text;
    text << kProfileHeader;
    document.save(text, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    return text.str();
}

std::optional<ProfileContents> ParseProfileText(const std::string& text)
{
    ProfileContents contents;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return contents;
    // Old files name two node elements with a leading digit, which no XML parser takes: rename them before parsing
    // rather than lose the whole profile.
    std::string fixed = text;
    for (const char* from : {"<6xxxModel", "</6xxxModel"})
    {
        std::string to = std::string(from).replace(std::string(from).find('6'), 1, "X6");
        for (auto at = fixed.find(from); at != std::string::npos; at = fixed.find(from, at + to.size()))
            fixed.replace(at, std::strlen(from), to);
    }
    pugi::xml_document document;
    if (!document.load_buffer(fixed.data(), fixed.size(), pugi::parse_default, pugi::encoding_utf8))
        return std::nullopt;
    auto root = document.document_element();
    pugi::xml_node lastBasestation;
    for (auto element = root.child("Basestation"); element; element = element.next_sibling("Basestation"))
    {
        lastBasestation = element;
        ChildCursor in(element);
        auto port = in.integer("Port");
        if (!port)
            continue;
        contents.basestations.push_back(readBasestation(in, *port));
    }
    auto start = lastBasestation ? lastBasestation.next_sibling("Node") : root.child("Node");
    for (auto element = start; element; element = element.next_sibling("Node"))
        if (auto node = readNode(element))
            contents.nodes.push_back(std::move(*node));
    return contents;
}

std::string WriteProfileFile(const std::filesystem::path& path, const std::string& text)
{
    return tryWriteFileAtomically(path, text);
}
} // namespace halvane
