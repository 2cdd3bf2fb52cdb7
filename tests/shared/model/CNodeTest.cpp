/*
 * Checks CNode through a fake plugin: a test scripts what the fake's slots answer, calls the node,
 * then compares the returned code with the slot calls the fake recorded. One table of wrapper
 * cases is run three ways, on a node with no operation table, with the tested slot emptied, and
 * with the slot in place. Later tests set the node's public members directly to start from a
 * chosen state, which covers EEPROM generation detection, model decoding, texts, tree refreshes,
 * plugin binding, the feature set and lazily made storage. Expected model values come from the
 * shared tables at run time where possible, so those tests follow the tables when they change.
 * File-level variables serve as argument buffers and as a recorder for callbacks that cannot
 * capture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "FakeNodePlugin.h"
#include "PauseRecorder.h"
#include "RecordingTreeCallbacks.h"
#include "TestRegistry.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "tables/NodeModelTables.h"

using halvane::test::FakeNodePlugin;
using halvane::test::PauseRecorder;

namespace
{
// The node holds the address of its sibling's table, so the two must stay together at one place.
// The tests therefore build a new pair for each case, which also keeps emptied slots and recorded
// calls from leaking into the next one.
struct BoundNode
{
    // Declared ahead of the node, so it is built before it and destroyed after it, and the node's
    // pointer into ops stays valid for the node's whole life.
    FakeNodePlugin plugin;
    CNode node{5, nullptr, nullptr, 77};
    // The table is set directly, with no registry and no BindPlugin, so m_pluginDescriptor plays
    // no part in tests that use this pair.
    BoundNode() { node.m_pluginOps = &plugin.ops; }
};

// The names come back in call order, so comparing the whole vector checks which slots ran, how
// often and in what sequence.
std::vector<std::string> slotsCalled(const FakeNodePlugin& plugin)
{
    std::vector<std::string> names;
    for (const auto& access : plugin.Accesses())
        names.push_back(access.slot);
    return names;
}

// One wrapper with the slot it should use: how to clear that slot, how to call the wrapper, and
// the code expected with and without the slot.
struct WrapperCase
{
    const char* slot;
    std::function<void(SNodePluginOps&)> empty;
    std::function<int(CNode&)> call;
    int passResult; // what the fake's slot answers
    // The answer when a table is bound but this slot is null: -1 for RunCommand and
    // BuildContextMenu, -2 for the other rows. With no table at all, the rows answer -1.
    int emptyCode;
};

// The slot name is used twice, as text for looking up the fake's call count and as the member to
// clear. The call expression is pasted after "n.", so it must be a member call. Neither lambda
// captures, so its arguments can name only constants and file-level variables.
#define ROW(slot, callExpr, pass, emptyCode)                                                                           \
    WrapperCase                                                                                                        \
    {                                                                                                                  \
#slot, [](SNodePluginOps & o) { o.slot = nullptr; }, [](CNode & n) { return n.callExpr; }, pass, emptyCode     \
    }

std::uint16_t g_word;
// The trigger test passes g_bytes + id with id up to 0xFF, so the buffer needs at least 256
// elements to keep that pointer inside it.
std::uint8_t g_bytes[264];
int g_int;
float g_float;
std::vector<std::int16_t> g_i16;
std::vector<std::int32_t> g_i32;
std::vector<float> g_f;
std::vector<std::uint16_t> g_u16;

// Differs from 0, -1 and -2, so a result passed through from the slot cannot be mistaken for
// success or for one of the wrapper's own codes.
const int G = 17; // the fake's answer for slots without behaviour of their own

// Rows that expect 0 use slots for which the fake has its own behaviour; the others expect the
// generic answer G.
std::vector<WrapperCase> wrapperCases()
{
    // The last row names ReadEepromV1 although it calls SampleChannel, because sampling goes
    // through that read slot. Clearing the slot must therefore give -2 for sampling too.
    return {
        ROW(RunCommand, RunCommand(nullptr, 32408, 0, 0, 0, nullptr), G, -1),
        ROW(BuildContextMenu, BuildContextMenu(nullptr), G, -1),
        ROW(Ping, Ping(g_bytes, 0), 0, -2),
        ROW(QuickPing, QuickPing(0), G, -2),
        ROW(SetTime, SetTime(), G, -2),
        ROW(ReadTime, ReadTime(&g_int), G, -2),
        ROW(ArmForFirmwareUpgrade, ArmForFirmwareUpgrade(), G, -2),
        ROW(DisarmFirmwareUpgrade, DisarmFirmwareUpgrade(), G, -2),
        ROW(ArmForDatalogging, ArmForDatalogging("session"), G, -2),
        ROW(TriggerArmedDatalogging, TriggerArmedDatalogging(), G, -2),
        ROW(DisarmDatalogging, DisarmDatalogging(), G, -2),
        ROW(ReadEepromV2, ReadEepromV2(108, &g_word, 0), 0, -2),
        ROW(ReadEepromWord, ReadEepromWord(108, &g_word), G, -2),
        ROW(WriteEepromWord, WriteEepromWord(108, 1), G, -2),
        ROW(ReadModbusInt16, ReadModbusInt16(1, &g_i16, 3, 1, 1), G, -2),
        ROW(ReadModbusInt32, ReadModbusInt32(1, &g_i32, 3, 1, 1), G, -2),
        ROW(ReadModbusFloat, ReadModbusFloat(1, &g_f, 3, 1, 1), G, -2),
        ROW(WriteModbusInt16, WriteModbusInt16(1, &g_u16, 6, 1, 1), G, -2),
        ROW(WriteModbusInt32, WriteModbusInt32(1, &g_i32, 16, 1, 1), G, -2),
        ROW(WriteModbusFloat, WriteModbusFloat(1, &g_f, 16, 1, 1), G, -2),
        ROW(ReadEepromV3, ReadEepromV3(108, &g_word, 0), 0, -2),
        ROW(ReadEepromV1, ReadEepromV1(108, &g_word), 0, -2),
        ROW(ReadEepromFloat, ReadEepromFloat(150, &g_float), G, -2),
        ROW(WriteEepromV2, WriteEepromV2(20, 1), 0, -2),
        ROW(WriteEepromV3, WriteEepromV3(20, 1), 0, -2),
        ROW(WriteEepromV1, WriteEepromV1(20, 1), 0, -2),
        ROW(WriteEepromFloat, WriteEepromFloat(150, 1.5f), G, -2),
        ROW(DownloadPage, DownloadPage(0, &g_word), G, -2),
        ROW(WriteFirmwareRecord, WriteFirmwareRecord(3, 0, g_bytes), G, -2),
        ROW(WriteLine, WriteLine(3, 0, g_bytes, &g_int), G, -2),
        ROW(CyclePower, CyclePower(), G, -2),
        ROW(Erase, Erase(), G, -2),
        ROW(TriggerNode, TriggerNode(1, g_bytes), G, -2),
        ROW(StartStream, StartStream(), G, -2),
        ROW(ReadStream, ReadStream(&g_u16, 4), G, -2),
        ROW(Sleep, Sleep(), G, -2),
        ROW(AutoBalance, AutoBalance(1, 2048), G, -2),
        ROW(ShuntCalibrate, ShuntCalibrate(1, 1.0f, 2.0f, 3.0f, &g_float), G, -2),
        ROW(StopNode, StopNode(), 0, -2),
        ROW(CancelStop, CancelStop(), G, -2),
        ROW(PollStopStatus, PollStopStatus(&g_int), G, -2),
        ROW(ReadEepromV1, SampleChannel(2, &g_word), 0, -2),
    };
}
#undef ROW
} // namespace

// A missing table is reported ahead of a missing slot: rows that give -2 for an empty slot still
// give -1 here.
TEST(CNodeWrappers, UnboundNodeAnswersMinusOneEverywhere)
{
    CNode node(5, nullptr, nullptr, 1);
    for (const auto& c : wrapperCases())
    {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(-1, c.call(node));
    }
    // These three are checked apart from the table: PingShort reports only true or false, and
    // ReadEeprom and WriteEeprom choose among several slots, so no single row fits them.
    EXPECT_FALSE(node.PingShort());
    EXPECT_EQ(-1, node.ReadEeprom(108, &g_word));
    EXPECT_EQ(-1, node.WriteEeprom(108, 1));
}

TEST(CNodeWrappers, EmptySlotGivesItsCodeAndCallsNothing)
{
    for (const auto& c : wrapperCases())
    {
        SCOPED_TRACE(c.slot);
        BoundNode b;
        // With the generic answer set, a wrapper that wrongly fell back to another generic slot
        // would return 17 and not the expected code.
        b.plugin.genericResult = G;
        // This changes the fake's own table, which is why the pair is rebuilt inside the loop.
        c.empty(b.plugin.ops);
        EXPECT_EQ(c.emptyCode, c.call(b.node));
        EXPECT_EQ(0, b.plugin.Calls(c.slot));
    }
}

TEST(CNodeWrappers, BoundSlotResultPassesThroughFromOneCall)
{
    for (const auto& c : wrapperCases())
    {
        SCOPED_TRACE(c.slot);
        BoundNode b;
        b.plugin.genericResult = G;
        EXPECT_EQ(c.passResult, c.call(b.node));
        // The count matters for Ping and StopNode, which can repeat a call. Their rows expect 0, a
        // result that ends both after the first call.
        EXPECT_EQ(1, b.plugin.Calls(c.slot));
    }
}

TEST(CNodeWrappers, ArgumentsReachTheSlot)
{
    BoundNode b;
    b.node.StartStream();
    b.node.SampleChannel(2, &g_word);
    auto accesses = b.plugin.Accesses();
    // Stops the test here if the count is wrong, since the lines below index both entries.
    ASSERT_EQ(2u, accesses.size());
    EXPECT_EQ(0, accesses[0].flag); // the stream always starts with flag 0
    // Sampling is a version 1 read at a special address: channel 2 arrives at the slot as 259.
    EXPECT_EQ(259, accesses[1].address);
}

namespace
{
// The slot is a plain function pointer and cannot capture, so the recorder leaves its arguments in
// these file-level variables.
int g_triggerId = -1;
std::uint8_t* g_triggerValue = nullptr;
int recordTrigger(CNode*, int id, std::uint8_t* value)
{
    g_triggerId = id;
    g_triggerValue = value;
    return 0;
}
} // namespace

TEST(CNodeWrappers, TriggerPassesBothValuesOn)
{
    // The values cover both ends of a byte and the largest signed one. Narrowing through a signed
    // byte would turn 0xFF into -1 and fail the comparison.
    for (int id : {0, 1, 0x7F, 0xFF})
    {
        SCOPED_TRACE(id);
        BoundNode b;
        b.plugin.ops.TriggerNode = &recordTrigger;
        // Reset to values that no case passes, so a call that never reaches the recorder cannot
        // succeed on what the previous round left behind.
        g_triggerId = -1;
        g_triggerValue = nullptr;
        EXPECT_EQ(0, b.node.TriggerNode(id, g_bytes + id));
        EXPECT_EQ(id, g_triggerId);
        EXPECT_EQ(g_bytes + id, g_triggerValue);
    }
}

// Ping makes at most two calls and returns the result of the last one made.
TEST(CNodeWrappers, PingIsRepeatedOnceAfterAFailure)
{
    struct Case
    {
        std::vector<int> results;
        int expected;
        int calls;
    };
    // With 530 then 770 the answer is 770, so the second result replaces the first. In the last
    // case a third call would have given 0, but the node stops after two and returns 770.
    const Case cases[] = {{{0}, 0, 1}, {{530, 0}, 0, 2}, {{530, 770}, 770, 2}, {{770, 770, 0}, 770, 2}};
    for (const auto& c : cases)
    {
        BoundNode b;
        b.plugin.pingResults = c.results;
        EXPECT_EQ(c.expected, b.node.Ping(g_bytes, 0));
        EXPECT_EQ(c.calls, b.plugin.Calls("Ping"));
    }
}

// PingShort stops at the first answer and gives up after six calls.
TEST(CNodeWrappers, PingShortTriesAtMostSixTimes)
{
    struct Case
    {
        int answersOnCall;
        bool expected;
        int calls;
    };
    // Zero means the fake never answers. An answer on call 6 is just in time, while one on call 7
    // comes too late: the node returns false after six calls.
    const Case cases[] = {{1, true, 1}, {3, true, 3}, {6, true, 6}, {7, false, 6}, {0, false, 6}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.answersOnCall);
        BoundNode b;
        b.plugin.pingShortAnswersOnCall = c.answersOnCall;
        EXPECT_EQ(c.expected, b.node.PingShort());
        EXPECT_EQ(c.calls, b.plugin.Calls("PingShort"));
    }
    // A bound node with this slot empty also reports false, so a caller cannot tell a missing slot
    // from a silent node.
    BoundNode empty;
    empty.plugin.ops.PingShort = nullptr;
    EXPECT_FALSE(empty.node.PingShort());
}

// Only 820 leads to another stop call, with a pause of 10 before each repeat and four calls at
// most. Another code ends the loop at once and is returned.
TEST(CNodeWrappers, StopIsRepeatedWhileTheNodeAsksForIt)
{
    struct Case
    {
        std::vector<int> results;
        int expected;
        int calls;
        std::vector<int> pauses;
    };
    // For 820, 820, 530 there are two pauses and three calls, and 530 is returned. With a constant
    // 820 the node makes four calls but only three pauses, as nothing is waited for after the last
    // one.
    const Case cases[] = {
        {{0}, 0, 1, {}}, {{820, 0}, 0, 2, {10}}, {{820}, 820, 4, {10, 10, 10}}, {{820, 820, 530}, 530, 3, {10, 10}}};
    for (const auto& c : cases)
    {
        // Has to exist before StopNode runs, so that the pauses made during the call are recorded.
        PauseRecorder pauses;
        BoundNode b;
        b.plugin.stopResults = c.results;
        EXPECT_EQ(c.expected, b.node.StopNode());
        EXPECT_EQ(c.calls, b.plugin.Calls("StopNode"));
        EXPECT_EQ(c.pauses, pauses.Pauses());
    }
}

// Detection reads location 108 with V3, then V2, then V1, and skips V3 when its slot is empty. A
// V3 answer settles generation 3 at once. If an older read answers, the firmware version it
// returned decides the generation, which may be newer than the read that worked.
TEST(CNodeEeprom, GenerationDetection)
{
    struct Case
    {
        const char* what;
        bool v3, v2, v1;     // which reads answer
        // Slot 21 is ReadEepromV3, slot 12 is ReadEepromV2 and slot 22 is ReadEepromV1, as the
        // loop below shows when it clears them.
        bool slot21, slot22; // slots present (slot 12 always)
        int major, minor;    // firmware in location 108
        // The code of the last probe when none answers: 530 from a silent V1 read, or -2 when the
        // V1 slot is empty. The generation then stays 0, meaning not known.
        int result;
        int generation;
        std::vector<std::string> reads;
    };
    // The rows sit on both sides of the version limits: 8.20 gives generation 2 and 8.21 gives 3,
    // while 6.13 gives 1 and 7.00 gives 2. "only 22, 8.21" ends at generation 3 although just the
    // V1 read answered.
    const Case cases[] = {
        {"slot 21 answers", true, true, true, true, true, 9, 5, 0, 3, {"ReadEepromV3"}},
        {"only 12, 8.20", false, true, false, true, true, 8, 20, 0, 2, {"ReadEepromV3", "ReadEepromV2"}},
        {"only 12, 8.21", false, true, false, true, true, 8, 21, 0, 3, {"ReadEepromV3", "ReadEepromV2"}},
        {"only 12, 9.05", false, true, false, true, true, 9, 5, 0, 3, {"ReadEepromV3", "ReadEepromV2"}},
        {"no slot 21, 12 with 7.30", false, true, false, false, true, 7, 30, 0, 2, {"ReadEepromV2"}},
        {"only 22, 6.13",
         false,
         false,
         true,
         true,
         true,
         6,
         13,
         0,
         1,
         {"ReadEepromV3", "ReadEepromV2", "ReadEepromV1"}},
        {"only 22, 7.00", false, false, true, true, true, 7, 0, 0, 2, {"ReadEepromV3", "ReadEepromV2", "ReadEepromV1"}},
        {"only 22, 8.21",
         false,
         false,
         true,
         true,
         true,
         8,
         21,
         0,
         3,
         {"ReadEepromV3", "ReadEepromV2", "ReadEepromV1"}},
        {"silent node",
         false,
         false,
         false,
         true,
         true,
         8,
         21,
         530,
         0,
         {"ReadEepromV3", "ReadEepromV2", "ReadEepromV1"}},
        {"silent, no slot 22", false, false, false, true, false, 8, 21, -2, 0, {"ReadEepromV3", "ReadEepromV2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BoundNode b;
        b.plugin.SetFirmware(c.major, c.minor);
        b.plugin.answersV3 = c.v3;
        b.plugin.answersV2 = c.v2;
        b.plugin.answersV1 = c.v1;
        if (!c.slot21)
            b.plugin.ops.ReadEepromV3 = nullptr;
        if (!c.slot22)
            b.plugin.ops.ReadEepromV1 = nullptr;
        EXPECT_EQ(c.result, b.node.DetectEepromProtocol());
        EXPECT_EQ(c.generation, b.node.m_eepromProtocol);
        // Compares the full sequence, so an extra probe after the first answer fails as much as a
        // missing one.
        EXPECT_EQ(c.reads, slotsCalled(b.plugin));
        for (const auto& access : b.plugin.Accesses())
        {
            EXPECT_EQ(108, access.address);
            // Probes made through V3 and V2 carry flag 1, unlike ordinary reads, which use 0.
            // ReadEepromV1 takes no flag argument, so there is none to check.
            if (access.slot != "ReadEepromV1")
            {
                EXPECT_EQ(1, access.flag) << access.slot;
            }
        }
    }
    CNode unbound(5, nullptr, nullptr, 1);
    EXPECT_EQ(-1, unbound.DetectEepromProtocol());
}

TEST(CNodeEeprom, ReadRoutesThroughTheDetectedGenerationWithFlagZero)
{
    struct Case
    {
        int major, minor;
        bool v3;
        std::string slot;
    };
    // Each row lets detection settle on one generation: 6.13 gives 1, 8.20 gives 2, and an
    // answering V3 read gives 3.
    const Case cases[] = {{6, 13, false, "ReadEepromV1"}, {8, 20, false, "ReadEepromV2"}, {9, 0, true, "ReadEepromV3"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.slot);
        BoundNode b;
        b.plugin.SetFirmware(c.major, c.minor);
        b.plugin.answersV3 = c.v3;
        // For the first row V2 must stay silent too, so that detection goes on to the V1 read.
        b.plugin.answersV2 = c.slot != "ReadEepromV1";
        b.plugin.eeprom[20] = 0x1234;
        std::uint16_t value = 0;
        ASSERT_EQ(0, b.node.ReadEeprom(20, &value));
        EXPECT_EQ(0x1234, value);
        auto accesses = b.plugin.Accesses();
        ASSERT_FALSE(accesses.empty());
        // Only the last access is the requested read. Those before it are detection probes at
        // location 108.
        EXPECT_EQ(c.slot, accesses.back().slot);
        EXPECT_EQ(20, accesses.back().address);
        EXPECT_EQ(0, accesses.back().flag);
        // Known from now on: the next read goes straight to the slot.
        b.plugin.ClearCalls();
        ASSERT_EQ(0, b.node.ReadEeprom(22, &value));
        EXPECT_EQ(std::vector<std::string>{c.slot}, slotsCalled(b.plugin));
    }
}

// A failed detection is not remembered. Each read goes through the three probes again and returns
// their code without trying location 20, which makes six accesses for two reads.
TEST(CNodeEeprom, SilentNodeIsProbedAgainOnEveryRead)
{
    BoundNode b;
    b.plugin.answersV1 = b.plugin.answersV2 = b.plugin.answersV3 = false;
    b.plugin.silentResult = 770;
    std::uint16_t value = 0;
    EXPECT_EQ(770, b.node.ReadEeprom(20, &value));
    EXPECT_EQ(770, b.node.ReadEeprom(20, &value));
    EXPECT_EQ(6u, b.plugin.Accesses().size());
    EXPECT_EQ(0, b.node.m_eepromProtocol);
}

// With no known generation, the write itself serves as the probe: it is tried through V3, V2 and
// V1 until one succeeds, and no firmware version is read. The slot that worked sets the
// generation.
TEST(CNodeEeprom, WriteProbesNewestFirstAndKeepsTheGenerationThatWorked)
{
    struct Case
    {
        bool v3, v2, v1, slot25;
        int result;
        int generation;
        std::vector<std::string> writes;
    };
    // In the fourth row all three writes fail, so the last code, 530, is returned and the
    // generation stays 0. In the fifth the V3 slot is empty and is passed over, so V2 is the first
    // call and sets generation 2.
    const Case cases[] = {
        {true, true, true, true, 0, 3, {"WriteEepromV3"}},
        {false, true, true, true, 0, 2, {"WriteEepromV3", "WriteEepromV2"}},
        {false, false, true, true, 0, 1, {"WriteEepromV3", "WriteEepromV2", "WriteEepromV1"}},
        {false, false, false, true, 530, 0, {"WriteEepromV3", "WriteEepromV2", "WriteEepromV1"}},
        {true, true, true, false, 0, 2, {"WriteEepromV2"}},
    };
    for (const auto& c : cases)
    {
        BoundNode b;
        b.plugin.answersV3 = c.v3;
        b.plugin.answersV2 = c.v2;
        b.plugin.answersV1 = c.v1;
        if (!c.slot25)
            b.plugin.ops.WriteEepromV3 = nullptr;
        EXPECT_EQ(c.result, b.node.WriteEeprom(40, 0x0BEE));
        EXPECT_EQ(c.generation, b.node.m_eepromProtocol);
        EXPECT_EQ(c.writes, slotsCalled(b.plugin));
        // The count is tested first, so the value is looked up only when the location exists. On
        // failure both sides must be false: nothing may have been stored.
        EXPECT_EQ(c.result == 0, b.plugin.eeprom.count(40) == 1 && b.plugin.eeprom[40] == 0x0BEE);
    }
}

TEST(CNodeEeprom, WriteWithAKnownGenerationUsesOnlyItsSlot)
{
    const std::pair<int, std::string> cases[] = {{1, "WriteEepromV1"}, {2, "WriteEepromV2"}, {3, "WriteEepromV3"}};
    for (const auto& [generation, slot] : cases)
    {
        BoundNode b;
        b.node.m_eepromProtocol = static_cast<std::uint16_t>(generation);
        // The fake refuses all three generations, so falling back to another slot would show up as
        // extra names in the call list.
        b.plugin.answersV1 = b.plugin.answersV2 = b.plugin.answersV3 = false;
        EXPECT_EQ(530, b.node.WriteEeprom(40, 1)); // a failure is not probed further
        EXPECT_EQ(std::vector<std::string>{slot}, slotsCalled(b.plugin));
    }
}

// Each failed attempt is followed by a recorded pause, the final one included, and a success
// returns at once without pausing. Zero or negative tries return false without reading.
TEST(CNodeEeprom, RetryingReadPausesOnlyForItsLastAttempts)
{
    struct Case
    {
        int tries;
        int answersOnAttempt; // 0: never
        bool expected;
        std::vector<int> pauses;
    };
    // With 10 tries the first seven failures pause for 0 and the last three for 5. With 4 tries
    // all four pause for 0, so a short run never reaches the longer pause.
    const Case cases[] = {
        {10, 0, false, {0, 0, 0, 0, 0, 0, 0, 5, 5, 5}},
        {10, 1, true, {}},
        {4, 0, false, {0, 0, 0, 0}},
        {0, 1, false, {}},
        {-3, 1, false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tries);
        PauseRecorder pauses;
        BoundNode b;
        // A known generation skips detection, whose probes would otherwise be added to the reads
        // counted below.
        b.node.m_eepromProtocol = 2;
        // The fake either answers from the first read or not at all, so 0 and 1 are the only
        // values of answersOnAttempt this loop can handle.
        b.plugin.answersV2 = c.answersOnAttempt == 1;
        std::uint16_t value = 0;
        EXPECT_EQ(c.expected, b.node.ReadEepromRetry(108, &value, c.tries));
        EXPECT_EQ(c.pauses, pauses.Pauses());
        int reads = c.tries <= 0 ? 0 : (c.answersOnAttempt == 1 ? 1 : c.tries);
        EXPECT_EQ(reads, b.plugin.Calls("ReadEepromV2"));
    }
}

TEST(CNodeEeprom, LocationsByName)
{
    BoundNode b;
    b.node.m_eepromProtocol = 2;
    b.plugin.SetFirmware(8, 21);
    std::uint16_t value = 0;
    // An unknown name gives -1 before any slot is called. Names are matched with their case, so
    // "fw_version" is unknown although "FW_VERSION" is found.
    EXPECT_EQ(-1, b.node.ReadEepromByName("NOT_A_LOCATION", &value));
    EXPECT_EQ(-1, b.node.WriteEepromByName("fw_version", 1));
    EXPECT_TRUE(b.plugin.Accesses().empty());
    EXPECT_EQ(0, b.node.ReadEepromByName("FW_VERSION", &value));
    // The major version is in the high byte and the minor in the low one: 8.21 is 0x08 and 0x15,
    // hence 0x0815.
    EXPECT_EQ(0x0815, value);
    EXPECT_EQ(0, b.node.WriteEepromByName("CYCLE_POWER", 1));
    EXPECT_EQ(1, b.plugin.eeprom[250]);
}

namespace
{
// A model type that has a legacy number and one that has a two-part number, from the shared tables.
std::int32_t typeWithLegacyNumber()
{
    // Takes the first type whose number leads back to that same type. A type whose number resolves
    // to another one would break the comparisons in the tests that use it.
    for (std::int32_t t = 1; t <= kLastNodeModelType; ++t)
        if (GetLegacyModelNumber(t) != 0 && FindModelTypeByLegacyNumber(GetLegacyModelNumber(t)) == t)
            return t;
    // The search starts at 1, so 0 can mean that no type fits.
    return 0;
}

// Returns a type that its own family and first listed option lead back to, or 0 if there is none.
// The two outputs are written only on success.
std::int32_t typeWithFamily(std::uint16_t* family, std::uint16_t* option)
{
    for (std::int32_t t = 1; t <= kLastNodeModelType; ++t)
    {
        auto options = GetModelOptions(t);
        // Families 0 and 1 are passed over. The serial text test shows family 1 being treated like
        // a blank one, so it would not do as an example of a usable family.
        if (GetModelFamily(t) > 1 && !options.empty() &&
            FindModelTypeByOption(GetModelFamily(t), options[0].option) == t)
        {
            *family = GetModelFamily(t);
            *option = options[0].option;
            return t;
        }
    }
    return 0;
}
} // namespace

TEST(CNodeModel, ReadModelInfoUsesTheLegacyNumberWhenTheFamilyIsBlank)
{
    const std::int32_t type = typeWithLegacyNumber();
    ASSERT_NE(0, type);
    // Each of these three values in location 46 counts as no family and sends the decoding to the
    // legacy number in location 112.
    for (std::uint16_t blank : {std::uint16_t(0), std::uint16_t(0xAAAA), std::uint16_t(0xFFFF)})
    {
        SCOPED_TRACE(blank);
        BoundNode b;
        // Set in advance so that detection does not add its probes at location 108 to the
        // addresses compared below.
        b.node.m_eepromProtocol = 2;
        b.plugin.eeprom[46] = blank;
        b.plugin.eeprom[48] = 0xAAAA;
        b.plugin.eeprom[112] = GetLegacyModelNumber(type);
        b.plugin.eeprom[82] = 0;
        ASSERT_TRUE(b.node.ReadModelInfo(3));
        EXPECT_EQ(type, b.node.m_modelType);
        EXPECT_EQ(GetLegacyModelNumber(type), b.node.m_legacyModelNumber);
        EXPECT_EQ(GetModelConverter(type).adcMax, b.node.m_adcMax);
        EXPECT_EQ(GetDefaultChannelMask(type), b.node.m_defaultChannelMask);
        std::vector<int> addresses;
        for (const auto& access : b.plugin.Accesses())
            addresses.push_back(access.address);
        // Both family words are read first, then the two legacy ones, each exactly once when the
        // reads succeed.
        EXPECT_EQ((std::vector<int>{46, 48, 112, 82}), addresses);
    }
}

TEST(CNodeModel, ReadModelInfoDecodesTheFamilyAndOption)
{
    std::uint16_t family = 0;
    std::uint16_t option = 0;
    const std::int32_t type = typeWithFamily(&family, &option);
    ASSERT_NE(0, type);
    BoundNode b;
    b.node.m_eepromProtocol = 3;
    b.plugin.eeprom[46] = family;
    b.plugin.eeprom[48] = option;
    ASSERT_TRUE(b.node.ReadModelInfo(1));
    EXPECT_EQ(type, b.node.m_modelType);
    EXPECT_EQ(family, b.node.m_modelFamily);
    EXPECT_EQ(option, b.node.m_modelOption);
    // A usable family and option are enough: locations 112 and 82 are not read at all.
    EXPECT_EQ(2u, b.plugin.Accesses().size());
}

// The model is replaced only after the needed reads have succeeded. Whichever of the four fails,
// the earlier type, number and converter values must remain, so that the node never holds a mix of
// old and new.
TEST(CNodeModel, FailedReadKeepsThePreviousModel)
{
    for (int failing : {46, 48, 112, 82})
    {
        SCOPED_TRACE(failing);
        BoundNode b;
        b.node.m_eepromProtocol = 2;
        b.node.m_modelType = 9;
        b.node.m_legacyModelNumber = 1234;
        b.node.m_adcMax = 65535;
        b.node.m_adcBits = 16;
        // A blank family makes the node go on to 112 and 82. With a usable one, failures at those
        // two would never be met.
        b.plugin.eeprom[46] = 0xAAAA;
        b.plugin.failingAddresses = {failing};
        EXPECT_FALSE(b.node.ReadModelInfo(2));
        EXPECT_EQ(9, b.node.m_modelType);
        EXPECT_EQ(1234, b.node.m_legacyModelNumber);
        EXPECT_EQ(65535, b.node.m_adcMax);
        EXPECT_EQ(16, b.node.m_adcBits);
    }
}

TEST(CNodeModel, ModelFromAPageImage)
{
    const std::int32_t type = typeWithLegacyNumber();
    std::uint16_t page[NODE_PAGE_WORDS] = {};
    // Locations are byte addresses while the page is an array of 16-bit words, so location 46 is
    // index 23 and location 112 is index 56.
    page[46 / 2] = 0xFFFF;
    page[112 / 2] = GetLegacyModelNumber(type);
    CNode node(5, nullptr, nullptr, 1);
    node.m_modelType = 33;
    node.SetModelFromInfo(page);
    EXPECT_EQ(type, node.m_modelType);
}

// Three outcomes are told apart: a known number replaces type, converter and channel mask; an
// unknown number is stored but leaves those alone; a family out of range changes nothing, not even
// the stored family and option.
TEST(CNodeModel, DecodingAnUnknownNumberKeepsTheTypeButStoresTheNumber)
{
    std::uint16_t family = 0;
    std::uint16_t option = 0;
    const std::int32_t familyType = typeWithFamily(&family, &option);
    const std::int32_t legacyType = typeWithLegacyNumber();
    ASSERT_NE(0, familyType);
    ASSERT_NE(0, legacyType);
    // A node that already knows it is type 50 (23-bit converter, mask 0x09).
    auto known = []
    {
        // Each block gets a new node, since decoding alters it. The starting numbers 4321, 7 and 8
        // differ from the 9999 used below, so an overwritten field can be told from an untouched
        // one.
        auto node = std::make_unique<CNode>(5, nullptr, nullptr, 1);
        node->m_modelType = 50;
        node->m_adcMax = 0x7FFFFF;
        node->m_adcBits = 23;
        node->m_legacyModelNumber = 4321;
        node->m_modelFamily = 7;
        node->m_modelOption = 8;
        node->m_defaultChannelMask = 0x09;
        return node;
    };
    {
        SCOPED_TRACE("legacy number in the table");
        auto node = known();
        EXPECT_TRUE(node->SetModelFromLegacyNumber(GetLegacyModelNumber(legacyType), 0));
        EXPECT_EQ(legacyType, node->m_modelType);
        EXPECT_EQ(GetModelConverter(legacyType).adcMax, node->m_adcMax);
        EXPECT_EQ(GetModelConverter(legacyType).adcBits, node->m_adcBits);
        EXPECT_EQ(GetLegacyModelNumber(legacyType), node->m_legacyModelNumber);
        EXPECT_EQ(GetDefaultChannelMask(legacyType), node->m_defaultChannelMask);
    }
    {
        SCOPED_TRACE("legacy number not in the table");
        auto node = known();
        // An unlisted number still returns true, so the result alone does not tell a caller that
        // the type was recognised.
        EXPECT_TRUE(node->SetModelFromLegacyNumber(9999, 0));
        EXPECT_EQ(50, node->m_modelType);
        EXPECT_EQ(0x7FFFFF, node->m_adcMax);
        EXPECT_EQ(23, node->m_adcBits);
        EXPECT_EQ(9999, node->m_legacyModelNumber);
        EXPECT_EQ(0x09, node->m_defaultChannelMask);
    }
    {
        SCOPED_TRACE("a family's listed option");
        auto node = known();
        // The family is in the upper 16 bits and the option in the lower 16.
        EXPECT_TRUE(node->SetModelFromFamily((std::uint32_t(family) << 16) | option));
        EXPECT_EQ(familyType, node->m_modelType);
        EXPECT_EQ(GetModelConverter(familyType).adcBits, node->m_adcBits);
        EXPECT_EQ(family, node->m_modelFamily);
        EXPECT_EQ(option, node->m_modelOption);
        EXPECT_EQ(GetDefaultChannelMask(familyType), node->m_defaultChannelMask);
    }
    {
        SCOPED_TRACE("a known family with an option it does not list");
        auto node = known();
        const std::uint16_t cobrin = GetModelFamily(4);
        // The family is taken from the tables but 9999 is not among its options. Both numbers are
        // stored, while type 50 and its converter values stay.
        EXPECT_TRUE(node->SetModelFromFamily((std::uint32_t(cobrin) << 16) | 9999));
        EXPECT_EQ(50, node->m_modelType);
        EXPECT_EQ(23, node->m_adcBits);
        EXPECT_EQ(cobrin, node->m_modelFamily);
        EXPECT_EQ(9999, node->m_modelOption);
        EXPECT_EQ(0x09, node->m_defaultChannelMask);
    }
    {
        SCOPED_TRACE("a family outside the known range");
        auto node = known();
        // Splits into family 0xFFFF and option 1. The earlier family 7 and option 8 must survive,
        // unlike in the block above.
        node->SetModelFromFamily(0xFFFF0001u);
        EXPECT_EQ(50, node->m_modelType);
        EXPECT_EQ(0x7FFFFF, node->m_adcMax);
        EXPECT_EQ(23, node->m_adcBits);
        EXPECT_EQ(7, node->m_modelFamily);
        EXPECT_EQ(8, node->m_modelOption);
        EXPECT_EQ(4321, node->m_legacyModelNumber);
        EXPECT_EQ(0x09, node->m_defaultChannelMask);
    }
}

TEST(CNodeText, FirmwareAndSerial)
{
    struct Case
    {
        std::uint16_t family, option;
        int legacy;
        std::uint32_t serial;
        const char* expected;
    };
    // The long form pads family and option to four digits and the serial to five. The short form
    // pads legacy number and serial to four each, and is used when either the family or the option
    // is blank, as in the third row, where only the option is.
    const Case cases[] = {
        {7001, 100, 0, 123, "7001-0100-00123"},
        {0xFFFF, 0xFFFF, 2101, 456, "2101-0456"},
        {7001, 0xAAAA, 2101, 7, "2101-0007"},
        {1, 5, 2101, 7, "2101-0007"},
        {0, 0, 0, 0, "0000-0000"},
    };
    for (const auto& c : cases)
    {
        CNode node(5, nullptr, nullptr, 1);
        node.m_modelFamily = c.family;
        node.m_modelOption = c.option;
        node.m_legacyModelNumber = c.legacy;
        node.SetSerialNumber(c.serial);
        EXPECT_EQ(c.expected, node.GetSerialText());
    }
    // The minor version is padded to two digits, so 8.05 and 8.50 stay distinct.
    const std::tuple<int, int, const char*> firmware[] = {{8, 5, "8.05"}, {10, 21, "10.21"}, {0, 0, "0.00"}};
    for (const auto& [major, minor, text] : firmware)
    {
        CNode node(5, nullptr, nullptr, 1);
        node.SetFirmwareVersion(major, minor);
        EXPECT_EQ(text, node.GetFirmwareText());
    }
}

// A label comes first, with the node number after it in brackets; without one the text starts with
// "Node". At most one status mark follows, then the radio channel if asked for.
TEST(CNodeText, TreeLabels)
{
    struct Case
    {
        std::uint16_t address;
        const char* label;
        bool sync, ldc, fresh, withFrequency;
        std::uint16_t channel;
        const char* expected;
    };
    // Sync wins over LDC, and LDC over NEW: the third row sets all three flags and shows only
    // "(Sync)". Channel 0 is still printed when the frequency is requested.
    const Case cases[] = {
        {12, "", false, true, false, true, 15, "Node 12 (LDC) (Freq: 15)"},
        {7, "Bridge A", true, false, true, false, 11, "Bridge A (Node 7) (Sync)"},
        {7, "Bridge A", true, true, true, false, 11, "Bridge A (Node 7) (Sync)"},
        {9, "", false, false, true, false, 11, "Node 9 (NEW)"},
        {9, "", false, true, true, false, 11, "Node 9 (LDC)"},
        {300, "", false, false, false, false, 20, "Node 300"},
        {300, "", false, false, false, true, 0, "Node 300 (Freq: 0)"},
        {7, "Bridge A", false, true, true, true, 26, "Bridge A (Node 7) (LDC) (Freq: 26)"},
        {65535, "", false, false, true, true, 11, "Node 65535 (NEW) (Freq: 11)"},
    };
    for (const auto& c : cases)
    {
        CNode node(c.address, nullptr, nullptr, 1);
        node.SetLabel(c.label);
        node.m_syncSampling = c.sync;
        node.m_lowDutyCycle = c.ldc;
        node.m_new = c.fresh;
        node.m_radioChannel = c.channel;
        EXPECT_EQ(c.expected, node.GetTreeLabel(c.withFrequency)) << c.expected;
    }
}

TEST(CNodeState, SettersRefreshTheTreeOnlyOnAChange)
{
    halvane::test::RecordingTreeCallbacks tree;
    CNode node(5, nullptr, nullptr, 42);
    node.SetNew(true); // no record yet: nothing to refresh
    // The node keeps this address, so the recorder is declared before the node and outlives it.
    node.m_treeCallbacks = &tree.record;
    // The flag was already set above, so this is no change and the count stays at 0.
    node.SetNew(true);
    EXPECT_EQ(0, tree.Count("RefreshItem", 42));
    node.SetNew(false);
    node.SetChanged(true);
    node.SetState(NODE_STATE_AVAILABLE); // already
    node.SetState(NODE_STATE_UNAVAILABLE);
    node.SetSyncSampling(true);
    // The four are SetNew(false), SetChanged(true), the change to unavailable and
    // SetSyncSampling(true). Setting the state it already had adds none.
    EXPECT_EQ(4, tree.Count("RefreshItem", 42));
    EXPECT_EQ(NODE_STATE_UNAVAILABLE, node.m_state);
}

TEST(CNodeState, LeavingLowDutyCycleClearsTheSamplingFlags)
{
    halvane::test::RecordingTreeCallbacks tree;
    CNode node(5, nullptr, nullptr, 42);
    node.m_treeCallbacks = &tree.record;
    node.SetLowDutyCycle(true);
    // Written straight to the members, so neither line adds a refresh to the count checked below.
    node.m_samplingStarted = true;
    node.m_syncSampling = true;
    node.SetLowDutyCycle(false);
    EXPECT_FALSE(node.m_samplingStarted);
    EXPECT_FALSE(node.m_syncSampling);
    // One refresh for entering and one for leaving. Clearing the two sampling flags on the way out
    // causes no further ones.
    EXPECT_EQ(2, tree.Count("RefreshItem", 42));
    node.MarkInfoCached(true);
    EXPECT_TRUE(node.m_infoCached);
    // Marking the information as cached also marks the node as identified.
    EXPECT_TRUE(node.m_identified);
}

TEST(CNodeBinding, BindAndPendingSwitch)
{
    // The tables and the registry are declared before the node, which keeps pointers into them, so
    // they outlive it.
    FakeNodePlugin pellum;
    SNodePluginOps other{};
    halvane::test::TestRegistry plugins;
    PXChPlugin* pellumDescriptor = plugins.Add("Node", "Pellum 2.4 Ghz", &pellum.ops);
    PXChPlugin* otherDescriptor = plugins.Add("Node", "Other", &other);

    CNode node(5, nullptr, nullptr, 1);
    EXPECT_FALSE(node.BindPlugin("Node", "Missing", &plugins.registry));
    EXPECT_EQ(nullptr, node.m_pluginOps);
    ASSERT_TRUE(node.BindPlugin("Node", "Pellum 2.4 Ghz", &plugins.registry));
    EXPECT_EQ(pellumDescriptor, node.m_pluginDescriptor);
    EXPECT_EQ(&pellum.ops, node.m_pluginOps);
    // The name exists but under another category, so both parts have to match.
    EXPECT_FALSE(node.BindPlugin("Basestation", "Pellum 2.4 Ghz", &plugins.registry));
    EXPECT_EQ(&pellum.ops, node.m_pluginOps); // a failed bind changes nothing

    node.m_pendingSwitch = {true, "Node", "Gone", true, 32408};
    // A switch to a missing plugin keeps the current binding but still clears the request,
    // deferred command 32408 included. A later call therefore does not try it again.
    EXPECT_FALSE(node.ApplyPendingPlugin(&plugins.registry));
    EXPECT_EQ(&pellum.ops, node.m_pluginOps);
    EXPECT_EQ("Pellum 2.4 Ghz", node.GetPluginName());
    EXPECT_FALSE(node.m_pendingSwitch.m_pending);
    EXPECT_FALSE(node.m_pendingSwitch.m_deferred);
    EXPECT_EQ(0, node.m_pendingSwitch.m_deferredCommand);
    EXPECT_TRUE(node.m_pendingSwitch.m_category.empty());

    node.m_pendingSwitch = {true, "Node", "Other", false, 0};
    EXPECT_TRUE(node.ApplyPendingPlugin(&plugins.registry));
    EXPECT_EQ(otherDescriptor, node.m_pluginDescriptor);
    EXPECT_EQ("Other", node.GetPluginName());
    EXPECT_TRUE(node.m_pendingSwitch.m_name.empty());
}

TEST(CNodeFeatures, FeatureSetFollowsModelAndFirmware)
{
    CNode node(5, nullptr, nullptr, 1);
    node.m_modelType = 30;
    node.SetFirmwareVersion(8, 15);
    node.m_microcontroller = 4;
    FeatureSet* features = node.GetFeatureSet();
    ASSERT_NE(nullptr, features);
    // The set is made once and kept: a second call returns the same object.
    EXPECT_EQ(features, node.GetFeatureSet());
    EXPECT_EQ(30, features->m_modelType);
    EXPECT_EQ(8, features->m_firmwareMajor);
    EXPECT_EQ(15, features->m_firmwareMinor);
    EXPECT_EQ(4, features->m_microcontroller);

    node.SetFirmwareVersion(9, 1);
    // The set holds its own copy of model, firmware and microcontroller, so a change on the node
    // is not seen until RefreshFeatureSet runs.
    EXPECT_EQ(15, features->m_firmwareMinor); // untouched until refreshed
    node.RefreshFeatureSet();
    // With the model type unchanged, the refresh updates the existing object, and pointers to it
    // stay good.
    EXPECT_EQ(features, node.m_featureSet);
    EXPECT_EQ(9, features->m_firmwareMajor);

    node.m_modelType = 48;
    // After a change of model type the test reads through m_featureSet again and no longer uses
    // the earlier pointer, as nothing here promises that the object is kept.
    node.RefreshFeatureSet();
    ASSERT_NE(nullptr, node.m_featureSet);
    EXPECT_EQ(48, node.m_featureSet->m_modelType);
    EXPECT_EQ(9, node.m_featureSet->m_firmwareMajor);
}

// The node's page image and channel texts: no room until written, the unwritten read as zeros and empty texts, a
// copy is its own, and threads that write first at once share one room.
TEST(CNodeLazyRoom, MadeOnFirstWriteAndCopiedWhole)
{
    CNode node(7, nullptr, nullptr, kNoTreeItem);
    // Reads go through a const reference so that they use the const access, which makes no room.
    // The emptiness checks below must come before the first write through the node itself.
    const CNode& reader = node;
    EXPECT_EQ(reader.m_eepromSnapshot[36], 0);
    EXPECT_EQ(std::count(reader.m_eepromSnapshot.begin(), reader.m_eepromSnapshot.end(), 0), NODE_PAGE_WORDS);
    EXPECT_FALSE(node.m_eepromSnapshot.Made()) << "reading makes no room";
    node.m_channels.m_labels.Set(3, "");
    EXPECT_FALSE(node.m_channels.m_labels.Made()) << "an empty text where none is set makes none either";

    node.m_eepromSnapshot[36] = 107;
    node.m_channels.m_labels.Set(3, "Strain");
    ASSERT_TRUE(node.m_eepromSnapshot.Made());
    std::array<std::uint16_t, NODE_PAGE_WORDS> image{};
    image[8] = 5;
    // Taken before the new image is assigned, so it must keep 107 at index 36 and 0 at index 8
    // while the original gets 0 and 5.
    auto copy = node.m_eepromSnapshot;
    node.m_eepromSnapshot = image;
    EXPECT_EQ(node.m_eepromSnapshot[8], 5);
    EXPECT_EQ(node.m_eepromSnapshot[36], 0) << "an assigned image replaces the whole page";
    EXPECT_EQ(copy[36], 107) << "the copy kept its own";
    EXPECT_EQ(copy[8], 0);
    const std::span<const std::uint16_t> words(reader.m_eepromSnapshot);
    EXPECT_EQ(words.size(), static_cast<std::size_t>(NODE_PAGE_WORDS));
    EXPECT_EQ(words[8], 5);
    EXPECT_EQ(reader.m_channels.m_labels[3], "Strain");

    // Starts without room, so the threads below compete to make it. Using it beforehand would
    // remove the very case being tested.
    LazyArray<std::array<std::uint16_t, NODE_PAGE_WORDS>> shared;
    std::vector<std::thread> writers;
    // Each thread writes only its own index, so the words themselves are not contended, just the
    // making of the room.
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&shared, t] { shared.All()[t] = static_cast<std::uint16_t>(t + 1); });
    for (auto& w : writers)
        w.join();
    // Runs after the joins, so the writes are complete and visible. Had two threads made separate
    // rooms, the writes to the discarded one would be lost and read as 0, not t + 1.
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(shared[t], t + 1) << "every thread wrote into the one room";
}
