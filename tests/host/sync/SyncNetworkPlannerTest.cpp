// The synchronized network planner over a table of networks: statuses, TDMA addresses and the bandwidth total, and
// the inputs that would divide by zero, take an undefined modulus or read past the settling lists.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "locale/LocaleService.h"
#include "messages/MessageTarget.h"
#include "model/CNode.h"
#include "sync/SyncStartResponseRule.h"
#include "sync/SyncNetwork.h"
#include "sync/SyncNetworkPlanner.h"

using namespace halvane;
using namespace halvane::sync;

namespace
{
// Stands in for the window that receives the planner's messages. It keeps the id and both
// parameters of each posted message in order, and reads the bandwidth payload at once, because a
// Seen entry has no room for it.
class RecordingTarget : public MessageTarget
{
  public:
    bool post(Message message) override
    {
        // Serialises posts that come from more than one thread. The readers of messages and
        // lastTotal take no lock, so a test must read them only after planning has returned.
        std::lock_guard lock(m_lock);
        // The payload is looked at before the message goes away. A later total overwrites an
        // earlier one, so lastTotal answers what the display would show last, not how often it was
        // told.
        if (auto* total = message.payloadAs<BandwidthTotal>())
            lastTotal = total->percent;
        messages.push_back({message.id, message.wParam, message.lParam});
        return true;
    }
    std::intptr_t send(Message&) override { return 0; }

    struct Seen
    {
        MessageId id;
        std::uintptr_t w;
        std::intptr_t l;
    };
    // Copies the matches in the order they were posted, so back() on the result is the latest one.
    // An empty result must be ruled out before back() is called.
    std::vector<Seen> of(MessageId id) const
    {
        std::vector<Seen> out;
        for (const Seen& s : messages)
            if (s.id == id)
                out.push_back(s);
        return out;
    }
    std::vector<Seen> messages;
    // Starts at a value no total can have. A case that expects 0 % would otherwise pass even if no
    // total was ever posted.
    float lastTotal = -1;
    std::mutex m_lock;
};

// A node as the loader leaves it: continuous, 16-bit data, transmit only, status 0.
struct PlannedNode
{
    // The cases fill this struct by position, so the field order is part of every case. A new
    // field belongs at the end with a default; one put in the middle would shift the values after
    // it without any error where the types convert.
    int address;
    int rateCode;
    // Bit c switches on channel c, counted from 0: 0x83 is channels 0, 1 and 7, three active
    // channels.
    std::uint16_t mask;
    int mode = kModeContinuous;
    int modelType = 2;
    int sweeps = 0;
    std::uint16_t interval = 0;
    std::uint16_t unit = 0;
    std::uint16_t action = 0;
    std::uint16_t format = 1;
    std::uint16_t settling = 0;
    std::uint16_t delay = 0;
    bool newTemperature = false;
    bool lossless = false;
};

// Builds the record a loader would hand to the planner, without reading any node. Fields not set
// here, tdmaAddress among them, keep the record's own defaults, and the cancel test relies on
// that.
std::unique_ptr<SyncNodeRecord> recordOf(const PlannedNode& n)
{
    auto r = std::make_unique<SyncNodeRecord>();
    r->address = n.address;
    r->rateCode = n.rateCode;
    const double hz = SyncRateHz(n.rateCode);
    // A rate code without a positive rate gets period 0 instead of a division by zero. Code 108,
    // 32 Hz, gives 0.03125 s.
    r->samplePeriod = hz > 0 ? static_cast<float>(1.0 / hz) : 0;
    // Sets the flags and the count together, since the planner's input must not say two channels
    // by flag and another number by count. The count is raised from the record's initial value, so
    // this must run once on a fresh record.
    for (int c = 0; c < 16; ++c)
        if (n.mask & (1u << c))
        {
            r->channelActive[c] = true;
            ++r->activeChannels;
        }
    r->samplingMode = n.mode;
    r->modelType = n.modelType;
    r->sweeps = n.sweeps;
    r->sessionInterval = n.interval;
    r->sessionIntervalUnit = n.unit;
    r->samplingAction = n.action;
    r->dataFormat = n.format;
    r->settlingIndex = n.settling;
    r->settlingIndex2 = 0;
    r->samplingDelay = n.delay;
    r->newTemperatureNode = n.newTemperature;
    r->supportsLossless = n.lossless;
    // Each record starts as being in the network, so any other status found after planning was put
    // there by the planner.
    r->status = kSyncInNetwork;
    return r;
}

// What one record must look like after planning. A 0 in tdma means the address is not compared,
// and a 0 in tx skips both tx and group; -1 is a real expectation, the address of a node that got
// no slot.
struct Expected
{
    int address;
    int status;
    int tdma;
    int tx;
    int group;
};

struct NetworkCase
{
    const char* name;
    std::vector<PlannedNode> nodes;
    bool highCapacity;
    // Compared by index against the records after planning, which reorders them. The input order
    // 7, 3 in the first case is expected back as 3, 7.
    std::vector<Expected> expected; // in the planned order
    float total;
    bool applyEnabled;
    bool contentionNote;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NetworkCase. Without it a failing case is printed as raw bytes instead of its name.
void PrintTo(const NetworkCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries no state of its own. The planner and the target are built in the test body, so nothing
// leaks from one case into the next.
class Planner : public ::testing::TestWithParam<NetworkCase>
{
};

TEST_P(Planner, PlansStatusesSlotsAndTotal)
{
    const NetworkCase& c = GetParam();
    RecordingTarget target;
    SyncNetworkPlanner planner(&target);
    // Lossless is switched off so that the expected transmission counts are those of the plain
    // packet sizes. The upgrade has a test of its own below.
    planner.m_lossless = false;
    planner.m_highCapacity = c.highCapacity;
    for (const PlannedNode& n : c.nodes)
        planner.Records().push_back(recordOf(n));
    // The records must all be in place before this call, because slots are given out with the
    // whole network in view. The bandwidth update comes after it, as the total depends on which
    // nodes got in.
    planner.PlanNetwork();
    planner.UpdateNetworkBandwidth();

    // Asserted rather than expected: the loop below indexes the records by the expected count and
    // would run past a shorter list.
    ASSERT_EQ(planner.Records().size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i)
    {
        const Expected& e = c.expected[i];
        const SyncNodeRecord& r = *planner.Records()[i];
        SCOPED_TRACE(e.address);
        EXPECT_EQ(r.address, e.address);
        EXPECT_EQ(r.status, e.status) << SyncStatusText(r);
        // Nodes kept out for having no channels or no valid configuration are listed with 0 here,
        // so whatever address they hold is left open.
        if (e.tdma != 0)
        {
            EXPECT_EQ(r.tdmaAddress, e.tdma);
        }
        if (e.tx != 0)
        {
            EXPECT_EQ(r.txPerGroup, e.tx);
            EXPECT_EQ(r.groupSize, e.group);
        }
    }
    // The total is checked twice, as the planner returns it and as it was posted to the target.
    // The tolerance of 0.01 is well under the smallest share in the cases, 0.39 % for one
    // transmission every two seconds.
    EXPECT_NEAR(planner.NetworkBandwidth(), c.total, 0.01);
    EXPECT_NEAR(target.lastTotal, c.total, 0.01);
    // An assertion, because back() on an empty vector is undefined. Only the latest post counts,
    // so the planner may post interim states before it.
    ASSERT_FALSE(target.of(kMsgEnableApply).empty());
    EXPECT_EQ(target.of(kMsgEnableApply).back().w, c.applyEnabled ? 1u : 0u);
    ASSERT_FALSE(target.of(kMsgContentionNote).empty());
    EXPECT_EQ(target.of(kMsgContentionNote).back().w, c.contentionNote ? 1u : 0u);
}

// 32 Hz with two channels: 128 bytes a second in 96-byte packets, two transmissions a second, 1.564 % each.
constexpr float kTwoPerSecond = 2 * 8 / 1023.0f * 100;
// 512 Hz with two channels: 64 transmissions of 48 bytes, half the frame.
constexpr float kSixtyFour = 64 * 8 / 1023.0f * 100;

// Slot arithmetic behind the cases: a transmission takes 8 slots, so after a start at 1 the next
// free start is 9, then 17. Two half-frame nodes need 2 * 64 * 8 = 1024 slots, one more than the
// 1023 the shares are measured against. In these cases larger shares come first, equal shares go
// by address, and nodes left out for their configuration go last. The case name becomes part of
// the test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Networks, Planner,
    ::testing::Values(
        NetworkCase{"TwoNodesShareTheFrame",
                    {{7, 108, 0x3}, {3, 108, 0x3}},
                    false,
                    {{3, kSyncInNetwork, 1, 2, 1}, {7, kSyncInNetwork, 9, 2, 1}},
                    2 * kTwoPerSecond,
                    true,
                    false},
        NetworkCase{"TheLargerShareIsPlacedFirst",
                    {{5, 108, 0x3}, {6, 104, 0x3}},
                    false,
                    {{6, kSyncInNetwork, 1, 64, 1}, {5, kSyncInNetwork, 9, 2, 1}},
                    kSixtyFour + kTwoPerSecond,
                    true,
                    false},
        NetworkCase{"OnlyLogOnlyNodes",
                    {{1, 108, 0x3, kModeContinuous, 2, 0, 0, 0, kSamplingActionLogOnly},
                     {2, 104, 0xF, kModeContinuous, 2, 0, 0, 0, kSamplingActionLogOnly}},
                    false,
                    {{1, kSyncInNetwork, kLogOnlyTdmaAddress, 1, 1}, {2, kSyncInNetwork, kLogOnlyTdmaAddress, 1, 1}},
                    0,
                    true,
                    false},
        // 512 Hz on four channels needs 128 transmissions of 8 slots: more than the frame holds.
        NetworkCase{"ANodeTooLargeForTheFrameDoesNotFit",
                    {{4, 104, 0xF}},
                    false,
                    {{4, kSyncDoesNotFit, -1, 128, 1}},
                    0,
                    false,
                    false},
        // The second half-frame node has room by bandwidth in no network: it does not fit.
        NetworkCase{"ASecondHalfFrameNodeDoesNotFit",
                    {{1, 104, 0x3}, {2, 104, 0x3}},
                    false,
                    {{1, kSyncInNetwork, 1, 64, 1}, {2, kSyncDoesNotFit, -1, 64, 1}},
                    kSixtyFour,
                    true,
                    false},
        // A new temperature node may not take slot 1, and at 512 Hz its pattern may start only there.
        NetworkCase{"ANewTemperatureNodeWithOnlySlotOneIsInContention",
                    {{9, 104, 0x3, kModeContinuous, 23, 0, 0, 0, 0, 1, 0, 0, true}},
                    false,
                    {{9, kSyncSlotContention, -1, 64, 1}},
                    0,
                    false,
                    true},
        NetworkCase{"ANewTemperatureNodeStartsAfterSlotOne",
                    {{9, 108, 0x3, kModeContinuous, 23, 0, 0, 0, 0, 1, 0, 0, true}},
                    false,
                    {{9, kSyncInNetwork, 9, 2, 1}},
                    kTwoPerSecond,
                    true,
                    false},
        // High capacity: 16 Hz on one channel sends once in two seconds; on two channels it is not eligible.
        // At 16 Hz the delay check keeps slot 1 (within 5 slots of a sample) free.
        NetworkCase{"HighCapacityGroupsSlowNodes",
                    {{1, 109, 0x1, kModeContinuous, 2, 0, 0, 0, 0, 1, 0, 5},
                     {2, 109, 0x3, kModeContinuous, 2, 0, 0, 0, 0, 1, 0, 5}},
                    true,
                    {{2, kSyncInNetwork, 9, 1, 1}, {1, kSyncInNetwork, 17, 1, 2}},
                    1 * 8 / 1023.0f * 100 + 0.5f * 8 / 1023.0f * 100,
                    true,
                    false},
        NetworkCase{"NoChannelsAndUnknownRatesStayOut",
                    {{1, 108, 0x0}, {2, 999, 0x3}, {3, 999, 0x0}, {4, 108, 0x3}},
                    false,
                    {{4, kSyncInNetwork, 1, 2, 1},
                     {1, kSyncNoChannels, 0, 0, 0},
                     {3, kSyncNoChannels, 0, 0, 0},
                     {2, kSyncInvalidConfiguration, 0, 0, 0}},
                    kTwoPerSecond,
                    true,
                    false},
        // A burst of zero sweeps has nothing to send: not a division by zero but an invalid configuration.
        NetworkCase{"ABurstOfNoSweepsIsInvalid",
                    {{1, 105, 0x3, kModeBurst, 2, 0, 60}, {2, 105, 0x3, kModeBurst, 2, 1000, 60}},
                    false,
                    {{2, kSyncInNetwork, 1, 1, 1}, {1, kSyncInvalidConfiguration, 0, 0, 0}},
                    kTwoPerSecond / 2,
                    true,
                    false},
        // 2048 Hz: a sample in every slot, so the delay check has no modulus; the node is weighed without it (and
        // 128 transmissions a second never fit the frame).
        NetworkCase{"AFastNodeWithTheDelayCheckIsWeighedWithoutIt",
                    {{1, 102, 0x1, kModeContinuous, 25, 0, 0, 0, 0, 1, 0, 995}},
                    false,
                    {{1, kSyncDoesNotFit, -1, 128, 1}},
                    0,
                    false,
                    false},
        // Settling index 12 names no entry of the 12-entry lists.
        NetworkCase{"ASettlingIndexPastTheListIsInvalid",
                    {{1, 108, 0x3, kModeContinuous, 23, 0, 0, 0, 0, 1, 12}, {2, 108, 0x3, kModeContinuous, 23}},
                    false,
                    {{2, kSyncInNetwork, 1, 2, 1}, {1, kSyncInvalidConfiguration, 0, 0, 0}},
                    kTwoPerSecond,
                    true,
                    false}),
    [](const ::testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.name); });

// The expected delays are written as sums so that the parts stay visible. Model 23 with channels 0
// and 1 takes 2 * (4 + 6) + 14 = 34 ms, and adding channel 7 brings 80 more, 114. Model 2 returns
// its stored 333 unchanged, while model 25 turns a stored 995 into 2.
TEST(PlannerDelay, SamplingDelayByModel)
{
    struct Case
    {
        int model;
        std::uint16_t mask;
        int rateCode;
        std::uint16_t stored;
        // PlannedNode has no field for this, so the flag is set on the finished record.
        bool overlapped;
        int expected;
    };
    // Settling index 0 is 4 ms in both lists.
    const Case cases[] = {
        {4, 0x1, 108, 0, false, 75},
        {23, 0x3, 108, 0, false, 2 * (4 + 6) + 14},
        {23, 0x83, 108, 0, false, 2 * (4 + 6) + 80 + 14},
        {46, 0x3, 110, 0, false, (4 + 3) + (4 + 9) + 14},
        {45, 0x3, 110, 0, false, 2 * (4 + 3) + 14},
        {45, 0x3, 108, 0, false, 2 * 8},          // doubled settling, the final 14 dropped
        {48, 0x3, 108, 0, true, 0},               // less the 31 ms period, not below 0
        {25, 0x3, 108, 995, false, 2},
        {47, 0x41, 108, 0, false, (4 + 8) + 225 + 5},
        {56, 0x5, 108, 0, false, (4 + 3) + (4 + 8) + 14 + 5},
        {2, 0x1, 108, 333, false, 333},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        // A fresh planner for each case, so the record under test is at index 0. No target is
        // given, as the delay is read from the return value.
        SyncNetworkPlanner planner;
        PlannedNode node{1, c.rateCode, c.mask};
        node.modelType = c.model;
        node.delay = c.stored;
        auto record = recordOf(node);
        record->overlappedSettling = c.overlapped;
        // The record is moved from here, so every change to it has to come before this line.
        planner.Records().push_back(std::move(record));
        EXPECT_EQ(planner.ComputeSamplingDelay(0), c.expected);
    }
    // An index without a record gives 0 instead of reading past the list.
    SyncNetworkPlanner empty;
    EXPECT_EQ(empty.ComputeSamplingDelay(0), 0);
}

TEST(PlannerBurst, TransmissionsPerGroupAndPayload)
{
    // The result is the largest whole number of samples that fits, in bytes. Samples of 6 bytes
    // give 13 * 6 = 78 with the first flag value and 16 * 6 = 96 with the other.
    EXPECT_EQ(FitSamplesToPayload(6, true), 78);
    EXPECT_EQ(FitSamplesToPayload(6, false), 96);
    // A second sample of 64 bytes would make 128, more than a packet carries, so one is sent and
    // the rest of the payload stays unused.
    EXPECT_EQ(FitSamplesToPayload(64, false), 64);
    // A sample of no bytes gives 0, where working out how many fit would divide by zero.
    EXPECT_EQ(FitSamplesToPayload(0, false), 0);
    EXPECT_EQ(ComputeBurstTxPerGroup(10, 60, false, 1.0), 1);
    // The time must cover the burst, 4 s more, and the sending: 2 + 4 + 100/32 = 9.125 s fits into
    // 10, while 16 a group would need 12.25 s.
    EXPECT_EQ(ComputeBurstTxPerGroup(100, 10, false, 2.0), 32);
    // Lossless needs room to send everything twice: 2 + 4 + 200/32 > 10.
    EXPECT_EQ(ComputeBurstTxPerGroup(100, 10, true, 2.0), 64);
    // Even 64 a group would need 2 + 4 + 1000/64 = 21.6 s of the 10 available. The count stops at
    // 64 all the same, and whether the node fits is not decided by this function's result alone.
    EXPECT_EQ(ComputeBurstTxPerGroup(1000, 10, false, 2.0), 64);
    // No time between sessions at all: one transmission per group.
    EXPECT_EQ(ComputeBurstTxPerGroup(100, 5, false, 2.0), 1);
}

TEST(PlannerLossless, AnUpgradeThatFitsIsKeptAndOneThatDoesNotIsUndone)
{
    RecordingTarget target;
    SyncNetworkPlanner planner(&target);
    // The upgrade depends on the base station's firmware as well as on the node. The last planner
    // in this test leaves this flag unset to show the difference.
    planner.m_baseFirmware3 = true;
    planner.Records().push_back(recordOf({1, 108, 0x3, kModeContinuous, 2, 0, 0, 0, 0, 1, 0, 0, false, true}));
    planner.PlanNetwork();
    const SyncNodeRecord& alone = *planner.Records()[0];
    EXPECT_TRUE(alone.lossless);
    EXPECT_TRUE(alone.losslessHigh);
    EXPECT_EQ(alone.status, kSyncInNetwork);
    // 32 samples a second of 4 bytes are 128 bytes, which fill four packets of 32. With the larger
    // packets the same node needs two.
    EXPECT_EQ(alone.txPerGroup, 4); // 32-byte payloads
    // The trial share follows the upgraded count of 4, about 3.13 %, while the committed share
    // stays at that of 2, about 1.56 %. The two fields therefore differ after a successful
    // upgrade.
    EXPECT_NEAR(alone.trialBandwidthPercent, 4 * 8 / 1023.0 * 100, 1e-3);
    EXPECT_NEAR(alone.bandwidthPercent, 2 * 8 / 1023.0 * 100, 1e-3); // the share as committed

    // A half-frame node takes slot 1 and its pattern. Upgraded, the lossless node would need a half frame too,
    // starting at slot 1: the trial changes its status, so the upgrade is undone.
    SyncNetworkPlanner crowded(&target);
    crowded.m_baseFirmware3 = true;
    crowded.Records().push_back(recordOf({1, 104, 0x3}));
    // 256 samples of 6 bytes are 1536 bytes a second, at least 48 packets of 32 bytes. Taken up to
    // the next power of two, 64, that is the half frame the first node already holds.
    crowded.Records().push_back(recordOf({2, 105, 0x7, kModeContinuous, 2, 0, 0, 0, 0, 1, 0, 0, false, true}));
    crowded.PlanNetwork();
    // Undoing the upgrade must leave both nodes in the network, not just the one that was tried.
    for (const auto& r : crowded.Records())
        EXPECT_EQ(r->status, kSyncInNetwork) << r->address;
    // Looked up by address, because planning may have moved the record to another index.
    const SyncNodeRecord* upgraded = crowded.FindRecord(2);
    ASSERT_NE(upgraded, nullptr);
    EXPECT_FALSE(upgraded->losslessHigh) << "a 256 Hz three-channel node at 32 bytes a packet cannot share";
    // The slot is the one next to the half-frame node's start, 1 + 8, so the failed trial has not
    // cost the node its place.
    EXPECT_EQ(upgraded->tdmaAddress, 9);

    // Without base-station firmware 3, no node is lossless.
    SyncNetworkPlanner old(&target);
    // The same node as in the first part, so the firmware flag is the only thing that can account
    // for two transmissions instead of four.
    old.Records().push_back(recordOf({1, 108, 0x3, kModeContinuous, 2, 0, 0, 0, 0, 1, 0, 0, false, true}));
    old.PlanNetwork();
    EXPECT_FALSE(old.Records()[0]->lossless);
    EXPECT_EQ(old.Records()[0]->txPerGroup, 2);
}

TEST(PlannerCancel, ACancelledPlanPostsNothing)
{
    RecordingTarget target;
    SyncNetworkPlanner planner(&target);
    planner.Records().push_back(recordOf({1, 108, 0x3}));
    // Set before planning starts, so the test also fails if PlanNetwork were to clear the flag on
    // entry.
    planner.m_cancel = true;
    planner.PlanNetwork();
    EXPECT_TRUE(target.messages.empty());
    // Alone in a network this node would get slot 1. The untouched -1 shows that no slot was
    // assigned before the cancel was noticed.
    EXPECT_EQ(planner.Records()[0]->tdmaAddress, -1);
}
} // namespace

// The same code can be valid or not depending on the other inputs. Code 66 is 5 kHz for model 2 in
// burst mode with axiel2 set and names nothing without it, and model 30 has it for bursts but not
// for continuous sampling.
TEST(NodeRates, RateListByModelAndMode)
{
    struct Case
    {
        int model;
        int mode;
        bool axiel2;
        int code;
        const char* text; // empty: the code names no rate of the node's list
    };
    const Case cases[] = {
        {53, kModeBurst, false, 80, "100 kHz"},
        {54, kModeContinuous, false, 80, ""},
        {50, kModeContinuous, false, 60, "104170 Hz"},
        {50, kModeBurst, false, 104, "512 Hz"}, // one of the two codes it takes from the 4096 Hz list
        {50, kModeContinuous, false, 101, ""},
        {30, kModeBurst, false, 66, "5 kHz"},
        {30, kModeContinuous, false, 66, ""},
        {2, kModeBurst, true, 66, "5 kHz"},
        {2, kModeBurst, false, 66, ""},
        {39, kModeBurst, false, 49, "3200 Hz"},
        {40, kModeContinuous, false, 49, ""},
        {2, kModeBurst, false, 109, ""}, // bursts take the eight fastest only
        {2, kModeContinuous, false, 109, "16 Hz"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " code " << c.code);
        const SRateLookup found = FindNodeRate(c.model, c.mode, c.axiel2, c.code);
        EXPECT_EQ(found.text, c.text);
        // Text and index must agree: a code outside the node's list gives an empty text and a
        // negative index, never one without the other.
        EXPECT_EQ(found.index >= 0, *c.text != '\0');
    }
}

// The network description stored beside a synchronized session: one line per node in record order, one field per
// column of its header, and a node that could not be reached says only why it is out.
TEST(NetworkDescription, OneLinePerNodeUnderItsHeader)
{
    // The expected rows are written with commas. Under a locale with another list separator every
    // comparison would fail for that reason alone, so the test stops here.
    ASSERT_EQ(LocaleService::listSeparator(), ",");
    struct Case
    {
        int address;
        int status;
        int mode;
        bool continuous;
        int sweeps;
        std::uint16_t format;
        std::uint16_t action;
        float bandwidth;
        float trial;
        const char* fields; // after the address and the model name; empty: a node out for poor communication
    };
    // The wording differs from SyncStatusText: a node left out gets a "NOT IN NETWORK" prefix, and
    // a failed write reads "Unknown". Shares are rounded to three decimals, 12.3456 to 12.346.
    // Format 0 leaves its field empty, and a burst reads "Unlimited (Burst)" whatever its sweeps,
    // 800 in node 33.
    const Case cases[] = {
        {31, kSyncInNetwork, kModeContinuous, true, 0, 1, 0, 12.3456f, 24.5f,
         "2,Continuous,32 Hz,Unlimited,every 1 s,12.346 %,24.500 %,In Network,,,Standard bits mode,Transmit Only,,,7,2,4,"},
        {32, kSyncDoesNotFit, kModeContinuous, false, 5000, 2, 3, 0.1f, 0,
         "2,Continuous,32 Hz,5000,every 1 s,0.100 %,0.000 %,NOT IN NETWORK - Does Not Fit in Network,,,"
         "Floating point mode,Log and Transmit,,,7,2,4,"},
        {33, kSyncSlotContention, kModeBurst, false, 800, 0, 1, 1, 2,
         "2,Burst,32 Hz,Unlimited (Burst),every 1 s,1.000 %,2.000 %,"
         "NOT IN NETWORK - Does Not Fit In Network: TDMA Slot Contention,,,,Log Only,,,9,1,1,"},
        {34, kSyncNoChannels, kModeBurstShort, false, 0, 1, 0, 0, 0,
         "2,Burst,32 Hz,Unlimited (Burst),every 1 s,0.000 %,0.000 %,NOT IN NETWORK - No Channels Active,,,"
         "Standard bits mode,Transmit Only,,,7,2,4,"},
        {35, kSyncNotSupported, 0x6400, false, 10, 1, 0, 0, 0,
         "2,Continuous,32 Hz,Unlimited (Burst),every 1 s,0.000 %,0.000 %,NOT IN NETWORK - Not Supported,,,"
         "Standard bits mode,Transmit Only,,,7,2,4,"},
        {36, kSyncInvalidConfiguration, kModeContinuous, false, 10, 1, 0, 0, 0,
         "2,Continuous,32 Hz,10,every 1 s,0.000 %,0.000 %,NOT IN NETWORK - Invalid Configuration,,,"
         "Standard bits mode,Transmit Only,,,7,2,4,"},
        {37, kSyncFailedToWrite, kModeContinuous, false, 10, 1, 0, 0, 0,
         "2,Continuous,32 Hz,10,every 1 s,0.000 %,0.000 %,Unknown,,,Standard bits mode,Transmit Only,,,7,2,4,"},
        {38, kSyncPoorCommunication, kModeContinuous, true, 0, 1, 0, 5, 5, ""},
    };
    // The two settings change just the second and third heading lines. The rows must come out the
    // same in all four combinations.
    for (bool high : {false, true})
        for (bool lossless : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "high capacity " << high << ", lossless " << lossless);
            RecordingTarget target;
            SyncNetwork network({}, &target, nullptr);
            network.m_highCapacity = high;
            network.m_lossless = lossless;
            std::string expected = std::string("Synchronized Sampling Network\r\n") +
                                   (high ? "High Capacity\r\n" : "Normal Capacity\r\n") +
                                   (lossless ? "Lossless Enabled\r\n" : "Lossless Disabled\r\n") + "\r\n" +
                                   "Node #,Type,# Active Channels,Sampling Mode,Sample Rate,# Sweeps,"
                                   "Time Between Sessions,% of Bandwidth,True % of Bandwidth,Status,,"
                                   "Advanced Options: ,Transmit Format,Sampling Action,,Networking Parameters: ,"
                                   "TDMA Address,Transmissions Per Group,Group Size\r\n";
            for (const Case& c : cases)
            {
                // Positional again: after the sweeps come interval 1 and unit 0, then action and
                // format. Mask 0x3 is where the 2 in the active channels column comes from.
                auto r = recordOf({c.address, 108, 0x3, c.mode, 2, c.sweeps, 1, 0, c.action, c.format});
                // Replaces the status that recordOf has set, so it must follow that call.
                r->status = c.status;
                r->continuous = c.continuous;
                // The rate and interval columns are taken from these ready-made texts, not worked
                // out from the rate code or the interval.
                r->rateText = "32 Hz";
                r->sweepsText = "every 1 s";
                r->bandwidthPercent = c.bandwidth;
                r->trialBandwidthPercent = c.trial;
                // 7, 2 and 4 are all different, so swapped networking columns would show. The
                // log-only row has values of its own, which must match the end of its expected
                // fields.
                r->tdmaAddress = c.action == kSamplingActionLogOnly ? 9 : 7;
                r->txPerGroup = c.action == kSamplingActionLogOnly ? 1 : 2;
                r->groupSize = c.action == kSamplingActionLogOnly ? 1 : 4;
                expected += std::to_string(c.address) + ",";
                // The node that was not reached has empty fields up to the tenth column, so that
                // its reason still lands under "Status".
                if (*c.fields)
                    expected += SyncModelName(*r) + "," + c.fields + "\r\n";
                else
                    expected += ",,,,,,,,NOT IN NETWORK - Poor Communication\r\n";
                // Comes last in the loop because the expected line above still reads the model
                // name from the record, which is gone after the move.
                network.Records().push_back(std::move(r));
            }
            EXPECT_EQ(network.BuildNetworkInfoText(), expected);
        }
}

// The watch of a resent start: only the node's own, whole and correctly summed echo of the start marks it started,
// and no packet is kept from the other listeners.
TEST(SyncStartEcho, OnlyTheNodesOwnWholeEchoMarksItStarted)
{
    // Builds a whole echo of 13 bytes: the address at 3 and 4, high byte first, the payload length
    // at 5, three payload bytes from 6, and the sum at 11 and 12. The sum runs over bytes 1 to 8,
    // leaving out the start byte and bytes 9 and 10. For address 0x0125 it is 0x6B, stored as 00
    // 6B.
    const auto echo = [](std::uint16_t address)
    {
        std::vector<std::uint8_t> p = {0xAA, 0x07, 0x00, std::uint8_t(address >> 8), std::uint8_t(address & 0xFF),
                                       0x03, 0x00, 0x3B, 0x00, 0x41, 0x52, 0, 0};
        unsigned sum = 0;
        for (int i = 1; i <= 8; ++i)
            sum += p[i];
        p[11] = std::uint8_t(sum >> 8 & 0xFF);
        p[12] = std::uint8_t(sum & 0xFF);
        return p;
    };
    // Writes a matching sum after a byte was changed. Without it each altered packet would be
    // turned down for its sum, and the check on the altered field would never be tested.
    const auto resum = [](std::vector<std::uint8_t> p)
    {
        unsigned sum = 0;
        for (int i = 1; i <= 8; ++i)
            sum += p[i];
        p[11] = std::uint8_t(sum >> 8 & 0xFF);
        p[12] = std::uint8_t(sum & 0xFF);
        return p;
    };
    const auto with = [&](std::size_t at, std::uint8_t value, bool sumAgain = true)
    {
        auto p = echo(0x0125);
        p[at] = value;
        return sumAgain ? resum(p) : p;
    };
    // Both wrong lengths start from a valid echo. The long one still holds all 13 correct bytes in
    // front, so it is its length alone that must rule it out.
    auto shortOne = echo(0x0125);
    shortOne.pop_back();
    auto longOne = echo(0x0125);
    longOne.push_back(0);
    auto badSum = echo(0x0125);
    badSum[12] ^= 1;
    auto sumLowFirst = echo(0x0125);
    // The swap changes the packet because the two bytes differ, 00 and 6B. An address whose sum
    // had equal bytes would make this case meaningless.
    std::swap(sumLowFirst[11], sumLowFirst[12]);
    // The sum becomes 0x6B + 0xFF = 0x16A, stored as 01 6A. This packet must be accepted, so the
    // last payload byte is covered by the sum but not held to a fixed value.
    auto bigSum = with(8, 0xFF); // a sum over 255 keeps its high byte
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> packet;
        bool started;
    } cases[] = {
        {"the echo", echo(0x0125), true},
        {"a sum over one byte", bigSum, true},
        {"another node", echo(0x0126), false},
        {"another node of the same low byte", echo(0x0225), false},
        {"one byte short", shortOne, false},
        {"one byte long", longOne, false},
        {"another start byte", with(0, 0xAB), false},
        {"other flags", with(1, 0x05), false},
        {"another type", with(2, 0x02), false},
        {"another payload length", with(5, 0x04), false},
        {"a payload not starting 0", with(6, 0x01), false},
        {"the echo of another command", with(7, 0x3A), false},
        {"a wrong sum", badSum, false},
        {"the sum low byte first", sumLowFirst, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new node and rule for each packet, so a start marked by one case cannot carry over to
        // the next.
        CNode node(0x0125, nullptr, nullptr, kNoTreeItem);
        // The state moves from 4 to 3 when the start is confirmed. A rejected packet must leave
        // the 4 as it is.
        node.m_syncState = 4;
        SyncStartResponseRule rule(&node);
        // False is expected for the accepted echo too: the rule notes the start through the node's
        // state, not through its return value.
        EXPECT_FALSE(rule.OfferPacket(c.packet.data(), int(c.packet.size()))) << "the packet stays for the others";
        EXPECT_EQ(node.m_syncState, c.started ? 3 : 4);
    }
}

// The "Status" column's text for every state a row can show, the log-only node's own.
TEST(NetworkStatus, TextOfEveryState)
{
    // The action matters for one status here: a node in the network that only logs gets a text of
    // its own, while one that logs and transmits reads like any other.
    const struct
    {
        int status;
        std::uint16_t action;
        const char* text;
    } cases[] = {
        {kSyncInNetwork, 0, "In Network"},
        {kSyncInNetwork, kSamplingActionLogAndTransmit, "In Network"},
        {kSyncInNetwork, kSamplingActionLogOnly, "In Network - Log Only"},
        {kSyncDoesNotFit, 0, "Does Not Fit In Network"},
        {kSyncSlotContention, 0, "Does Not Fit In Network: TDMA Slot Contention"},
        {kSyncFailedToWrite, 0, "Failed to Write!"},
        {kSyncPoorCommunication, 0, "Poor Communication"},
        {kSyncNoChannels, 0, "No Channels Active"},
        {kSyncNotSupported, 0, "Not Supported"},
        {kSyncInvalidConfiguration, 0, "Invalid Configuration"},
        {kSyncLoading, 0, "Loading Data..."},
        {kSyncApplying, 0, "Applying Configuration..."},
        {kSyncReadyToStart, 0, "Ready to Start"},
        {kSyncStarting, 0, "Starting..."},
        {kSyncStartUnknown, 0, "Starting...Unknown"},
        {kSyncStarted, 0, "Starting...Started"},
    };
    for (const auto& c : cases)
    {
        // Nothing but the status and the action is set, so the text must not depend on loaded data
        // such as channels or rate.
        SyncNodeRecord r;
        r.status = c.status;
        r.samplingAction = c.action;
        EXPECT_EQ(SyncStatusText(r), c.text) << c.status << " action " << c.action;
    }
}

// The "Sweeps" column: continuous sampling without an end is unlimited, a burst names its interval in the unit it
// was set in, whole hours of minutes as hours.
TEST(NetworkSweeps, TextByModeAndInterval)
{
    // Hours are formed from minutes alone and only when they divide evenly: 120 minutes are 2
    // hours, 90 stay minutes, and 60 seconds stay seconds. Minutes and hours have a singular,
    // seconds do not. The last case shows that a burst names its interval even with the continuous
    // flag set.
    const struct
    {
        int mode;
        bool continuous;
        int sweeps;
        std::uint16_t interval;
        std::uint16_t unit;
        const char* text;
    } cases[] = {
        {kModeContinuous, true, 5000, 0, 0, "Unlimited"},
        {kModeContinuous, false, 5000, 0, 0, "5000"},
        {kModeBurst, false, 300, 5, 1, "300 every 5 minutes"},
        {kModeBurst, false, 300, 1, 1, "300 every 1 minute"},
        {kModeBurst, false, 300, 60, 1, "300 every 1 hour"},
        {kModeBurst, false, 300, 120, 1, "300 every 2 hours"},
        {kModeBurst, false, 300, 90, 1, "300 every 90 minutes"},
        {kModeBurstShort, false, 100, 30, 0, "100 every 30 seconds"},
        {kModeBurstShort, false, 100, 60, 0, "100 every 60 seconds"},
        {kModeBurst, true, 100, 1, 0, "100 every 1 seconds"},
    };
    for (const auto& c : cases)
    {
        SyncNodeRecord r;
        r.samplingMode = c.mode;
        r.continuous = c.continuous;
        r.sweeps = c.sweeps;
        r.sessionInterval = c.interval;
        r.sessionIntervalUnit = c.unit;
        EXPECT_EQ(SyncSweepsText(r), c.text);
    }
}
