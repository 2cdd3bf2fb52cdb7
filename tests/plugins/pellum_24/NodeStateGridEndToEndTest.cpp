// The "Node State" grid on a simulated node through the loaded serial, USB base-station and node plug-ins: fields
// filled from node state files, texts that are no word refused before anything is written, one power cycle after the
// last word, the node's own page, and the factory file the restore point stored.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "PellumStationFixture.h"
#include "ScriptedDesktop.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "maintenance/CNodeState.h"
#include "maintenance/NodeStateGrid.h"
#include "model/NodeStateFile.h"
#include "model/RestorePointKey.h"

using namespace pellumtest;
using halvane::NodeStateFile;
using halvane::PromptAnswer;
using pellum::NodeStateGrid;

namespace
{
// Some tests drive NodeStateGrid alone, others the CNodeState window around it. Both start from a
// node with known words and mostly from a restore point's file with other known words, so a value
// tells where it came from.
class NodeStateGridTest : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
        // Word k, at location 2k, holds 2k + 1000, and the restore point has 3k + 1 for it. For
        // the 132 words here the two do not meet, so a word left alone can be told from one that
        // was written.
        for (std::uint16_t location = 0; location <= 262; location += 2)
            if (location != 108)
                simNode->setEepromWord(location, static_cast<std::uint16_t>(location + 1000));
    }

    // A restore point's page: word k = 3k + 1, location 250 holding 7 (no restart), 256 to 262 beyond the grid.
    std::filesystem::path restorePointFile(const std::string& name)
    {
        std::vector<std::uint16_t> words(NodeStateFile::kPageWords);
        for (std::size_t k = 0; k < words.size(); ++k)
            words[k] = static_cast<std::uint16_t>(3 * k + 1);
        // Word 125 is location 2 * 125 = 250 and would otherwise hold 3 * 125 + 1 = 376.
        words[125] = 7;
        const auto path = m_files.path() / name;
        // Save returns the error text, and an empty one means success. The RestorePoint kind is
        // needed because it writes the upper-case words that the grid reads.
        EXPECT_EQ(NodeStateFile::Save(path, NodeStateFile::Compose(NodeStateFile::PageEntries(words),
                                                                   NodeStateFile::Kind::RestorePoint)),
                  "");
        return path;
    }

    // If the file cannot be read, the failure is recorded and an empty grid is returned, so the
    // missing file object is not dereferenced.
    NodeStateGrid gridFrom(const std::filesystem::path& path)
    {
        std::string reason;
        auto file = NodeStateFile::Read(path, reason);
        EXPECT_TRUE(file) << reason;
        NodeStateGrid grid;
        if (file)
            grid.LoadFromFile(*file);
        return grid;
    }

    halvane::test::ScopedScriptedProgress m_progress;
    halvane::test::TempDir m_files;
};
} // namespace

// A check of the whole grid comes before the link is opened, so one bad field means that none of
// the good ones are sent.
TEST_F(NodeStateGridTest, TextThatIsNoWordIsRefusedBeforeAnythingIsWritten)
{
    NodeStateGrid grid = gridFrom(restorePointFile("point.pxn"));
    // Field 1 is 3 * 1 + 1 = 4 and field 127 is 3 * 127 + 1 = 382. Both show that the grid was
    // full before a field is spoilt.
    ASSERT_EQ(grid.m_fields[1], "4");
    ASSERT_EQ(grid.m_fields[127], "382");
    struct Case
    {
        // Index into the grid; the message names the location, twice that: field 3 is 006, field
        // 40 is 080, field 126 is 252. The numbers 65536 and -32769 lie one step outside the
        // accepted range of -32768 to 65535. A field of blanks counts as empty and gets the
        // message for missing values.
        int field;
        const char* text;
        const char* says; // nullptr: accepted
    } cases[] = {
        {3, "abc", "Location 006 holds \"abc\""},
        {3, "12x", "Location 006 holds \"12x\""},
        {40, "1.5", "Location 080 holds \"1.5\""},
        {126, "65536", "Location 252 holds \"65536\""},
        {0, "-32769", "Location 000 holds \"-32769\""},
        {3, "", "Not all locations have values loaded."},
        {126, "  ", "Not all locations have values loaded."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A fresh copy for each case keeps the one bad field the only one.
        NodeStateGrid bad = grid;
        bad.m_fields[c.field] = c.text;
        halvane::test::ScriptedPrompt prompt;
        prompt.expect(c.says, PromptAnswer::Ok);
        EXPECT_EQ(bad.WriteToNode(node.get(), nullptr), NodeStateGrid::Write::Refused);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked().front().title, "Error");
        EXPECT_EQ(prompt.asked().front().icon, halvane::PromptIcon::Error);
        EXPECT_TRUE(simNode->eepromWrites().empty());
        EXPECT_TRUE(m_progress.windows().empty()) << "the link was opened";
    }
    // Negative numbers stand for their 16-bit pattern, so -1 is 65535 and -32768 is 0x8000. Blanks
    // around a number are ignored.
    EXPECT_EQ(NodeStateGrid::FieldWord("-1"), 65535);
    EXPECT_EQ(NodeStateGrid::FieldWord(" 42 "), 42);
    EXPECT_EQ(NodeStateGrid::FieldWord("-32768"), 0x8000);
}

TEST_F(NodeStateGridTest, WritesEveryWordAndRestartsTheNodeOnceAtTheEnd)
{
    NodeStateGrid grid = gridFrom(restorePointFile("point.pxn"));
    grid.m_fields[2] = "-1";
    // Left blank on purpose: as this field is not sent, it must not bring up the message for
    // missing values that a blank field 126 does.
    grid.m_fields[127] = ""; // location 254 is not written
    ASSERT_EQ(grid.WriteToNode(node.get(), nullptr), NodeStateGrid::Write::Written);

    const auto log = simNode->eepromWrites();
    ASSERT_FALSE(log.empty());
    // The grid's 7 for location 250 never went out; the one restart is the last write.
    int restarts = 0;
    // Counts the writes to 250 over the whole log, since a last entry of 250 alone would not rule
    // out an earlier restart in the middle of the words.
    for (const sim::SimWrite& w : log)
        if (w.address == 250)
            ++restarts;
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(log.back().address, 250);
    EXPECT_EQ(simNode->counters().powerCycles, 1u);
    for (int k = 0; k < NodeStateGrid::kWrittenFields; ++k)
    {
        if (k == 125 || k == 54 || k == 118)
            continue; // the power-cycle word, and the firmware's and the boot loader's versions the node keeps
        // Field 2 was typed as -1 and arrives as 0xFFFF; the others follow 3k + 1, so location 8,
        // field 4, holds 13.
        const std::uint16_t expected = k == 2 ? 0xFFFF : static_cast<std::uint16_t>(3 * k + 1);
        EXPECT_EQ(simNode->eepromWord(static_cast<std::uint16_t>(2 * k)), expected) << "location " << 2 * k;
    }
    // The start value 254 + 1000, still in place.
    EXPECT_EQ(simNode->eepromWord(254), 1254);
    const auto texts = m_progress.allTexts();
    for (const char* text : {"Loading...", "Opening connection", "Testing link", "Writing EEPROM 0",
                             "Writing EEPROM 252", "Closing connection"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), std::string("Writing EEPROM 250")), texts.end());
    ASSERT_EQ(m_progress.windows().size(), 1u);
    EXPECT_EQ(m_progress.windows().front()->options.title, "Loading information");
    EXPECT_EQ(m_progress.windows().front()->upper, 127);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// A node with part of a new state must not be restarted, so the write to 250 may follow the last
// word and nothing earlier.
TEST_F(NodeStateGridTest, AWriteStoppedHalfWayDoesNotRestartTheNode)
{
    NodeStateGrid grid = gridFrom(restorePointFile("point.pxn"));
    m_progress.setScript({.cancelWhenText = "Writing EEPROM 40"});
    EXPECT_EQ(grid.WriteToNode(node.get(), nullptr), NodeStateGrid::Write::Stopped);
    EXPECT_EQ(simNode->counters().powerCycles, 0u);
    // Location 20 is field 10, so it holds 3 * 10 + 1 = 31 from the grid. Location 100 comes after
    // the stop at 40 and keeps 100 + 1000.
    EXPECT_EQ(simNode->eepromWord(20), 31);   // written before the stop
    EXPECT_EQ(simNode->eepromWord(100), 1100); // never reached
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

TEST_F(NodeStateGridTest, FilesFillOnlyTheFieldsTheirUpperCaseWordsName)
{
    // Saved by the node state dialog: lower-case words, which the grid does not read.
    const auto saved = m_files.path() / "saved.pxn";
    // One page of fives: had the grid read the lower-case words, its fields would show 5 and not
    // be empty.
    const std::vector<std::uint16_t> words(132, 5);
    ASSERT_EQ(NodeStateFile::Save(saved, NodeStateFile::Compose(NodeStateFile::PageEntries(words),
                                                                NodeStateFile::Kind::Saved)),
              "");
    NodeStateGrid grid = gridFrom(saved);
    for (const auto& field : grid.m_fields)
        EXPECT_EQ(field, "");

    const auto odd = m_files.path() / "odd.pxn";
    // The odd number 7 falls into field 7 / 2 = 3, and its text is kept as "-3". Location 256 lies
    // past the last field, 127, which is location 254. The word for 12 has no value and leaves
    // field 6 empty.
    ASSERT_EQ(NodeStateFile::Save(odd, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Other>"
                                       "<EEPROM><Number>7</Number><Value>-3</Value></EEPROM>"
                                       "<EEPROM><Number>256</Number><Value>9</Value></EEPROM>"
                                       "<EEPROM><Number>12</Number></EEPROM></Other>"),
              "");
    grid = gridFrom(odd);
    EXPECT_EQ(grid.m_fields[3], "-3");
    for (int k = 0; k < NodeStateGrid::kFields; ++k)
        if (k != 3)
        {
            EXPECT_EQ(grid.m_fields[k], "") << k;
        }
}

TEST_F(NodeStateGridTest, TheNodesOwnPageFillsEveryFieldOrNone)
{
    NodeStateGrid grid;
    // A mark in the grid: it must survive the failed read and be replaced by the good one.
    grid.m_fields[0] = "keep";
    simNode->setPagesUnanswered(true);
    EXPECT_FALSE(grid.LoadFromNode(node.get()));
    EXPECT_EQ(grid.m_fields[0], "keep");
    simNode->setPagesUnanswered(false);
    ASSERT_TRUE(grid.LoadFromNode(node.get()));
    EXPECT_EQ(grid.m_fields[0], "1000");
    EXPECT_EQ(grid.m_fields[127], "1254");
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
    // What the node gave is written back without a complaint.
    EXPECT_EQ(grid.WriteToNode(node.get(), nullptr), NodeStateGrid::Write::Written);
}

TEST_F(NodeStateGridTest, TheFactoryFileIsFoundUnderTheNameItWasStoredBy)
{
    {
        // The window settles whether the button is enabled when it is built, so a second one is
        // made below, after the snapshot has been filled.
        CNodeState dialog(node.get());
        EXPECT_FALSE(dialog.m_factoryRestore->isEnabled()); // nothing cached of the node yet
    }
    // Fills the snapshot first and then sets the model and serial words over it; the other way
    // round the loop would replace them with 56 and 57.
    for (std::size_t k = 0; k < node->m_eepromSnapshot.size(); ++k)
        node->m_eepromSnapshot[k] = static_cast<std::uint16_t>(k);
    node->m_eepromSnapshot[56] = 2130; // model word (112)
    node->m_eepromSnapshot[57] = 4321; // serial word (114)
    node->m_snapshotValid = true;
    const auto factory = restorePointFile("factory.pxn");
    // The path is stored under a key made from the snapshot. The snapshot must be complete by now
    // and stay unchanged, or the window would look under another key.
    ASSERT_TRUE(halvane::StoreFactoryFilePath(halvane::RestorePointKey(node->m_eepromSnapshot), factory));

    CNodeState dialog(node.get());
    ASSERT_TRUE(dialog.m_factoryRestore->isEnabled());
    dialog.OnBnClickedLoadFactoryRestore();
    EXPECT_EQ(dialog.m_edits[1]->text(), "4");
    // The grid shows the 7 the file has for location 250, although a write to the node leaves that
    // field out.
    EXPECT_EQ(dialog.m_edits[125]->text(), "7");

    // A factory file that went away is reported with its path.
    std::filesystem::remove(factory);
    halvane::test::ScriptedPrompt prompt;
    prompt.expect("Restore Point Location: " + factory.string(), PromptAnswer::Ok);
    dialog.OnBnClickedLoadFactoryRestore();
    EXPECT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(dialog.m_edits[1]->text(), "4");

    // Esc runs "Load From File"; the window stays.
    halvane::test::ScriptedChooser chooser;
    chooser.answer(std::nullopt);
    // reject() is what Qt calls for Esc in a dialog, so calling it stands in for the key. The
    // chooser is cancelled, as the one request is what counts here.
    dialog.reject();
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests().front().filter, "Halvane State File (*.pxn)|*.pxn|All Files (*.*)|*.*||");
}

// The window's own buttons: a file that is no node state is said to be so and leaves the grid as it was; a restore
// point fills it, a field the user changes goes out as typed, and the node restarts once after the last word.
TEST_F(NodeStateGridTest, TheWindowsButtonsLoadAFileWriteTheGridAndSayWhenAFileIsNoState)
{
    CNodeState dialog(node.get());
    dialog.show();
    auto button = [&dialog](const char* text)
    {
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        ADD_FAILURE() << "no button " << text;
        return static_cast<QPushButton*>(nullptr);
    };
    QPushButton* fromFile = button("Load From File");
    QPushButton* toNode = button("Write To Node");
    ASSERT_TRUE(fromFile && toNode);
    // Typed by no file, so finding 17 again after each failed load shows that the grid was not
    // cleared.
    dialog.m_edits[0]->setText("17");

    const auto garbage = m_files.path() / "garbage.pxn";
    // Save writes whatever text it is given, which puts broken XML on disk under the right
    // extension.
    ASSERT_EQ(NodeStateFile::Save(garbage, "this is not a node state <EEPROM"), "");
    const auto folder = m_files.path() / "folder.pxn";
    std::filesystem::create_directory(folder);
    // Three ways to fail: a path with nothing there, a file that is no XML, and a folder whose
    // name ends like a state file's.
    const std::filesystem::path bad[] = {m_files.path() / "missing.pxn", garbage, folder};
    for (const auto& path : bad)
    {
        SCOPED_TRACE(path.filename().string());
        halvane::test::ScriptedChooser chooser;
        chooser.answer(path.string());
        halvane::test::ScriptedPrompt prompt;
        prompt.expect("The file could not be loaded as a node state.", PromptAnswer::Ok);
        QTest::mouseClick(fromFile, Qt::LeftButton);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked().front().title, "Error");
        // A file that cannot be loaded gets the warning icon, while a grid refused before writing
        // gets the error icon.
        EXPECT_EQ(prompt.asked().front().icon, halvane::PromptIcon::Warning);
        EXPECT_EQ(dialog.m_edits[0]->text(), "17") << "the grid is kept";
        EXPECT_TRUE(dialog.isVisible());
    }

    {
        halvane::test::ScriptedChooser chooser;
        chooser.answer(restorePointFile("point.pxn").string());
        QTest::mouseClick(fromFile, Qt::LeftButton);
    }
    EXPECT_EQ(dialog.m_edits[0]->text(), "1");
    EXPECT_EQ(dialog.m_edits[127]->text(), "382");
    // keyClicks types at the cursor into what is there, so the field is emptied first. Unlike
    // setText, the keys pass through the field's own input handling, as a user's would.
    dialog.m_edits[3]->clear();
    QTest::keyClicks(dialog.m_edits[3], "-2");
    // Loading and typing change the window alone; the node is first written by the click that
    // follows.
    EXPECT_TRUE(simNode->eepromWrites().empty());
    QTest::mouseClick(toNode, Qt::LeftButton);
    // Location 6 is field 3, where -2 becomes 0xFFFE. Its neighbour, field 4, still has 3 * 4 + 1
    // = 13 from the file, and field 126, the last one sent, has 379.
    EXPECT_EQ(simNode->eepromWord(6), 0xFFFE);
    EXPECT_EQ(simNode->eepromWord(8), 13);
    EXPECT_EQ(simNode->eepromWord(252), 379);
    EXPECT_EQ(simNode->counters().powerCycles, 1u);
    ASSERT_FALSE(simNode->eepromWrites().empty());
    EXPECT_EQ(simNode->eepromWrites().back().address, 250);
}
