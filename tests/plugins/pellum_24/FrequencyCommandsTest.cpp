// Channel scans and channel changes against scripted tables: which channels the base station is sent to, what
// the user is asked, and where node and base station end up.
#include "FakeRadio.h"
#include "FrequencyCommands.h"
#include "NodeDispatch.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"

using namespace pellumtest;
using halvane::PromptAnswer;
using halvane::test::ProgressScript;
using halvane::test::ScopedScriptedProgress;
using halvane::test::ScriptedPrompt;

namespace
{
// Drives scans, 32435 for one node and 32460 for a list, and channel changes, 25400 to 25415,
// mostly through the dispatcher. A test places the node with nodeChannel, scripts the progress
// windows and prompts it needs, and then checks the commands sent and the channels that node and
// base station end up with.
class Frequency : public FakeRadioTest
{
  protected:
    // data serves the group scan, which takes a pointer to a vector of nodes; the other commands
    // here leave it null.
    int dispatch(int command, void* data = nullptr)
    {
        return pellum::NodeCommandDispatch(nullptr, node.get(), command, 0, 0, 0, data);
    }
    // Both ends count: 11 to 13 gives commands 25400, 25401 and 25402.
    static std::vector<std::string> heldChannels(int first, int last)
    {
        std::vector<std::string> out;
        for (int c = first; c <= last; ++c)
            out.push_back("base.RunCommand " + std::to_string(25389 + c) + " held");
        return out;
    }
};

TEST_F(Frequency, ScanFindsTheNodeAndKeepsTheChannelWhenAccepted)
{
    ScopedScriptedProgress windows;
    ScriptedPrompt prompt;
    prompt.expect("Node 291 was found on channel 20 (2.450 Ghz).  Would you like to\nselect this channel for the node?",
                  PromptAnswer::Yes);
    state.nodeChannel = 20;
    // Cleared so that the 20 expected below has to come from the scan.
    node->m_radioChannel = 0;
    EXPECT_EQ(dispatch(32435), 0);
    // Ten commands and no 25404 after them: an accepted find leaves the base station on the node's
    // channel.
    EXPECT_EQ(state.baseCommands(), heldChannels(11, 20));
    EXPECT_EQ(node->m_radioChannel, 20);
    EXPECT_TRUE(node->m_infoCached);
    EXPECT_EQ(base->m_radioChannel, 20);
    EXPECT_EQ(state.calls.back(), "base.ClosePort");
    // Ends the test before the first entry is indexed if nothing was asked.
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title, "Found");
    const auto& w = *windows.windows()[0];
    EXPECT_EQ(w.options.title, "Scanning Frequencies");
    EXPECT_EQ(w.texts.front(), "Initializing frequency scan...");
    EXPECT_EQ(w.texts.back(), "Scanning on frequency 20 (2.450 Ghz)");
}

TEST_F(Frequency, ScanAnsweredNoEverywhereSaysNotFoundAndRestoresTheChannel)
{
    ScopedScriptedProgress windows;
    ScriptedPrompt prompt;
    // A No does not end the scan. It goes on to channel 26, and then the second prompt tells the
    // user that nothing was found.
    prompt.expect("was found on channel 18", PromptAnswer::No);
    prompt.expect("Node 291 was not found on any channel.", PromptAnswer::Ok);
    state.nodeChannel = 18;
    EXPECT_EQ(dispatch(32435), 0);
    auto expected = heldChannels(11, 26);
    // 25404 - 25389 = 15, the channel the base station had before the scan.
    expected.push_back("base.RunCommand 25404 held");
    EXPECT_EQ(state.baseCommands(), expected);
    EXPECT_EQ(base->m_radioChannel, 15);
    EXPECT_EQ(node->m_radioChannel, 15);
    // Both scripted prompts have been used up.
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Scanning complete.");
}

TEST_F(Frequency, ScanCancelledPutsTheBaseStationBack)
{
    ScopedScriptedProgress windows(ProgressScript{-1, "frequency 13", -1});
    state.nodeChannel = 0;
    EXPECT_EQ(dispatch(32435), -1);
    // The command for 13 is still sent although the cancel is tied to the text naming it; the
    // group scan below stops at 12 for the same script.
    auto expected = heldChannels(11, 13);
    expected.push_back("base.RunCommand 25404 held");
    EXPECT_EQ(state.baseCommands(), expected);
    EXPECT_EQ(base->m_radioChannel, 15);
    EXPECT_EQ(state.calls.back(), "base.ClosePort");
}

TEST_F(Frequency, ScanRetriesTheBaseStationUntilCancelled)
{
    ScopedScriptedProgress windows(ProgressScript{5, "", -1});
    state.verifyResult = 769;
    EXPECT_EQ(dispatch(32435), -1);
    // While the base station fails its check no channel command goes out, so none is needed to put
    // it back either.
    EXPECT_TRUE(state.baseCommands().empty());
    // A lower bound of 25 checks; the exact number before the cancel takes effect is left open.
    EXPECT_GE(state.count("base.Verify"), 5 * 5);
}

TEST_F(Frequency, GroupScanSkipsNodesAlreadyFound)
{
    ScopedScriptedProgress windows;
    ScriptedPrompt prompt;
    prompt.expect("Node 291 was found on channel 12", PromptAnswer::Yes);
    state.nodeChannel = 12;
    // The same node stands in the list twice. Once the first entry is found, the second must be
    // neither searched for nor asked about.
    std::vector<CNode*> list = {node.get(), node.get()};
    EXPECT_EQ(dispatch(32460, &list), 0);
    EXPECT_EQ(node->m_radioChannel, 12);
    // With no node left to find, the scan ends at 12 instead of going on to 26.
    EXPECT_EQ(state.baseCommands(), heldChannels(11, 12));
    EXPECT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Scanning complete.");
}

// A group scan that finds no one, or that the user cancels, leaves the base station on the channel it had, its port
// closed; only Cancel gives -1.
TEST_F(Frequency, GroupScanWithoutAFindPutsTheBaseStationBack)
{
    struct Case
    {
        const char* what;
        ProgressScript script;
        int verifyResult;
        int result;
        int lastChannel; // the last channel tried; 0: none
        const char* lastText;
    } cases[] = {
        {"no node answers", ProgressScript{}, 0, 0, 26, "Scanning complete."},
        {"cancelled on a channel", ProgressScript{-1, "frequency 13", -1}, 0, -1, 12, nullptr},
        {"cancelled while the base station does not answer", ProgressScript{5, "", -1}, 769, -1, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedScriptedProgress windows(c.script);
        ScriptedPrompt prompt; // no node is found, so nothing is asked
        // The fixture's state carries over from one case to the next, so the calls are cleared and
        // the base station is set to 15 again, the channel it must return to.
        state.calls.clear();
        state.nodeChannel = 0;
        state.verifyResult = c.verifyResult;
        base->m_radioChannel = 15;
        std::vector<CNode*> list = {node.get()};
        EXPECT_EQ(dispatch(32460, &list), c.result);
        std::vector<std::string> expected;
        // With no channel tried, not even the command back to 15 is expected.
        if (c.lastChannel != 0)
        {
            expected = heldChannels(11, c.lastChannel);
            expected.push_back("base.RunCommand 25404 held");
        }
        EXPECT_EQ(state.baseCommands(), expected);
        EXPECT_EQ(base->m_radioChannel, 15);
        EXPECT_EQ(node->m_radioChannel, 15);
        ASSERT_FALSE(state.calls.empty());
        EXPECT_EQ(state.calls.back(), "base.ClosePort");
        // Null in the cancelled cases, whose last text is not compared.
        if (c.lastText)
        {
            EXPECT_EQ(windows.windows()[0]->texts.back(), c.lastText);
        }
        EXPECT_TRUE(prompt.asked().empty());
    }
}

// Nodes of two base stations: a cancel puts both base stations back on the channels they had, each port closed.
TEST_F(Frequency, GroupScanCancelledPutsEveryBaseStationBack)
{
    ScopedScriptedProgress windows(ProgressScript{-1, "frequency 14", -1});
    ScriptedPrompt prompt;
    state.nodeChannel = 0;
    CBasestation other(8, BASESTATION_STATE_AVAILABLE, 1);
    other.m_pluginOps = &baseOps;
    // Not 15, so a station put back on the other one's channel would show. Both stations share one
    // table and one call list, but the fake moves the station it is handed.
    other.m_radioChannel = 18;
    // Declared after the station it points to, so it is destroyed first.
    CNode far(0x0456, &other, &other, static_cast<TreeItemId>(0x0456 + 100));
    far.m_pluginOps = &nodeOps;
    far.m_radioChannel = 18;
    std::vector<CNode*> list = {node.get(), &far};
    EXPECT_EQ(dispatch(32460, &list), -1);
    EXPECT_EQ(base->m_radioChannel, 15);
    EXPECT_EQ(other.m_radioChannel, 18);
    // The entries do not tell which station a call was for, so the totals are compared.
    EXPECT_EQ(state.count("base.OpenPort"), state.count("base.ClosePort")) << "every port opened is closed";
    EXPECT_EQ(state.calls.back(), "base.ClosePort");
}

TEST_F(Frequency, ChannelChangeMovesNodeAndBaseStation)
{
    ScopedScriptedProgress windows;
    // Word 90 is the channel the fake node takes up at its next successful power cycle, so writing
    // it alone does not move the node.
    fakeNode.eeprom[90] = 15;
    EXPECT_EQ(dispatch(25405), 0); // channel 16
    // Tried on 16 first; back to the node's 15 for the change; then to 16 with it.
    EXPECT_EQ(state.baseCommands(),
              (std::vector<std::string>{"base.RunCommand 25405", "base.RunCommand 25404", "base.RunCommand 25405"}));
    EXPECT_EQ(fakeNode.eeprom[90], 16);
    EXPECT_EQ(state.count("node.CyclePower"), 1);
    EXPECT_EQ(node->m_radioChannel, 16);
    EXPECT_EQ(node->m_state, NODE_STATE_AVAILABLE);
    EXPECT_EQ(base->m_radioChannel, 16);
    EXPECT_TRUE(log.contains("Node 291 is now on frequency 16", 0, 5));
    // Changing the channel of one node opens no progress window, unlike a scan.
    EXPECT_TRUE(windows.windows().empty());
}

TEST_F(Frequency, NodeAlreadyOnTheChannelIsNotWritten)
{
    // The node listens on 16 while its record still says 15, so the first try on 16 finds it and
    // just the record has to change.
    state.nodeChannel = 16;
    node->m_radioChannel = 15;
    EXPECT_EQ(dispatch(25405), 0);
    EXPECT_EQ(state.count("node.CyclePower"), 0);
    // Uses count because indexing would create the word it is meant to find missing.
    EXPECT_EQ(fakeNode.eeprom.count(90), 0u);
    EXPECT_EQ(node->m_radioChannel, 16);
    EXPECT_TRUE(log.contains("Node 291 was found on frequency 16", 0, 5));
}

TEST_F(Frequency, FailedChangeIsTriedOnceMore)
{
    fakeNode.eeprom[90] = 15;
    // One failure is queued; after it the fake falls back to cyclePowerResult, which is 0, so the
    // second attempt works.
    state.cyclePowerResults = {530};
    EXPECT_EQ(dispatch(25415), 0); // channel 26
    EXPECT_EQ(state.count("node.CyclePower"), 2);
    EXPECT_EQ(node->m_radioChannel, 26);
    EXPECT_EQ(base->m_radioChannel, 26);

    // Both attempts failing leave the node where it was.
    state.calls.clear();
    state.nodeChannel = 26;
    // One failure for each of the two attempts. The calls were cleared, so the count of 2 below
    // belongs to this change alone.
    state.cyclePowerResults = {530, 530};
    // The dispatcher returns 0 even though both attempts fail, so the outcome has to be read from
    // the node's channel.
    EXPECT_EQ(dispatch(25400), 0); // channel 11
    EXPECT_EQ(state.count("node.CyclePower"), 2);
    EXPECT_EQ(node->m_radioChannel, 26);
    EXPECT_EQ(fakeNode.eeprom[90], 11); // written, but the node never moved
}

TEST_F(Frequency, UnansweredPingBeforeTheChangeIsLogged)
{
    state.nodeChannel = 0; // answers nowhere
    // Called without the dispatcher, so the error code of the ping comes back; 770 is what the
    // fake returns off the channel.
    EXPECT_EQ(pellum::ChangeNodeFrequency(node.get(), 25405), 770);
    EXPECT_TRUE(log.contains("Failed to change the node's frequency. 1", 0, 1));
    // The port is closed on the failing path too.
    EXPECT_EQ(state.calls.back(), "base.ClosePort");
}
} // namespace
