/*
 * Feeds device-list XML to DeviceListFile and compares the records, messages and files that come
 * out. Cases held in memory go through Parse or Render; those that need a file on disk work in a
 * TempDir and go through Save, Load or LoadReporting. An empty string from Parse or LoadReporting
 * means the list was read whole, and other text says what was not. Records are filled through a
 * reference, so entries read before a bad one stay in the vector beside the message. The
 * BoundedXml tests check the depth count by itself, then the limit as Parse applies it.
 */
#include "BridgeTestSupport.h"
#include "CaseName.h"
#include "devices/BoundedXml.h"
#include "devices/DeviceListFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace
{
using Records = std::vector<std::shared_ptr<ZUPH>>;

// Drops the message that Parse returns, so cases built on this helper judge the records alone; the
// wording is checked through LoadReporting.
Records parse(const std::string& xml)
{
    Records r;
    DeviceListFile::Parse(xml, r);
    return r;
}

struct Expect
{
    std::string name, data, control;
};

void expectRecords(const Records& got, const std::vector<Expect>& want)
{
    // A size mismatch leaves this function here, so the loop never indexes past the end of got. It
    // does not end the calling test, which goes on after the call.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(got[i]->Name(), want[i].name) << i;
        EXPECT_EQ(got[i]->DataAddress().ToString(), want[i].data) << i;
        EXPECT_EQ(got[i]->ControlAddress().ToString(), want[i].control) << i;
        EXPECT_EQ(got[i]->Status(), Disconnected);
    }
}

struct ReadCase
{
    const char* what;
    const char* xml;
    std::vector<Expect> want;
};

// gtest finds this function by argument-dependent lookup and prints the case's text on a failure,
// not the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.what;
}

class DeviceListRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(DeviceListRead, Reads)
{
    expectRecords(parse(GetParam().xml), GetParam().want);
}

const ReadCase kReads[] = {
    {"v2 without label is named by its data address",
     R"(<brellin Version="2"><device><br_host>10.0.0.5:5000</br_host><cp_host>http://10.0.0.5</cp_host></device></brellin>)",
     {{"10.0.0.5:5000", "10.0.0.5:5000", "http://10.0.0.5"}}},
    {"v2 wss keeps scheme host port and path",
     R"(<brellin Version="2"><device><label>Roof</label><br_host>wss://agg.example:443/socket</br_host><cp_host>https://agg.example</cp_host></device></brellin>)",
     {{"Roof", "wss://agg.example:443/socket", "https://agg.example"}}},
    {"old format with only wan_ip",
     R"(<brellin><device><wan_ip>10.0.0.7</wan_ip></device></brellin>)",
     {{"10.0.0.7:5000", "10.0.0.7:5000", "http://10.0.0.7"}}},
    {"old format with port and label",
     R"(<brellin><device><label>Old</label><wan_ip>h</wan_ip><port>6000</port></device></brellin>)",
     {{"Old", "h:6000", "http://h"}}},
    {"values are trimmed",
     "<brellin Version=\"2\"><device><label>\n  Tank \t</label><br_host>\r\n 10.0.0.9:5001 \n</br_host>"
     "<cp_host> http://10.0.0.9 </cp_host></device></brellin>",
     {{"Tank", "10.0.0.9:5001", "http://10.0.0.9"}}},
    {"a blank before the 2 selects the older rules",
     R"(<brellin Version=" 2"><device><br_host>a:1</br_host><cp_host>http://a</cp_host><wan_ip>b</wan_ip></device></brellin>)",
     {{"b:5000", "b:5000", "http://b"}}},
    {"an empty label gives an empty name",
     R"(<brellin Version="2"><device><label/><br_host>a:1</br_host><cp_host>http://a</cp_host></device></brellin>)",
     {{"", "a:1", "http://a"}}},
    {"an entry without its address ends the list there",
     R"(<brellin Version="2"><device><br_host>a:1</br_host><cp_host>http://a</cp_host></device>
        <!-- a comment --><other/>
        <device><cp_host>http://b</cp_host></device>
        <device><br_host>d:4</br_host><cp_host>http://d</cp_host></device></brellin>)",
     {{"a:1", "a:1", "http://a"}}},
    {"an older entry without wan_ip ends the list there",
     R"(<brellin><device><wan_ip>a</wan_ip></device><device><port>1</port></device><device><wan_ip>c</wan_ip></device></brellin>)",
     {{"a:5000", "a:5000", "http://a"}}},
    {"another root element gives nothing",
     R"(<devices Version="2"><device><br_host>a:1</br_host><cp_host>http://a</cp_host></device></devices>)",
     {}},
    {"malformed xml gives nothing", R"(<brellin Version="2"><device><br_host>a:1</br_host>)", {}},
    {"not xml at all gives nothing", "\x01\x02garbage", {}},
};

// gtest takes only letters, digits and underscores in these names and needs them to be unique, so
// no two cases may have texts that CaseName turns into the same name.
INSTANTIATE_TEST_SUITE_P(Table, DeviceListRead, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return halvane::test::CaseName(info.param.what); });

// What LoadReporting says of each file that is not read whole: the README promises a line for each.
TEST(DeviceListFile, AFileNotReadWholeIsNamedWithWhatWasNotRead)
{
    bridgetest::TempDir dir;
    struct Case
    {
        const char* what;
        std::string content;
        // The text expected after the file's path, which the loop puts in front; empty when the
        // list is read whole.
        std::string says;
        size_t records;
    };
    const std::string entry = "<device><br_host>a:1</br_host><cp_host>http://a</cp_host></device>";
    // The number in a message counts the entries behind the bad one: a bad second of four leaves 2
    // unread and 1 record kept. An address that is empty or only blanks counts as missing. The
    // binary strings need their explicit lengths, since a plain literal would end at its first
    // zero byte, and \x7f stands apart from ELF because the E would otherwise be read as another
    // hex digit.
    const std::vector<Case> cases = {
        {"empty", "", " is not a device list (it is empty)", 0},
        {"blank", " \n\t\r\n", " is not a device list (it is empty)", 0},
        {"binary", std::string("\0\x7f" "ELF\x02\x01", 7) + "<brellin/>", " is not a device list (it holds binary data)", 0},
        {"binary after a start that looks right",
         "<brellin Version=\"2\">" + entry + std::string("\0\0\x01", 3) + "</brellin>",
         " is not a device list (it holds binary data)", 0},
        {"another root", "<devices Version=\"2\">" + entry + "</devices>",
         " is not a device list (its root element is <devices>, not <brellin>)", 0},
        {"no br_host in the second of four",
         "<brellin Version=\"2\">" + entry + "<device><cp_host>x</cp_host></device>" + entry + entry + "</brellin>",
         ": entry 2 has no <br_host>; it and the 2 entries after it are not read", 1},
        {"no cp_host in the last", "<brellin Version=\"2\">" + entry + "<device><br_host>x:1</br_host></device></brellin>",
         ": entry 2 has no <cp_host>; it and the 0 entries after it are not read", 1},
        {"an empty br_host in the second of three",
         "<brellin Version=\"2\">" + entry + "<device><br_host></br_host><cp_host>x</cp_host></device>" + entry +
             "</brellin>",
         ": entry 2 has no <br_host>; it and the 1 entry after it are not read", 1},
        {"a blank br_host in the first", "<brellin Version=\"2\"><device><br_host> \n</br_host><cp_host>x</cp_host>"
                                         "</device>" + entry + "</brellin>",
         ": entry 1 has no <br_host>; it and the 1 entry after it are not read", 0},
        {"an empty cp_host", "<brellin Version=\"2\"><device><br_host>x:1</br_host><cp_host/></device></brellin>",
         ": entry 1 has no <cp_host>; it and the 0 entries after it are not read", 0},
        {"an empty wan_ip", "<brellin><device><wan_ip></wan_ip></device></brellin>",
         ": entry 1 has no <wan_ip>; it and the 0 entries after it are not read", 0},
        {"no wan_ip in the first", "<brellin><device/><device><wan_ip>b</wan_ip></device></brellin>",
         ": entry 1 has no <wan_ip>; it and the 1 entry after it are not read", 0},
        {"a whole list", "<brellin Version=\"2\">" + entry + "</brellin>", "", 1},
    };
    for (const auto& c : cases)
    {
        const auto path = dir / "list.brellin";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before LoadReporting opens it. Truncating matters because all cases share one
        // file name.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        Records r;
        const std::string why = DeviceListFile(path.string()).LoadReporting(r);
        EXPECT_EQ(why, c.says.empty() ? "" : path.string() + c.says) << c.what;
        EXPECT_EQ(r.size(), c.records) << c.what;
    }
}

// A list far larger than any that can be bridged is refused before it is read: 60 MB took 10 s and 526 MB.
TEST(DeviceListFile, AListLargerThanItsCapIsRefusedUnread)
{
    bridgetest::TempDir dir;
    const auto path = dir / "huge.brellin";
    {
        // The inner block ends this stream's life, so the whole file is on disk before it is
        // loaded.
        std::ofstream f(path, std::ios::binary);
        f << "<brellin Version=\"2\">";
        const std::string entry = "<device><br_host>10.0.0.1:5000</br_host><cp_host>http://10.0.0.1</cp_host></device>";
        // The shift binds tighter than the comparison, so entries are added until they pass
        // 62,914,560 bytes.
        for (std::size_t written = 0; written <= 60u << 20; written += entry.size())
            f << entry;
        f << "</brellin>";
    }
    Records r;
    const auto start = std::chrono::steady_clock::now();
    const std::string why = DeviceListFile(path.string()).LoadReporting(r);
    const auto took = std::chrono::steady_clock::now() - start;
    // The number is taken from kMaxFileBytes, so the cap can change without an edit here as long
    // as it stays below the size written above.
    EXPECT_NE(why.find("is larger than " + std::to_string(DeviceListFile::kMaxFileBytes) + " bytes"),
              std::string::npos)
        << why;
    EXPECT_TRUE(r.empty());
    // The message would read the same had the file been parsed first; the time bound is what tells
    // the two apart.
    EXPECT_LT(took, std::chrono::milliseconds(500));
}

TEST(DeviceListFile, WritesVersionTwoWithDeclarationThenOneLine)
{
    bridgetest::TempDir dir;
    // Nothing here creates the folder sub, so the save succeeds only if Save makes it.
    DeviceListFile file((dir / "sub" / "Devices.xml").string());
    Records in = {
        std::make_shared<ZUPH>(NetAddress("h", "http"), NetAddress("h", "5000"), "A <&> \"B\""),
        std::make_shared<ZUPH>(NetAddress("x", "https"), NetAddress::Parse("wss://x:443/s?q=1"), ""),
    };
    ASSERT_TRUE(file.Save(in));
    std::ifstream f(file.Path());
    std::stringstream all;
    all << f.rdbuf();
    std::string text = all.str();
    auto nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(text.substr(0, nl), R"(<?xml version="1.0" encoding="utf-8"?>)");
    std::string tree = text.substr(nl + 1);
    // No second newline may appear anywhere, not even at the end of the file.
    EXPECT_EQ(tree.find('\n'), std::string::npos) << "the tree is on one line";
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(tree.rfind(R"(<brellin Version="2"><device><label>)", 0), 0u) << tree;

    // An independent XML parser accepts it.
    EXPECT_EQ(std::system(("xmllint --noout " + file.Path()).c_str()), 0);

    Records back;
    file.Load(back);
    expectRecords(back, {{"A <&> \"B\"", "h:5000", "http://h"}, {"", "wss://x:443/s?q=1", "https://x"}});
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);
}

TEST(DeviceListFile, EmptyListWritesOnlyTheVersion)
{
    std::string text = DeviceListFile::Render({});
    EXPECT_NE(text.find(R"(<brellin Version="2"/>)"), std::string::npos) << text;
    // Searches the whole text, so neither an element nor an attribute of that name may appear for
    // an empty list.
    EXPECT_EQ(text.find("device"), std::string::npos);
}

TEST(DeviceListFile, MissingFileAndUnwritableFolder)
{
    bridgetest::TempDir dir;
    Records r;
    // A path that does not exist counts as an empty list: an exception from Load would fail the
    // test.
    DeviceListFile(dir / "none.xml").Load(r);
    EXPECT_TRUE(r.empty());
    // A file where a folder should be: saving fails and says so, nothing throws.
    std::ofstream(dir / "blocker") << "x";
    // A plain file in the way stops root as well, whereas a folder without write permission would
    // not.
    DeviceListFile bad((dir / "blocker" / "Devices.xml").string());
    EXPECT_FALSE(bad.Save({std::make_shared<ZUPH>(NetAddress("h", "http"), NetAddress("h", "1"), "n")}));
}
} // namespace

namespace
{
// Only elements with a separate closing tag add depth: <a/> gives 0, <a></a> gives 1, and
// <a><b/><c>text</c></a> gives 2, since c opens inside a while b closes in its own tag. Empty text
// gives 0, not -1. A leading byte order mark is skipped, but other text before the root makes the
// reader give up.
TEST(BoundedXml, CountsNestingAsTheReaderWouldDescend)
{
    struct Case
    {
        std::string text;
        int depth; // -1: the reader gives up on it
    };
    auto nest = [](int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "<a>";
        for (int i = 0; i < n; ++i)
            s += "</a>";
        return s;
    };
    const Case cases[] = {
        {"", 0},
        {"<a/>", 0},
        {"<a></a>", 1},
        {"\xEF\xBB\xBF<a><b/><c>text</c></a>", 2},
        {nest(300), 300},
        // Tags hidden from the reader are not counted.
        {"<a><!-- <b><c><d> --></a>", 1},
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<?pi <b><c> ?><a/>", 0},
        {"<!DOCTYPE a [<!ELEMENT a ANY> [<b><c>]]><a></a>", 1},
        {"<a x='<b>' y=\"<c>\"></a>", 1},
        // Names may hold what looks like quotes or equals signs to other readers.
        {"<a\"=><b><c></c></b></a\"=>", 3},
        {"<a><b>", -1},
        {"<a x=1></a>", -1},
        {"text<a/>", -1},
        {"<a></a></a>", -1},
        {"<a><!-- unclosed", -1},
    };
    for (const Case& c : cases)
    {
        // Cut to 60 characters because nest(300) alone is 2,100 characters long.
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(brellin::xmlNestingDepth(c.text), c.depth);
    }
}

TEST(BoundedXml, ADeviceListNestedDeeperThanTheLimitHasNoRecords)
{
    const std::string device = "<device><br_host>a:1</br_host><cp_host>b</cp_host></device>";
    // The root is the first level, so the loops start at 1 and add depth - 1 elements. The device
    // by itself already reaches 3 (brellin, device, br_host), so the argument sets the nesting
    // only from 3 upwards.
    auto wrapped = [&](int depth)
    {
        std::string t = "<brellin Version=\"2\">" + device;
        for (int i = 1; i < depth; ++i)
            t += "<x>";
        for (int i = 1; i < depth; ++i)
            t += "</x>";
        return t + "</brellin>";
    };
    Records records;
    // The limit itself is still allowed, and the x elements are not taken for entries.
    EXPECT_EQ(DeviceListFile::Parse(wrapped(brellin::kMaxXmlDepth), records), "");
    EXPECT_EQ(records.size(), 1u);
    // One level over pins the edge of the limit; at 50,000 a parser that recurses once per level
    // may exhaust its stack.
    for (int depth : {brellin::kMaxXmlDepth + 1, 50000})
    {
        // Drops the record left by the accepted list, so the check below concerns this call alone.
        records.clear();
        EXPECT_NE(DeviceListFile::Parse(wrapped(depth), records).find("nested deeper than"), std::string::npos);
        // The good entry stands before the deep part, so a reader that stored entries as it went
        // and met the limit later would leave one here.
        EXPECT_TRUE(records.empty()) << depth;
    }
}
} // namespace

namespace
{
// A link in place of Devices.xml: one the user made to a device list kept elsewhere is written through; one that
// leads to any other file leaves that file as it was, and the save says why it did not write.
TEST(DeviceListFile, ASaveGoesThroughALinkOnlyToADeviceList)
{
    bridgetest::TempDir dir;
    const Records one = {std::make_shared<ZUPH>(NetAddress("h", "http"), NetAddress("h", "5000"), "one")};
    const auto elsewhere = dir / "elsewhere.xml";
    // Gives the link a target that already is a device list, the condition for writing through it.
    ASSERT_TRUE(DeviceListFile(elsewhere.string()).Save({}));
    const auto foreign = dir / "bashrc";
    std::ofstream(foreign) << "export PATH=/usr/bin\n";
    const auto link = dir / "Devices.xml";
    // One object serves both links and is built before either exists, so what the path leads to
    // has to be judged at each Save.
    DeviceListFile file(link.string());

    std::filesystem::create_symlink(elsewhere, link);
    ASSERT_TRUE(file.Save(one));
    // symlink_status looks at the link itself, where status would follow it. A save that renamed a
    // new file over the path would leave a regular file here.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    Records back;
    DeviceListFile(elsewhere.string()).Load(back);
    expectRecords(back, {{"one", "h:5000", "http://h"}});

    std::filesystem::remove(link);
    std::filesystem::create_symlink(foreign, link);
    // Capturing starts after the successful save, so the text comes from the refused one alone.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.Save(one));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is not a device list"), std::string::npos) << said;
    std::ifstream in(foreign);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "export PATH=/usr/bin\n");
    // The three are elsewhere.xml, bashrc and the link; a temporary file left behind would make
    // four.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3) << "nothing written beside it";
}
} // namespace
