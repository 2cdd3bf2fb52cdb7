// Node state files through the loaded serial, USB base-station and node plug-ins: a state saved from one simulated
// node and written onto another, the serial question, firmware that keeps no high words, and files that are no
// node state refused before anything reaches a node.
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "PellumStationFixture.h"
#include "PellumHost.h"
#include "ScriptedDesktop.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "maintenance/NodeStateTransfer.h"
#include "model/NodeStateFile.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

using namespace pellumtest;
using halvane::PromptAnswer;
namespace fs = std::filesystem;

namespace
{
// The two nodes share one base station and are told apart by address.
constexpr std::uint16_t kOtherAddress = 0x0456;

// After SetUp node A is ready to be saved or restored. A test that needs a second node asks
// otherNode for it, and savedFromA supplies a real state file of A. The tests then call the
// transfer functions directly, with the file dialogs and message boxes answered by scripts.
class NodeStateEndToEnd : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        // The base fixture and the station come first: simNode and node, used below, exist after
        // these two calls.
        PellumStationFixture::SetUp();
        startWithStation();
        // Node A: every word of both pages its own, a serial of 2105-4321.
        for (std::uint16_t location = 0; location <= 526; location += 2)
            if (location != 108 && location != 90 && location != 250 && location != 254)
                simNode->setEepromWord(location, static_cast<std::uint16_t>(5 * location + 3));
        // This has to follow the loop, which also fills the serial's locations: word 114 would
        // hold 5 * 114 + 3 = 573 and word 20 would hold 103.
        setSerial(*simNode, 4321);
        node->SetFirmwareVersion(8, 22);
        node->RefreshFeatureSet();
    }

    // Sets the serial words of either node. With 20 and 22 at 0xFFFF, the number quoted in the
    // serial question is the one in word 114.
    static void setSerial(sim::SimNode& n, std::uint16_t serial)
    {
        n.setEepromWord(114, serial);
        n.setEepromWord(20, 0xFFFF);
        n.setEepromWord(22, 0xFFFF);
    }

    // A second node behind the same base station, of the firmware generation, with a serial of its own.
    std::unique_ptr<CNode> otherNode(int generation, std::shared_ptr<sim::SimNode>& sim)
    {
        // The simulated side goes back through the reference so that a test can look into its
        // memory; the return value is the program's own object for the same node.
        sim = sim::SimNode::addTo(*simulator, kOtherAddress, generation);
        // 777 differs from A's 4321, and that difference is what brings up the serial question
        // when A's file is written onto this node.
        setSerial(*sim, 777);
        auto other = makeNode(kOtherAddress);
        // The version comes from the simulated node's own word, high byte first, so the program's
        // object agrees with the generation asked for.
        const std::uint16_t version = sim->eepromWord(108);
        other->SetFirmwareVersion(version >> 8, version & 0xFF);
        other->RefreshFeatureSet();
        return other;
    }

    // Saves A through the information tab's route and returns the path. The checks are EXPECTs
    // because the fatal ASSERT forms cannot be used in a function that returns a value. Both
    // scripts end with the function, before the caller makes its own.
    fs::path savedFromA()
    {
        const fs::path file = m_files.path() / "a.pxn";
        halvane::test::ScriptedChooser chooser;
        chooser.answer(file.string());
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("Successfully saved the Node State.", PromptAnswer::Ok);
        EXPECT_EQ(0, pellum::SaveNodeStateFromNode(node.get(), nullptr));
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "ports closed after the save";
        return file;
    }

    // Binary mode keeps the line ends just as the text gives them, which matters to the cases that
    // differ in CRLF and LF. The temporary stream closes at the end of its statement, so the file
    // is complete on return.
    fs::path fileWith(const std::string& name, const std::string& text)
    {
        const fs::path file = m_files.path() / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    halvane::test::TempDir m_files;
    halvane::test::ScopedScriptedProgress m_progress;
};
} // namespace

// Follows a state from node A's memory to a file and on into node B, then compares the two
// memories word by word.
TEST_F(NodeStateEndToEnd, AStateSavedFromOneNodeIsWrittenOntoAnotherAfterTheSerialQuestion)
{
    const fs::path file = savedFromA();
    std::string reason;
    auto saved = halvane::NodeStateFile::Read(file, reason);
    ASSERT_TRUE(saved) << reason;
    ASSERT_EQ(264u, saved->Elements().size()) << "both pages of a node with a second page";
    // A saved state names its words in lower case, unlike a restore point's file.
    EXPECT_FALSE(saved->Elements().front().upperCase);

    std::shared_ptr<sim::SimNode> simB;
    auto b = otherNode(2, simB);
    // Kept from before the restore, because A's file has a word for location 108 as well and that
    // one must not reach B.
    const std::uint16_t firmwareB = simB->eepromWord(108);
    halvane::test::ScriptedChooser chooser;
    chooser.answer(file.string());
    halvane::test::ScriptedPrompt prompts;
    // The boxes come in this order: overwrite, serial number, closing notice. The information tab
    // closes with the reload notice where the dialog front end says that the state was loaded.
    prompts.expect("This action will overwrite the Node's EEPROM", PromptAnswer::Yes)
        .expect("serial number 4321, not from this node (serial number 777)", PromptAnswer::Yes)
        .expect("The configuration window will now be reloaded", PromptAnswer::Ok);
    EXPECT_EQ(0, pellum::RestoreNodeStateFromFile(b.get(), nullptr, pellum::NodeStateFrontEnd::InformationTab));
    EXPECT_EQ(0u, prompts.pending());

    // Three words cannot be compared with A. The two versions, 108 and 236, belong to B and are
    // checked below; 250 is the word that starts the power cycle.
    for (std::uint16_t location = 0; location <= 526; location += 2)
    {
        if (location == 108 || location == 236 || location == 250)
            continue;
        EXPECT_EQ(simNode->eepromWord(location), simB->eepromWord(location)) << "location " << location;
    }
    EXPECT_EQ(firmwareB, simB->eepromWord(108)) << "the firmware's version word is the firmware's";
    // A's word 236 was filled with 5 * 236 + 3 = 1183, so 0x0106 shows that the value from the
    // file did not last.
    EXPECT_EQ(0x0106, simB->eepromWord(236)) << "and the boot loader's version word the boot loader's, after the restart";
    EXPECT_EQ(1u, simB->counters().powerCycles);
    // Whatever the restore does to this setting, it has to be back at 0 when the call returns.
    EXPECT_EQ(0, m_prefs.m_suppressActionLog);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// The serial question guards against writing one node's state onto another by mistake. No there
// must leave the node without a write and without a restart, and the port closed.
TEST_F(NodeStateEndToEnd, AnotherNodesStateIsNotWrittenWhenTheUserSaysNo)
{
    const fs::path file = savedFromA();
    std::shared_ptr<sim::SimNode> simB;
    auto b = otherNode(3, simB);
    // The count is taken after otherNode has set up its words and is compared afterwards, so the
    // check does not depend on where the counter starts.
    const auto writesBefore = simB->counters().eepromWrites;
    halvane::test::ScriptedChooser chooser;
    chooser.answer(file.string());
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("overwrite the Node's EEPROM", PromptAnswer::Yes).expect("serial number 4321", PromptAnswer::No);
    // -2 stands for the user's own decision to stop; -1 is returned where a file or the link
    // fails.
    EXPECT_EQ(-2, pellum::RestoreNodeStateFromFile(b.get(), nullptr, pellum::NodeStateFrontEnd::Dialog));
    EXPECT_EQ(writesBefore, simB->counters().eepromWrites);
    EXPECT_EQ(0u, simB->counters().powerCycles);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);

    // Its own state goes back without the question.
    halvane::test::ScriptedChooser again;
    // The first pair of scripts is still in scope, but the calls below go to the newer pair, as
    // own.pending() at 0 confirms.
    again.answer(file.string());
    halvane::test::ScriptedPrompt own;
    own.expect("overwrite the Node's EEPROM", PromptAnswer::Yes).expect("Successfully loaded the node state onto the Node.", PromptAnswer::Ok);
    // The file's serial and the node's are both 4321, so two boxes are enough.
    EXPECT_EQ(0, pellum::RestoreNodeStateFromFile(node.get(), nullptr, pellum::NodeStateFrontEnd::Dialog));
    EXPECT_EQ(0u, own.pending());
}

// For a node of generation 1, location 256 already counts as high. From the list 12, 256, 14 and
// so on, 12 is taken, 256 ends the collecting, and 14 is not written although it is a low
// location.
TEST_F(NodeStateEndToEnd, FirmwareBeforeSevenTakesNothingAfterTheFirstHighLocation)
{
    // A mixed file: one high word in the middle of page 0's words.
    std::vector<halvane::SNodeStateEntry> entries = {{12, 7}, {256, 1234}, {14, 9}, {114, 777}, {20, 0xFFFF}, {22, 0xFFFF}};
    // The file carries serial 777, the same as node B's, so the serial question does not come up
    // and two prompts are scripted.
    const fs::path file = fileWith("mixed.pxn", halvane::NodeStateFile::Compose(entries, halvane::NodeStateFile::Kind::Saved));
    std::shared_ptr<sim::SimNode> simB;
    auto b = otherNode(1, simB);
    // Both words are noted before the restore, since what must be shown is that they did not
    // change.
    const std::uint16_t before256 = simB->eepromWord(256);
    const std::uint16_t before14 = simB->eepromWord(14);
    halvane::test::ScriptedChooser chooser;
    chooser.answer(file.string());
    halvane::test::ScriptedPrompt prompts;
    prompts.expect("overwrite", PromptAnswer::Yes).expect("Successfully loaded", PromptAnswer::Ok);
    EXPECT_EQ(0, pellum::RestoreNodeStateFromFile(b.get(), nullptr, pellum::NodeStateFrontEnd::Dialog));
    EXPECT_EQ(7, simB->eepromWord(12));
    EXPECT_EQ(before256, simB->eepromWord(256));
    EXPECT_EQ(before14, simB->eepromWord(14)) << "collecting stops at the first high location";
    // A file cut short at the high location still counts as loaded, so the node is restarted as
    // after a full one.
    EXPECT_EQ(1u, simB->counters().powerCycles);
}

// Five kinds of bad file go through both front ends. Besides the right message, each must return
// -1 and leave the node's counters as they were.
TEST_F(NodeStateEndToEnd, FilesThatAreNoNodeStateAreRefusedBeforeTheNodeIsTouched)
{
    // 2 << 20 is 2,097,152 spaces. The XML around them is well formed, so the size is what has it
    // refused.
    const std::string huge = "<?xml version=\"1.0\"?><Node_State>" + std::string(2 << 20, ' ') + "</Node_State>";
    // The entity b stands for five times ten letters, 50 in all. Even so small an expansion is
    // refused, so it is the entities that count and not the length they would reach.
    const std::string entities =
        "<?xml version=\"1.0\"?><!DOCTYPE Node_State [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
        "<Node_State><eeprom><Number>12</Number><Value>&b;</Value></eeprom></Node_State>";
    const struct
    {
        const char* name;
        std::string text;
        const char* message; // empty: refused before the question, by the file read
    } cases[] = {
        {"not xml", "this is not a node state <", "The file selected is invalid."},
        {"no words", "<?xml version=\"1.0\"?><Node_State><other/></Node_State>",
         "Node state information was not found within the file."},
        {"words without values", "<Node_State><eeprom><Number>12</Number></eeprom></Node_State>",
         "Node state information was not found within the file."},
        {"entity expansion", entities, "The file selected is invalid."},
        {"huge", huge, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path file = fileWith("bad.pxn", c.text);
        const auto writesBefore = simNode->counters().eepromWrites;
        // Frames are counted as well as writes: equal counts mean that the node saw no traffic at
        // all, so the file is judged before the link is used.
        const auto framesBefore = simNode->counters().frames;
        for (auto frontEnd : {pellum::NodeStateFrontEnd::Dialog, pellum::NodeStateFrontEnd::InformationTab})
        {
            halvane::test::ScriptedChooser chooser;
            chooser.answer(file.string());
            halvane::test::ScriptedPrompt prompts;
            // A file that parses badly is reported after the overwrite question. One that the file
            // read refuses ends before the question: the information tab gets its own message,
            // while for the dialog the function stays silent and returns -1, and the Node State
            // window puts up the box itself.
            if (*c.message)
                prompts.expect("overwrite", PromptAnswer::Yes).expect(c.message, PromptAnswer::Ok);
            else if (frontEnd == pellum::NodeStateFrontEnd::InformationTab)
                prompts.expect("Failed to load the Node State from the file.", PromptAnswer::Ok);
            EXPECT_EQ(-1, pellum::RestoreNodeStateFromFile(node.get(), nullptr, frontEnd));
            EXPECT_EQ(0u, prompts.pending());
        }
        EXPECT_EQ(writesBefore, simNode->counters().eepromWrites);
        EXPECT_EQ(framesBefore, simNode->counters().frames);
        EXPECT_EQ(0u, simNode->counters().powerCycles);
    }
}

// The node is read before a file name is asked for, so a node that does not answer leaves the
// chooser unused.
TEST_F(NodeStateEndToEnd, ASilentNodeSavesNothing)
{
    simNode->setPagesUnanswered(true);
    halvane::test::ScriptedChooser chooser; // never asked
    halvane::test::ScriptedPrompt prompts;
    // The text for a first page that does not come has "Download" with a capital; the one for the
    // second page, tested further down, has "download". Keep the two apart when changing either.
    prompts.expect("Failed to Download data from the node.\nThe Node State has not been saved.", PromptAnswer::Ok);
    EXPECT_EQ(-1, pellum::SaveNodeStateFromNode(node.get(), nullptr));
    EXPECT_TRUE(chooser.requests().empty());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// Pins the saved text itself, since a reader that is lenient about layout would not notice a
// change of format.
TEST_F(NodeStateEndToEnd, SavedFilesStartWithTheDeclarationLineAndHoldOneEepromElementPerWordInOrder)
{
    // Both front ends' saves: the information tab's and the dialog's.
    const fs::path tabFile = savedFromA();
    const fs::path dialogFile = m_files.path() / "dialog.pxn";
    {
        std::vector<std::uint16_t> words;
        // The dialog's route has two steps: the words are read from the node first, and the saving
        // works on that list without the node.
        ASSERT_EQ(pellum::StateRead::Read, pellum::ReadNodeStateWords(node.get(), words));
        halvane::test::ScriptedChooser chooser;
        chooser.answer(dialogFile.string());
        EXPECT_EQ(0, pellum::SaveNodeStateWords(words, nullptr));
    }
    for (const fs::path& file : {tabFile, dialogFile})
    {
        SCOPED_TRACE(file.filename().string());
        // Opened in binary so that the declaration's line end is seen as stored, a bare LF.
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string line1 = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
        ASSERT_EQ(line1, text.substr(0, line1.size()));
        const std::regex root(R"(^\s*<Node_State>)");
        EXPECT_TRUE(std::regex_search(text.substr(line1.size()), root));
        // Matches one word with Number before Value and digits alone in both, so a negative value
        // or the reverse order would not be counted.
        const std::regex word(R"(<eeprom>\s*<Number>(\d+)</Number>\s*<Value>(\d+)</Value>\s*</eeprom>)");
        // The next location due. It starts at 0 and rises by 2 with each match, so a gap or a swap
        // fails at once at the ASSERT. After 526 it stands at 528, which also catches words lost
        // at the end.
        int expected = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
        {
            const int location = std::stoi((*it)[1]);
            ASSERT_EQ(expected, location);
            EXPECT_EQ(simNode->eepromWord(static_cast<std::uint16_t>(location)), std::stoi((*it)[2])) << location;
            expected += 2;
        }
        EXPECT_EQ(528, expected) << "264 words, 0 to 526";
        EXPECT_EQ(std::string::npos, text.find("EEPROM")) << "this save names its words in lower case";
    }
}

// Each case is a small file and the exact list of writes it must cause, in order, duplicates
// included.
TEST_F(NodeStateEndToEnd, WhatAFileWritesOntoTheNodeInWhichOrder)
{
    using W = sim::SimWrite;
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
    // Number and value are passed as text so that a case can hold what does not fit a word, such
    // as "-1" or "65582".
    auto word = [](const char* name, const std::string& number, const std::string& value)
    { return "<" + std::string(name) + "><Number>" + number + "</Number><Value>" + value + "</Value></" + name + ">\r\n"; };
    // In the first case the last upper-case word is 46. The upper-case words 42 and 46 go out
    // first, then the lower-case 48 and 52 that follow it; the lower-case 40 and 44 stand before
    // it and are dropped. A file with no upper-case words is written in plain file order.
    const struct
    {
        const char* name;
        // Fields too large for a word are cut to 16 bits: the value 70000 becomes 70000 - 65536 =
        // 4464, -1 becomes 0xFFFF, and the number 65582 becomes location 46.
        std::string text;
        std::vector<W> writes; // before the power cycle at the end
    } cases[] = {
        {"upper-case words first, then the lower-case ones after the last of them",
         decl + "<Node_State>" + word("eeprom", "40", "1") + word("EEPROM", "42", "2") + word("eeprom", "44", "3") +
             word("EEPROM", "46", "4") + word("eeprom", "48", "5") + word("eeprom", "52", "6") + "</Node_State>",
         {{42, 2}, {46, 4}, {48, 5}, {52, 6}}},
        {"file order, duplicates each time", decl + "<Node_State>" + word("eeprom", "44", "1") + word("eeprom", "40", "2") +
                                                 word("eeprom", "44", "3") + "</Node_State>",
         {{44, 1}, {40, 2}, {44, 3}}},
        {"the power-cycle word is never written", decl + "<Node_State>" + word("eeprom", "250", "9") +
                                                       word("eeprom", "42", "8") + "</Node_State>",
         {{42, 8}}},
        {"low 16 bits of both fields", decl + "<Node_State>" + word("eeprom", "40", "70000") +
                                           word("eeprom", "42", "-1") + word("eeprom", "65582", "11") + "</Node_State>",
         {{40, 70000 & 0xFFFF}, {42, 0xFFFF}, {46, 11}}},
        {"any root name, LF line ends", "<?xml version=\"1.0\"?>\n<Other>\n" + word("eeprom", "42", "77") + "</Other>",
         {{42, 77}}},
        {"a word without Number, or with Value before Number, is skipped",
         decl + "<Node_State><eeprom><Value>5</Value></eeprom><eeprom><Value>6</Value><Number>44</Number></eeprom>" +
             word("eeprom", "42", "12") + "</Node_State>",
         {{42, 12}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path file = fileWith("w.pxn", c.text);
        // The write log is emptied for each case, while the power-cycle counter runs on; hence the
        // count before and the comparison with one more.
        simNode->clearEepromWrites();
        const auto cyclesBefore = simNode->counters().powerCycles;
        halvane::test::ScriptedChooser chooser;
        chooser.answer(file.string());
        halvane::test::ScriptedPrompt prompts;
        prompts.expect("overwrite the Node's EEPROM", PromptAnswer::Yes)
            .expect("Successfully loaded the node state onto the Node.", PromptAnswer::Ok);
        EXPECT_EQ(0, pellum::RestoreNodeStateFromFile(node.get(), nullptr, pellum::NodeStateFrontEnd::Dialog));
        EXPECT_EQ(0u, prompts.pending());
        auto writes = simNode->eepromWrites();
        ASSERT_FALSE(writes.empty());
        // The restart is itself a write to location 250. It is checked as the last one and taken
        // off, so a 250 sent from the file would show up as a surplus entry in the comparison.
        EXPECT_EQ(250, writes.back().address) << "the power cycle ends the load";
        writes.pop_back();
        EXPECT_EQ(c.writes, writes);
        EXPECT_EQ(cyclesBefore + 1, simNode->counters().powerCycles);
        // The restore offers state files alone, without the "All Files" entry that the Node State
        // window's save has.
        ASSERT_EQ("Halvane State File (*.pxn)|*.pxn|", chooser.requests().front().filter);
        EXPECT_EQ("pxn", chooser.requests().front().defaultExtension);
    }
}

// Three words, of which the second cannot be written properly. Giving up there leaves 40 written,
// 44 untouched and the node not restarted, so it is not made to start up on a half-written state.
TEST_F(NodeStateEndToEnd, AWriteGivenUpLeavesTheWordsBeforeItAndCyclesNothing)
{
    const std::string text = "<Node_State><eeprom><Number>40</Number><Value>1</Value></eeprom>"
                             "<eeprom><Number>42</Number><Value>2</Value></eeprom>"
                             "<eeprom><Number>44</Number><Value>3</Value></eeprom></Node_State>";
    const fs::path file = fileWith("stop.pxn", text);
    // Makes location 42 fail its check, which brings up the "does not match" question. No to that
    // question ends the load.
    simNode->keepWritesWrongly(42, 999, 1000);
    const std::uint16_t before44 = simNode->eepromWord(44);
    for (auto frontEnd : {pellum::NodeStateFrontEnd::Dialog, pellum::NodeStateFrontEnd::InformationTab})
    {
        halvane::test::ScriptedChooser chooser;
        chooser.answer(file.string());
        halvane::test::ScriptedPrompt prompts; // no message after the retry prompt
        prompts.expect("overwrite the Node's EEPROM", PromptAnswer::Yes).expect("does not match", PromptAnswer::No);
        // Giving up at the retry question counts as the user's choice, so it returns -2 and no
        // further box follows.
        EXPECT_EQ(-2, pellum::RestoreNodeStateFromFile(node.get(), nullptr, frontEnd));
        EXPECT_EQ(0u, prompts.pending());
        EXPECT_EQ(1, simNode->eepromWord(40));
        EXPECT_EQ(before44, simNode->eepromWord(44));
        EXPECT_EQ(0u, simNode->counters().powerCycles);
        // The setting and the port must be put back on this early way out too, not just after a
        // full load.
        EXPECT_EQ(0, m_prefs.m_suppressActionLog);
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
}

// The information tab's save: a link that fails ends it without a word, a second page that does not come says so,
// a cancelled save dialog leaves no file, and a file that cannot be made is said, as the Node State window says it.
TEST_F(NodeStateEndToEnd, TheTabsSaveEndsQuietlyOrSaysWhichPageDidNotCome)
{
    // Kept so that the link case can be undone after its pass.
    const std::uint16_t port = base->m_comPort;
    const struct
    {
        const char* name;
        // Run at the start of the pass, not when the table is built, so that one case's fault does
        // not touch the others.
        std::function<void()> fault;
        bool chooserAsked;
        // An empty optional means that the user cancels the save dialog. It is handed to the
        // chooser just in the cases where chooserAsked is true.
        std::optional<std::string> answer; // the save dialog's
        const char* box;                   // nullptr: none
    } cases[] = {
        {"link", [&] { base->m_comPort = static_cast<std::uint16_t>(simulator->comNumber() + 40); }, false, {},
         nullptr},
        {"second page", [&] { simNode->stopAnsweringPagesAfter(1); }, false, {},
         "Failed to download data from the node.\nThe Node State has not been saved."},
        {"save dialog cancelled", [] {}, true, std::nullopt, nullptr},
        {"file that cannot be made", [] {}, true, (m_files.path() / "missing" / "a.pxn").string(),
         "Failed to save the node state to a file."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.fault();
        halvane::test::ScriptedChooser chooser;
        if (c.chooserAsked)
            chooser.answer(c.answer);
        halvane::test::ScriptedPrompt prompts;
        if (c.box)
            prompts.expect(c.box, PromptAnswer::Ok);
        pellum::SaveNodeStateFromNode(node.get(), nullptr);
        // Both faults are undone after each pass, whichever was set, and before the checks, so the
        // next case starts from a working link and a node that answers for both pages.
        base->m_comPort = port;
        simNode->stopAnsweringPagesAfter(-1);
        EXPECT_EQ(0u, prompts.pending());
        if (c.box)
        {
            ASSERT_EQ(1u, prompts.asked().size());
            // The title tells how far the save got: "Save State Error" when the node's data did
            // not come, "Failed to Save" when the chosen file could not be made.
            EXPECT_EQ(c.chooserAsked ? "Failed to Save" : "Save State Error", prompts.asked().front().title);
            EXPECT_EQ(halvane::PromptIcon::Error, prompts.asked().front().icon);
        }
        else
        {
            // The text after << is evaluated just when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(prompts.asked().empty()) << prompts.asked().front().text;
        }
        EXPECT_EQ(c.chooserAsked ? 1u : 0u, chooser.requests().size());
        // A save into a folder that does not exist fails; it must not create the folder.
        EXPECT_FALSE(fs::exists(m_files.path() / "missing"));
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
}

// Writing a file onto the node: a cancelled open dialog or any answer but Yes ends it with -2 and nothing written;
// the write's own window; a node that cannot be reached ends it with -1 and no word from either front end.
TEST_F(NodeStateEndToEnd, ARestoreThatIsNotWantedOrCannotReachTheNodeWritesNothing)
{
    const fs::path file = savedFromA();
    for (auto frontEnd : {pellum::NodeStateFrontEnd::Dialog, pellum::NodeStateFrontEnd::InformationTab})
    {
        SCOPED_TRACE(frontEnd == pellum::NodeStateFrontEnd::Dialog ? "dialog" : "tab");
        const auto writesBefore = simNode->counters().eepromWrites;
        {
            halvane::test::ScriptedChooser chooser;
            // No file is chosen, and the overwrite question is not put either, since it comes
            // after the choice of a file.
            chooser.answer(std::nullopt);
            halvane::test::ScriptedPrompt prompts;
            EXPECT_EQ(-2, pellum::RestoreNodeStateFromFile(node.get(), nullptr, frontEnd));
            EXPECT_TRUE(prompts.asked().empty());
        }
        {
            halvane::test::ScriptedChooser chooser;
            chooser.answer(file.string());
            halvane::test::ScriptedPrompt prompts;
            prompts.expect("This action will overwrite the Node's EEPROM", PromptAnswer::No);
            EXPECT_EQ(-2, pellum::RestoreNodeStateFromFile(node.get(), nullptr, frontEnd));
            EXPECT_EQ(0u, prompts.pending());
            EXPECT_EQ(1u, prompts.asked().size());
            EXPECT_EQ("Continue Loading Node State?", prompts.asked().front().title);
        }
        {
            const std::uint16_t port = base->m_comPort;
            // Points the base station at a COM number 40 above the simulator's, so that opening
            // the connection fails after the user has said Yes. The right port is put back before
            // the checks.
            base->m_comPort = static_cast<std::uint16_t>(simulator->comNumber() + 40);
            halvane::test::ScriptedChooser chooser;
            chooser.answer(file.string());
            halvane::test::ScriptedPrompt prompts;
            prompts.expect("This action will overwrite the Node's EEPROM", PromptAnswer::Yes);
            // The progress windows of earlier calls, the save above among them, stay in this list,
            // so the new one is found by counting on from here.
            const std::size_t windowsBefore = m_progress.windows().size();
            EXPECT_EQ(-1, pellum::RestoreNodeStateFromFile(node.get(), nullptr, frontEnd));
            base->m_comPort = port;
            EXPECT_EQ(0u, prompts.pending());
            EXPECT_EQ(1u, prompts.asked().size()) << "no word after the question";
            ASSERT_EQ(windowsBefore + 1, m_progress.windows().size());
            const auto& window = *m_progress.windows().back();
            EXPECT_EQ("Saving Node State to Node", window.options.title);
            EXPECT_EQ(0, window.lower);
            // The file's 264 words but the two that are never written from a file (the firmware's version word and
            // the power cycle), and five steps.
            EXPECT_EQ(262 + 5, window.upper);
            // The texts show that the restore got as far as opening the connection. The window
            // must be gone afterwards, although the call failed.
            EXPECT_TRUE(halvane::test::ShownInOrder(window.texts, {"Loading...", "Opening node connection"}));
            EXPECT_TRUE(window.destroyed);
        }
        EXPECT_EQ(writesBefore, simNode->counters().eepromWrites);
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
}
