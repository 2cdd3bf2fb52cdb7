// Stop, wake, trigger and erase against scripted tables: the waits and their limits on a fake clock, the texts of
// the wait window, and what ends each command.
#include "FakeRadio.h"
#include "NodeDispatch.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "StopWakeCommands.h"
#include "plugin/CommandIds.h"

using namespace pellumtest;
using namespace std::chrono_literals;
using halvane::test::ProgressScript;
using halvane::test::ScopedScriptedProgress;

namespace
{
// Counts the information reads made through countingLoader. It is a global because the loader is a
// plain function; SetUp, and the loops that check it per case, set it back to 0.
int g_loads = 0;
int countingLoader(CNode*, QWidget*)
{
    ++g_loads;
    return 0;
}
// Stands in for an information read that fails by exception, to show that the command holds it
// back from its caller.
int throwingLoader(CNode*, QWidget*)
{
    throw std::runtime_error("information read failed");
}

// Runs the commands on the fixture's node with a counting loader in place of the real information
// read. A test scripts the radio's answers in state, runs a command, then checks the recorded
// radio calls, the window's texts, the log and the clock's pauses.
class StopWake : public FakeRadioTest
{
  protected:
    void SetUp() override
    {
        FakeRadioTest::SetUp();
        g_loads = 0;
        // Installed after the base fixture is ready and taken out again before it is torn down, so
        // the loader does not stay set for a later test.
        pellum::SetNodeInformationLoader(&countingLoader);
    }
    void TearDown() override
    {
        pellum::SetNodeInformationLoader(nullptr);
        FakeRadioTest::TearDown();
    }
    // Sends a menu command to the fixture's node with no parent window and the other arguments
    // zero or null; tests that need a broadcast or another address call NodeCommandDispatch
    // themselves.
    int dispatch(int command) { return pellum::NodeCommandDispatch(nullptr, node.get(), command, 0, 0, 0, nullptr); }
    // Looks for one single pause of exactly this length; shorter pauses that add up to it do not
    // count.
    bool paused(int ms) const
    {
        auto p = clock.Pauses();
        return std::find(p.begin(), p.end(), ms) != p.end();
    }
};

TEST_F(StopWake, NodeThatAnswersShortPingsIsStoppedWithoutAStop)
{
    struct Case
    {
        int command;
        const char* header;
        const char* title;
        const char* done;
    };
    // Stop and wake share this path: the first short ping is answered, so no stop is sent and no
    // poll is made, and the two differ in their texts alone.
    for (const Case& c : {Case{32454, "------ Stop Node ------", "Stopping Node 291", "Successfully stopped the node."},
                          Case{32404, "------ Node Wake ------", "Waking Node 291", "Successfully woke the node."}})
    {
        SCOPED_TRACE(c.command);
        ScopedScriptedProgress windows;
        // Both commands run on one fixture, and the full list of calls is compared below, so the
        // first command's calls must go.
        state.calls.clear();
        // Set again in each round, because a successful command clears both flags.
        node->m_lowDutyCycle = true;
        node->m_syncSampling = true;
        EXPECT_EQ(dispatch(c.command), 0);
        EXPECT_TRUE(log.contains(c.header, 0, 0));
        EXPECT_EQ(state.count("node.StopNode"), 0);
        // The whole list in order: a single short ping lies between the verification and the
        // closing, which also rules out any poll.
        EXPECT_EQ(state.calls,
                  (std::vector<std::string>{"base.OpenPort", "base.Verify", "node.PingShort", "base.ClosePort"}));
        ASSERT_EQ(windows.windows().size(), 1u);
        EXPECT_EQ(windows.windows()[0]->options.title, c.title);
        EXPECT_FALSE(windows.windows()[0]->cancelEnabled);
        EXPECT_EQ(windows.windows()[0]->texts.back(), c.done);
        EXPECT_TRUE(log.contains(std::string("Node 291: ") + c.done, 0, 5)) << "the outcome reaches the log, with its node";
        EXPECT_FALSE(node->m_lowDutyCycle);
        EXPECT_FALSE(node->m_syncSampling);
        EXPECT_TRUE(paused(1500));
        // The log's quiet is back at 0 once the command returns; a count left above it would
        // outlast the command.
        EXPECT_EQ(prefs.m_suppressActionLog, 0);
    }
}

TEST_F(StopWake, PollGivesUpAfterAHundredOtherBytesOnceNoAnswerWasSeen)
{
    ScopedScriptedProgress windows;
    // Short pings are answered once one stop has gone out, so the quick check fails and a full
    // round is run.
    state.pingShortAfterStops = 1;
    // The first poll gives 3, no answer, and the later ones give 4, since the last entry repeats.
    state.pollStates = {3, 4};
    EXPECT_EQ(dispatch(32454), 0);
    EXPECT_EQ(state.count("node.StopNode"), 1);
    // One poll sees 3, then the hundred-and-first poll that sees 4 passes the limit of a hundred:
    // 102 in all.
    EXPECT_EQ(state.count("node.PollStopStatus"), 1 + 101);
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Successfully stopped the node.");
}

TEST_F(StopWake, PollGivesUpAfterThirtyThreeSecondsAndStopsAgain)
{
    ScopedScriptedProgress windows;
    // Time moves by 100 ms each time the clock is looked at, so the 33 s limit is reached without
    // real waiting.
    clock.SetStepPerLook(100ms);
    state.pingShortAfterStops = 2;
    state.pollStates = {3};
    EXPECT_EQ(dispatch(32454), 0);
    // The first round waits 33 s of looks 100 ms apart, then the node is pinged (six times, unanswered) and the stop
    // goes again; the second round ends the same way and the node answers.
    EXPECT_EQ(state.count("node.StopNode"), 2);
    // 33 s in steps of 100 ms are 330 looks, and one more passes the limit: 331 polls in each of
    // the two rounds.
    EXPECT_EQ(state.count("node.PollStopStatus"), 2 * 331);
    // One verification as the command opens, and three for each round.
    EXPECT_EQ(state.count("base.Verify"), 1 + 3 + 3);
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Successfully stopped the node.");
    // The pinging of a round pauses 250 ms after each of its first four failures.
    const std::vector<int> pauses = clock.Pauses();
    // All four come from the first round, whose pings fail; the second round's ping is answered
    // and adds none.
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 250), 4);
}

// A node hears a wake only when it next looks at its radio: the wake is sent again round after round, as a stop
// is, until the node answers or the user cancels.
TEST_F(StopWake, WakeGoesOnUntilTheNodeAnswers)
{
    ScopedScriptedProgress windows;
    clock.SetStepPerLook(100ms);
    // Two rounds go unanswered and the third is answered, which makes three sends.
    state.pingShortAfterStops = 3;
    state.pollStates = {3};
    EXPECT_EQ(pellum::WakeNodeCommand(node.get()), 0);
    // A wake is sent with the same node call as a stop, so it is counted under StopNode.
    EXPECT_EQ(state.count("node.StopNode"), 3);
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Successfully woke the node.");
    EXPECT_TRUE(log.contains("Node 291: Successfully woke the node.", 0, 5));
    // A round without an answer is not a failure: nothing is logged for the two that came before
    // the success.
    EXPECT_FALSE(log.contains("Wake node failed."));
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
}

TEST_F(StopWake, WakeOfANodeThatNeverAnswersEndsOnlyWithCancel)
{
    // The script cancels late enough for more than one round to be sent, which the count below
    // relies on.
    ScopedScriptedProgress windows(ProgressScript{2000, "", -1});
    clock.SetStepPerLook(100ms);
    state.pingShortAfterStops = 1000000; // never within this test
    state.pollStates = {3};
    EXPECT_EQ(pellum::WakeNodeCommand(node.get()), pellum::kErrCancelled);
    EXPECT_GT(state.count("node.StopNode"), 1);
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Wake node cancelled.");
    EXPECT_FALSE(log.contains("Wake node failed."));
    // Cancelled once on the node, however many rounds were sent before.
    EXPECT_EQ(state.count("node.CancelStop"), 1);
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    // Closing the port is the last radio call on the cancelled path too.
    EXPECT_EQ(state.calls.back(), "base.ClosePort");
}

TEST_F(StopWake, FailedPollReportsFailureEvenWhenTheNodeAnswersLater)
{
    ScopedScriptedProgress windows;
    node->m_lowDutyCycle = true;
    state.pingShortAfterStops = 1;
    // The poll itself returns an error here, unlike a poll that merely sees no answer: one such
    // result ends the polling.
    state.pollResult = 530;
    // The result is 0 although the stop failed; the failure is told in the window and the log
    // alone.
    EXPECT_EQ(dispatch(32454), 0);
    EXPECT_EQ(state.count("node.PollStopStatus"), 1);
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Stop node failed.");
    // The last argument is 1 for a failure, where the success line is checked with 5.
    EXPECT_TRUE(log.contains("Node 291: Stop node failed.", 0, 1));
    EXPECT_TRUE(node->m_lowDutyCycle); // not known to have stopped
}

TEST_F(StopWake, BroadcastStopRepeatsUntilCancelThenPingsTheSamplingNodes)
{
    // A broadcast has no answer to wait for, so the scripted cancel is what ends it.
    ScopedScriptedProgress windows(ProgressScript{40, "", -1});
    auto broadcast = makeNode(0xFFFF);
    auto sampling = makeNode(5);
    auto idle = makeNode(6);
    sampling->m_lowDutyCycle = true;
    // The base station is given plain pointers, so both nodes are removed again at the end of the
    // test, before they are destroyed.
    ASSERT_TRUE(base->AddNode(sampling.get()));
    ASSERT_TRUE(base->AddNode(idle.get()));
    state.pollStates = {1};

    // The cancelled stop broadcast returns kErrCancelled, whereas the cancelled wake broadcast in
    // the next test returns 0.
    EXPECT_EQ(pellum::NodeCommandDispatch(nullptr, broadcast.get(), 32454, 0, 0, 0, nullptr), pellum::kErrCancelled);
    EXPECT_GT(state.count("node.StopNode"), 2);
    EXPECT_EQ(state.count("node.PingShort"), 0);
    EXPECT_EQ(state.count("node.CancelStop"), 1);
    const auto& w = *windows.windows()[0];
    EXPECT_EQ(w.options.title, "Broadcasting Stop Node on frequency 15");
    EXPECT_TRUE(w.options.marquee);
    EXPECT_EQ(w.texts.front(), "Broadcasting stop node...\n\nClick cancel to end the Stop Node broadcast.");
    // Searched for among all the texts, because the pinging that follows the cancel replaces it as
    // the last one.
    EXPECT_NE(std::find(w.texts.begin(), w.texts.end(), "Stop node cancelled."), w.texts.end());
    EXPECT_TRUE(log.contains("Stop node cancelled.", 0, 0));
    EXPECT_EQ(w.texts.back(), "Pinging all listed nodes.");
    // Only the sampling node was pinged, and its answer ended its sampling.
    EXPECT_EQ(state.count("node.Ping"), 1);
    EXPECT_FALSE(sampling->m_lowDutyCycle);
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    base->RemoveNode(sampling.get());
    base->RemoveNode(idle.get());
}

TEST_F(StopWake, BroadcastWakeTexts)
{
    ScopedScriptedProgress windows(ProgressScript{10, "", -1});
    auto broadcast = makeNode(0xFFFF);
    state.pollStates = {1};
    EXPECT_EQ(pellum::NodeCommandDispatch(nullptr, broadcast.get(), 32404, 0, 0, 0, nullptr), 0);
    const auto& w = *windows.windows()[0];
    EXPECT_EQ(w.options.title, "Broadcasting Wake Node on frequency 15");
    EXPECT_EQ(w.texts.front(), "Broadcasting wake node...\n\nClick cancel to end the Wake Node broadcast.");
    // The cancel is the last text: a wake broadcast is not followed by the pinging of the listed
    // nodes.
    EXPECT_EQ(w.texts.back(), "Wake node cancelled.");
}

TEST_F(StopWake, TriggerWaitsForThreeAnswersThenReadsTheInformation)
{
    ScopedScriptedProgress windows;
    // With m_deferred set, the command leaves the follow-up command's number in m_deferredCommand
    // for the check at the end.
    node->m_pendingSwitch.m_deferred = true;
    // Eleven unanswered pings (each tried twice by the wrapper), then answers.
    state.pingResults.assign(22, 770);
    dispatch(32405);
    EXPECT_TRUE(log.contains("------ Node Trigger Session ------", 0, 0));
    EXPECT_EQ(state.count("node.TriggerNode"), 1);
    // Eleven failed pings of two tries each make 22 calls, and the three answers that end the wait
    // make 25.
    EXPECT_EQ(state.count("node.Ping"), 22 + 3);
    // One verification opening the command, two after the tenth failure.
    EXPECT_EQ(state.count("base.Verify"), 3);
    ASSERT_EQ(windows.windows().size(), 1u);
    EXPECT_EQ(windows.windows()[0]->options.title, "Attempting Trigger - Node 291");
    EXPECT_EQ(windows.windows()[0]->texts.front(), "Waiting for trigger completion on node 291");
    EXPECT_EQ(g_loads, 1);
    EXPECT_EQ(node->m_pendingSwitch.m_deferredCommand, ::halvane::commands::ID_NODE_LOAD_INFO);
}

TEST_F(StopWake, TriggerAcceptsTheTimeOutOnlyFromABroadcast)
{
    struct Case
    {
        std::uint16_t address;
        int result;
        bool waits;
        bool loads;
    };
    // A node of its own address waits and loads when the trigger returns 0; with 521 it opens no
    // window. A broadcast does neither, whichever of the two results it gets.
    for (const Case& c : {Case{0xFFFF, 521, false, false}, Case{0x0123, 521, false, false},
                          Case{0xFFFF, 0, false, false}, Case{0x0123, 0, true, true}})
    {
        SCOPED_TRACE(c.address);
        SCOPED_TRACE(c.result);
        ScopedScriptedProgress windows;
        auto target = makeNode(c.address);
        state.triggerResult = c.result;
        state.calls.clear();
        g_loads = 0;
        pellum::NodeCommandDispatch(nullptr, target.get(), 32906, 0, 0, 0, nullptr);
        EXPECT_EQ(windows.windows().size(), c.waits ? 1u : 0u);
        EXPECT_EQ(g_loads, c.loads ? 1 : 0);
        EXPECT_EQ(state.calls.back(), "base.ClosePort");
        // The line depends on the address and not on the result: both broadcast cases log it, both
        // unicast cases do not.
        EXPECT_EQ(log.contains("Sending trigger command with ID 1", 6, 0), c.address == 0xFFFF);
        // Cleared so that a broadcast's line cannot be found in the case that follows it.
        log.lines.clear();
    }
}

TEST_F(StopWake, TriggerRefusedForModelsWithoutDatalogging)
{
    halvane::test::ScriptedPrompt prompt;
    prompt.expect("This nodes does not support Datalogging.", halvane::PromptAnswer::Ok);
    // The model is changed before the command, which then asks its box and sends no trigger.
    node->m_modelType = 51;
    EXPECT_EQ(dispatch(32405), 0);
    EXPECT_EQ(state.count("node.TriggerNode"), 0);
    EXPECT_EQ(prompt.pending(), 0u);
}

TEST_F(StopWake, EraseAskedFirstAndChecksTheNode)
{
    {
        halvane::test::ScriptedPrompt prompt;
        prompt.expect("Erasing the node will remove all triggers", halvane::PromptAnswer::No);
        dispatch(32406);
        // Answering No ends the command before the port is even opened.
        EXPECT_TRUE(state.calls.empty());
        EXPECT_EQ(state.count("node.Erase"), 0);
    }
    {
        halvane::test::ScriptedPrompt prompt;
        prompt.expect("Erasing the node", halvane::PromptAnswer::Yes);
        prompt.expect("Unable to communicate with the node.", halvane::PromptAnswer::Ok);
        // Reading address 46 is the check of the node; its failure ends the erase after the user
        // has already said Yes.
        fakeNode.failingAddresses = {46};
        dispatch(32406);
        EXPECT_EQ(state.count("node.Erase"), 0);
        EXPECT_EQ(node->m_state, NODE_STATE_UNAVAILABLE);
        EXPECT_EQ(prompt.pending(), 0u);
        EXPECT_EQ(prefs.m_suppressActionLog, 0);
    }
}

TEST_F(StopWake, EraseWaitsForTheNodeThenReadsTheInformation)
{
    halvane::test::ScriptedPrompt prompt;
    prompt.expect("Erasing the node", halvane::PromptAnswer::Yes);
    ScopedScriptedProgress windows;
    // The check reads the node's memory before erasing, so address 46, which fails in the test
    // above, has a value here.
    fakeNode.eeprom = {{46, 0xFFFF}, {48, 0xFFFF}, {112, 2101}, {82, 0}};
    // The wrapper tries each ping twice, so four failing results are two unanswered pings.
    state.pingResults.assign(4, 770); // two unanswered pings, then an answer
    dispatch(32911);
    EXPECT_EQ(state.count("node.Erase"), 1);
    ASSERT_EQ(windows.windows().size(), 1u);
    EXPECT_EQ(windows.windows()[0]->options.cancelText, "Close");
    EXPECT_EQ(windows.windows()[0]->options.title, "Attempting Erase - Node 291");
    EXPECT_TRUE(log.contains("------ Node Erase ------", 0, 0));
    EXPECT_TRUE(log.contains("Successfully erased node 291", 4, 0));
    EXPECT_EQ(g_loads, 1);
}

// A link that does not open ends stop and wake before any window, with both ports closed and the port's code.
TEST_F(StopWake, StopAndWakeWhoseLinkDoesNotOpenReturnTheCode)
{
    for (bool wake : {false, true})
    {
        SCOPED_TRACE(wake);
        ScopedScriptedProgress windows;
        state.calls.clear();
        // The port's own code is expected back unchanged from both stop and wake.
        state.openResult = 513;
        EXPECT_EQ(pellum::StopOrWakeNode(node.get(), wake), 513);
        EXPECT_TRUE(windows.windows().empty());
        EXPECT_EQ(state.count("node.StopNode"), 0);
        EXPECT_EQ(state.calls.back(), "base.ClosePort");
        state.openResult = 0;
    }
}

// A unicast stop the user cancels: its own text, the stop cancelled on the node, 825, and nothing cleared.
TEST_F(StopWake, CancelledStopReturns825AndKeepsTheSamplingFlags)
{
    ScopedScriptedProgress windows(ProgressScript{30, "", -1});
    clock.SetStepPerLook(100ms);
    node->m_lowDutyCycle = true;
    // Far more stops than the script allows before it cancels, so the node cannot answer first.
    state.pingShortAfterStops = 1000000;
    state.pollStates = {3};
    EXPECT_EQ(pellum::StopOrWakeNode(node.get(), false), pellum::kErrCancelled);
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Stop node cancelled.");
    // The Cancel button is switched off once the cancel has been taken.
    EXPECT_FALSE(windows.windows()[0]->cancelEnabled);
    EXPECT_EQ(state.count("node.CancelStop"), 1);
    EXPECT_TRUE(node->m_lowDutyCycle);
    EXPECT_FALSE(paused(1500)) << "a cancel does not wait";
}

// The erase's check of the node: a failure says so in a warning box of its own caption.
TEST_F(StopWake, EraseOfANodeThatDoesNotAnswerIsAWarningBox)
{
    halvane::test::ScriptedPrompt prompt;
    prompt.expect("Erasing the node", halvane::PromptAnswer::Yes);
    prompt.expect("Unable to communicate with the node.", halvane::PromptAnswer::Ok);
    fakeNode.failingAddresses = {46};
    dispatch(32406);
    // Two boxes in order: the question before anything is sent, then the warning after the failed
    // check.
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].title, "Confirm Erase");
    EXPECT_EQ(prompt.asked()[0].icon, halvane::PromptIcon::Question);
    EXPECT_EQ(prompt.asked()[0].buttons, halvane::PromptButtons::YesNo);
    EXPECT_EQ(prompt.asked()[1].title, "Communication Error");
    EXPECT_EQ(prompt.asked()[1].icon, halvane::PromptIcon::Warning);
}

TEST_F(StopWake, InformationReadThatThrowsIsSwallowed)
{
    ScopedScriptedProgress windows;
    // Replaces the counting loader from SetUp; TearDown takes this one out as well.
    pellum::SetNodeInformationLoader(&throwingLoader);
    node->m_pendingSwitch.m_deferred = true;
    EXPECT_NO_THROW(dispatch(32405));
    // Still 0, where the trigger test with a loader that returns finds ID_NODE_LOAD_INFO: the
    // follow-up is not set when the read throws.
    EXPECT_EQ(node->m_pendingSwitch.m_deferredCommand, 0);
}
} // namespace

namespace
{
// The wait window says what is being waited for: the quick check and each round's pinging, and the poll between.
TEST_F(StopWake, UnicastStopWindowTellsEachWait)
{
    ScopedScriptedProgress windows;
    state.pingShortAfterStops = 1;
    state.pollStates = {1};
    EXPECT_EQ(dispatch(32454), 0);
    ASSERT_EQ(windows.windows().size(), 1u);
    const auto& w = *windows.windows()[0];
    EXPECT_TRUE(w.modal);
    EXPECT_TRUE(w.options.marquee);
    EXPECT_FALSE(w.retryVisible);
    // The first pair is the quick check that fails, the second pair the poll and the pinging after
    // the stop, which is answered.
    const std::vector<std::string> expected{"Waiting for node to respond...",
                                            "Waiting for node to respond...pinging node",
                                            "Waiting for node to respond...",
                                            "Waiting for node to respond...pinging node",
                                            "Successfully stopped the node."};
    // The command may set the same text many times while it waits; repeats in a row are folded
    // into one, so the order of the waits is compared and not their length.
    std::vector<std::string> seen;
    for (const std::string& t : w.texts)
        if (seen.empty() || seen.back() != t)
            seen.push_back(t);
    EXPECT_EQ(seen, expected);
}

// A poll that failed is told as a failure, and the user is given time to read it.
TEST_F(StopWake, FailedStopWaitsForTheUserToReadIt)
{
    ScopedScriptedProgress windows;
    state.pingShortAfterStops = 1;
    state.pollResult = 530;
    // Run as a wake, so the same failed poll is told with the wake's text; as for the stop, the
    // result is 0.
    EXPECT_EQ(pellum::StopOrWakeNode(node.get(), true), 0);
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Wake node failed.");
    EXPECT_FALSE(windows.windows()[0]->cancelEnabled);
    EXPECT_TRUE(paused(1500));
}

// The erase waits for the node through any number of unanswered pings, checking the base station after each ten.
TEST_F(StopWake, EraseChecksTheBaseStationAfterTenUnansweredPings)
{
    halvane::test::ScriptedPrompt prompt;
    prompt.expect("Erasing the node", halvane::PromptAnswer::Yes);
    ScopedScriptedProgress windows;
    fakeNode.eeprom = {{46, 0xFFFF}, {48, 0xFFFF}, {112, 2101}, {82, 0}};
    // Twelve unanswered pings (each tried twice by the wrapper), then an answer.
    state.pingResults.assign(24, 770);
    dispatch(32911);
    // One answer ends the wait of an erase, where the trigger needs three: 24 failed tries and one
    // answered.
    EXPECT_EQ(state.count("node.Ping"), 24 + 1);
    // One verification opening the command, two after the tenth failure.
    EXPECT_EQ(state.count("base.Verify"), 3);
    ASSERT_EQ(windows.windows().size(), 1u);
    EXPECT_EQ(windows.windows()[0]->texts.front(), "Checking for erase completion on node 291");
    // The bar's positions are not fixed, just that it was moved at all.
    EXPECT_FALSE(windows.windows()[0]->positions.empty()) << "the bar moves while the node is awaited";
    EXPECT_TRUE(log.contains("Successfully erased node 291", 4, 0));
    EXPECT_EQ(g_loads, 1);
}
} // namespace
