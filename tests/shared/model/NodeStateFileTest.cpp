/*
 * Checks the XML files that hold a node's memory words: composing, saving, reading back, and
 * choosing the entries for a write, for the grid or for a full restore. Small helpers build file
 * text from raw strings, so a case can hold malformed numbers or missing parts that the composer
 * would not be asked for. Parsing and reading return an empty optional and fill a reason on
 * refusal, and the tests check the wording of that reason too. Files on disk live in a temporary
 * directory.
 */
#include "TestEnv.h"
#include "model/NodeStateFile.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>

#include "SpecialFiles.h"

using halvane::NodeStateFile;
using halvane::SNodeStateEntry;
using halvane::test::TempDir;

namespace
{

// Makes a run of differing words by stepping 977 and wrapping at 16 bits: starting at 65535, the
// next word is 66512 - 65536 = 976. A swapped or shifted word would therefore show up in a
// comparison.
std::vector<std::uint16_t> wordsFrom(std::uint16_t first, std::size_t count)
{
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < count; ++i)
        words.push_back(static_cast<std::uint16_t>(first + 977 * i));
    return words;
}

std::string fileWith(const std::string& body, const std::string& root = "Node_State")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<" + root + ">" + body + "</" + root + ">";
}

// The number and value are inserted as text without checks or escaping, which lets cases pass
// things like "x2" or "1,5".
std::string word(const std::string& name, const std::string& number, const std::string& value)
{
    return "<" + name + "><Number>" + number + "</Number><Value>" + value + "</Value></" + name + ">";
}

NodeStateFile parsed(const std::string& text)
{
    std::string reason;
    auto file = NodeStateFile::Parse(text, reason);
    // A non-fatal check is used because gtest's ASSERT macros need a function returning void.
    // After a failure an empty file is returned, so the calling test goes on and reports its own
    // mismatches.
    EXPECT_TRUE(file) << reason;
    return file.value_or(NodeStateFile{});
}

} // namespace

TEST(NodeStateFile, SavedFilesReadBackWordForWordWithTheirOwnElementNameAndLineEnd)
{
    TempDir dir;
    auto both = NodeStateFile::PageEntries(wordsFrom(0, 132));
    // The second argument is the location of the first word. Locations advance by 2, so 132 words
    // from 264 end at 264 + 2 * 131 = 526.
    auto page1 = NodeStateFile::PageEntries(wordsFrom(40000, 132), 264);
    both.insert(both.end(), page1.begin(), page1.end());
    ASSERT_EQ(526, both.back().location);

    struct Case
    {
        NodeStateFile::Kind kind;
        std::vector<SNodeStateEntry> entries;
        std::string lineEnd;
        std::string element;
    } cases[] = {
        {NodeStateFile::Kind::Saved, both, "\n", "<eeprom>"},
        {NodeStateFile::Kind::Saved, NodeStateFile::PageEntries(wordsFrom(7, 132)), "\n", "<eeprom>"},
        {NodeStateFile::Kind::RestorePoint, NodeStateFile::PageEntries(wordsFrom(65535, 132)), "\r\n", "<EEPROM>"},
    };
    for (const auto& c : cases)
    {
        const std::string text = NodeStateFile::Compose(c.entries, c.kind);
        const std::string line1 = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
        EXPECT_EQ(line1 + c.lineEnd, text.substr(0, line1.size() + c.lineEnd.size()));
        // The character right after the declaration is a line feed only for saved files; in a
        // restore point it must be the carriage return.
        EXPECT_EQ(c.lineEnd == "\n", text[line1.size()] == '\n');
        EXPECT_NE(std::string::npos, text.find("<Node_State>"));
        EXPECT_NE(std::string::npos, text.find(c.element));

        const auto path = dir.path() / "state.pxn";
        // An empty string from Save means success. Later cases write to the same path, so Save
        // also has to replace an existing file.
        ASSERT_EQ("", NodeStateFile::Save(path, text));
        // An outside XML reader takes the file as well-formed.
        const std::string lint = "xmllint --noout '" + path.string() + "' 2>/dev/null";
        // Needs xmllint on the path; a missing tool gives a non-zero status and fails the test.
        EXPECT_EQ(0, std::system(lint.c_str()));

        std::string reason;
        auto file = NodeStateFile::Read(path, reason);
        ASSERT_TRUE(file) << reason;
        EXPECT_EQ(c.entries.size(), file->Elements().size());
        // High locations must be allowed here, since even a single page runs to location 262,
        // above the limit of 254 for older firmware.
        EXPECT_EQ(c.entries, file->EntriesToWrite(true));
    }
}

TEST(NodeStateFile, EntriesToWriteFollowTheLoadRules)
{
    struct Case
    {
        const char* what;
        std::string text;
        // False stands for older firmware. The list then ends at the first location above 254, and
        // even a later low one is dropped: 252, 256, 4 yields only 252.
        bool takesHighLocations;
        // Expected entries in write order, with duplicates kept. Values are cut to 16 bits, so
        // 70000 becomes 70000 - 65536 = 4464 and -1 becomes 65535. Once upper-case words exist,
        // lower-case ones count only behind the last of them: with lower-case 0, 4 and 8 around
        // upper-case 2 and 6, just 8 survives.
        std::vector<SNodeStateEntry> expected;
    } cases[] = {
        {"upper-case words first, lower-case ones only after the last of them",
         fileWith(word("eeprom", "0", "1") + word("EEPROM", "2", "2") + word("eeprom", "4", "3") +
                  word("EEPROM", "6", "4") + word("eeprom", "8", "5")),
         true,
         {{2, 2}, {6, 4}, {8, 5}}},
        {"any root name", fileWith(word("eeprom", "10", "11"), "Something_Else"), true, {{10, 11}}},
        {"older firmware stops at the first location above 254",
         fileWith(word("eeprom", "252", "1") + word("eeprom", "256", "2") + word("eeprom", "4", "3")),
         false,
         {{252, 1}}},
        {"newer firmware takes them", fileWith(word("eeprom", "252", "1") + word("eeprom", "256", "2")), true,
         {{252, 1}, {256, 2}}},
        {"values keep their low 16 bits",
         fileWith(word("eeprom", "0", "70000") + word("eeprom", "2", "-1") + word("eeprom", "4", "65535")), true,
         {{0, 4464}, {2, 65535}, {4, 65535}}},
        {"file order and duplicates kept",
         fileWith(word("eeprom", "8", "1") + word("eeprom", "2", "2") + word("eeprom", "8", "3")), true,
         {{8, 1}, {2, 2}, {8, 3}}},
        {"an element without Number, without Value or with Value before Number is skipped",
         fileWith("<eeprom><Value>5</Value></eeprom><eeprom><Number>2</Number></eeprom>"
                  "<eeprom><Value>9</Value><Number>4</Number></eeprom>" +
                  word("eeprom", "6", "7")),
         true,
         {{6, 7}}},
        {"non-numeric text is no number", fileWith(word("eeprom", "x2", "1") + word("eeprom", "4", "1,5")), true,
         {}},
        {"other elements are not words", fileWith("<Info><Number>2</Number><Value>3</Value></Info>"), true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, parsed(c.text).EntriesToWrite(c.takesHighLocations)) << c.what;
}

TEST(NodeStateFile, GridTakesUpperCaseWordsOfTheFirst128Locations)
{
    const auto file = parsed(fileWith(word("eeprom", "0", "9") + word("EEPROM", "7", "-1") +
                                      word("EEPROM", "254", "70000") + word("EEPROM", "256", "3") +
                                      word("EEPROM", "-2", "4")));
    // The field index is the location halved and rounded down, so 7 lands in field 3 and 254 in
    // field 127. Locations 256 and -2 fall outside the 128 fields, and the lower-case word is
    // ignored. Values are not cut to 16 bits here, hence the wide type holding 70000.
    const std::map<int, long long> expected{{3, -1}, {127, 70000}};
    EXPECT_EQ(expected, file.GridFields());

    const auto restorePoint = NodeStateFile::Compose(NodeStateFile::PageEntries(wordsFrom(1, 132)),
                                                     NodeStateFile::Kind::RestorePoint);
    const auto fields = parsed(restorePoint).GridFields();
    // The page has 132 words, but the last four, at locations 256 to 262, have no grid field.
    ASSERT_EQ(128u, fields.size());
    // The remainder is taken before 1 is added: 977 * 127 = 124079, which leaves 58543, so the
    // field holds 58544.
    EXPECT_EQ(1 + 977 * 127 % 65536, fields.at(127));
}

TEST(NodeStateFile, RestoreImageNeedsEveryLocationOfPageZeroInTurn)
{
    std::string all;
    // Builds the complete page: locations 0, 2, up to 262, with values 1000 to 1131, so each image
    // index can be told from its value.
    for (int i = 0; i < 132; ++i)
        all += word("EEPROM", std::to_string(2 * i), std::to_string(1000 + i));
    std::string reason;
    auto image = parsed(fileWith(all)).RestoreImage(reason);
    ASSERT_TRUE(image) << reason;
    EXPECT_EQ(1000, (*image)[0]);
    EXPECT_EQ(1131, (*image)[131]);

    // Elements without Number and lower-case ones are not part of the image.
    image = parsed(fileWith("<EEPROM><Value>1</Value></EEPROM>" + word("eeprom", "0", "5") + all)).RestoreImage(reason);
    ASSERT_TRUE(image) << reason;
    EXPECT_EQ(1000, (*image)[0]);

    // An upper-case word with a number but no value is an error, unlike one without a number,
    // which is skipped. Words must also come in exact sequence and number 132, and the reason
    // names the place where the sequence broke.
    struct Case
    {
        const char* what;
        std::string text;
        const char* reasonHas;
    } bad[] = {
        {"a gap", fileWith(word("EEPROM", "0", "1") + word("EEPROM", "4", "1")), "location 4 where location 2"},
        {"numbers past the page", fileWith(all + word("EEPROM", "264", "1")), "beyond the last location 262"},
        {"a missing value", fileWith(word("EEPROM", "0", "1") + "<EEPROM><Number>2</Number></EEPROM>"),
         "no value for location 2"},
        {"too few words", fileWith(word("EEPROM", "0", "1")), "after 1 of the 132"},
        {"no words", fileWith(""), "after 0 of the 132"},
    };
    for (const auto& c : bad)
    {
        // Emptied for each case so that a message from the previous one cannot satisfy the search
        // below.
        reason.clear();
        EXPECT_FALSE(parsed(c.text).RestoreImage(reason)) << c.what;
        EXPECT_NE(std::string::npos, reason.find(c.reasonHas)) << c.what << ": " << reason;
    }
}

TEST(NodeStateFile, RefusesWhatIsNoNodeStateFile)
{
    TempDir dir;
    // The entity case is well-formed XML and is refused for its document type alone. The large
    // case is also well-formed: its padding fills the limit by itself and the surrounding tags
    // push it over, so only the size can be the cause.
    struct Case
    {
        const char* what;
        std::string text;
        const char* reasonHas;
    } cases[] = {
        {"not XML", "<Node_State><eeprom>", "not a valid XML file"},
        {"no element", "<?xml version=\"1.0\" ?>\n", "not a valid XML file"},
        {"entity declarations",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE Node_State [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
         "<Node_State><eeprom><Number>0</Number><Value>&b;</Value></eeprom></Node_State>",
         "document type"},
        {"too large", fileWith(std::string(NodeStateFile::kMaxFileBytes, ' ')), "larger than"},
    };
    for (const auto& c : cases)
    {
        const auto path = dir.path() / "bad.pxn";
        {
            // The unnamed stream closes at the end of the statement, so the text is on disk before
            // Read opens the path. Binary mode keeps the bytes as given.
            std::ofstream(path, std::ios::binary) << c.text;
        }
        std::string reason;
        EXPECT_FALSE(NodeStateFile::Read(path, reason)) << c.what;
        EXPECT_NE(std::string::npos, reason.find(c.reasonHas)) << c.what << ": " << reason;
        EXPECT_NE(std::string::npos, reason.find(path.string())) << c.what << ": " << reason;
    }
    std::string reason;
    // A missing file must give a reason of its own, with the file name in it, just as unreadable
    // content does.
    EXPECT_FALSE(NodeStateFile::Read(dir.path() / "missing.pxn", reason));
    EXPECT_NE(std::string::npos, reason.find("missing.pxn"));
    EXPECT_NE(std::string::npos, reason.find("no such file")) << reason;
}

// What may stand in place of a node state file is named for what it is, and a FIFO never holds the reader.
TEST(NodeStateFile, AFifoOrADeviceInPlaceOfTheFileIsNamed)
{
    TempDir dir;
    // The keys must match the names given by MakeSpecialFiles, because the lookup with at() throws
    // on an unlisted one.
    const std::map<std::string, std::string> says = {
        {"a FIFO", "is not a regular file (a FIFO)"},
        {"a device", "is not a regular file (a character device)"},
        {"a huge file", "larger than"},
    };
    for (const auto& special : halvane::test::MakeSpecialFiles(dir.path(), ".pxn", 1u << 30))
    {
        std::string reason;
        std::optional<NodeStateFile> file;
        // Opening a FIFO for reading normally blocks until a writer appears, so the read runs
        // under a time check. The result and the reason are captured by reference to be examined
        // afterwards.
        EXPECT_TRUE(halvane::test::ReturnsPromptly(special, [&] { file = NodeStateFile::Read(special.path, reason); }))
            << special.what;
        EXPECT_FALSE(file) << special.what;
        EXPECT_NE(reason.find(says.at(special.what)), std::string::npos) << special.what << ": " << reason;
        EXPECT_NE(reason.find(special.path.string()), std::string::npos) << special.what << ": " << reason;
    }
}
