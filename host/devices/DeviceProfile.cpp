#include "devices/DeviceProfile.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <pugixml.hpp>

#include "locale/NumberText.h"
#include "util/AtomicFile.h"

namespace halvane
{
namespace
{
constexpr std::string_view kTabs = "\t\t\t\t\t\t";
constexpr std::string_view kKeyOpen = "<Key>";
constexpr std::string_view kKeyClose = "</Key>";

bool isEscaped(char c)
{
    return c == '&' || c == '<' || c == '>' ||
           (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n' && c != '\r');
}

// Text in an element, as the XML writers escape it.
void appendEscaped(std::string& out, std::string_view value)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        const char c = value[i];
        if (!isEscaped(c))
            continue;
        out.append(value.data() + run, i - run);
        run = i + 1;
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
        {
            out += "&#";
            out += std::to_string(static_cast<int>(c));
            out += ';';
        }
    }
    out.append(value.data() + run, value.size() - run);
}

constexpr std::uint64_t kHashMultiplier = 0x9e3779b97f4a7c15ull;

std::uint64_t loadWord(const char* at)
{
    std::uint64_t w = 0;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// Each step is a bijection of the word for a given hash and of the hash for a given word, so a text that differs
// from another in one word always hashes apart; the rotation carries high bits back down.
std::uint64_t step(std::uint64_t hash, std::uint64_t w)
{
    return std::rotl((hash ^ w) * kHashMultiplier, 29);
}

char* put(char* at, std::string_view part)
{
    std::memcpy(at, part.data(), part.size());
    return at + part.size();
}
} // namespace


void TextHash::Feed(std::string_view part)
{
    m_length += part.size();
    const char* at = part.data();
    std::size_t left = part.size();
    while (m_pendingBytes != 0 && left != 0)
    {
        m_pending |= static_cast<std::uint64_t>(static_cast<unsigned char>(*at++)) << (8 * m_pendingBytes);
        --left;
        if (++m_pendingBytes == 8)
        {
            m_hash = step(m_hash, m_pending);
            m_pending = 0;
            m_pendingBytes = 0;
        }
    }
    for (; left >= 8; at += 8, left -= 8)
        m_hash = step(m_hash, loadWord(at));
    for (std::size_t i = 0; i < left; ++i)
        m_pending |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * m_pendingBytes++);
}

std::uint64_t TextHash::Value() const
{
    std::uint64_t h = step(m_hash, m_pending) ^ m_length;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

ProfileTextWriter::ProfileTextWriter(Output out, std::size_t piece) : m_out(std::move(out)), m_piece(piece)
{
    m_buffer.reserve(piece + 8192);
}

ProfileTextWriter ProfileTextWriter::Fragment(Output out, std::size_t piece)
{
    ProfileTextWriter writer(std::move(out), piece);
    writer.m_begun = true;
    writer.m_fragment = true;
    return writer;
}

void ProfileTextWriter::Fingerprinted(std::string_view fragment)
{
    if (fragment.empty())
        return;
    begin();
    m_empty = false;
    m_hash.Feed(std::string_view(m_buffer).substr(m_unhashedFrom));
    m_unhashedFrom = m_buffer.size();
    m_hash.Feed(fragment);
}

std::uint64_t ProfileTextWriter::Fingerprint() const
{
    TextHash all = m_hash;
    all.Feed(std::string_view(m_buffer).substr(m_unhashedFrom));
    return all.Value();
}

void ProfileTextWriter::text(std::string_view part)
{
    m_buffer += part;
}

void ProfileTextWriter::unhashed(std::string_view part)
{
    if (m_fragment)
        return;
    m_hash.Feed(std::string_view(m_buffer).substr(m_unhashedFrom));
    m_buffer += part;
    m_unhashedFrom = m_buffer.size();
}

void ProfileTextWriter::flush()
{
    m_hash.Feed(std::string_view(m_buffer).substr(m_unhashedFrom));
    if (!m_buffer.empty())
        m_out(m_buffer);
    m_buffer.clear();
    m_unhashedFrom = 0;
}

char* ProfileTextWriter::room(std::size_t bytes)
{
    const std::size_t at = m_buffer.size();
    m_buffer.resize(at + bytes);
    return m_buffer.data() + at;
}

void ProfileTextWriter::element(int depth, std::string_view name, std::string_view value)
{
    const std::string_view tabs = kTabs.substr(0, static_cast<std::size_t>(depth));
    if (std::any_of(value.begin(), value.end(), isEscaped))
    {
        m_buffer += tabs;
        m_buffer += '<';
        m_buffer += name;
        m_buffer += '>';
        appendEscaped(m_buffer, value);
        m_buffer += "</";
        m_buffer += name;
        m_buffer += ">\n";
        return;
    }
    // The tree's text at exit runs to hundreds of megabytes: each element goes in with one growth of the buffer.
    char* at = room(tabs.size() + 2 * name.size() + value.size() + 6);
    at = put(at, tabs);
    *at++ = '<';
    at = put(at, name);
    *at++ = '>';
    at = put(at, value);
    *at++ = '<';
    *at++ = '/';
    at = put(at, name);
    *at++ = '>';
    *at = '\n';
}

void ProfileTextWriter::element(int depth, std::string_view name, long long value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    element(depth, name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void ProfileTextWriter::open(int depth, std::string_view name)
{
    const std::string_view tabs = kTabs.substr(0, static_cast<std::size_t>(depth));
    char* at = room(tabs.size() + name.size() + 3);
    at = put(at, tabs);
    *at++ = '<';
    at = put(at, name);
    *at++ = '>';
    *at = '\n';
}

void ProfileTextWriter::close(int depth, std::string_view name)
{
    const std::string_view tabs = kTabs.substr(0, static_cast<std::size_t>(depth));
    char* at = room(tabs.size() + name.size() + 4);
    at = put(at, tabs);
    *at++ = '<';
    *at++ = '/';
    at = put(at, name);
    *at++ = '>';
    *at = '\n';
}

void ProfileTextWriter::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    text(kProfileHeader);
    text("<Server>\n");
}

void ProfileTextWriter::Basestation(const ProfileBasestation& base)
{
    begin();
    m_empty = false;
    open(1, "Basestation");
    element(2, "Port", base.port);
    if (base.baudRate)
        element(2, "BaudRate", *base.baudRate);
    element(2, "Label", base.label);
    element(2, "Interface", base.pluginCategory.value_or(""));
    element(2, "Plugin", base.pluginName.value_or(""));
    element(2, "Model", base.model.value_or(0));
    if (base.model6xxx && base.modelClass)
    {
        element(2, "Model6xxx", *base.model6xxx);
        element(2, "ModelClass", *base.modelClass);
    }
    element(2, "Timeout", toText(base.timeout.value_or(0)));
    element(2, "ReadWriteCommand", base.eepromProtocol.value_or(0));
    if (base.serialNumber && *base.serialNumber != 0)
        element(2, "SerialNumber", toText(static_cast<unsigned>(*base.serialNumber)));
    if (base.device && !base.device->empty())
        element(2, "Device", *base.device);
    for (std::uint16_t address : base.nodeAddresses)
    {
        open(2, "Node");
        element(3, "Address", address);
        close(2, "Node");
    }
    close(1, "Basestation");
    if (m_buffer.size() >= m_piece)
        flush();
}

void ProfileTextWriter::Node(const ProfileNode& node)
{
    begin();
    m_empty = false;
    open(1, "Node");
    element(2, "Address", node.address);
    element(2, "SerialNumber", toText(static_cast<unsigned>(node.serialNumber)));
    element(2, "NodeType", node.nodeType);
    element(2, "ModelNumber", node.modelNumber);
    if (node.modelFamily > 1)
    {
        element(2, "ModelNumber6xxx", node.modelFamily);
        element(2, "ModelClass6xxx", node.modelOption);
    }
    element(2, "Microcontroller", node.microcontroller);
    open(2, "Firmware");
    element(3, "Major", node.firmwareMajor);
    element(3, "Minor", node.firmwareMinor);
    close(2, "Firmware");
    element(2, "ReadWriteCommand", node.eepromProtocol);
    // This run's item number: left out of the fingerprint, so that an unchanged tree saves nothing at exit.
    text(kTabs.substr(0, 2));
    unhashed(kKeyOpen);
    unhashed(toText(node.key));
    unhashed(kKeyClose);
    text("\n");
    element(2, "Label", node.label);
    element(2, "Interface", node.pluginCategory);
    element(2, "Plugin", node.pluginName);
    element(2, "Identified", node.identified ? "1" : "0");
    element(2, "Tx_Basestation", node.txBasestation);
    element(2, "Rx_Basestation", node.rxBasestation);
    open(2, "Graphing");
    element(3, "Title", node.graphTitle.value_or(""));
    element(3, "CachedData", node.cachedData.value_or(0));
    open(3, "XAxis");
    element(4, "AxisLabel", node.xLabel.value_or(""));
    close(3, "XAxis");
    open(3, "YAxis");
    element(4, "AxisLabel", node.yLabel.value_or(""));
    element(4, "AutoScale", node.autoScale.value_or(false) ? "1" : "0");
    element(4, "DisplayMin", node.displayMin.value_or(0));
    element(4, "DisplayMax", node.displayMax.value_or(0));
    close(3, "YAxis");
    close(2, "Graphing");
    for (const ProfileChannel& channel : node.channels)
    {
        open(2, "Channel_Info");
        element(3, "Number", channel.number);
        element(3, "Label", channel.label);
        open(3, "ChannelAction");
        element(4, "Equation", channel.equation);
        element(4, "Unit", channel.unit);
        element(4, "Slope", toGeneralText(channel.slope, 6));
        element(4, "Offset", toGeneralText(channel.offset, 6));
        close(3, "ChannelAction");
        close(2, "Channel_Info");
    }
    element(2, "ThermoType", node.thermoType.value_or(0));
    if (node.cache)
    {
        open(2, "Cache");
        element(3, "Frequency", node.frequency.value_or(0));
        element(3, "RSSI", node.rssi.value_or(0));
        element(3, "FlashLogging", node.flashLogging.value_or(false) ? "1" : "0");
        close(2, "Cache");
    }
    close(1, "Node");
    if (m_buffer.size() >= m_piece)
        flush();
}

void ProfileTextWriter::Finish()
{
    if (m_fragment)
    {
        flush();
        return;
    }
    if (!m_begun)
    {
        m_begun = true;
        text(kProfileHeader);
        text("<Server />\n");
    }
    else
        text("</Server>\n");
    flush();
}

namespace
{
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

ProfileBasestation readBasestation(pugi::xml_node element, ChildCursor& in, int port)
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
    if (auto serial = in.text("SerialNumber"))
        base.serialNumber = parseUnsigned(*serial).value_or(0);
    base.device = in.text("Device");
    // The writer puts these two before "Model", so for its own files the forward search finds nothing here and
    // the verification binds the plug-in instead.
    if (auto category = in.text("Interface"))
        if (auto name = in.text("Plugin"))
        {
            base.pluginCategory = category;
            base.pluginName = name;
        }
    if (auto category = element.child("Interface"))
        base.storedCategory = category.child_value();
    if (auto name = element.child("Plugin"))
        base.storedName = name.child_value();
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
    node.nodeType = in.text("NodeType").value_or("");
    node.modelNumber = in.integer("ModelNumber").value_or(0);
    auto family = in.integer("ModelNumber6xxx");
    if (!family)
        family = in.integer("_xxxModelNumber");
    node.modelFamily = family.value_or(0);
    auto option = in.integer("ModelClass6xxx");
    if (!option)
        option = in.integer("_xxxModelClass");
    node.modelOption = option.value_or(0xAAAA);
    node.microcontroller = in.integer("Microcontroller").value_or(0);
    if (auto firmware = in.find("Firmware"))
    {
        ChildCursor version(firmware);
        node.firmwareMajor = version.integer("Major").value_or(0);
        node.firmwareMinor = version.integer("Minor").value_or(0);
    }
    node.eepromProtocol = in.integer("ReadWriteCommand").value_or(0);
    if (auto key = in.text("Key"))
        node.key = parseUnsignedLongLong(*key).value_or(0);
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
        if (node.channels.empty())
            node.channels.reserve(16); // a node has at most 16 channels, and a saved node all of them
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

namespace
{
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_embed_pcdata;

// The root's children as the reader takes them: every base station, and the nodes after the last one.
class ElementReader
{
  public:
    ElementReader(ProfileContents& contents, const std::atomic<bool>* cancel) : m_contents(contents), m_cancel(cancel)
    {
    }
    // False when the reading was cancelled.
    bool Read(pugi::xml_node parent)
    {
        for (auto element = parent.first_child(); element; element = element.next_sibling())
        {
            if (element.type() != pugi::node_element)
                continue;
            const std::string_view name = element.name();
            if (name == "Basestation")
            {
                m_sawBasestation = true;
                m_contents.nodesNotRead += m_contents.nodes.size();
                m_contents.nodes.clear();
                ChildCursor in(element);
                if (auto port = in.integer("Port"))
                    m_contents.basestations.push_back(readBasestation(element, in, *port));
                else
                    ++m_contents.othersNotRead;
            }
            else if (name == "Node")
            {
                if (m_cancel && ++m_read % 256 == 0 && m_cancel->load(std::memory_order_relaxed))
                    return false;
                if (auto node = readNode(element))
                    m_contents.nodes.push_back(std::move(*node));
                else
                    ++m_contents.nodesNotRead;
            }
            else
            {
                ++m_contents.othersNotRead;
                m_contents.nodesNotRead += nodesWithin(element);
            }
        }
        return true;
    }
    // A base station drops the nodes read before it, in the pieces before this one too.
    bool SawBasestation() const { return m_sawBasestation; }

  private:
    // The nodes of an element the reader does not look into: a base station's own "Node" children only list
    // addresses, a node carries its plug-in.
    // Walked without recursion: a file nested far deeper than any profile must not take the stack.
    static std::size_t nodesWithin(pugi::xml_node element)
    {
        std::size_t nodes = 0;
        for (pugi::xml_node at = element.first_child(); at;)
        {
            const bool node = at.type() == pugi::node_element && std::string_view(at.name()) == "Node" &&
                              at.child("Interface");
            nodes += node ? 1 : 0;
            if (!node && at.first_child())
            {
                at = at.first_child();
                continue;
            }
            while (at != element && !at.next_sibling())
                at = at.parent();
            if (at == element)
                break;
            at = at.next_sibling();
        }
        return nodes;
    }

    ProfileContents& m_contents;
    const std::atomic<bool>* m_cancel;
    std::size_t m_read = 0;
    bool m_sawBasestation = false;
};

// Where the root element's content lies in a document, and where it may be cut between two of its children: the
// children are then parsed a piece at a time, so a large profile never stands as one tree of XML nodes beside its
// text.
struct RootPieces
{
    std::size_t contentBegin = 0;
    std::size_t contentEnd = 0;              // where the root's end tag begins
    std::vector<std::size_t> cuts;           // ascending, inside the content, each just after a child's end
    std::vector<std::size_t> childrenBefore; // for each cut, the elements directly under the root before it
    std::size_t children = 0;                // elements directly under the root: at least as many as its nodes
};

// Finds the root's content and its cuts in a text that may still be coming in: each call goes on from where the
// last one stopped, and a construct not yet whole in the text is looked at again once more has come.
class RootScan
{
  public:
    enum class Step
    {
        More,  // the text so far holds no end of the root
        Done,  // the root's end tag is found
        Whole, // a document of another shape than the writer's (a document type, a processing instruction among
               // the children, an empty root, a tag left open): it is parsed whole
    };
    explicit RootScan(std::size_t piece) : m_piece(piece) {}
    // `text` is all that has come so far; `complete`, whether that is all of it.
    Step Take(std::string_view text, bool complete);
    const RootPieces& Pieces() const { return m_pieces; }
    // Below this, the text is not looked at again.
    std::size_t Position() const { return m_at; }

  private:
    Step prolog(std::string_view text, bool complete);
    Step content(std::string_view text, bool complete);

    std::size_t m_piece;
    RootPieces m_pieces;
    std::size_t m_at = 0;
    bool m_started = false;
    bool m_inContent = false;
    std::size_t m_depth = 1;
    std::size_t m_lastCut = 0;
};

constexpr std::size_t kNotFound = std::string_view::npos;

// Past `end`, searched from `from`; kNotFound when it is not there.
std::size_t textAfter(std::string_view text, std::size_t from, std::string_view end)
{
    const std::size_t at = text.find(end, from);
    return at == kNotFound ? at : at + end.size();
}

// A tag's end, past quoted attribute values; kNotFound when it is not there.
std::size_t tagEndIn(std::string_view text, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '"' || c == '\'')
        {
            i = text.find(c, i + 1);
            if (i == kNotFound)
                return i;
        }
        else if (c == '>')
            return i + 1;
    }
    return kNotFound;
}

RootScan::Step RootScan::Take(std::string_view text, bool complete)
{
    if (!m_started)
    {
        if (text.size() < 3 && !complete)
            return Step::More;
        m_started = true;
        m_at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    }
    if (!m_inContent)
        if (const Step step = prolog(text, complete); step != Step::Done)
            return step;
    return content(text, complete);
}

// Before the root: blanks, the declaration, comments; then the root's start tag.
RootScan::Step RootScan::prolog(std::string_view text, bool complete)
{
    const Step incomplete = complete ? Step::Whole : Step::More;
    for (;;)
    {
        const std::size_t at = text.find_first_not_of(" \t\r\n", m_at);
        if (at == kNotFound)
            return incomplete;
        if (text[at] != '<')
            return Step::Whole;
        if (!complete && text.size() - at < 4)
            return Step::More;
        const std::string_view rest = text.substr(at);
        std::size_t end = kNotFound;
        if (rest.starts_with("<?"))
            end = textAfter(text, at + 2, "?>");
        else if (rest.starts_with("<!--"))
            end = textAfter(text, at + 4, "-->");
        else if (rest.starts_with("<!") || rest.starts_with("</"))
            return Step::Whole;
        else
        {
            end = tagEndIn(text, at + 1);
            if (end == kNotFound)
                return incomplete;
            if (text[end - 2] == '/')
                return Step::Whole;
            m_pieces.contentBegin = m_lastCut = m_at = end;
            m_inContent = true;
            return Step::Done;
        }
        if (end == kNotFound)
            return incomplete;
        m_at = end;
    }
}

RootScan::Step RootScan::content(std::string_view text, bool complete)
{
    // The longest opening looked at is "<![CDATA[".
    constexpr std::size_t kLongestOpening = 9;
    for (;;)
    {
        const std::size_t at = text.find('<', m_at);
        if (at == kNotFound)
        {
            if (complete)
                return Step::Whole;
            m_at = text.size();
            return Step::More;
        }
        m_at = at;
        if (!complete && text.size() - at < kLongestOpening)
            return Step::More;
        const char kind = at + 1 < text.size() ? text[at + 1] : '\0';
        std::size_t end = kNotFound;
        std::size_t depth = m_depth;
        bool closed = false;
        if (kind == '!')
        {
            const std::string_view rest = text.substr(at);
            if (rest.starts_with("<!--"))
                end = textAfter(text, at + 4, "-->");
            else if (rest.starts_with("<![CDATA["))
                end = textAfter(text, at + 9, "]]>");
            else
                return Step::Whole;
        }
        else if (kind == '?')
            return Step::Whole;
        else if (kind == '/')
        {
            if (--depth == 0)
            {
                m_pieces.contentEnd = at;
                return Step::Done;
            }
            end = tagEndIn(text, at + 2);
            closed = true;
        }
        else
        {
            end = tagEndIn(text, at + 1);
            closed = end != kNotFound && text[end - 2] == '/';
            if (!closed)
                ++depth;
        }
        if (end == kNotFound)
            return complete ? Step::Whole : Step::More;
        m_at = end;
        m_depth = depth;
        if (closed && depth == 1)
        {
            ++m_pieces.children;
            if (end - m_lastCut >= m_piece)
            {
                m_pieces.cuts.push_back(end);
                m_pieces.childrenBefore.push_back(m_pieces.children);
                m_lastCut = end;
            }
        }
    }
}

// The document without the root's content: what the parse of the pieces does not see.
bool frameIsXml(std::string_view text, const RootPieces& pieces)
{
    std::string frame(text.substr(0, pieces.contentBegin));
    frame += text.substr(pieces.contentEnd);
    pugi::xml_document document;
    return document.load_buffer_inplace(frame.data(), frame.size(), kParseFlags, pugi::encoding_utf8) &&
           document.document_element();
}

// Old files name two node elements with a leading digit, which no XML parser takes. Rather than lose the whole
// profile, the digit becomes a letter where such a name opens or closes an element: same length, in place.
void renameDigitElements(std::string& text)
{
    for (const char* name : {"<6xxxModel", "</6xxxModel"})
    {
        const std::size_t digit = std::strlen(name) - std::strlen("6xxxModel");
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
            text[at + digit] = '_';
    }
}

// What one piece of the root's content holds, read on its own.
struct PieceRead
{
    ProfileContents contents;
    bool dropsEarlierNodes = false;
};

// More parsers than this gain little: the scan for the pieces and the placing of the nodes are one thread each.
constexpr unsigned kMostParsers = 4;

// Parses pieces side by side as they are handed in, each from a copy of its own, so the text stays as it was read
// (its fingerprint is taken meanwhile, and more of it may be coming in) and two parsers never write into one buffer.
class PieceParsers
{
  public:
    // `text` stays where it is until Finish; a piece's bytes are in it when the piece is handed in.
    PieceParsers(const char* text, const std::atomic<bool>* cancel) : m_text(text), m_cancel(cancel) {}
    ~PieceParsers() { Finish(); }
    PieceParsers(const PieceParsers&) = delete;
    PieceParsers& operator=(const PieceParsers&) = delete;

    void Add(std::size_t from, std::size_t to, std::size_t children)
    {
        {
            std::lock_guard lock(m_lock);
            m_reads.push_back({});
            m_waiting.push_back({from, to, children, &m_reads.back()});
            m_uncopied.insert(from);
        }
        m_wake.notify_one();
        if (m_parsers.size() < std::clamp(std::thread::hardware_concurrency(), 1u, kMostParsers))
            m_parsers.emplace_back([this] { parse(); });
    }

    // Waits for every piece: what they hold in order, or empty when one was not XML or the reading was cancelled.
    std::optional<std::deque<PieceRead>> Finish()
    {
        {
            std::lock_guard lock(m_lock);
            m_finishing = true;
        }
        m_wake.notify_all();
        m_parsers.clear();
        if (m_failed)
            return std::nullopt;
        return std::move(m_reads);
    }

    // Where the earliest piece handed in and not yet copied by its parser begins, else `otherwise`.
    std::size_t EarliestUncopied(std::size_t otherwise)
    {
        std::lock_guard lock(m_lock);
        return m_uncopied.empty() ? otherwise : std::min(otherwise, *m_uncopied.begin());
    }

  private:
    struct Job
    {
        std::size_t from, to, children;
        PieceRead* read;
    };
    void parse()
    {
        std::string copy;
        pugi::xml_document document;
        for (;;)
        {
            Job job{};
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [&] { return !m_waiting.empty() || m_finishing; });
                if (m_waiting.empty())
                    return;
                job = m_waiting.front();
                m_waiting.pop_front();
            }
            if (!m_failed)
                copy.assign(m_text + job.from, job.to - job.from);
            {
                std::lock_guard lock(m_lock);
                m_uncopied.erase(m_uncopied.find(job.from));
            }
            if (m_failed)
                continue;
            renameDigitElements(copy);
            job.read->contents.nodes.reserve(job.children);
            ElementReader reader(job.read->contents, m_cancel);
            if (!document.load_buffer_inplace(copy.data(), copy.size(), kParseFlags | pugi::parse_fragment,
                                              pugi::encoding_utf8) ||
                !reader.Read(document))
                m_failed = true;
            job.read->dropsEarlierNodes = reader.SawBasestation();
            // The tree of XML nodes holds one piece a parser.
            document.reset();
        }
    }

    const char* m_text;
    const std::atomic<bool>* m_cancel;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_waiting;
    std::deque<PieceRead> m_reads; // in the text's order; a deque, so that a parser's record stays where it is
    std::multiset<std::size_t> m_uncopied; // where the pieces handed in and not yet copied begin
    bool m_finishing = false;
    std::atomic<bool> m_failed{false};
    std::vector<std::jthread> m_parsers; // the last member: they end before what they use goes
};

// Hands the parsers the pieces a scan has found since it was last asked: the last one ends at the root's end.
class PieceFeed
{
  public:
    PieceFeed(PieceParsers& parsers, std::size_t contentBegin) : m_parsers(parsers), m_from(contentBegin) {}
    void Take(const RootPieces& pieces)
    {
        for (; m_next < pieces.cuts.size(); ++m_next)
            add(pieces.cuts[m_next], pieces.childrenBefore[m_next]);
    }
    void Last(const RootPieces& pieces)
    {
        Take(pieces);
        add(pieces.contentEnd, pieces.children);
    }
    // Where the next piece to be handed in begins.
    std::size_t From() const { return m_from; }

  private:
    void add(std::size_t to, std::size_t childrenBefore)
    {
        if (to > m_from)
            m_parsers.Add(m_from, to, childrenBefore - m_childrenBefore);
        m_from = to;
        m_childrenBefore = childrenBefore;
    }
    PieceParsers& m_parsers;
    std::size_t m_from;
    std::size_t m_next = 0;
    std::size_t m_childrenBefore = 0;
};

// The pieces' records as one profile: a base station drops the nodes read before it.
ProfileContents gatherPieces(std::deque<PieceRead>& reads, std::size_t children)
{
    ProfileContents contents;
    // Room for every node at once: a list that grows as it goes moves each record several times.
    contents.nodes.reserve(children);
    for (PieceRead& read : reads)
    {
        if (read.dropsEarlierNodes)
        {
            contents.nodesNotRead += contents.nodes.size();
            contents.nodes.clear();
        }
        contents.nodesNotRead += read.contents.nodesNotRead;
        contents.othersNotRead += read.contents.othersNotRead;
        std::move(read.contents.basestations.begin(), read.contents.basestations.end(),
                  std::back_inserter(contents.basestations));
        std::move(read.contents.nodes.begin(), read.contents.nodes.end(), std::back_inserter(contents.nodes));
        // Each piece's records go as they are taken: the whole profile is never held twice.
        read = {};
    }
    return contents;
}

// Parsed whole where it lies, which changes the text.
std::optional<ProfileContents> parseWhole(std::string& text, const std::atomic<bool>* cancel)
{
    ProfileContents contents;
    renameDigitElements(text);
    pugi::xml_document document;
    ElementReader reader(contents, cancel);
    // A text kept in its element rather than in a node of its own: half the nodes to make for a large profile.
    if (!document.load_buffer_inplace(text.data(), text.size(), kParseFlags, pugi::encoding_utf8))
        return std::nullopt;
    if (!reader.Read(document.document_element()))
        return std::nullopt;
    return contents;
}

bool isBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == kNotFound;
}

// Takes the fingerprint of a text that may still be coming in, as ProfileFingerprint does of the whole.
class FingerprintScan
{
  public:
    void Take(std::string_view text, bool complete)
    {
        while (m_at < text.size())
        {
            const std::size_t key = text.find(kKeyOpen, m_at);
            if (key == kNotFound && !complete)
            {
                // A key may begin in the last few bytes.
                const std::size_t sure = text.size() - std::min(text.size(), kKeyOpen.size() - 1);
                if (sure > m_at)
                    hash(text, sure);
                return;
            }
            if (key == kNotFound)
                break;
            const std::size_t end = text.find(kKeyClose, key);
            if (end == kNotFound && !complete)
            {
                hash(text, key);
                return;
            }
            if (end == kNotFound)
                break;
            hash(text, key);
            m_at = end + kKeyClose.size();
        }
        if (complete && m_at < text.size())
            hash(text, text.size());
    }
    std::uint64_t Hash() const { return m_hash.Value(); }
    // Below this, the text is not looked at again.
    std::size_t Position() const { return m_at; }

  private:
    void hash(std::string_view text, std::size_t to)
    {
        m_hash.Feed(text.substr(m_at, to - m_at));
        m_at = to;
    }
    TextHash m_hash;
    std::size_t m_at = 0;
};

// A text that one thread reads in while others go through it: how much is in, and whether that is all.
class IncomingText
{
  public:
    void Publish(std::size_t size, bool complete)
    {
        {
            std::lock_guard lock(m_lock);
            m_size = size;
            m_complete = complete;
        }
        m_more.notify_all();
    }
    // Waits until more than `seen` bytes are in, or all of them.
    std::pair<std::size_t, bool> WaitBeyond(std::size_t seen)
    {
        std::unique_lock lock(m_lock);
        m_more.wait(lock, [&] { return m_size > seen || m_complete; });
        return {m_size, m_complete};
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_more;
    std::size_t m_size = 0;
    bool m_complete = false;
};

} // namespace

std::uint64_t ProfileFingerprintOf(const std::vector<ProfileBasestation>& bases,
                                   const std::function<ProfileNodeBatch()>& next, unsigned threads)
{
    ProfileTextWriter writer([](std::string_view) {});
    for (const auto& base : bases)
        writer.Basestation(base);
    // Batches in flight, oldest first: each is taken into the fingerprint in its turn once its text is made.
    struct Batch
    {
        ProfileNodeBatch nodes;
        std::string text;
        bool made = false;
    };
    auto textOf = [](const ProfileNodeBatch& batch, std::string& text)
    {
        auto fragment = ProfileTextWriter::Fragment([&](std::string_view piece) { text += piece; }, 1 << 20);
        for (CNode* node : batch.nodes)
            fragment.Node(SnapshotNode(*node));
        for (const auto& record : batch.records)
            fragment.Node(record);
        fragment.Finish();
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Batch>> inFlight;
    std::deque<std::shared_ptr<Batch>> toMake;
    bool over = false;
    auto make = [&]
    {
        std::unique_lock held(lock);
        for (;;)
        {
            changed.wait(held, [&] { return over || !toMake.empty(); });
            if (toMake.empty())
                return;
            auto batch = toMake.front();
            toMake.pop_front();
            held.unlock();
            std::string text;
            textOf(batch->nodes, text);
            batch->nodes = {};
            held.lock();
            batch->text = std::move(text);
            batch->made = true;
            changed.notify_all();
        }
    };
    std::vector<std::jthread> makers;
    for (unsigned i = 0; i < threads; ++i)
        makers.emplace_back(make);
    auto takeOldest = [&]
    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return inFlight.front()->made; });
        auto batch = inFlight.front();
        inFlight.pop_front();
        held.unlock();
        writer.Fingerprinted(batch->text);
    };
    const std::size_t most = 2 * std::max(1u, threads);
    for (auto nodes = next(); !nodes.empty(); nodes = next())
    {
        auto batch = std::make_shared<Batch>();
        batch->nodes = std::move(nodes);
        if (threads == 0)
        {
            textOf(batch->nodes, batch->text);
            writer.Fingerprinted(batch->text);
            continue;
        }
        {
            std::lock_guard held(lock);
            inFlight.push_back(batch);
            toMake.push_back(batch);
        }
        changed.notify_all();
        if (inFlight.size() >= most)
            takeOldest();
    }
    while (!inFlight.empty())
        takeOldest();
    {
        std::lock_guard held(lock);
        over = true;
    }
    changed.notify_all();
    makers.clear();
    writer.Finish();
    return writer.Fingerprint();
}

std::uint64_t ProfileFingerprint(std::string_view text)
{
    FingerprintScan scan;
    scan.Take(text, true);
    return scan.Hash();
}

std::optional<ProfileContents> ParseProfileText(std::string text, const std::atomic<bool>* cancel, std::size_t piece,
                                                std::uint64_t* fingerprint)
{
    // Taken from the text as it is given, beside the search for its pieces and their parse, which leave it as it is.
    std::jthread fingerprinting;
    if (fingerprint)
        fingerprinting = std::jthread([&] { *fingerprint = ProfileFingerprint(text); });
    if (isBlank(text))
        return ProfileContents{};
    RootScan scan(piece);
    if (!piece || scan.Take(text, true) != RootScan::Step::Done)
    {
        if (fingerprinting.joinable())
            fingerprinting.join();
        return parseWhole(text, cancel);
    }
    const RootPieces& pieces = scan.Pieces();
    if (!frameIsXml(text, pieces))
        return std::nullopt;
    PieceParsers parsers(text.data(), cancel);
    PieceFeed(parsers, pieces.contentBegin).Last(pieces);
    auto reads = parsers.Finish();
    if (!reads)
        return std::nullopt;
    // The text goes before the records are gathered: a large profile's text and its nodes twice are never held.
    if (fingerprinting.joinable())
        fingerprinting.join();
    std::string().swap(text);
    return gatherPieces(*reads, pieces.children);
}

namespace
{
// How far the reading of a text whose pages are given back goes ahead of what is made of it.
constexpr std::size_t kPassedAhead = std::size_t{32} << 20;

// The pages of a text being read that every reader has gone past go back to the system while the rest comes in:
// a profile of 100,000 nodes is over 400 MB of text, more than all that is made of it.
class PassedPages
{
  public:
    // Nothing below `keep` is given back: the text before the root's content is looked at again at the end.
    PassedPages(char* text, std::size_t keep) : m_text(text), m_done(keep) {}
    void GiveBackBelow(std::size_t end)
    {
        static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const auto at = reinterpret_cast<std::uintptr_t>(m_text);
        const std::uintptr_t first = (at + m_done + page - 1) & ~(page - 1);
        const std::uintptr_t last = (at + end) & ~(page - 1);
        if (last <= first || madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
            return;
        m_done = last - at;
        m_any = true;
    }
    // Once true, the text no longer holds all it was read with.
    bool Any() const { return m_any; }

  private:
    char* m_text;
    std::size_t m_done;
    bool m_any = false;
};
} // namespace

ProfileFile ReadProfileFile(const std::filesystem::path& path, const std::atomic<bool>* cancel, std::size_t piece,
                            std::size_t block, std::size_t passedFrom)
{
    ProfileFile out;
    std::size_t size = 0;
    const int fd = openRegularFile(path, kProfileFileLimit, out.read, &size);
    if (fd < 0)
        return out;
    // The text is read a block at a time while its fingerprint is taken and its pieces are found and parsed: each
    // goes through what is in so far. Its room is made once, so the text never moves while they look at it.
    std::string text;
    text.reserve(size);
    const char* const base = text.data();
    IncomingText incoming;
    bool readAgain = false;
    RootScan scan(piece);
    PieceParsers parsers(base, cancel);
    std::atomic<std::size_t> fingerprinted{0};
    const bool givesBack = size >= passedFrom;
    std::jthread reading(
        [&]
        {
            std::size_t in = 0;
            // Read through a small buffer: this copies faster than the system's copy into fresh pages.
            char buffer[65536];
            for (bool end = false; !end && in < size;)
            {
                // Never far ahead of the fingerprint and the parsers, so that the pages they have gone past can be
                // given back before the whole text is in. Neither waits for more text to go on.
                while (givesBack && in > kPassedAhead &&
                       in - parsers.EarliestUncopied(fingerprinted.load(std::memory_order_acquire)) > kPassedAhead)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const std::size_t part = std::min(block, size - in);
                if (part >= kPagesMadeFrom)
                    makePages(text.data() + in, part);
                std::size_t got = 0;
                while (got < part)
                {
                    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, part - got));
                    if (n < 0 && errno == EINTR)
                        continue;
                    // An error is told by the way that reads the file again; an early end: it got shorter.
                    readAgain = n < 0;
                    end = n <= 0;
                    if (end)
                        break;
                    text.append(buffer, static_cast<std::size_t>(n));
                    got += static_cast<std::size_t>(n);
                }
                in += got;
                incoming.Publish(in, false);
            }
            // A file that grew while it was read is read again whole, by the way that takes a growing file.
            char more = 0;
            if (!readAgain && in == size && ::read(fd, &more, 1) > 0)
                readAgain = true;
            incoming.Publish(in, true);
        });
    FingerprintScan fingerprint;
    std::jthread fingerprinting(
        [&]
        {
            for (std::size_t seen = 0;;)
            {
                const auto [in, complete] = incoming.WaitBeyond(seen);
                fingerprint.Take(std::string_view(base, in), complete);
                fingerprinted.store(fingerprint.Position(), std::memory_order_release);
                seen = in;
                if (complete)
                    return;
            }
        });
    std::optional<PieceFeed> feed;
    std::optional<PassedPages> passed;
    // Pieces of no size: the text is parsed whole once it is in.
    RootScan::Step step = piece ? RootScan::Step::More : RootScan::Step::Whole;
    for (std::size_t seen = 0;;)
    {
        const auto [in, complete] = incoming.WaitBeyond(seen);
        seen = in;
        if (step == RootScan::Step::More)
        {
            step = scan.Take(std::string_view(base, in), complete);
            if (!feed && scan.Pieces().contentBegin > 0)
            {
                feed.emplace(parsers, scan.Pieces().contentBegin);
                if (givesBack)
                    passed.emplace(const_cast<char*>(base), scan.Pieces().contentBegin);
            }
            if (feed && step != RootScan::Step::Whole)
                feed->Take(scan.Pieces());
            // What the scan, the fingerprint and every parser have gone past.
            if (passed && step == RootScan::Step::More)
                passed->GiveBackBelow(parsers.EarliestUncopied(
                    std::min({scan.Position(), feed->From(), fingerprinted.load(std::memory_order_acquire)})));
        }
        if (complete)
            break;
    }
    reading.join();
    ::close(fd);
    fingerprinting.join();
    // A text whose passed pages are gone and that must be parsed whole after all is read again.
    if (readAgain || (passed && passed->Any() && step != RootScan::Step::Done))
    {
        parsers.Finish();
        out.read = readRegularFile(path, text, kProfileFileLimit);
        if (out.read.outcome == FileRead::Outcome::Read)
            out.contents = ParseProfileText(std::move(text), cancel, piece, &out.fingerprint);
        return out;
    }
    out.fingerprint = fingerprint.Hash();
    if (!(passed && passed->Any()) && isBlank(text))
    {
        parsers.Finish();
        out.contents = ProfileContents{};
        return out;
    }
    if (step != RootScan::Step::Done)
    {
        parsers.Finish();
        out.contents = parseWhole(text, cancel);
        return out;
    }
    const RootPieces& pieces = scan.Pieces();
    feed->Last(pieces);
    auto reads = parsers.Finish();
    if (!reads || !frameIsXml(text, pieces))
        return out;
    std::string().swap(text);
    out.contents = gatherPieces(*reads, pieces.children);
    return out;
}

std::string WriteProfileFile(const std::filesystem::path& path, const std::string& text)
{
    return tryWriteFileAtomically(path, text);
}
} // namespace halvane
