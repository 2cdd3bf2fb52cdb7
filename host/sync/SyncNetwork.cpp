/*
 * Loads the settings of a group of nodes, has the network planned from them, writes the plan back
 * and starts sampling. There is one record for each entry of the node map, in the same order, and
 * the steps pass their results on through these records. The long operations claim one busy flag
 * with TryBegin and release it with End; they return false when the flag was taken, while a
 * cancelled run still returns true. They check m_cancel between steps and tell the window of
 * progress by posted messages. A load comes first, then ApplyNetwork, then StartNetwork.
 */
#include "sync/SyncNetwork.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <thread>

#include "locale/LocaleService.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "plugin/CommandIds.h"
#include "sync/SyncStartResponseRule.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"

namespace halvane::sync
{
using namespace halvane::commands;

namespace
{
constexpr int kErrNoLink = 781;
constexpr int kErrRead = 788;
// Not an error of one node: LoadNetwork and RefreshNodes end their loops on this value, while 781
// and 788 leave that node marked and let the loop go on.
constexpr int kCancelled = 1;

// Node EEPROM locations of the plan and the settings it is made from.
enum : int
{
    LOC_ACTIVE_CHANNEL_MASK = 12,
    LOC_SAMPLES_PER_DATA_SET = 16,
    LOC_SAMPLING_DELAY = 34,
    LOC_TDMA_ADDRESS = 36,
    LOC_SAMPLING_ACTION = 38,
    LOC_SAMPLE_RATE = 72,
    LOC_DATA_FORMAT = 76,
    LOC_CONTINUOUS_STREAMING = 100,
    LOC_FW_VERSION = 108,
    LOC_SETTLING = 130,
    LOC_SETTLING_2 = 134,
    LOC_SAMPLING_MODE = 262,
    LOC_TX_PER_GROUP = 264,
    LOC_GROUP_SIZE = 266,
    LOC_TIME_BETWEEN_SESSIONS = 268,
    LOC_LOSSLESS = 272,
    LOC_BURST_PACKETS = 276,
    BASE_LOC_ANALOG_OPTIONS = 224,
};

// Counts the attempts in total, the first included.
constexpr int kApplyWriteAttempts = 7;
constexpr int kStartAttempts = 3;
constexpr int kBaseWriteAttempts = 6;
constexpr auto kAckWait = std::chrono::milliseconds(1000);

// Locations count bytes and a page holds 16-bit words: location 72 on the first page is word 36,
// and 272 on the page that starts at 264 is word 4. The location must lie on the given page, as no
// range is checked.
std::uint16_t pageWord(const std::array<std::uint16_t, NODE_PAGE_WORDS>& page, int location, int pageStart)
{
    return page[(location - pageStart) / 2];
}

// `index` is written on a hit only, so the caller's starting value of -1 survives a miss.
const SRateOption* findIn(std::span<const SRateOption> table, int code, int* index)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].code == code)
        {
            *index = static_cast<int>(i);
            return &table[i];
        }
    return nullptr;
}

// The minor version counts only when the majors are equal: for 8.0, a 9.0 passes and a 7.9 does
// not.
bool firmwareAtLeast(const CNode* node, int major, int minor)
{
    return node->m_firmwareMajor != major ? node->m_firmwareMajor > major : node->m_firmwareMinor >= minor;
}

std::string formatPercent(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f %%", value);
    return text;
}
} // namespace

// Picks the rate table by model and mode, then looks for the code in it. Without a match the
// result keeps its initial values, and lookUpRate takes the negative index as an invalid
// configuration.
SRateLookup FindNodeRate(int modelType, int mode, bool axiel2, int rateCode)
{
    SRateLookup found;
    const SRateOption* option = nullptr;
    int index = -1;
    bool defaultTable = false;
    const SyncRateTable table = GetSyncRateTable(modelType);
    // The model's own burst table counts in burst mode only; in other modes the same model falls
    // through to the default table.
    if (table == SYNC_RATES_BURST_100KHZ && mode == kModeBurst)
        option = findIn(SAMPLE_RATES_100KHZ, rateCode, &index);
    else if (table == SYNC_RATES_104170HZ)
    {
        // This table is used in every mode. Two of the default rates are accepted besides, and for
        // them the index is the position in the default table, not in this one.
        option = findIn(SAMPLE_RATES_104170HZ, rateCode, &index);
        if (!option)
            for (int i : {3, 4})
                if (SAMPLE_RATES_4096HZ[i].code == rateCode)
                {
                    option = &SAMPLE_RATES_4096HZ[i];
                    index = i;
                }
    }
    else if (table == SYNC_RATES_BURST_10KHZ && mode == kModeBurst)
        option = findIn(SAMPLE_RATES_10KHZ, rateCode, &index);
    else if (axiel2 && mode == kModeBurst)
        option = findIn(SAMPLE_RATES_10KHZ_2, rateCode, &index);
    else if (table == SYNC_RATES_BURST_3200HZ && mode == kModeBurst)
        option = findIn(SAMPLE_RATES_3200HZ, rateCode, &index);
    else
    {
        option = findIn(SAMPLE_RATES_4096HZ, rateCode, &index);
        defaultTable = true;
    }
    // Bursts sample at the eight fastest default rates only.
    if (!option || (defaultTable && IsBurstMode(mode) && index >= 8))
        return found;
    found.text = option->text;
    found.periodSeconds = option->periodSeconds;
    found.index = index;
    return found;
}

std::string SyncModelName(const SyncNodeRecord& record)
{
    return GetModelName(record.modelType, record.losslessNames, true);
}

std::string SyncSweepsText(const SyncNodeRecord& record)
{
    if (record.samplingMode == kModeContinuous)
        return record.continuous ? "Unlimited" : std::to_string(record.sweeps);
    // Only minutes are turned into hours, and only when they divide evenly: 120 minutes reads "2
    // hours", 90 stays "90 minutes", and 3600 seconds stays in seconds.
    int interval = record.sessionInterval;
    std::string unit = "seconds";
    if (record.sessionIntervalUnit == 1)
    {
        if (interval % 60 == 0)
        {
            interval /= 60;
            unit = interval == 1 ? "hour" : "hours";
        }
        else
            unit = interval == 1 ? "minute" : "minutes";
    }
    return std::to_string(record.sweeps) + " every " + std::to_string(interval) + " " + unit;
}

SyncNetwork::SyncNetwork(const NodeMap& nodes, MessageTarget* target, QWidget* owner)
    : SyncNetworkPlanner(target), m_nodes(nodes), m_owner(owner)
{
    // A null node gets a record too, which keeps record positions in step with the map;
    // LoadNetwork relies on this when it counts its index. The first base station found serves for
    // the whole network.
    for (const auto& [address, node] : m_nodes)
    {
        if (!m_basestation && node)
            m_basestation = node->m_pBasestation;
        auto record = std::make_unique<SyncNodeRecord>();
        record->address = address;
        m_records.push_back(std::move(record));
    }
    m_baseFirmware3 = m_basestation && m_basestation->HasFirmware3();
}

// Never waits: of two callers at once, one gets true and the other returns. Each true needs an End
// on every way out, or no later operation can begin.
bool SyncNetwork::TryBegin()
{
    bool expected = false;
    return m_busy.compare_exchange_strong(expected, true);
}

void SyncNetwork::End()
{
    m_busy = false;
}

CNode* SyncNetwork::nodeOf(int address) const
{
    auto it = m_nodes.find(static_cast<std::uint16_t>(address));
    return it == m_nodes.end() ? nullptr : it->second;
}

// The common end of a failed load: closes the link, stores and posts the status, and hands
// `result` back so that the caller can return it in one statement.
int SyncNetwork::failLoad(CNode* node, SyncNodeRecord& record, int status, int result)
{
    CloseNodeLink(node, LinkClose::Each);
    record.status = status;
    postStatus(record, status);
    return result;
}

// The settings a load reads from a node, by their EEPROM locations.
struct SyncNetwork::LoadedWords
{
    // The zeros matter, as some words are read only for certain nodes: `mode` stays 0 without the
    // advanced options, and `between` stays 0 outside the burst modes.
    std::uint16_t rate = 0;       // 72
    std::uint16_t mask = 0;       // 12
    std::uint16_t format = 0;     // 76
    std::uint16_t action = 0;     // 38
    std::uint16_t continuous = 0; // 100
    std::uint16_t sweeps = 0;     // 16
    std::uint16_t delay = 0;      // 34
    std::uint16_t mode = 0;       // 262
    std::uint16_t settling2 = 0;  // 134
    std::uint16_t settling = 0;   // 130
    std::uint16_t between = 0;    // 268
    std::uint16_t lossless = 0;   // 272
};

// More than a question: on a cancel it also closes the node's ports, so the caller has only to
// return kCancelled.
bool SyncNetwork::cancelledLoad(CNode* node) const
{
    if (!m_cancel)
        return false;
    node->ClosePorts();
    return true;
}

// `retries` counts the reads after the first, so 10 allows 11 in all. The cancel is looked at only
// after a failed read; a word that did arrive is still returned. The result is 0, kCancelled or
// kErrRead, whatever code the node gave.
int SyncNetwork::readWord(CNode* node, int location, std::uint16_t* value, int retries) const
{
    int result = node->ReadEeprom(location, value);
    for (int i = 0; result != 0 && i < retries; ++i)
    {
        if (cancelledLoad(node))
            return kCancelled;
        result = node->ReadEeprom(location, value);
    }
    return result == 0 ? 0 : kErrRead;
}

// Tries three times at most. A cancel stops the attempts but leaves the ports open and gives no
// code of its own, so callers ask cancelledLoad before they look at the result.
int SyncNetwork::downloadPage(CNode* node, int number, NodePage& words) const
{
    int result = -1;
    for (int i = 0; result != 0 && i < 3 && !m_cancel; ++i)
        result = node->DownloadPage(number, words.data());
    return result;
}

// An empty result means that the load goes on, with the ports left open for the reads that follow.
// A value ends the load, and the ports or the link have been closed by then.
SyncNetwork::LoadEnd SyncNetwork::openForLoad(CNode* node, SyncNodeRecord& r)
{
    r.address = node->GetAddress();
    r.bandwidthPercent = 0;
    if (node->OpenPorts() != 0)
        return failLoad(node, r, kSyncPoorCommunication, kErrNoLink);
    postStatus(r, kSyncLoading);
    const int verified = VerifyNodeRetrying(node, 10, m_cancel);
    // A cancel is kept apart from a failed check, so the node is not marked as communicating
    // poorly.
    if (verified == kLinkCancelled)
    {
        node->ClosePorts();
        return kCancelled;
    }
    if (verified != 0)
        return failLoad(node, r, kSyncPoorCommunication, kErrNoLink);
    if (cancelledLoad(node))
        return kCancelled;
    return std::nullopt;
}

void SyncNetwork::switchBeaconOff(bool* beaconOff)
{
    // The flag is cleared only when the command succeeds. LoadNetwork passes the same flag for
    // each node, so a failure is tried again with the next one and a success is not repeated.
    // RefreshNodes passes null and leaves the beacon alone.
    if (beaconOff && *beaconOff && m_basestation && m_basestation->RunCommand(ID_BASE_BEACON_OFF, 0, 0, 0, nullptr) == 0)
        *beaconOff = false;
}

void SyncNetwork::takeFirmware(CNode* node, std::uint16_t version)
{
    // The high byte is the major version and the low byte the minor: 0x0A05 is 10.5. The features
    // are refreshed right after, because the next steps decide by them what to read.
    node->SetFirmwareVersion(version >> 8, version & 0xFF);
    node->RefreshFeatureSet();
}

SyncNetwork::LoadEnd SyncNetwork::takeFirstPage(CNode* node, SyncNodeRecord& r, const NodePage& page, LoadedWords& w)
{
    // Model and firmware are taken over before the feature set is fetched, since the checks below
    // depend on it.
    node->SetModelFromInfo(page.data());
    takeFirmware(node, pageWord(page, LOC_FW_VERSION, 0));
    FeatureSet* features = node->GetFeatureSet();
    w.rate = pageWord(page, LOC_SAMPLE_RATE, 0);
    w.mask = pageWord(page, LOC_ACTIVE_CHANNEL_MASK, 0);
    w.format = pageWord(page, LOC_DATA_FORMAT, 0);
    w.action = pageWord(page, LOC_SAMPLING_ACTION, 0);
    w.continuous = pageWord(page, LOC_CONTINUOUS_STREAMING, 0);
    w.sweeps = pageWord(page, LOC_SAMPLES_PER_DATA_SET, 0);
    w.delay = pageWord(page, LOC_SAMPLING_DELAY, 0);
    // Location 262 is the last word of the page, valid from the firmware that has a second page; older
    // firmware with the advanced options answers it by itself.
    if (features && features->HasEepromPage2())
        w.mode = pageWord(page, LOC_SAMPLING_MODE, 0);
    else if (features && features->SupportsAdvancedOptions())
    {
        const int result = readWord(node, LOC_SAMPLING_MODE, &w.mode, 5);
        if (result == kCancelled)
            return kCancelled;
        if (result != 0)
            return failLoad(node, r, kSyncPoorCommunication, kErrRead);
    }
    if (features && features->IsNewTemperatureNode())
    {
        w.settling2 = pageWord(page, LOC_SETTLING_2, 0);
        w.settling = pageWord(page, LOC_SETTLING, 0);
        // A new temperature node counts as continuous, whatever location 262 held.
        w.mode = kModeContinuous;
    }
    return std::nullopt;
}

// The slower way, taken when the first page could not be downloaded: each setting is read by
// itself, and the outcome is the same set of words that takeFirstPage fills.
SyncNetwork::LoadEnd SyncNetwork::readWordByWord(CNode* node, SyncNodeRecord& r, LoadedWords& w)
{
    // Up to eleven tries, ended by the first true result. If none succeeds the load still goes on,
    // and the version read below decides whether the node can be reached.
    if (!node->ReadModelInfo(2))
        for (int i = 0; i < 10 && !node->ReadModelInfo(1); ++i)
            if (cancelledLoad(node))
                return kCancelled;
    std::uint16_t version = 0;
    int result = readWord(node, LOC_FW_VERSION, &version, 10);
    FeatureSet* features = nullptr;
    // The version has to come before the list, as the features it leads to decide which items are
    // wanted. If it could not be read, the nonzero result keeps the loop from reading anything.
    if (result == 0)
    {
        takeFirmware(node, version);
        features = node->GetFeatureSet();
    }
    struct Item
    {
        int location;
        std::uint16_t* value;
        bool wanted;
    };
    const bool advanced = features && features->SupportsAdvancedOptions();
    const bool newTemperature = features && features->IsNewTemperatureNode();
    const Item items[] = {{LOC_SAMPLE_RATE, &w.rate, true},
                          {LOC_ACTIVE_CHANNEL_MASK, &w.mask, true},
                          {LOC_DATA_FORMAT, &w.format, true},
                          {LOC_SAMPLING_ACTION, &w.action, true},
                          {LOC_CONTINUOUS_STREAMING, &w.continuous, true},
                          {LOC_SAMPLES_PER_DATA_SET, &w.sweeps, true},
                          {LOC_SAMPLING_MODE, &w.mode, advanced},
                          {LOC_SAMPLING_DELAY, &w.delay, true},
                          {LOC_SETTLING_2, &w.settling2, newTemperature},
                          {LOC_SETTLING, &w.settling, newTemperature}};
    // The first failure ends the reading, and items that are not wanted keep their 0.
    for (const Item& item : items)
    {
        if (result != 0)
            break;
        if (item.wanted)
            result = readWord(node, item.location, item.value, 10);
    }
    if (result == kCancelled)
        return kCancelled;
    if (result != 0)
        return failLoad(node, r, kSyncPoorCommunication, kErrRead);
    if (newTemperature)
        w.mode = kModeContinuous;
    return std::nullopt;
}

SyncNetwork::LoadEnd SyncNetwork::readFirstPage(CNode* node, SyncNodeRecord& r, LoadedWords& w)
{
    NodePage page{};
    const int downloaded = downloadPage(node, 0, page);
    // Asked before the download's result is used; otherwise a cancelled download would look like a
    // failed one and start the reading word by word.
    if (cancelledLoad(node))
        return kCancelled;
    return downloaded == 0 ? takeFirstPage(node, r, page, w) : readWordByWord(node, r, w);
}

// False means that the load is over for this node without an error: the status is posted, the
// ports are closed and LoadNodeSettings returns 0. After true the feature set is known to exist,
// so takeModel and the steps after it use it unchecked.
bool SyncNetwork::storeAdvancedOptions(CNode* node, SyncNodeRecord& r, const LoadedWords& w)
{
    r.losslessNames = firmwareAtLeast(node, 8, 0);
    FeatureSet* features = node->GetFeatureSet();
    if (!features || !features->SupportsAdvancedOptions())
    {
        r.bandwidthPercent = 0;
        node->ClosePorts();
        r.status = kSyncNotSupported;
        postStatus(r, r.status);
        return false;
    }
    r.dataFormat = w.format;
    r.samplingAction = w.action;
    r.settlingIndex2 = w.settling2;
    r.settlingIndex = w.settling;
    node->m_dataFormat = w.format;
    node->m_samplingAction = w.action;
    node->m_settlingIndex2 = w.settling2;
    node->m_settlingIndex = w.settling;
    r.samplingDelay = w.delay;
    // Delays up to 1000 are kept as read. Above that, 10000 becomes 0 on a node with the 7.29
    // options, and anything else becomes 5.
    if (w.delay > 1000)
        r.samplingDelay = w.delay == 10000 && features->SupportsFirmware729Options() ? 0 : 5;
    return true;
}

void SyncNetwork::takeModel(CNode* node, SyncNodeRecord& r, LoadedWords& w)
{
    // Lowered before the lookup, so that lookUpRate and the record both see 108: a burst node with
    // rate code 110 is treated as 108.
    if (node->GetFeatureSet()->SupportsSamplingActions() && IsBurstMode(w.mode) && w.rate > 108)
        w.rate = 108;
    r.modelType = node->m_modelType;
    postRecord(kMsgModel, r, r.modelType);
}

SyncNetwork::LoadEnd SyncNetwork::readSecondPage(CNode* node, SyncNodeRecord& r, LoadedWords& w)
{
    if (node->GetFeatureSet()->HasEepromPage2())
        if (const LoadEnd end = readSecondPageWords(node, r, w))
            return end;
    // The top bit is the unit and the other 15 are the interval: 0x8078 gives 120 in minutes,
    // which SyncSweepsText shows as "2 hours". Without a second page the word is 0, so both fields
    // are 0.
    r.sessionInterval = w.between & 0x7FFF;
    r.sessionIntervalUnit = w.between >> 15;
    return std::nullopt;
}

SyncNetwork::LoadEnd SyncNetwork::readSecondPageWords(CNode* node, SyncNodeRecord& r, LoadedWords& w)
{
    NodePage second{};
    int result = downloadPage(node, 1, second);
    if (cancelledLoad(node))
        return kCancelled;
    if (result == 0)
    {
        // The time between sessions is taken for burst modes only; for the others it stays 0 even
        // though the page holds the word.
        if (IsBurstMode(w.mode))
            w.between = pageWord(second, LOC_TIME_BETWEEN_SESSIONS, 264);
        w.lossless = pageWord(second, LOC_LOSSLESS, 264);
    }
    else
    {
        // Forgets the failed download, so that only the single reads below decide the result.
        // Without this the lossless word would not be read at all.
        result = 0;
        if (IsBurstMode(w.mode))
            result = readWord(node, LOC_TIME_BETWEEN_SESSIONS, &w.between, 10);
        if (result == 0)
            result = readWord(node, LOC_LOSSLESS, &w.lossless, 10);
        if (result == kCancelled)
            return kCancelled;
        if (result != 0)
            return failLoad(node, r, kSyncPoorCommunication, kErrRead);
    }
    return std::nullopt;
}

// Copies the feature flags, mode and rate code into the record even when the rate is not found.
// The mode that was read must already be final, as it chooses the table.
bool SyncNetwork::lookUpRate(CNode* node, SyncNodeRecord& r, const LoadedWords& w, SRateLookup& found)
{
    const FeatureSet* features = node->GetFeatureSet();
    r.supportsLossless = features->SupportsLossless();
    r.newTemperatureNode = features->IsNewTemperatureNode();
    r.overlappedSettling = features->NeedsSyncTimingCorrection();
    r.axiel2 = features->IsAxiel2();
    found = FindNodeRate(r.modelType, w.mode, r.axiel2, w.rate);
    r.samplingMode = w.mode;
    r.rateCode = w.rate;
    if (found.index >= 0)
        return true;
    r.status = kSyncInvalidConfiguration;
    postStatus(r, r.status);
    return false;
}

// The count takes every bit of the mask, while `channelActive` also depends on the model, so the
// two can differ. A mask of 0x0005 counts two channels, 0 and 2.
void SyncNetwork::countActiveChannels(CNode* node, SyncNodeRecord& r, std::uint16_t mask)
{
    r.activeChannels = 0;
    r.channelActive.fill(false);
    for (int j = 0; j < 16; ++j)
        if (mask & (1u << j))
        {
            ++r.activeChannels;
            r.channelActive[j] = CountsAsActiveChannel(r.modelType, j);
        }
    node->m_channelMask = mask;
}

void SyncNetwork::storeSampling(CNode* node, SyncNodeRecord& r, const LoadedWords& w, const SRateLookup& found)
{
    r.rateText = found.text;
    r.samplePeriod = static_cast<float>(found.periodSeconds);
    postRecord(kMsgRate, r, found.index);
    post(kMsgChannels, static_cast<std::uintptr_t>(r.address), r.activeChannels);
    node->m_sampleRateText = r.rateText;
    // Drops the address of an earlier plan.
    r.tdmaAddress = -1;
    // The node stores sweeps in hundreds, so a word of 5 means 500. The lossless word is capped at
    // 2; writePlan writes no switch-off to a node at 2.
    r.sweeps = w.sweeps * 100;
    r.losslessState = std::min<int>(w.lossless, 2);
    r.continuous = w.continuous == 1;
    // Built last, since it is made from the mode, sweeps, interval and `continuous` of the record.
    r.sweepsText = SyncSweepsText(r);
    postRecord(kMsgSweeps, r);
}

void SyncNetwork::countBurstPackets(SyncNodeRecord& r) const
{
    r.burstPackets = 0;
    if (!(r.supportsLossless && m_baseFirmware3 && r.losslessState < 2 && r.samplingMode == kModeBurst))
        return;
    // Four bytes a channel for format 2, otherwise two. Three channels at two bytes over 500
    // sweeps are 3000 bytes; with a payload of, say, 96 that is 31.25, so 32 packets. A payload of
    // 0 leaves the count at 0 and avoids the division.
    const int sweepBytes = r.activeChannels * (r.dataFormat == 2 ? 4 : 2);
    const int payload = FitSamplesToPayload(sweepBytes, true);
    if (payload > 0)
        r.burstPackets = static_cast<int>(std::ceil(static_cast<double>(sweepBytes) * r.sweeps / payload));
}

// Runs the load steps in an order they depend on: link, first page, features, model, second page,
// then the values derived from the words. A 0 also covers a node that was read but cannot take
// part, so the record's status tells whether it is in the network.
int SyncNetwork::LoadNodeSettings(CNode* node, unsigned index, bool* beaconOff)
{
    if (!node || index >= m_records.size())
        return kErrNoLink;
    SyncNodeRecord& r = *m_records[index];
    LoadedWords w;
    if (const LoadEnd end = openForLoad(node, r))
        return *end;
    switchBeaconOff(beaconOff);
    if (const LoadEnd end = readFirstPage(node, r, w))
        return *end;
    if (!storeAdvancedOptions(node, r, w))
        return 0;
    takeModel(node, r, w);
    if (const LoadEnd end = readSecondPage(node, r, w))
        return *end;
    // The last read is done; what follows works on the words already held.
    node->ClosePorts();
    SRateLookup found;
    if (!lookUpRate(node, r, w, found))
        return 0;
    countActiveChannels(node, r, w.mask);
    storeSampling(node, r, w, found);
    countBurstPackets(r);
    r.status = kSyncInNetwork;
    postStatus(r, kSyncInNetwork);
    return 0;
}

// High capacity needs every node to support the timing, so a single one without it, or without a
// feature set, rules it out. Lossless needs just one capable node, together with base station
// firmware 3.
void SyncNetwork::UpdateAvailability()
{
    m_highCapacityUnavailable = false;
    bool anyLossless = false;
    for (const auto& [address, node] : m_nodes)
    {
        FeatureSet* features = node ? node->GetFeatureSet() : nullptr;
        if (!features || !features->SupportsSyncNetworkTiming())
            m_highCapacityUnavailable = true;
        if (features && features->SupportsLossless())
            anyLossless = true;
    }
    m_baseFirmware3 = m_basestation && m_basestation->HasFirmware3();
    m_losslessUnavailable = !anyLossless || !m_baseFirmware3;
    // Switches the option off but never on, so it stays off when lossless becomes available again.
    if (m_losslessUnavailable)
        m_lossless = false;
}

bool SyncNetwork::LoadNetwork()
{
    if (!TryBegin())
        return false;
    m_highCapacityUnavailable = false;
    m_losslessUnavailable = false;
    bool beaconOff = true;
    unsigned index = 0;
    for (const auto& [address, node] : m_nodes)
    {
        // The index moves on with each map entry, which keeps it on the record made for the same
        // node.
        if (m_cancel || LoadNodeSettings(node, index++, &beaconOff) == kCancelled)
        {
            End();
            return true;
        }
    }
    // Lossless starts switched off unless at least one candidate node has it on. A state of 2
    // counts as on here, as any value but 0 does. This is settled before the plan is made.
    bool anyLosslessOn = false;
    for (const auto& r : m_records)
        if (IsNetworkCandidate(r->status) && r->losslessState != 0)
            anyLosslessOn = true;
    if (!anyLosslessOn)
    {
        m_lossless = false;
        post(kMsgSetLossless, 0);
    }
    UpdateAvailability();
    if (!m_cancel)
    {
        postOptions();
        PlanNetwork();
    }
    if (!m_cancel)
        UpdateNetworkBandwidth();
    End();
    return true;
}

// Loads the given nodes again and plans the whole network anew. Apply is disabled at the start and
// set at each end by whether a node is in the network, so the window never stays locked.
bool SyncNetwork::RefreshNodes(const std::vector<int>& addresses)
{
    if (!TryBegin())
        return false;
    post(kMsgEnableApply, 0);
    for (int address : addresses)
    {
        CNode* node = nodeOf(address);
        unsigned index = 0;
        while (index < m_records.size() && m_records[index]->address != address)
            ++index;
        // An address without node or record ends the refresh just as a cancel does: the remaining
        // addresses are skipped and no new plan is made.
        if (!node || index == m_records.size() || LoadNodeSettings(node, index, nullptr) == kCancelled)
        {
            // The records are the window's again once the busy flag is down.
            const bool any = AnyInNetwork();
            End();
            post(kMsgEnableApply, any ? 1 : 0);
            return true;
        }
    }
    UpdateAvailability();
    postOptions();
    PlanNetwork();
    if (!m_cancel)
    {
        UpdateNetworkBandwidth();
        post(kMsgRowsSelected);
    }
    const bool any = AnyInNetwork();
    End();
    post(kMsgEnableApply, any ? 1 : 0);
    return true;
}

// Plans again from the records as they stand, for a change that needs no new load.
bool SyncNetwork::RecomputeNetwork()
{
    if (!TryBegin())
        return false;
    PlanNetwork();
    if (!m_cancel)
    {
        UpdateNetworkBandwidth();
        // A plan in which no node fits (or no node left) has nothing to write.
        post(kMsgEnableApply, AnyInNetwork() ? 1 : 0);
        post(kMsgUpdating, 0);
        postOptions();
    }
    End();
    return true;
}

// Takes node and record out together, which keeps the two in step. It does not claim the busy
// flag, so it must not run while an operation walks through either of them.
void SyncNetwork::RemoveNode(int address)
{
    m_nodes.erase(static_cast<std::uint16_t>(address));
    std::erase_if(m_records, [&](const auto& r) { return r->address == address; });
    UpdateAvailability();
}

// Enable is given only while lossless is chosen and the base station has firmware 3. A node with
// state 2 then gets None, and nodes without the feature are never written to.
SyncNetwork::LosslessWrite SyncNetwork::losslessDecision(CNode* node, const SyncNodeRecord& r) const
{
    FeatureSet* features = node->GetFeatureSet();
    if (!features || !features->SupportsLossless())
        return LosslessWrite::None;
    if (m_baseFirmware3 && m_lossless)
        return r.losslessState < 2 ? LosslessWrite::Enable : LosslessWrite::None;
    return LosslessWrite::Disable;
}

// m_cancel ends any operation, m_stopApply just the writing of the plan.
bool SyncNetwork::applyStopped() const
{
    return m_cancel || m_stopApply;
}

SyncNetwork::PlanWrite SyncNetwork::writeWord(CNode* node, int location, int value) const
{
    for (int attempt = 0; attempt < kApplyWriteAttempts; ++attempt)
    {
        // A stop is obeyed only between attempts, so each word is tried at least once. This keeps
        // Interrupted apart from Failed, which needs seven failures.
        if (attempt > 0 && applyStopped())
            return PlanWrite::Interrupted;
        if (node->WriteEeprom(location, static_cast<std::uint16_t>(value)) == 0)
            return PlanWrite::Written;
    }
    return PlanWrite::Failed;
}

// Writes the three networking words first and the lossless settings after them, and returns at the
// first word not written. Words before it stay in the node, so a retry writes the networking words
// again from the start.
SyncNetwork::PlanWrite SyncNetwork::writePlan(CNode* node, SyncNodeRecord& r, LosslessWrite lossless) const
{
    const std::pair<int, int> networking[] = {
        {LOC_TX_PER_GROUP, r.txPerGroup}, {LOC_GROUP_SIZE, r.groupSize}, {LOC_TDMA_ADDRESS, r.tdmaAddress}};
    for (const auto& [location, value] : networking)
        if (const PlanWrite written = writeWord(node, location, value); written != PlanWrite::Written)
            return written;
    if (lossless == LosslessWrite::Enable)
    {
        // The switch is written only when it is not yet on, but the packet count goes out on each
        // burst apply, since it can change while lossless stays on.
        if (r.losslessState != 1)
        {
            if (const PlanWrite written = writeWord(node, LOC_LOSSLESS, 1); written != PlanWrite::Written)
                return written;
            r.losslessState = 1;
        }
        if (r.samplingMode == kModeBurst)
            return writeWord(node, LOC_BURST_PACKETS, r.burstPackets);
    }
    else if (lossless == LosslessWrite::Disable && r.losslessState < 2)
    {
        const PlanWrite written = writeWord(node, LOC_LOSSLESS, 0);
        // Kept as written, so that switching lossless on again writes it back.
        if (written == PlanWrite::Written)
            r.losslessState = 0;
        return written;
    }
    return PlanWrite::Written;
}

// Goes through the nodes in m_applyOrder and writes those in the network, or with `retryOnly` just
// those that failed before. False means that a write failed or the pass was stopped; true also
// covers a pass that found nothing to write.
bool SyncNetwork::ApplyNetworkPass(bool retryOnly)
{
    bool ok = true;
    for (int address : m_applyOrder)
    {
        SyncNodeRecord* r = FindRecord(address);
        CNode* node = nodeOf(address);
        if (!r || !node)
            continue;
        if (!(r->status == kSyncFailedToWrite || (!retryOnly && r->status == kSyncInNetwork)))
            continue;
        postStatus(*r, kSyncApplying);
        if (applyStopped())
        {
            // Posts the record's unchanged status, so that the row does not go on showing that it
            // is being applied.
            postStatus(*r, r->status);
            return false;
        }
        const LosslessWrite lossless = losslessDecision(node, *r);
        // A link that does not open writes nothing and fails nothing: the node keeps its place in the plan.
        if (node->OpenPorts() != 0)
        {
            CloseNodeLink(node, LinkClose::Each);
            continue;
        }
        if (node->VerifyBasestations(10) != 0)
            node->ClosePorts();
        const PlanWrite written = applyStopped() ? PlanWrite::Interrupted : writePlan(node, *r, lossless);
        if (written == PlanWrite::Interrupted)
        {
            postStatus(*r, r->status);
            node->ClosePorts();
            return false;
        }
        if (written == PlanWrite::Failed)
        {
            // One failed node does not end the pass; its status is what the retry pass looks for.
            r->status = kSyncFailedToWrite;
            postStatus(*r, r->status);
            ok = false;
        }
        else
        {
            // The record goes back to being in the network while the window shows it as ready.
            // StartNetwork chooses by the record, so storing the shown status would leave the node
            // out.
            r->status = kSyncInNetwork;
            postStatus(*r, kSyncReadyToStart);
        }
        node->ClosePorts();
    }
    return ok;
}

bool SyncNetwork::ApplyNetwork()
{
    if (!TryBegin())
    {
        // Cleared on this way out too, or the apply would seem to run on after being refused.
        m_applyRunning = false;
        return false;
    }
    const bool anyFailed = std::any_of(m_records.begin(), m_records.end(),
                                       [](const auto& r) { return r->status == kSyncFailedToWrite; });
    // After an earlier failure only the failed nodes are written. Otherwise the whole plan is
    // written, and one retry pass follows if something failed and nobody stopped it. Start is
    // enabled only by a pass that returned true.
    if (anyFailed)
    {
        if (ApplyNetworkPass(true))
            post(kMsgEnableStart, 1);
    }
    else if (ApplyNetworkPass(false))
        post(kMsgEnableStart, 1);
    else if (!m_stopApply && !m_cancel && ApplyNetworkPass(true))
        post(kMsgEnableStart, 1);
    post(kMsgEnableApply, 1);
    End();
    m_applyRunning = false;
    return true;
}

// Leaves the node list, save folder, size limit and network text with the base station, then
// starts the nodes one after the other and the base station last. Without a base station nothing
// is started, yet the result is true.
bool SyncNetwork::StartNetwork()
{
    if (!TryBegin())
        return false;
    CBasestation* base = m_basestation;
    if (!base)
    {
        End();
        return true;
    }
    // Remembered so that a cancel removes just the nodes added by this call.
    const std::size_t before = base->m_syncNodes.size();
    for (const auto& r : m_records)
        if (r->status == kSyncInNetwork)
            if (CNode* node = nodeOf(r->address))
                base->m_syncNodes.push_back(node);
    base->m_syncSaveFolder = m_saveFolder;
    base->m_syncFileLimitMb = m_fileLimitMb;
    base->m_syncNetworkInfo = BuildNetworkInfoText();
    for (int address : m_applyOrder)
    {
        SyncNodeRecord* r = FindRecord(address);
        CNode* node = nodeOf(address);
        if (!r || !node || r->status != kSyncInNetwork)
            continue;
        postStatus(*r, kSyncStarting);
        if (m_cancel)
        {
            // The start did not happen: no sampled-data window may take this request later.
            base->m_syncNodes.resize(before);
            base->m_syncSaveFolder.clear();
            base->m_syncNetworkInfo.clear();
            base->m_syncFileLimitMb = -1;
            node->ClosePorts();
            End();
            return true;
        }
        int result = -1;
        for (int attempt = 0; attempt < kStartAttempts && result != 0; ++attempt)
            result = node->RunCommand(m_owner, ID_NODE_GROUP_MEMBER_START, 0, 0, 0, nullptr);
        // Keeps the plain result of the command, while the posted status also asks whether the
        // node can acknowledge. Without that ability even a successful command is shown as
        // unknown.
        m_startOutcomes[address] = result == 0;
        FeatureSet* features = node->GetFeatureSet();
        postStatus(*r, result == 0 && features && features->SupportsSyncStartAck() ? kSyncStarted : kSyncStartUnknown);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A base station that is monitoring keeps that state.
    if (base->m_state != BASESTATION_STATE_MONITORING)
        base->SetState(BASESTATION_STATE_AVAILABLE);
    base->OpenPort();
    // Ends at the first success. The start goes on even when all attempts fail.
    for (int attempt = 0; attempt < kBaseWriteAttempts && !m_cancel; ++attempt)
        if (base->WriteEeprom(BASE_LOC_ANALOG_OPTIONS, 0, 1) == 0)
            break;
    // Switched on after the nodes have had their command, because they wait for a beacon before
    // they sample.
    if (m_beaconOnStart)
        base->RunCommand(ID_BASE_BEACON_ON, 0, 0, 0, nullptr);
    base->ClosePort();
    post(kMsgStarted);
    // The window may change the node map once the busy flag is down.
    CNode* first = m_nodes.empty() ? nullptr : m_nodes.begin()->second;
    m_started = true;
    End();
    if (first)
        first->RunCommand(m_owner, ID_NODE_GROUP_FINISH_START, 0, 0, 0, nullptr);
    return true;
}

// Sends the start to one node again, and for a node that can acknowledge it waits up to a second
// for the answer. False means busy; a node in an unsuitable status is passed over with true.
bool SyncNetwork::ResendSyncStart(int address)
{
    if (!TryBegin())
        return false;
    SyncNodeRecord* r = FindRecord(address);
    CNode* node = nodeOf(address);
    if (!r || !node ||
        !(r->status == kSyncInNetwork || r->status == kSyncStartUnknown || r->status == kSyncStarted))
    {
        End();
        return true;
    }
    postStatus(*r, kSyncStarting);
    if (m_cancel)
    {
        node->ClosePorts();
        End();
        return true;
    }
    FeatureSet* features = node->GetFeatureSet();
    // No answer can come from such a node, so nothing is waited for and the status stays unknown
    // even if the command succeeded.
    if (!features || !features->SupportsSyncStartAck())
    {
        m_startOutcomes[address] = node->RunCommand(m_owner, ID_NODE_GROUP_MEMBER_START, 0, 0, 0, nullptr) == 0;
        postStatus(*r, kSyncStartUnknown);
        End();
        return true;
    }
    std::atomic_ref<std::int32_t> state(node->m_syncState);
    // Here 4 means waiting and 3 acknowledged. It is set before the listener and the command,
    // since setting it later could wipe out a quick answer. The access is atomic because the
    // answer may come in while this thread polls.
    state = 4;
    CBasestation* base = node->m_pBasestation;
    bool listening = false;
    if (base && base->m_comm.OpenWithReader(base->m_comPort, base->m_baudRate))
    {
        base->m_comm.AddListener(new SyncStartResponseRule(node));
        listening = true;
    }
    m_startOutcomes[address] = node->RunCommand(m_owner, ID_NODE_GROUP_MEMBER_START, 0, 0, 0, nullptr) == 0;
    const auto until = std::chrono::steady_clock::now() + kAckWait;
    // Without a listener the loop is skipped and the status becomes unknown at once.
    while (listening && state == 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    postStatus(*r, listening && state == 3 ? kSyncStarted : kSyncStartUnknown);
    // Taken off before the state returns to 0, so that a late answer does not find the rule still
    // in place.
    if (base)
        base->m_comm.RemoveListener(RULE_KEY_SYNC_START_RESPONSE);
    state = 0;
    End();
    return true;
}

// Makes the text that StartNetwork leaves with the base station: a heading, the two options and a
// row for each record, including nodes outside the network. Columns are parted by the locale's
// list separator.
std::string SyncNetwork::BuildNetworkInfoText() const
{
    const std::string e = LocaleService::listSeparator();
    const std::string crlf = "\r\n";
    std::string text = "Synchronized Sampling Network" + crlf;
    text += (m_highCapacity ? "High Capacity" : "Normal Capacity") + crlf;
    text += (m_lossless ? "Lossless Enabled" : "Lossless Disabled") + crlf + crlf;
    text += "Node #" + e + "Type" + e + "# Active Channels" + e + "Sampling Mode" + e + "Sample Rate" + e +
            "# Sweeps" + e + "Time Between Sessions" + e + "% of Bandwidth" + e + "True % of Bandwidth" + e + "Status" +
            e + e + "Advanced Options: " + e + "Transmit Format" + e + "Sampling Action" + e + e +
            "Networking Parameters: " + e + "TDMA Address" + e + "Transmissions Per Group" + e + "Group Size" + crlf;
    for (const auto& rp : m_records)
    {
        const SyncNodeRecord& r = *rp;
        std::string line = std::to_string(r.address);
        if (r.status == kSyncPoorCommunication)
        {
            // Nine separators after the address put the note in the tenth column, the one headed
            // "Status".
            for (int i = 0; i < 9; ++i)
                line += e;
            text += line + "NOT IN NETWORK - Poor Communication" + crlf;
            continue;
        }
        // Stays for a status without a case below, such as a failed write.
        const char* status = "Unknown";
        switch (r.status)
        {
        case kSyncInNetwork:
            status = "In Network";
            break;
        case kSyncDoesNotFit:
            status = "NOT IN NETWORK - Does Not Fit in Network";
            break;
        case kSyncSlotContention:
            status = "NOT IN NETWORK - Does Not Fit In Network: TDMA Slot Contention";
            break;
        case kSyncNoChannels:
            status = "NOT IN NETWORK - No Channels Active";
            break;
        case kSyncNotSupported:
            status = "NOT IN NETWORK - Not Supported";
            break;
        case kSyncInvalidConfiguration:
            status = "NOT IN NETWORK - Invalid Configuration";
            break;
        default:
            break;
        }
        std::string sweeps;
        // In the burst modes this column is fixed text, and the real count appears in the next one
        // through `sweepsText`.
        if (r.samplingMode == kModeContinuous)
            sweeps = r.continuous ? "Unlimited" : std::to_string(r.sweeps);
        else
            sweeps = "Unlimited (Burst)";
        const char* format = r.dataFormat == 1 ? "Standard bits mode" : r.dataFormat == 2 ? "Floating point mode" : "";
        const char* action = r.samplingAction == kSamplingActionLogOnly         ? "Log Only"
                             : r.samplingAction == kSamplingActionLogAndTransmit ? "Log and Transmit"
                                                                                 : "Transmit Only";
        // The order has to follow the header row. The three separators in a row skip the empty
        // column and the one that holds just a group title.
        line += e + SyncModelName(r) + e + std::to_string(r.activeChannels) + e +
                (IsBurstMode(r.samplingMode) ? "Burst" : "Continuous") + e + r.rateText + e + sweeps + e +
                r.sweepsText + e + formatPercent(r.bandwidthPercent) + e + formatPercent(r.trialBandwidthPercent) + e +
                status + e + e + e + format + e + action + e + e + e + std::to_string(r.tdmaAddress) + e +
                std::to_string(r.txPerGroup) + e + std::to_string(r.groupSize) + e;
        text += line + crlf;
    }
    return text;
}
} // namespace halvane::sync
