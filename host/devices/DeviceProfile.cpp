#include "devices/DeviceProfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>
#include <pugixml.hpp>

#include "locale/NumberText.h"
#include "util/AtomicFile.h"

namespace halvane
{
namespace
{
constexpr std::uint64_t kFnvOffset = 1469598103934665603ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t fnv(std::uint64_t hash, std::string_view part)
{
    for (unsigned char c : part)
        hash = (hash ^ c) * kFnvPrime;
    return hash;
}

constexpr std::string_view kTabs = "\t\t\t\t\t\t";
constexpr std::string_view kKeyOpen = "<Key>";
constexpr std::string_view kKeyClose = "</Key>";

// Text in an element, as the XML writers escape it.
void appendEscaped(std::string& out, std::string_view value)
{
    for (char c : value)
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n' && c != '\r')
            {
                out += "&#";
                out += std::to_string(static_cast<int>(c));
                out += ';';
            }
            else
                out += c;
        }
}
} // namespace

ProfileTextWriter::ProfileTextWriter(Output out, std::size_t piece)
    : m_out(std::move(out)), m_piece(piece), m_hash(kFnvOffset)
{
    m_buffer.reserve(piece + 8192);
}

void ProfileTextWriter::text(std::string_view part)
{
    m_hash = fnv(m_hash, part);
    m_buffer += part;
}

void ProfileTextWriter::unhashed(std::string_view part)
{
    m_buffer += part;
}

void ProfileTextWriter::flush()
{
    if (!m_buffer.empty())
        m_out(m_buffer);
    m_buffer.clear();
}

void ProfileTextWriter::element(int depth, const char* name, std::string_view value)
{
    const std::size_t from = m_buffer.size();
    m_buffer += kTabs.substr(0, static_cast<std::size_t>(depth));
    m_buffer += '<';
    m_buffer += name;
    m_buffer += '>';
    appendEscaped(m_buffer, value);
    m_buffer += "</";
    m_buffer += name;
    m_buffer += ">\n";
    m_hash = fnv(m_hash, std::string_view(m_buffer).substr(from));
}

void ProfileTextWriter::element(int depth, const char* name, long long value)
{
    element(depth, name, toText(value));
}

void ProfileTextWriter::open(int depth, const char* name)
{
    const std::size_t from = m_buffer.size();
    m_buffer += kTabs.substr(0, static_cast<std::size_t>(depth));
    m_buffer += '<';
    m_buffer += name;
    m_buffer += ">\n";
    m_hash = fnv(m_hash, std::string_view(m_buffer).substr(from));
}

void ProfileTextWriter::close(int depth, const char* name)
{
    const std::size_t from = m_buffer.size();
    m_buffer += kTabs.substr(0, static_cast<std::size_t>(depth));
    m_buffer += "</";
    m_buffer += name;
    m_buffer += ">\n";
    m_hash = fnv(m_hash, std::string_view(m_buffer).substr(from));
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

std::uint64_t ProfileFingerprint(std::string_view text)
{
    std::uint64_t hash = kFnvOffset;
    std::size_t at = 0;
    while (at < text.size())
    {
        const std::size_t key = text.find(kKeyOpen, at);
        if (key == std::string_view::npos)
            break;
        const std::size_t end = text.find(kKeyClose, key);
        if (end == std::string_view::npos)
            break;
        hash = fnv(hash, text.substr(at, key - at));
        at = end + kKeyClose.size();
    }
    return fnv(hash, text.substr(at));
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
                m_contents.nodes.clear();
                ChildCursor in(element);
                if (auto port = in.integer("Port"))
                    m_contents.basestations.push_back(readBasestation(element, in, *port));
            }
            else if (name == "Node")
            {
                if (m_cancel && ++m_read % 256 == 0 && m_cancel->load(std::memory_order_relaxed))
                    return false;
                if (auto node = readNode(element))
                    m_contents.nodes.push_back(std::move(*node));
            }
        }
        return true;
    }
    // A base station drops the nodes read before it, in the pieces before this one too.
    bool SawBasestation() const { return m_sawBasestation; }

  private:
    ProfileContents& m_contents;
    const std::atomic<bool>* m_cancel;
    std::size_t m_read = 0;
    bool m_sawBasestation = false;
};

// Where the root element's content lies in a document, and where it may be cut between two of its children: the
// children are then parsed a piece at a time, so a large profile never stands as one tree of XML nodes beside its
// text. Empty for a document of any other shape than the writer's (a document type, a processing instruction
// among the children, an empty root, a tag left open): that one is parsed whole.
struct RootPieces
{
    std::size_t contentBegin = 0;
    std::size_t contentEnd = 0;   // where the root's end tag begins
    std::vector<std::size_t> cuts; // ascending, inside the content, each just after a child's end
    std::vector<std::size_t> childrenBefore; // for each cut, the elements directly under the root before it
    std::size_t children = 0;                // elements directly under the root: at least as many as its nodes
};

std::optional<RootPieces> findRootPieces(std::string_view text, std::size_t piece)
{
    auto after = [&](std::size_t from, std::string_view end) -> std::size_t
    {
        const std::size_t at = text.find(end, from);
        return at == std::string_view::npos ? at : at + end.size();
    };
    // A tag's end, past quoted attribute values.
    auto tagEnd = [&](std::size_t from) -> std::size_t
    {
        for (std::size_t i = from; i < text.size(); ++i)
            if (text[i] == '"' || text[i] == '\'')
            {
                i = text.find(text[i], i + 1);
                if (i == std::string_view::npos)
                    return i;
            }
            else if (text[i] == '>')
                return i + 1;
        return std::string_view::npos;
    };
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // Before the root: blanks, the declaration, comments.
    for (;;)
    {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos || text[at] != '<')
            return std::nullopt;
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<?"))
            at = after(at + 2, "?>");
        else if (rest.starts_with("<!--"))
            at = after(at + 4, "-->");
        else if (rest.starts_with("<!") || rest.starts_with("</"))
            return std::nullopt;
        else
            break;
        if (at == std::string_view::npos)
            return std::nullopt;
    }
    RootPieces pieces;
    pieces.contentBegin = tagEnd(at + 1);
    if (pieces.contentBegin == std::string_view::npos || text[pieces.contentBegin - 2] == '/')
        return std::nullopt;
    std::size_t depth = 1;
    std::size_t lastCut = pieces.contentBegin;
    for (at = pieces.contentBegin;;)
    {
        at = text.find('<', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        const std::string_view rest = text.substr(at);
        bool closed = false;
        if (rest.starts_with("<!--"))
            at = after(at + 4, "-->");
        else if (rest.starts_with("<![CDATA["))
            at = after(at + 9, "]]>");
        else if (rest.starts_with("<!") || rest.starts_with("<?"))
            return std::nullopt;
        else if (rest.starts_with("</"))
        {
            if (--depth == 0)
            {
                pieces.contentEnd = at;
                return pieces;
            }
            at = tagEnd(at + 2);
            closed = true;
        }
        else
        {
            at = tagEnd(at + 1);
            if (at == std::string_view::npos)
                return std::nullopt;
            closed = text[at - 2] == '/';
            if (!closed)
                ++depth;
        }
        if (at == std::string_view::npos)
            return std::nullopt;
        if (closed && depth == 1)
            ++pieces.children;
        if (closed && depth == 1 && at - lastCut >= piece)
        {
            pieces.cuts.push_back(at);
            pieces.childrenBefore.push_back(pieces.children);
            lastCut = at;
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

// The pieces are parsed side by side, each from a copy of its own, so the text stays as it was read (its
// fingerprint is taken meanwhile) and two parsers never write into one buffer. Empty when one piece is not XML or
// the reading was cancelled.
std::optional<std::vector<PieceRead>> readPieces(std::string_view text, const RootPieces& pieces,
                                                 const std::atomic<bool>* cancel)
{
    std::vector<PieceRead> reads(pieces.cuts.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto parse = [&]
    {
        std::string copy;
        pugi::xml_document document;
        for (std::size_t i = next++; i < pieces.cuts.size() && !failed; i = next++)
        {
            const std::size_t from = i == 0 ? pieces.contentBegin : pieces.cuts[i - 1];
            const std::size_t to = pieces.cuts[i];
            if (to <= from)
                continue;
            copy.assign(text.substr(from, to - from));
            renameDigitElements(copy);
            PieceRead& read = reads[i];
            read.contents.nodes.reserve(pieces.childrenBefore[i] - (i == 0 ? 0 : pieces.childrenBefore[i - 1]));
            ElementReader reader(read.contents, cancel);
            if (!document.load_buffer_inplace(copy.data(), copy.size(), kParseFlags | pugi::parse_fragment,
                                              pugi::encoding_utf8) ||
                !reader.Read(document))
                failed = true;
            read.dropsEarlierNodes = reader.SawBasestation();
            // The tree of XML nodes holds one piece a parser.
            document.reset();
        }
    };
    const unsigned parsers = std::min<std::size_t>(
        pieces.cuts.size(), std::clamp(std::thread::hardware_concurrency(), 1u, kMostParsers));
    {
        std::vector<std::jthread> others;
        for (unsigned i = 1; i < parsers; ++i)
            others.emplace_back(parse);
        parse();
    }
    if (failed)
        return std::nullopt;
    return reads;
}
} // namespace

std::optional<ProfileContents> ParseProfileText(std::string text, const std::atomic<bool>* cancel, std::size_t piece,
                                                std::uint64_t* fingerprint)
{
    // Taken from the text as read, beside the search for its pieces and their parse, which leave the text as it is.
    std::jthread fingerprinting;
    if (fingerprint)
        fingerprinting = std::jthread([&] { *fingerprint = ProfileFingerprint(text); });
    ProfileContents contents;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return contents;
    auto pieces = piece ? findRootPieces(text, piece) : std::nullopt;
    if (!pieces)
    {
        // Parsed whole where it lies, which changes the text.
        if (fingerprinting.joinable())
            fingerprinting.join();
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
    if (!frameIsXml(text, *pieces))
        return std::nullopt;
    pieces->cuts.push_back(pieces->contentEnd);
    pieces->childrenBefore.push_back(pieces->children);
    auto reads = readPieces(text, *pieces, cancel);
    if (!reads)
        return std::nullopt;
    // The text goes before the records are gathered: a large profile's text and its nodes twice are never held.
    if (fingerprinting.joinable())
        fingerprinting.join();
    std::string().swap(text);
    // Room for every node at once: a list that grows as it goes moves each record several times.
    contents.nodes.reserve(pieces->children);
    for (PieceRead& read : *reads)
    {
        if (read.dropsEarlierNodes)
            contents.nodes.clear();
        std::move(read.contents.basestations.begin(), read.contents.basestations.end(),
                  std::back_inserter(contents.basestations));
        std::move(read.contents.nodes.begin(), read.contents.nodes.end(), std::back_inserter(contents.nodes));
        // Each piece's records go as they are taken: the whole profile is never held twice.
        read = {};
    }
    return contents;
}

std::string WriteProfileFile(const std::filesystem::path& path, const std::string& text)
{
    return tryWriteFileAtomically(path, text);
}
} // namespace halvane
