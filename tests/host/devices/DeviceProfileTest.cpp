// The device profile's text: element order, optional elements, the forward lookup, numbers, and a save that fails.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <atomic>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "devices/DeviceProfile.h"
#include "tables/NodeModelTables.h"
#include "util/AtomicFile.h"

using namespace halvane;

namespace
{
std::string wrap(const std::string& body)
{
    return std::string(kProfileHeader) + "<Server>" + body + "</Server>";
}
} // namespace

TEST(DeviceProfile, BasestationRoundTripKeepsEveryField)
{
    CBasestation base(7, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    base.m_baudRate = 115200;
    base.m_baudKnown = true;
    base.m_label = "Lab <north> & co";
    base.m_pluginCategory = "Basestation";
    base.m_modelNumber = 2201;
    base.m_modelNumber6xxx = 6316;
    base.m_modelClass = 104;
    base.m_readTimeout = 750;
    base.m_eepromProtocol = 2;
    std::string text = BuildProfileText({&base}, {});
    ASSERT_EQ(text.rfind(kProfileHeader, 0), 0u) << text;
    auto contents = ParseProfileText(text);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->basestations.size(), 1u);
    const auto& read = contents->basestations[0];
    EXPECT_EQ(read.port, 7);
    EXPECT_EQ(read.baudRate, 115200);
    EXPECT_EQ(read.label, "Lab <north> & co");
    EXPECT_EQ(read.model, 2201);
    EXPECT_EQ(read.model6xxx, 6316);
    EXPECT_EQ(read.modelClass, 104);
    EXPECT_EQ(read.timeout, 750u);
    EXPECT_EQ(read.eepromProtocol, 2);
    // "Interface" and "Plugin" stand before "Model": the forward lookup from "Label" past "Model" misses them.
    EXPECT_FALSE(read.pluginCategory);
}

TEST(DeviceProfile, OptionalBasestationElements)
{
    CBasestation base(3, BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
    base.m_baudKnown = false;
    base.m_modelNumber6xxx = 0xFFFF;
    base.m_modelClass = 0xFFFF;
    std::string text = BuildProfileText({&base}, {});
    EXPECT_EQ(text.find("BaudRate"), std::string::npos);
    EXPECT_EQ(text.find("Model6xxx"), std::string::npos);
    EXPECT_EQ(text.find("ModelClass"), std::string::npos);
}

TEST(DeviceProfile, ReaderCases)
{
    struct Case
    {
        const char* name;
        std::string body;
        std::vector<int> ports;
        std::vector<int> nodes;
        // What the reading did not take, which a save over the file would lose.
        std::size_t nodesNotRead = 0;
        std::size_t othersNotRead = 0;
    };
    const std::string node = "<Node><Address>%A</Address><Interface>Node</Interface><Plugin>P</Plugin>"
                             "<Tx_Basestation>3</Tx_Basestation><Rx_Basestation>3</Rx_Basestation></Node>";
    auto nodeAt = [&](int address)
    {
        std::string text = node;
        text.replace(text.find("%A"), 2, std::to_string(address));
        return text;
    };
    const std::vector<Case> cases = {
        {"port missing skips the base station",
         "<Basestation><Label>x</Label></Basestation>"
         "<Basestation><Port>4</Port></Basestation>",
         {4},
         {},
         0,
         1},
        {"label before port is not found", "<Basestation><Label>x</Label><Port>5</Port></Basestation>", {5}, {}},
        {"two base stations of one port are read as the file has them",
         "<Basestation><Port>5</Port></Basestation><Basestation><Port>5</Port></Basestation>", {5, 5}, {}},
        {"an element the reader does not know, with nodes inside",
         "<Network><Basestation><Port>3</Port></Basestation>" + nodeAt(10) + "</Network>", {}, {}, 1, 1},
        {"node needs address, interface, plugin, tx and rx",
         "<Basestation><Port>3</Port></Basestation>" + nodeAt(10) +
             "<Node><Address>11</Address><Plugin>P</Plugin><Tx_Basestation>3</Tx_Basestation>"
             "<Rx_Basestation>3</Rx_Basestation></Node>"
             "<Node><Address>12</Address><Interface>N</Interface><Plugin>P</Plugin>"
             "<Tx_Basestation>3</Tx_Basestation></Node>"
             "<Node><Interface>N</Interface><Plugin>P</Plugin></Node>",
         {3},
         {10},
         3,
         0},
        {"nodes before the last base station are not read",
         "<Basestation><Port>3</Port></Basestation>" + nodeAt(20) + "<Basestation><Port>9</Port></Basestation>" +
             nodeAt(21),
         {3, 9},
         {21},
         1,
         0},
        {"empty file", "", {}, {}},
    };
    for (const auto& c : cases)
    {
        auto contents = ParseProfileText(c.body.empty() ? std::string() : wrap(c.body));
        ASSERT_TRUE(contents) << c.name;
        std::vector<int> ports, nodes;
        for (const auto& b : contents->basestations)
            ports.push_back(b.port);
        for (const auto& n : contents->nodes)
            nodes.push_back(n.address);
        EXPECT_EQ(ports, c.ports) << c.name;
        EXPECT_EQ(nodes, c.nodes) << c.name;
        EXPECT_EQ(contents->nodesNotRead, c.nodesNotRead) << c.name;
        EXPECT_EQ(contents->othersNotRead, c.othersNotRead) << c.name;
        EXPECT_EQ(contents->ReadWhole(), c.nodesNotRead + c.othersNotRead == 0) << c.name;
    }
    EXPECT_FALSE(ParseProfileText("<Server><Basestation>"));
}

// A large profile's children are parsed a few at a time: cut after every child, or never, the text must read as it
// does whole, and a text that is not XML anywhere, the part around the children included, must be refused; so also
// when it is parsed as it is read from its file.
TEST(DeviceProfile, PiecesReadAsTheWholeText)
{
    const std::string base3 = "<Basestation><Port>3</Port><Label>a</Label></Basestation>";
    auto node = [](int address, const std::string& inside = "")
    {
        return "<Node><Address>" + std::to_string(address) +
               "</Address><Label>n" + std::to_string(address) + "</Label>" + inside +
               "<Interface>Node</Interface><Plugin>P</Plugin><Tx_Basestation>3</Tx_Basestation>"
               "<Rx_Basestation>3</Rx_Basestation><Channel_Info><Number>2</Number><Label>c</Label>"
               "</Channel_Info></Node>\n";
    };
    const std::string header = kProfileHeader;
    // Many pages of nodes: the pages read past may be given back, and a text that must be parsed whole after all
    // is read again.
    std::string many;
    for (int address = 1; address <= 400; ++address)
        many += node(address);
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t nodes; // read whole; SIZE_MAX: not XML
    };
    const std::vector<Case> cases = {
        {"the writer's form", header + "<Server>\n" + base3 + node(1) + node(2) + node(3) + "</Server>\n", 3},
        {"many pages of nodes", header + "<Server>\n" + base3 + many + "</Server>\n", 400},
        {"many pages of nodes, then a processing instruction",
         header + "<Server>" + base3 + many + "<?pi x?>" + node(401) + "</Server>", 401},
        {"many pages of nodes, then a base station", header + "<Server>" + base3 + many + base3 + node(401) + "</Server>",
         1},
        {"many pages of nodes, then the root is not closed", header + "<Server>" + base3 + many, SIZE_MAX},
        {"many pages of nodes, then a stray end tag", header + "<Server>" + base3 + many + "</Node></Server>",
         SIZE_MAX},
        {"many pages of nodes, then text that is not XML after the root",
         header + "<Server>" + base3 + many + "</Server><x>", SIZE_MAX},
        {"a base station after nodes drops them across pieces",
         header + "<Server>" + base3 + node(1) + node(2) + "<Basestation><Port>4</Port></Basestation>" + node(5) +
             "</Server>",
         1},
        {"comments, CDATA, attributes and empty elements",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- before --><Server a='x>y' b=\"/\">" + base3 +
             "<!-- <Node> --><Node k=\"</Node>\"><Address>7</Address><Label><![CDATA[a</Label>b]]></Label>"
             "<Interface>N</Interface><Plugin/><Tx_Basestation>3</Tx_Basestation><Rx_Basestation>3"
             "</Rx_Basestation><Cache/></Node>" +
             node(8) + "text <Other><Node>nested</Node></Other></Server><!-- after -->\n",
         2},
        {"a document type", header + "<!DOCTYPE Server><Server>" + base3 + node(1) + "</Server>", 1},
        {"a processing instruction among the children", header + "<Server>" + base3 + "<?pi x?>" + node(1) +
                                                                "</Server>",
         1},
        {"a later child's tags do not match", header + "<Server>" + base3 + node(1) + "<Node></Nod></Server>",
         SIZE_MAX},
        {"the root is not closed", header + "<Server>" + base3 + node(1), SIZE_MAX},
        {"the root closes as another", header + "<Server>" + base3 + node(1) + "</Servers>", SIZE_MAX},
        {"an element after the root is not closed", header + "<Server>" + base3 + node(1) + "</Server><x>",
         SIZE_MAX},
        {"a stray end tag among the children", header + "<Server>" + base3 + "</Node>" + node(1) + "</Server>",
         SIZE_MAX},
        {"a declaration among the children", header + "<Server>" + base3 + "<?xml version=\"1.0\"?>" + node(1) +
                                                  "</Server>",
         1},
        {"an empty root", header + "<Server/>", 0},
        {"old element names with a leading digit in later pieces, and keys",
         header + "<Server>" + base3 + node(1, "<Key>12345</Key>") + node(2, "<6xxxModelNumber>6310</6xxxModelNumber>") +
             node(3, "<6xxxModelClass>42</6xxxModelClass>") + "</Server>",
         3},
    };
    test::TempDir dir;
    const auto path = dir.path() / "config.xml";
    for (const Case& c : cases)
    {
        const auto whole = ParseProfileText(c.text, nullptr, 0);
        if (c.nodes == SIZE_MAX)
            EXPECT_FALSE(whole) << c.name;
        else
        {
            ASSERT_TRUE(whole) << c.name;
            EXPECT_EQ(whole->nodes.size(), c.nodes) << c.name;
        }
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{100}, kProfileParsePiece})
        {
            // The fingerprint taken while the text is parsed is the text's as it was given.
            std::uint64_t fingerprint = 0;
            const auto pieces = ParseProfileText(c.text, nullptr, piece, &fingerprint);
            EXPECT_EQ(fingerprint, ProfileFingerprint(c.text)) << c.name << ", pieces of " << piece;
            EXPECT_EQ(pieces.has_value(), whole.has_value()) << c.name << ", pieces of " << piece;
            if (pieces && whole)
            {
                EXPECT_TRUE(*pieces == *whole) << c.name << ", pieces of " << piece;
            }
            // Read from a file a few bytes at a time, each construct can stand across two reads: the scans that go
            // through the text while the rest comes in must find what they find in the whole text.
            // The texts of many pages are read in blocks of a page and a few bytes less, so that the reads still
            // cut constructs, without a system call for each byte.
            const std::vector<std::size_t> blocks =
                c.text.size() > 16384 ? std::vector<std::size_t>{4093, kProfileReadBlock}
                                      : std::vector<std::size_t>{1, 7, 64, kProfileReadBlock};
            for (std::size_t block : blocks)
                for (std::size_t passedFrom : {kProfilePassedFrom, std::size_t{0}})
            {
                const std::string at = c.name + std::string(", pieces of ") + std::to_string(piece) +
                                       ", read " + std::to_string(block) + " at a time" +
                                       (passedFrom ? "" : ", pages read past given back");
                ASSERT_EQ(tryWriteFileAtomically(path, c.text), "");
                const ProfileFile file = ReadProfileFile(path, nullptr, piece, block, passedFrom);
                EXPECT_EQ(file.read.outcome, FileRead::Outcome::Read) << at;
                EXPECT_EQ(file.fingerprint, ProfileFingerprint(c.text)) << at;
                EXPECT_EQ(file.contents.has_value(), whole.has_value()) << at;
                if (file.contents && whole)
                {
                    EXPECT_TRUE(*file.contents == *whole) << at;
                }
            }
        }
    }
}

// The file's own faults are told as a whole read tells them, and a file without text holds nothing.
TEST(DeviceProfile, AProfileFileReadAsItComesInFailsAsAWholeRead)
{
    test::TempDir dir;
    const auto path = dir.path() / "config.xml";
    EXPECT_EQ(ReadProfileFile(path).read.outcome, FileRead::Outcome::Missing);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const ProfileFile fifo = ReadProfileFile(path); // must not wait for a writer
    EXPECT_EQ(fifo.read.outcome, FileRead::Outcome::Refused);
    EXPECT_NE(fifo.read.why.find("FIFO"), std::string::npos) << fifo.read.why;
    EXPECT_FALSE(fifo.contents);
    std::filesystem::remove(path);
    for (const std::string text : {"", " \n\t"})
    {
        ASSERT_EQ(tryWriteFileAtomically(path, text), "");
        const ProfileFile empty = ReadProfileFile(path);
        EXPECT_EQ(empty.read.outcome, FileRead::Outcome::Read);
        ASSERT_TRUE(empty.contents);
        EXPECT_TRUE(*empty.contents == ProfileContents{});
        EXPECT_EQ(empty.fingerprint, ProfileFingerprint(text));
    }
}

TEST(DeviceProfile, NodeNumbersAndAlternativeNames)
{
    struct Case
    {
        std::string serialText;
        std::uint32_t serial;
    };
    for (const Case& c : std::vector<Case>{{"4000000", 4000000u}, {"4e6", 4000000u}, {"12.9", 12u}, {"4294967297", 1u}})
    {
        auto contents = ParseProfileText(
            wrap("<Basestation><Port>3</Port></Basestation><Node><Address>5</Address><SerialNumber>" + c.serialText +
                 "</SerialNumber><6xxxModelNumber>6310</6xxxModelNumber><6xxxModelClass>42</6xxxModelClass>"
                 "<Interface>N</Interface><Plugin>P</Plugin><Identified>1</Identified><State>3</State>"
                 "<Tx_Basestation>3</Tx_Basestation><Rx_Basestation>3</Rx_Basestation></Node>"));
        ASSERT_TRUE(contents);
        ASSERT_EQ(contents->nodes.size(), 1u) << c.serialText;
        const auto& n = contents->nodes[0];
        EXPECT_EQ(n.serialNumber, c.serial) << c.serialText;
        EXPECT_EQ(n.modelFamily, 6310);
        EXPECT_EQ(n.modelOption, 42);
        EXPECT_TRUE(n.identified);
        EXPECT_EQ(n.state, 3);
    }
}

TEST(DeviceProfile, NodeRoundTrip)
{
    test::ScopedLocale comma("de_DE.UTF-8"); // numbers must not follow the user's decimal comma
    CBasestation base(3, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    auto* node = new CNode(250, &base, &base, 77);
    base.AddNode(node);
    node->m_serialNumber = 4000000;
    node->m_modelFamily = 6310;
    node->m_modelOption = 9;
    node->m_firmwareMajor = 10;
    node->m_firmwareMinor = 31;
    node->m_pluginCategory = "Node";
    node->m_pluginName = "Pellum";
    node->m_label = "roof";
    node->m_channels.m_calibrations[2].slope = 2.718281828f;
    node->m_channels.m_calibrations[2].offset = -0.5f;
    // A node's erased calibration reads as NaN: it is kept as it is, not turned into 0.
    node->m_channels.m_calibrations[3].slope = std::numeric_limits<float>::quiet_NaN();
    node->m_channels.m_calibrations[3].offset = -std::numeric_limits<float>::infinity();
    node->m_channels.m_calibrations[4].slope = -std::numeric_limits<float>::quiet_NaN();
    node->m_channels.m_labels[15] = "last";
    node->m_thermoType = 0xFFFE;
    node->m_infoCached = true;
    node->m_radioChannel = 15;
    node->m_rssi = -40;
    std::string text = BuildProfileText({&base}, {node});
    EXPECT_NE(text.find("<Slope>2.71828</Slope>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Slope>-nan</Slope>"), std::string::npos) << text;
    EXPECT_NE(text.find("<SerialNumber>4000000</SerialNumber>"), std::string::npos);
    EXPECT_NE(text.find("<Address>250</Address>"), std::string::npos);
    auto contents = ParseProfileText(text);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->nodes.size(), 1u);
    const auto& n = contents->nodes[0];
    EXPECT_EQ(n.serialNumber, 4000000u);
    EXPECT_EQ(n.modelFamily, 6310);
    EXPECT_EQ(n.modelOption, 9);
    EXPECT_EQ(n.firmwareMajor, 10);
    EXPECT_EQ(n.firmwareMinor, 31);
    EXPECT_EQ(n.label, "roof");
    EXPECT_EQ(n.pluginName, "Pellum");
    ASSERT_EQ(n.channels.size(), 16u);
    EXPECT_FLOAT_EQ(n.channels[2].slope, 2.71828f);
    EXPECT_FLOAT_EQ(n.channels[2].offset, -0.5f);
    EXPECT_TRUE(std::isnan(n.channels[3].slope)) << text;
    EXPECT_TRUE(std::isinf(n.channels[3].offset) && n.channels[3].offset < 0);
    EXPECT_TRUE(std::isnan(n.channels[4].slope));
    EXPECT_EQ(n.channels[15].label, "last");
    EXPECT_EQ(n.thermoType, -2);
    EXPECT_TRUE(n.cache);
    EXPECT_EQ(n.frequency, 15);
    EXPECT_EQ(n.rssi, -40);
    EXPECT_FALSE(n.state);
}

// A file-size limit binds root as well, so the failed write is real in CI too.
class FileSizeLimit
{
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return m_ok; }

  private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST(DeviceProfile, FailedSaveKeepsThePreviousFile)
{
    test::TempDir dir;
    auto path = dir.path() / "config.xml";
    ASSERT_EQ(WriteProfileFile(path, "old"), "");
    std::string error;
    {
        FileSizeLimit limit(4);
        ASSERT_TRUE(limit.ok());
        error = WriteProfileFile(path, "<DeviceProfile>new</DeviceProfile>");
    }
    EXPECT_NE(error, "");
    std::string content;
    ASSERT_TRUE(readWholeFile(path, content));
    EXPECT_EQ(content, "old");
    // Nothing half-written is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.xml"});
}

// The fingerprint that decides whether the tree is written at exit: the writer's and the file's agree, the item
// numbers of a run do not count, anything else does.
TEST(DeviceProfile, FingerprintLeavesOutOnlyTheItemNumbers)
{
    CBasestation base(3, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    auto* node = new CNode(250, &base, &base, 77);
    base.AddNode(node);
    auto written = [&]
    {
        std::string text;
        ProfileTextWriter writer([&](std::string_view piece) { text += piece; }, 64);
        writer.Basestation(SnapshotBasestation(base));
        writer.Node(SnapshotNode(*node));
        writer.Finish();
        EXPECT_EQ(writer.Fingerprint(), ProfileFingerprint(text)) << text;
        return std::pair(text, writer.Fingerprint());
    };
    const auto [text, first] = written();
    EXPECT_EQ(text, BuildProfileText({&base}, {node}));
    node->m_treeItem = 90210;
    const auto [renumbered, second] = written();
    EXPECT_NE(renumbered, text);
    EXPECT_EQ(second, first);
    node->m_label = "roof";
    EXPECT_NE(written().second, first);
}

// The fingerprint decides whether the tree is written at exit: a text fed in any pieces hashes as the whole, and
// a text that differs by one byte anywhere, or by a trailing zero byte, hashes apart, else that change is lost.
TEST(DeviceProfile, TextHashIsTheSameForAnyCutAndApartForAnyOneByte)
{
    std::string text;
    for (int i = 0; i < 97; ++i)
        text += static_cast<char>('A' + (i * 7) % 26);
    auto whole = [](std::string_view t)
    {
        TextHash h;
        h.Feed(t);
        return h.Value();
    };
    const auto value = whole(text);
    for (std::size_t a = 0; a <= text.size(); ++a)
        for (std::size_t b = a; b <= text.size(); b += 5)
        {
            TextHash h;
            h.Feed(std::string_view(text).substr(0, a));
            h.Feed(std::string_view(text).substr(a, b - a));
            h.Feed(std::string_view(text).substr(b));
            ASSERT_EQ(h.Value(), value) << "cut at " << a << " and " << b;
        }
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        std::string changed = text;
        changed[i] ^= 1;
        EXPECT_NE(whole(changed), value) << "byte " << i;
    }
    EXPECT_NE(whole(text + '\0'), value);
    EXPECT_NE(whole(""), whole(std::string(1, '\0')));
    EXPECT_NE(whole(std::string(8, '\0')), whole(std::string(16, '\0')));
}

// The exit's check makes the records' text on several threads: it must give the writer's fingerprint for any
// batches and threads, or an unchanged tree is written again and a changed one may be taken as unchanged.
TEST(DeviceProfile, TheFingerprintMadeOnThreadsIsTheWritersOne)
{
    CBasestation first(3, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    CBasestation second(9, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    std::vector<std::unique_ptr<CNode>> tree;
    std::vector<ProfileNode> nodes;
    for (int i = 0; i < 300; ++i)
    {
        tree.push_back(
            std::make_unique<CNode>(static_cast<std::uint16_t>(i + 1), &first, &second, static_cast<TreeItemId>(1000 + i)));
        tree.back()->SetLabel(i % 7 == 0 ? "a<b & \"c\"" : "Node " + std::to_string(i));
        tree.back()->m_channels.m_calibrations[2].slope = 0.25f * static_cast<float>(i);
        nodes.push_back(SnapshotNode(*tree.back()));
    }
    const std::vector<ProfileBasestation> bases = {SnapshotBasestation(first), SnapshotBasestation(second)};
    // The first `asNodes` of each batch are handed over as the tree's nodes, the rest as records made already.
    struct Case
    {
        std::size_t bases, nodes, batch;
        unsigned threads;
        std::size_t asNodes;
    };
    for (const Case& c : std::vector<Case>{{2, 300, 7, 0, 0}, {2, 300, 7, 4, 0}, {2, 300, 300, 3, 0},
                                            {2, 300, 1, 8, 0}, {0, 300, 16, 2, 0}, {2, 0, 16, 2, 0},
                                            {0, 0, 16, 2, 0}, {1, 1, 5, 1, 0}, {2, 300, 16, 4, 16},
                                            {2, 300, 16, 0, 9}, {2, 300, 64, 8, 40}})
    {
        ProfileTextWriter writer([](std::string_view) {}, 64);
        for (std::size_t i = 0; i < c.bases; ++i)
            writer.Basestation(bases[i]);
        for (std::size_t i = 0; i < c.nodes; ++i)
            writer.Node(nodes[i]);
        writer.Finish();
        std::size_t at = 0;
        const auto made = ProfileFingerprintOf(
            std::vector<ProfileBasestation>(bases.begin(), bases.begin() + static_cast<long>(c.bases)),
            [&]
            {
                ProfileNodeBatch batch;
                for (std::size_t inBatch = 0; at < c.nodes && inBatch < c.batch; ++at, ++inBatch)
                    if (inBatch < c.asNodes)
                        batch.nodes.push_back(tree[at].get());
                    else
                        batch.records.push_back(nodes[at]);
                return batch;
            },
            c.threads);
        EXPECT_EQ(made, writer.Fingerprint()) << c.bases << " base stations, " << c.nodes << " nodes in " << c.batch
                                              << "s on " << c.threads << ", " << c.asNodes << " as nodes";
    }
    // A change in the last record alone is seen.
    auto onThreads = [&](const std::vector<ProfileNode>& list)
    {
        std::size_t at = 0;
        return ProfileFingerprintOf(
            bases,
            [&]
            {
                ProfileNodeBatch batch;
                for (; at < list.size() && batch.records.size() < 50; ++at)
                    batch.records.push_back(list[at]);
                return batch;
            },
            4);
    };
    auto changed = nodes;
    changed.back().label = "changed";
    EXPECT_NE(onThreads(changed), onThreads(nodes));
}

// A worker decodes the node's model (a synchronized or download run reading its first page) while the window saves
// the tree: each saved record holds one whole model, never half of the old and half of the new one.
TEST(DeviceProfile, ASaveDuringAModelDecodeKeepsOneWholeModel)
{
    std::vector<NodeModelType> types;
    for (NodeModelType t = 1; t <= kLastNodeModelType && types.size() < 2; ++t)
        if (GetLegacyModelNumber(t) != 0 && FindModelTypeByLegacyNumber(GetLegacyModelNumber(t)) == t)
            types.push_back(t);
    ASSERT_EQ(2u, types.size());
    const SNodeModelInfo infos[2] = {{0xFFFF, 0x1111, GetLegacyModelNumber(types[0]), 0},
                                     {0xFFFF, 0x2222, GetLegacyModelNumber(types[1]), 0}};
    CNode node(9, nullptr, nullptr, kNoTreeItem);
    auto recordOf = [&](const SNodeModelInfo& info)
    {
        node.SetModelFromInfo(info);
        const ProfileNode out = SnapshotNode(node);
        return std::tuple(out.nodeType, out.modelNumber, out.modelOption);
    };
    const auto whole = std::array{recordOf(infos[0]), recordOf(infos[1])};
    ASSERT_NE(whole[0], whole[1]);

    std::atomic<bool> stop = false;
    std::thread worker(
        [&]
        {
            for (int i = 0; !stop; ++i)
                node.SetModelFromInfo(infos[i % 2]);
        });
    int torn = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until)
    {
        const ProfileNode out = SnapshotNode(node);
        const auto record = std::tuple(out.nodeType, out.modelNumber, out.modelOption);
        torn += record != whole[0] && record != whole[1];
    }
    stop = true;
    worker.join();
    EXPECT_EQ(0, torn);
}
