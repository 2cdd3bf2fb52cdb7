// The "Node State" window over simulated nodes: the words it lists for firmware with and without a second page,
// and the file it saves from them.
#include <fstream>

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "PellumStationFixture.h"
#include "ScriptedDesktop.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "maintenance/CNodeStateSaveLoad.h"
#include "model/NodeStateFile.h"

using namespace pellumtest;
using halvane::PromptAnswer;

namespace
{
// Nothing is built in SetUp here. A test calls startGeneration first and then creates the dialog,
// because the dialog takes the node pointer that this call fills in.
class NodeStateDialog : public PellumStationFixture
{
  protected:
    // Builds simulator, base station and node anew, so a test may call it more than once. The
    // simulator has to come first, since the base station is opened on its COM number.
    void startGeneration(int generation)
    {
        startSimulator(generation);
        base = std::make_unique<CBasestation>(static_cast<std::uint16_t>(simulator->comNumber()),
                                              BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
        ASSERT_TRUE(base->BindPlugin("Basestation", "MasterSlave 2.4 Ghz", &m_registry));
        ASSERT_TRUE(base->BindTransportPlugin("Communications", "Serial", &m_registry));
        base->m_baudRate = 921600;
        base->m_readTimeout = kReadTimeout;
        // Word at location n holds n + 7, so location 12 holds 19. Locations 0 to 526 in steps of
        // 2 make 264 words. Location 108 is left alone because the firmware version is read from
        // it a few lines further down.
        for (std::uint16_t location = 0; location <= 526; location += 2)
            if (location != 108)
                simNode->setEepromWord(location, static_cast<std::uint16_t>(location + 7));
        node = makeNode(kAddress);
        const std::uint16_t version = simNode->eepromWord(108);
        // The version word packs two numbers, the high byte first: 0x0816 would give 8 and 22. The
        // feature set is refreshed after the version is set, so that it is worked out for this
        // generation and not for the state before.
        node->SetFirmwareVersion(version >> 8, version & 0xFF);
        node->RefreshFeatureSet();
    }
    halvane::test::ScopedScriptedProgress m_progress;
    halvane::test::TempDir m_files;
};
} // namespace

TEST_F(NodeStateDialog, ListsOnePageOrTwoByFirmwareAndSavesWhatItLists)
{
    // One row stands for one two-byte word: 132 rows cover locations 0 to 262, and 264 rows cover
    // 0 to 526.
    const struct
    {
        int generation;
        int rows;
    } cases[] = {{1, 132}, {2, 264}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.generation);
        startGeneration(c.generation);
        // The dialog is local to the pass, so it is gone before the next startGeneration replaces
        // the node it points to.
        CNodeStateSaveLoad dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        ASSERT_EQ(c.rows, dialog.m_list->rowCount());
        // Row 6 is location 2 * 6 = 12, and its value is 12 + 7 = 19.
        EXPECT_EQ("12", dialog.m_list->item(6, 0)->text());
        EXPECT_EQ("19", dialog.m_list->item(6, 1)->text());
        // Initialize reads the node over the serial port and has to close it again; a null handle
        // shows that it did.
        EXPECT_EQ(nullptr, base->m_comm.m_handle);

        const auto file = m_files.path() / ("g" + std::to_string(c.generation) + ".pxn");
        halvane::test::ScriptedChooser chooser;
        chooser.answer(file.string());
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("Successfully saved the node state file.", PromptAnswer::Ok);
        dialog.OnBnClickedSaveToFile();
        std::string reason;
        // The saved file is read back through the parser instead of being compared as text. As
        // many entries come back as there are rows, so the version word 108 and the power-cycle
        // word 250 are in the file too.
        auto saved = halvane::NodeStateFile::Read(file, reason);
        ASSERT_TRUE(saved) << reason;
        const auto entries = saved->EntriesToWrite(true);
        ASSERT_EQ(static_cast<std::size_t>(c.rows), entries.size());
        EXPECT_EQ((halvane::SNodeStateEntry{12, 19}), entries[6]);
        EXPECT_EQ("Halvane State File (*.pxn)|*.pxn|All Files (*.*)|*.*||", chooser.requests().front().filter);
        EXPECT_EQ("pxn", chooser.requests().front().defaultExtension);
    }
}

TEST_F(NodeStateDialog, ANodeThatCannotBeReadIsReportedAndReadAgainBeforeASave)
{
    startGeneration(3);
    simNode->setPagesUnanswered(true);
    CNodeStateSaveLoad dialog(node.get());
    {
        // The block ends this prompt script before the next one is made for the save.
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("Failed to load the current node state from the node.", PromptAnswer::Ok);
        EXPECT_FALSE(dialog.Initialize());
    }
    // The failed read leaves this flag set. The save below sees it, reads the node first and
    // clears it, which is why the list has its 264 rows although Initialize returned false.
    EXPECT_TRUE(dialog.m_needsReload);
    simNode->setPagesUnanswered(false);
    const auto file = m_files.path() / "later.pxn";
    halvane::test::ScriptedChooser chooser;
    chooser.answer(file.string());
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("Successfully saved the node state file.", PromptAnswer::Ok);
    dialog.OnBnClickedSaveToFile();
    EXPECT_FALSE(dialog.m_needsReload);
    EXPECT_EQ(264, dialog.m_list->rowCount());
    EXPECT_TRUE(std::filesystem::exists(file));
}

// The window's own buttons: a save that cannot create its file says so; a file written back onto the node is
// listed again from the node; a file that cannot be opened is said to be so and changes nothing on the node.
TEST_F(NodeStateDialog, TheButtonsReportASaveThatFailsAndListTheNodeAgainAfterARestore)
{
    startGeneration(3);
    CNodeStateSaveLoad dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    // Finds a button by its visible text. If there is none, it records a failure and returns null,
    // and the ASSERT_TRUE after the two lookups stops the test before a null button is clicked.
    // The cast gives both returns the same type, which the lambda's deduced return type needs.
    auto button = [&dialog](const char* text)
    {
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        ADD_FAILURE() << "no button " << text;
        return static_cast<QPushButton*>(nullptr);
    };
    QPushButton* save = button("Save Node State to File");
    QPushButton* restore = button("Restore Node State from File");
    ASSERT_TRUE(save && restore);
    {
        halvane::test::ScriptedChooser chooser;
        // The folder "missing" is not created, so the file cannot be made in it.
        chooser.answer((m_files.path() / "missing" / "state.pxn").string());
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("Failed to save the node state to a file.", PromptAnswer::Ok);
        QTest::mouseClick(save, Qt::LeftButton);
        ASSERT_EQ(1u, prompts.asked().size());
        EXPECT_EQ("Failed to Save", prompts.asked().front().title);
        EXPECT_EQ(halvane::PromptIcon::Error, prompts.asked().front().icon);
    }
    {
        halvane::test::ScriptedChooser chooser;
        // No such file exists. The one box asked is the failure, so the file is opened before the
        // overwrite question is put.
        chooser.answer((m_files.path() / "nowhere.pxn").string());
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("Failed to restore the node state from the file.", PromptAnswer::Ok);
        QTest::mouseClick(restore, Qt::LeftButton);
        ASSERT_EQ(1u, prompts.asked().size());
        EXPECT_EQ("Restore State Error", prompts.asked().front().title);
        EXPECT_TRUE(simNode->eepromWrites().empty());
    }
    const auto file = m_files.path() / "one.pxn";
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the restore reads it.
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Node_State><eeprom><Number>12</Number>"
                           "<Value>4242</Value></eeprom></Node_State>";
    // The list still shows the start value 12 + 7 = 19, so the 4242 seen later can come from
    // nothing but the restore.
    ASSERT_EQ("19", dialog.m_list->item(6, 1)->text().toStdString());
    halvane::test::ScriptedChooser chooser;
    chooser.answer(file.string());
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("overwrite the Node's EEPROM", PromptAnswer::Yes)
        .expect("Successfully loaded the node state onto the Node.", PromptAnswer::Ok);
    QTest::mouseClick(restore, Qt::LeftButton);
    EXPECT_EQ(0u, prompts.pending());
    // The node's memory and the list are checked apart: the first shows that the word was written,
    // the second that the window read it again.
    EXPECT_EQ(4242, simNode->eepromWord(12));
    EXPECT_EQ("4242", dialog.m_list->item(6, 1)->text().toStdString()) << "the list is read from the node again";
    EXPECT_FALSE(dialog.m_needsReload);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// "Close" ends the window and touches neither the node nor a file.
TEST_F(NodeStateDialog, CloseEndsTheWindow)
{
    startGeneration(2);
    CNodeStateSaveLoad dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    QPushButton* close = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "Close")
            close = b;
    ASSERT_NE(nullptr, close);
    // The log is emptied here, so the check after the click covers the closing alone.
    simNode->clearEepromWrites();
    halvane::test::ScriptedChooser chooser; // never asked
    halvane::test::ScriptedPrompt prompts;  // no box
    close->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(simNode->eepromWrites().empty());
    EXPECT_TRUE(chooser.requests().empty());
}
