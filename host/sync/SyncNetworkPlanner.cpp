/*
 * Turns node records into a transmission plan for the network. PlanNetwork drives it:
 * ComputeAllPlans gives each candidate its transmissions per group, group size and bandwidth share
 * and sorts the records, then AssignTdmaAddresses walks them in that order and reserves slots in
 * the shared map m_slots. With lossless on and a node placed, ApplyLosslessUpgrades tries smaller
 * payloads node by node and keeps those that change no node's status. UpdateNetworkBandwidth then
 * works on the resulting statuses. The longer steps poll m_cancel and stop early, and results
 * leave as posted messages.
 */
#include "sync/SyncNetworkPlanner.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "messages/MessageTarget.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"

namespace halvane::sync
{
namespace
{
constexpr int kSettlingEntries = static_cast<int>(SETTLING_TIME_OPTIONS.size());

const SRateOption* findRate(std::span<const SRateOption> table, int code)
{
    for (const SRateOption& option : table)
        if (option.code == code)
            return &option;
    return nullptr;
}

// An index past the list yields 0 rather than reading outside the table, so the delay sums can use
// it unchecked.
int settlingMs(std::uint16_t index)
{
    return index < kSettlingEntries ? SETTLING_TIME_OPTIONS[index].value : 0;
}

int settling2Ms(std::uint16_t index)
{
    return index < static_cast<int>(SETTLING_TIME_OPTIONS_2.size()) ? SETTLING_TIME_OPTIONS_2[index].value : 0;
}

int powerOfTwoCeil(double x)
{
    return static_cast<int>(std::pow(2.0, std::ceil(std::log2(x))));
}

int powerOfTwoFloor(double x)
{
    return static_cast<int>(std::pow(2.0, std::floor(std::log2(x))));
}

// Percentage of the slots one node takes up: transmissions per group over group size is its rate
// per second, and each one occupies kSlotsPerTransmission slots. Doubling the group at the same tx
// halves the share.
float share(int tx, int group)
{
    return static_cast<float>(static_cast<double>(tx) / group * kSlotsPerTransmission / 1023.0 * 100.0);
}
} // namespace

BandwidthTotal::~BandwidthTotal() = default;
RecordShown::~RecordShown() = default;
PlanShown::~PlanShown() = default;

// A log-only node counts as in the network but gets its own wording. A status without a case gives
// an empty string.
std::string SyncStatusText(const SyncNodeRecord& record)
{
    switch (record.status)
    {
    case kSyncInNetwork:
        return record.samplingAction == kSamplingActionLogOnly ? "In Network - Log Only" : "In Network";
    case kSyncDoesNotFit:
        return "Does Not Fit In Network";
    case kSyncSlotContention:
        return "Does Not Fit In Network: TDMA Slot Contention";
    case kSyncFailedToWrite:
        return "Failed to Write!";
    case kSyncPoorCommunication:
        return "Poor Communication";
    case kSyncNoChannels:
        return "No Channels Active";
    case kSyncNotSupported:
        return "Not Supported";
    case kSyncInvalidConfiguration:
        return "Invalid Configuration";
    case kSyncLoading:
        return "Loading Data...";
    case kSyncApplying:
        return "Applying Configuration...";
    case kSyncReadyToStart:
        return "Ready to Start";
    case kSyncStarting:
        return "Starting...";
    case kSyncStartUnknown:
        return "Starting...Unknown";
    case kSyncStarted:
        return "Starting...Started";
    default:
        return {};
    }
}

// Largest whole number of samples that fits one payload, in bytes. For 12-byte samples, lossless
// gives floor(80 / 12) = 6 samples or 72 bytes, otherwise 8 samples or 96 bytes. A sample larger
// than the limit gives 0.
int FitSamplesToPayload(int sampleBytes, bool lossless)
{
    if (sampleBytes <= 0)
        return 0;
    const float limit = lossless ? 80.0f : 96.0f;
    return static_cast<int>(static_cast<float>(sampleBytes) * std::floor(limit / static_cast<float>(sampleBytes)));
}

// The packets of a burst have to go out in what the interval leaves after the burst itself and a
// margin of 4. With 100 packets, an interval of 60 and a duration of 6, room is 50 and the result
// is 2. If there is no room, r stays 1.
int ComputeBurstTxPerGroup(int packets, int interval, bool lossless, double duration)
{
    const double room = interval - 4 - duration;
    int r = 1;
    if (room > 0)
        r = std::clamp(powerOfTwoCeil(packets / room), 1, 64);
    // Lossless asks for room to send each packet twice. In the example above, 6 + 4 + 200 / 2 =
    // 110 exceeds 60, so 2 becomes 4. The test on r keeps the result from passing 64.
    if (lossless && r < 64 && duration + 4 + 2.0 * packets / r > interval)
        return 2 * r;
    return r;
}

// Searches the tables in the order listed, so a code found in several takes the first entry with a
// positive period. Returns 0 for an unknown code, which ComputeNodePlan treats as having no valid
// rate.
double SyncRateHz(int rateCode)
{
    const std::span<const SRateOption> tables[] = {SAMPLE_RATES_4096HZ, SAMPLE_RATES_104170HZ, SAMPLE_RATES_10KHZ,
                                                   SAMPLE_RATES_10KHZ_2, SAMPLE_RATES_3200HZ,   SAMPLE_RATES_100KHZ};
    for (auto table : tables)
        if (const SRateOption* option = findRate(table, rateCode); option && option->periodSeconds > 0)
            return 1.0 / option->periodSeconds;
    return 0;
}

void SyncNetworkPlanner::post(MessageId id, std::uintptr_t w, std::intptr_t l, std::unique_ptr<MessagePayload> payload)
{
    // Without a target the message and its payload are dropped, so planning also works with nobody
    // listening.
    if (m_target)
        m_target->post(Message(id, w, l, std::move(payload)));
}

void SyncNetworkPlanner::postStatus(const SyncNodeRecord& record, int status)
{
    postRecord(kMsgStatus, record, status);
}

void SyncNetworkPlanner::postRecord(MessageId id, const SyncNodeRecord& record, std::intptr_t l)
{
    post(id, static_cast<std::uintptr_t>(record.address), l, std::make_unique<RecordShown>(record));
}

void SyncNetworkPlanner::postOptions()
{
    post(kMsgOptions, (m_highCapacityUnavailable ? kOptionsHighCapacityUnavailable : 0) |
                          (m_losslessUnavailable ? kOptionsLosslessUnavailable : 0));
}

// Rows follow the present order of m_records, so this must run after the sort for the receiver to
// get the planned order.
void SyncNetworkPlanner::postPlan(MessageId id)
{
    std::vector<PlanShown::Row> rows;
    rows.reserve(m_records.size());
    for (const auto& r : m_records)
        rows.push_back({r->address, r->status, r->bandwidthPercent});
    post(id, 0, 0, std::make_unique<PlanShown>(std::move(rows)));
}

bool SyncNetworkPlanner::AnyInNetwork() const
{
    return std::any_of(m_records.begin(), m_records.end(), [](const auto& r) { return r->status == kSyncInNetwork; });
}

// Linear search by address, null when absent. The vector holds pointers, so sorting moves those
// and not the records: a result stays valid across ComputeAllPlans as long as the record is not
// removed.
SyncNodeRecord* SyncNetworkPlanner::FindRecord(int address)
{
    for (auto& record : m_records)
        if (record->address == address)
            return record.get();
    return nullptr;
}

// Needs the node's support, the base station's firmware and the network's option together; a
// losslessState of 2 or more rules the node out.
bool SyncNetworkPlanner::losslessFor(const SyncNodeRecord& record) const
{
    return record.supportsLossless && m_baseFirmware3 && m_lossless && record.losslessState < 2;
}

// Works out one node's pattern without reserving slots. With losslessHigh the payload shrinks to
// 32 bytes and the share goes to trialBandwidthPercent, leaving bandwidthPercent as it was. A node
// that cannot be planned gets an error status and no share, so the slot assignment passes over it
// unless that status is itself a candidate's.
void SyncNetworkPlanner::ComputeNodePlan(int address, bool losslessHigh)
{
    SyncNodeRecord* r = FindRecord(address);
    if (!r)
        return;
    auto noShare = [&] {
        r->bandwidthPercent = 0;
        r->trialBandwidthPercent = 0;
    };
    // Clears the share before setting the status, so a refused node does not keep the bandwidth of
    // an earlier plan.
    auto refuse = [&](int status) {
        noShare();
        r->status = status;
        postStatus(*r, status);
    };
    const double hz = SyncRateHz(r->rateCode);
    if (hz <= 0)
    {
        noShare();
        postRecord(kMsgBandwidth, *r);
        refuse(r->activeChannels > 0 ? kSyncInvalidConfiguration : kSyncNoChannels);
        return;
    }
    // Every size below is per channel: a node without one would divide by zero.
    if (r->activeChannels <= 0)
    {
        r->txPerGroup = 0;
        r->groupSize = 1;
        refuse(kSyncNoChannels);
        return;
    }
    // The settling lists have 12 entries; an index past them names no settling time.
    if (UsesSettlingTime(r->modelType) && (r->settlingIndex >= kSettlingEntries || r->settlingIndex2 >= kSettlingEntries))
    {
        refuse(kSyncInvalidConfiguration);
        return;
    }
    r->lossless = losslessFor(*r);
    const int b = r->dataFormat == 2 ? 4 : 2;
    int tx = 0;
    int group = 1;
    if (r->samplingMode == kModeBurst)
    {
        const int sweepBytes = b * r->activeChannels;
        const double total = static_cast<double>(r->sweeps) * sweepBytes;
        const double duration = r->sweeps / hz;
        // Integer division keeps whole sweeps in a packet. Three channels of 4 bytes make a
        // 12-byte sweep: lossless gives 80 / 12 = 6 sweeps or 72 bytes. A sweep larger than the
        // limit gives 0 and is refused below.
        const int payload = ((r->lossless ? 80 : 96) / sweepBytes) * sweepBytes;
        // Brought to seconds, because the burst duration it is compared with is sweeps divided by
        // Hz.
        int interval = r->sessionInterval;
        if (r->sessionIntervalUnit == 2)
            interval *= 3600;
        else if (r->sessionIntervalUnit == 1)
            interval *= 60;
        // A burst of no sweeps sends nothing: it has no transmission pattern to plan.
        if (total <= 0 || payload <= 0)
        {
            refuse(kSyncInvalidConfiguration);
            return;
        }
        const int packets = static_cast<int>(std::ceil(total / payload));
        tx = ComputeBurstTxPerGroup(packets, interval, r->lossless, duration);
    }
    else
    {
        const bool eligible =
            m_highCapacity && (r->rateCode > 109 || (r->rateCode == 109 && r->activeChannels == 1));
        const double perSecond = r->activeChannels * hz * b;
        const int payload = losslessHigh ? 32 : hz >= 512 ? 48 : r->lossless ? 64 : 96;
        // Slow nodes save slots by collecting several seconds of data for one transmission. An
        // eligible node with one 2-byte channel at 1 Hz makes 2 bytes a second; 96 / 2 = 48 rounds
        // down to 32 and is capped at 16, so it sends once in 16 seconds. The half-payload test
        // ensures that at least two seconds fit.
        if (eligible && perSecond <= payload / 2)
            group = std::min(16, powerOfTwoFloor(std::floor(payload / perSecond)));
        // Three 2-byte channels at 256 Hz make 1536 bytes a second; with a 96-byte payload and a
        // group of 1 that is 16 transmissions. The inner ceil keeps the value at 1 or more, so tx
        // cannot become 0 and the division below is sound.
        tx = powerOfTwoCeil(std::ceil(perSecond * group / payload));
    }
    r->txPerGroup = tx;
    r->groupSize = group;
    r->slotsPerTransmission = kSlotsPerTransmission;
    // The last start slot FindTdmaAddress may try: the distance between two transmissions less the
    // width of one. The floor of 1 leaves slot 1 to try even for the densest pattern.
    r->slotSpacing = std::max(1, static_cast<int>(std::floor(static_cast<double>(group) * kSlotsPerSecond / tx -
                                                             kSlotsPerTransmission + 0.5)));
    // Such a node sends no samples over the air, so it takes no share; its status is left alone.
    if (r->samplingAction == kSamplingActionLogOnly)
    {
        noShare();
        return;
    }
    r->trialBandwidthPercent = share(tx, group);
    if (!losslessHigh)
        r->bandwidthPercent = r->trialBandwidthPercent;
}

// Sums what each active input adds under the model's rule. Indexes 0 to 5 are the inputs with
// settling times, while 6 and 7 add fixed amounts where a rule has them. FindTdmaAddress keeps a
// node's start slot beyond this delay.
std::uint16_t SyncNetworkPlanner::ComputeSamplingDelay(unsigned index) const
{
    if (index >= m_records.size())
        return 0;
    const SyncNodeRecord& r = *m_records[index];
    const int settling = settlingMs(r.settlingIndex);
    const int settling2 = settling2Ms(r.settlingIndex2);
    const auto& on = r.channelActive;
    const bool any16 = std::any_of(on.begin(), on.begin() + 6, [](bool b) { return b; });
    int delay = 0;
    switch (GetSamplingDelayRule(r.modelType))
    {
    case DELAY_FIXED_75MS:
        return 75;
    case DELAY_SIX_INPUTS:
        for (int c = 0; c < 6; ++c)
            if (on[c])
                delay += settling + 6;
        if (on[7])
            delay += 80;
        if (any16)
            delay += 14;
        break;
    case DELAY_THREE_INPUTS:
    {
        bool first = true;
        for (int c = 0; c < 6; ++c)
            if (on[c])
            {
                // The first active input costs 3 on top of settling and each later one 9. Two
                // inputs with a settling of 4 give 7 + 13 = 20, plus 14 at the end.
                delay += settling + (first ? 3 : 9);
                first = false;
            }
        if (on[7])
            delay += 80;
        if (any16)
            delay += 14;
        break;
    }
    case DELAY_FAST_INPUTS:
    {
        // Codes up to 108 found in this table charge twice the settling time per input, less one
        // sample period when settling overlaps. The clamp below stops a long period from making an
        // input's part negative, and the closing 14 is left out.
        const SRateOption* rate = r.rateCode <= 108 ? findRate(SAMPLE_RATES_4096HZ, r.rateCode) : nullptr;
        bool dropFinal = false;
        for (int c = 0; c < 6; ++c)
        {
            if (!on[c])
                continue;
            if (rate)
            {
                int doubled = 2 * settling;
                if (r.overlappedSettling)
                    doubled -= static_cast<int>(std::lround(rate->periodSeconds * 1000.0));
                delay += std::max(0, doubled);
                dropFinal = true;
            }
            else
                delay += settling + 3;
        }
        if (on[7])
            delay += 80;
        if (any16 && !dropFinal)
            delay += 14;
        break;
    }
    case DELAY_PER_CHANNEL:
        // Whole-number division by 1000: a stored 995 with 3 channels gives 1000 * 3 / 1000 = 3,
        // and a product below 1000 gives 0.
        return static_cast<std::uint16_t>((r.samplingDelay + 5) * r.activeChannels / 1000);
    case DELAY_PARDO_MINI:
        for (int c = 0; c < 6; ++c)
            if (on[c])
                delay += settling + 8;
        if (on[6])
            delay += 225;
        if (on[7])
            delay += 80;
        if (any16)
            delay += 5;
        break;
    case DELAY_PARDO_PRO:
        // The first two inputs use the first settling list and the next four the second, and each
        // set adds its own closing amount.
        for (int c = 0; c < 2; ++c)
            if (on[c])
                delay += settling + 3;
        for (int c = 2; c < 6; ++c)
            if (on[c])
                delay += settling2 + 8;
        if (on[6])
            delay += 225;
        if (on[7])
            delay += 80;
        if (on[0] || on[1])
            delay += 14;
        if (on[2] || on[3] || on[4] || on[5])
            delay += 5;
        break;
    case DELAY_STORED:
        return r.samplingDelay;
    }
    return static_cast<std::uint16_t>(delay);
}

// Tries start slots from 1 in steps of one transmission width and takes the first whose whole
// pattern is free. Success also reserves the slots, so calling it twice for one node takes two
// patterns. Returns -1 when nothing fits. AssignTdmaAddresses has to size m_slots first.
int SyncNetworkPlanner::FindTdmaAddress(unsigned index)
{
    if (index >= m_records.size())
        return -1;
    const SyncNodeRecord& r = *m_records[index];
    const int spacing = r.slotSpacing;
    const int tx = r.txPerGroup;
    const int group = r.groupSize;
    const int width = kSlotsPerTransmission;
    const double hz = r.samplePeriod > 0 ? 1.0 / r.samplePeriod : 0;
    const int delay = ComputeSamplingDelay(index);
    bool delayCheck = r.samplingMode != kModeBurst &&
                      (hz <= 16 || (hz >= 32 && GetSamplingDelayRule(r.modelType) == DELAY_FAST_INPUTS) ||
                       IsRainflowModel(r.modelType));
    const double slotsPerSample = hz > 0 ? kSlotsPerSecond / hz : 0;
    // Above 1024 Hz a sample falls inside every slot: there is no sample position to keep clear of.
    const long long sampleSlots = static_cast<long long>(slotsPerSample);
    if (sampleSlots <= 0)
        delayCheck = false;
    if (group <= 0 || tx <= 0)
        return -1;
    const double perSecond = static_cast<double>(tx) / group;
    const int step = group * kSlotsPerSecond / tx;
    const int total = m_highCapacity ? kSlotsHighCapacity : kSlotsPerSecond;
    // A node that sends at least once a second is checked over one second; a slower one over the
    // whole map, since its next transmission lies in a later second. The reservation below covers
    // the whole map in both cases.
    const int range = perSecond >= 1 ? kSlotsPerSecond : total;
    const int count = step > 0 ? range / step : 0;
    if (step <= 0 || static_cast<int>(m_slots.size()) < total)
        return -1;
    for (int q = 1; q <= spacing && q < total; q += width)
    {
        if (m_slots[q])
            continue;
        if (q == 1 && r.newTemperatureNode)
            continue;
        // Rejects a start that falls between a sample and the end of its delay. With 128 slots per
        // sample and a delay of 20, slots 1 to 20 and 128 to 148 are refused, while 149 passes.
        if (delayCheck && q % sampleSlots <= delay)
            continue;
        int checked = 0;
        bool taken = false;
        for (int p = q; p + width < range && checked < count && !taken; p += step)
        {
            for (int s = p; s < p + width; ++s)
                if (m_slots[s])
                    taken = true;
            if (!taken)
                ++checked;
        }
        // Fewer than count positions means the pattern ran past the range before it was complete,
        // so a start with no collision can still be refused.
        if (taken || checked != count)
            continue;
        for (int p = q; p + width < total; p += step)
            for (int s = p; s < p + width; ++s)
                m_slots[s] = true;
        return q;
    }
    return -1;
}

void SyncNetworkPlanner::ComputeAllPlans(bool trial)
{
    for (auto& record : m_records)
    {
        if (m_cancel)
            return;
        // An upgrade already accepted keeps its small payload in a trial pass; a normal pass plans
        // every candidate without it.
        if (IsNetworkCandidate(record->status))
            ComputeNodePlan(record->address, trial && record->losslessHigh);
    }
    // The order decides who gets slots first. Among nodes in the network the largest share goes
    // first, because dense patterns are harder to place once the map fills; the address breaks
    // ties and keeps the result repeatable. Indexes into m_records change here.
    std::sort(m_records.begin(), m_records.end(),
              [](const std::unique_ptr<SyncNodeRecord>& a, const std::unique_ptr<SyncNodeRecord>& b)
              {
                  if (a->status != b->status)
                      return a->status < b->status;
                  if (a->status == kSyncInNetwork && a->trialBandwidthPercent != b->trialBandwidthPercent)
                      return a->trialBandwidthPercent > b->trialBandwidthPercent;
                  return a->address < b->address;
              });
}

// Starts from an empty map and places the candidates in record order; returns whether at least one
// fits. A trial puts its verdict in trialStatus and posts nothing, but it does overwrite
// tdmaAddress, so a rejected trial needs another pass to bring the addresses back.
bool SyncNetworkPlanner::AssignTdmaAddresses(bool trial)
{
    const int total = m_highCapacity ? kSlotsHighCapacity : kSlotsPerSecond;
    m_slots.assign(total, false);
    bool anyFits = false;
    for (unsigned i = 0; i < m_records.size(); ++i)
    {
        if (m_cancel)
            return anyFits;
        SyncNodeRecord& r = *m_records[i];
        if (!IsNetworkCandidate(r.status))
            continue;
        int status = kSyncInNetwork;
        // A log-only node reserves nothing and so cannot fail to fit.
        if (r.samplingAction == kSamplingActionLogOnly)
        {
            r.tdmaAddress = kLogOnlyTdmaAddress;
            r.txPerGroup = 1;
            r.groupSize = 1;
            r.bandwidthPercent = 0;
            r.trialBandwidthPercent = 0;
        }
        else
        {
            r.tdmaAddress = FindTdmaAddress(i);
            if (r.tdmaAddress == -1)
                status = kSyncDoesNotFit;
        }
        if (status == kSyncInNetwork)
            anyFits = true;
        if (trial)
            r.trialStatus = status;
        else
        {
            r.status = status;
            postStatus(r, status);
        }
    }
    return anyFits;
}

// Tries one node at a time, from the end of the sorted list, and keeps the 32-byte payload if
// every status comes out as before. The trial passes re-sort the records, so each round scans
// afresh and relies on visited; a round marks its candidate, which ends the loop.
void SyncNetworkPlanner::ApplyLosslessUpgrades()
{
    for (auto& record : m_records)
    {
        // Records that are not candidates are skipped by the trial assignment, so they need a
        // matching trialStatus from the start or the comparison below would see a change.
        record->trialStatus = record->status;
        record->visited = false;
        record->losslessHigh = false;
    }
    for (;;)
    {
        if (m_cancel)
            return;
        SyncNodeRecord* candidate = nullptr;
        for (auto it = m_records.rbegin(); it != m_records.rend(); ++it)
        {
            SyncNodeRecord& r = **it;
            if (r.visited)
                continue;
            const bool eligible = (r.status == kSyncInNetwork || r.status == kSyncFailedToWrite) && r.lossless &&
                                  r.samplingMode != kModeBurst && r.rateCode > 104 &&
                                  (r.groupSize <= 0 || static_cast<double>(r.txPerGroup) / r.groupSize < 64);
            if (!eligible)
            {
                r.visited = true;
                r.losslessHigh = false;
                continue;
            }
            candidate = &r;
            break;
        }
        if (!candidate)
            return;
        const int address = candidate->address;
        ComputeNodePlan(address, true);
        candidate->losslessHigh = true;
        ComputeAllPlans(true);
        AssignTdmaAddresses(true);
        const bool unchanged = std::all_of(m_records.begin(), m_records.end(),
                                           [](const auto& r) { return r->trialStatus == r->status; });
        if (!unchanged)
        {
            candidate->losslessHigh = false;
            ComputeNodePlan(address, false);
            // Still a trial pass although this is the rollback: it keeps the upgrades accepted in
            // earlier rounds, which a normal pass would drop. The assignment after it is a real
            // one, to restore addresses and statuses.
            ComputeAllPlans(true);
            AssignTdmaAddresses(false);
        }
        candidate->visited = true;
    }
}

// Plans come before slots, since the search needs each node's pattern, and upgrades come last,
// since they compare against the statuses just assigned. A cancelled run skips the closing
// messages, so Apply is not enabled from a partial plan.
void SyncNetworkPlanner::PlanNetwork()
{
    if (m_cancel)
        return;
    ComputeAllPlans(false);
    if (m_cancel)
        return;
    const bool fits = AssignTdmaAddresses(false);
    if (m_cancel)
        return;
    if (fits && m_lossless)
        ApplyLosslessUpgrades();
    if (m_cancel)
        return;
    postPlan(kMsgAllBandwidths);
    postPlan(kMsgSort);
    post(kMsgEnableApply, fits ? 1 : 0);
}

void SyncNetworkPlanner::UpdateNetworkBandwidth()
{
    float total = 0;
    for (const auto& r : m_records)
        if (r->status == kSyncInNetwork)
            total += r->bandwidthPercent;
    total = std::clamp(total, 0.0f, 100.0f);
    bool contention = false;
    // Tells a network that is full from one whose free slots do not line up. With a total of 60, a
    // refused node needing 25 reaches 85 and is marked as contention, while one needing 45 would
    // pass 99 and keeps its status. The total is complete before this loop and does not grow in
    // it.
    for (auto& r : m_records)
        if (r->status == kSyncDoesNotFit && r->bandwidthPercent + total < 99)
        {
            r->status = kSyncSlotContention;
            postStatus(*r, r->status);
            contention = true;
        }
    m_total = total;
    post(kMsgContentionNote, contention ? 1 : 0);
    post(kMsgTotal, 0, 0, std::make_unique<BandwidthTotal>(total));
}
} // namespace halvane::sync
