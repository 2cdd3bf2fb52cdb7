/*
 * Reads a node's settings into a map of EEPROM words, turns the words into a form for the
 * configuration pages and writes changed settings back. Load fills m_words, by page or word by
 * word, and derives m_form from it. The setters edit m_form, keep dependent values in step and put
 * keys into m_changed. Save validates the form, writes the words behind those keys and power
 * cycles the node. Setters mark nothing until Load has finished, and a save before that is
 * refused. Rate indexes refer to lists built for the current model, mode and channels.
 */
#include "config/NodeConfiguration.h"

#include "config/channel/ChannelConversions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "EepromRetry.h"
#include "PellumHost.h"
#include "NodeWire.h"
#include "config/SamplingTiming.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "NodeInformation.h"
#include "model/FeatureSet.h"
#include "plugin/CommandIds.h"
#include "tables/NodeModelTables.h"
#include "tables/RadioTables.h"
#include "tables/UnitTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

namespace pellum::config
{
namespace
{
using namespace halvane::commands;
using halvane::IProgress;

// A page is 132 words at even locations: page 0 covers 0 to 262 and page 1 covers 264 to 526. Both
// page loops and the shared download buffer rely on this size.
constexpr std::size_t kPageWords = 132;
constexpr int kLinkTries = 4;
constexpr int kFirstPageTries = 5;
constexpr int kSecondPageTries = 3;
constexpr int kPowerCycleTries = 12;
// A word with this pattern counts as not set: the retransmit and buffered packet fields show 0 for
// it.
constexpr std::uint16_t kErased = 0xAAAA;
constexpr std::uint16_t kContinuousMode = 0x7400;
constexpr std::uint16_t kBurstMode = 0xF600;
constexpr std::uint16_t kRainflowWords[6] = {676, 678, 680, 682, 686, 688};
// loga, m, loga 1, m 1
constexpr std::uint16_t kRainflowFloats[4] = {700, 704, 708, 712};

std::string format(const char* f, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, f, value);
    return text;
}

std::string formatInt(const char* f, long value)
{
    char text[64];
    std::snprintf(text, sizeof text, f, value);
    return text;
}

// Bursts from a list of its own that no low duty cycle rate matches.
bool burstsFromOwnList(int modelType)
{
    const SyncRateTable table = GetSyncRateTable(modelType);
    return table == SYNC_RATES_104170HZ || table == SYNC_RATES_BURST_100KHZ;
}

// Bursts from a list of its own, taken from its fastest rate.
bool burstsFromFastest(int modelType)
{
    return burstsFromOwnList(modelType) || GetSyncRateTable(modelType) == SYNC_RATES_BURST_3200HZ;
}

// Bursts from the 10 kHz list, which starts where the active channels still fit.
bool burstsByActiveChannels(int modelType)
{
    return GetSyncRateTable(modelType) == SYNC_RATES_BURST_10KHZ;
}

float wordsToFloat(std::uint16_t first, std::uint16_t second)
{
    const std::uint32_t bits = EepromWordsToFloatBits(first, second);
    float value = 0;
    // The bits are copied rather than cast, because reading an integer through a float pointer is
    // undefined in C++.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Copies the table entries from first to last, both ends included, and stops at the table's end: 0
// to 7 gives eight entries of a table that has them. List index i is therefore table index first +
// i, and the index arithmetic of the rate setters depends on that.
template <std::size_t N>
void appendRates(std::vector<RateChoice>& list, const std::array<SRateOption, N>& table, std::size_t first,
                 std::size_t last)
{
    for (std::size_t i = first; i <= last && i < N; ++i)
        list.push_back({table[i].text, table[i].code, table[i].periodSeconds});
}

template <std::size_t N>
void appendRates(std::vector<RateChoice>& list, const std::array<SRateInfo, N>& table, std::size_t first,
                 std::size_t last)
{
    // An entry without a rate gets the period 0, which the duration code takes as no period.
    for (std::size_t i = first; i <= last && i < N; ++i)
        list.push_back({table[i].text, table[i].code, table[i].hz > 0 ? 1.0 / table[i].hz : 0.0});
}

template <typename Table>
std::vector<Choice> choices(const Table& table)
{
    std::vector<Choice> list;
    for (const auto& entry : table)
        list.push_back({entry.text, entry.value});
    return list;
}

int indexOfCode(const std::vector<RateChoice>& list, std::uint16_t code)
{
    // The first match wins. -1 means that the code is not in the list, and the callers choose
    // their own fallback.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].code == code)
            return static_cast<int>(i);
    return -1;
}

template <typename List>
int indexOfValue(const List& list, unsigned value)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].value == value)
            return static_cast<int>(i);
    return -1;
}

bool isAxiel2(CNode* node)
{
    // A node without a feature set counts as not being Axiel2.
    FeatureSet* f = node->GetFeatureSet();
    return f && f->IsAxiel2();
}

// A step of a load or a save: the text, the bar moved, the window kept alive; false once cancelled.
bool step(IProgress* progress, const std::string& text)
{
    // An empty text leaves the previous line standing while the bar still moves.
    if (!text.empty())
        progress->SetText(text);
    progress->StepIt();
    progress->PeekAndPump();
    return !progress->Cancelled();
}
} // namespace

// Closes the link in order and tries a second time when that fails; the answer of the last attempt
// counts.
int CloseLinkChecked(CNode* node)
{
    const int first = CloseNodeLink(node, LinkClose::Ordered);
    return first == 0 ? 0 : CloseNodeLink(node, LinkClose::Ordered);
}

// Fills words with one page and stops at the first success. The result is that of the last try, or
// -1 when tries is below 1. The buffer has to hold kPageWords words.
int DownloadPageRetrying(CNode* node, int page, std::uint16_t* words, int tries)
{
    int result = -1;
    for (int i = 0; i < tries && result != 0; ++i)
        result = node->DownloadPage(page, words);
    return result;
}

int FinishSave(CNode* node, IProgress* progress)
{
    // The restore point is asked for while the link is still open and before the node is power
    // cycled.
    node->RunCommand(nullptr, ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
    step(progress, HostText(535));
    int cycled = -1;
    // Up to twelve tries, ending at the first success. Without a power cycle the save counts as
    // failed even though the words were written, and the link is closed with Each instead of
    // Ordered.
    for (int i = 0; i < kPowerCycleTries && cycled != 0; ++i)
        cycled = node->CyclePower();
    if (cycled != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return -1;
    }
    step(progress, HostText(472));
    return CloseLinkChecked(node) == 0 ? 0 : -1;
}

// Takes over just the model type and its channel count; the rest of the form is filled by Load,
// which can also replace these two when the node reports another model.
NodeConfiguration::NodeConfiguration(CNode* node) : m_node(node), m_modelType(node->m_modelType)
{
    m_form.channelCount = GetModelChannelCount(m_modelType);
}

// Tells a word that was not read apart from one that is zero. On false the output is left alone,
// and at() relies on that to return its fallback.
bool NodeConfiguration::word(std::uint16_t location, std::uint16_t* value) const
{
    auto it = m_words.find(location);
    if (it == m_words.end())
        return false;
    *value = it->second;
    return true;
}

std::uint16_t NodeConfiguration::at(std::uint16_t location, std::uint16_t fallback) const
{
    std::uint16_t v = fallback;
    word(location, &v);
    return v;
}

// Does nothing until Load has finished, so that rules run while the form is being filled leave no
// trace in m_changed. Code that wants a correction made during the load to be saved inserts the
// key itself.
void NodeConfiguration::MarkSettingChanged(int key)
{
    if (m_loaded)
        m_changed.insert(key);
}

// One load: its progress window and the page buffer its downloads share.
struct NodeConfiguration::LoadRun
{
    std::unique_ptr<IProgress> progress;
    // Page 1 is downloaded into the same buffer as page 0, so whatever needs the first page must
    // take it before loadSecondPage runs. loadFirstPage copies it to m_words and applyCalibrations
    // hands it to KeepRestorePoint.
    std::array<std::uint16_t, kPageWords> page{};
    // What the node turned out to be, once its identity is read.
    FeatureSet* features = nullptr;
    bool advanced = false;
    bool secondPage = false;
};

// Reads one word and keeps it in m_words. A text moves the bar and gives the user a chance to
// cancel before the exchange; an empty text does neither, so several words can share one step. A
// single space counts as text and moves the bar too. On false nothing is stored.
bool NodeConfiguration::readWord(LoadRun& run, std::uint16_t location, const std::string& text)
{
    if (!text.empty() && !step(run.progress.get(), text))
        return false;
    std::uint16_t v = 0;
    if (ReadEepromWithRetry(m_node, location, &v, run.progress.get()) != 0)
        return false;
    m_words[location] = v;
    return true;
}

// Opens the ports and then verifies the base stations, with up to four tries for each. A cancel is
// looked for between the two stages. On false the link may be half open, and Load leaves closing
// it to failLoad.
bool NodeConfiguration::openForLoad(LoadRun& run)
{
    step(run.progress.get(), HostText(448));
    int opened = -1;
    for (int i = 0; i < kLinkTries && opened != 0; ++i)
        opened = m_node->OpenPorts();
    if (opened != 0)
        return false;
    run.progress->PeekAndPump();
    if (run.progress->Cancelled())
        return false;
    step(run.progress.get(), HostText(449));
    int verified = -1;
    for (int i = 0; i < kLinkTries && verified != 0; ++i)
        verified = m_node->VerifyBasestations(kDialogVerifyRetries);
    return verified == 0;
}

// Tries to get page 0 in one go, five times at most, and falls back to single words. m_pagePath
// remembers which way worked, because later steps differ: the word path has no page for a restore
// point, and it has to read location 262 separately.
bool NodeConfiguration::loadFirstPage(LoadRun& run)
{
    m_form.model = "Unset";
    step(run.progress.get(), "Attempting page download.");
    m_pagePath = DownloadPageRetrying(m_node, 0, run.page.data(), kFirstPageTries) == 0;
    if (!m_pagePath)
        return loadWordByWord(run);
    // Word k of the page belongs to location 2k: index 36 is location 72, the sample rate.
    for (std::size_t k = 0; k < kPageWords; ++k)
        m_words[static_cast<std::uint16_t>(2 * k)] = run.page[k];
    // The page settles the model, which can differ from the one the constructor saw. The channel
    // count and the tables used from here on follow the new type.
    m_node->SetModelFromInfo(run.page.data());
    m_modelType = m_node->m_modelType;
    return true;
}

bool NodeConfiguration::loadWordByWord(LoadRun& run)
{
    step(run.progress.get(), HostText(462));
    // Without the page or the model words nothing tells what the words mean: no model, no load.
    if (!m_node->ReadModelInfo(10) || m_node->m_modelType == 0)
        return false;
    m_modelType = m_node->m_modelType;
    // The same locations the page holds, one exchange each, in the order the pages use them.
    const std::string offsetText = HostText(451) + " ";
    const std::pair<std::uint16_t, std::string> reads[] = {
        {12, HostText(450)}, {128, "Loading hardware gain"}, {130, ""}, {132, ""}, {134, ""},
        {26, offsetText + "1"}, {28, offsetText + "2"}, {30, offsetText + "3"}, {32, offsetText + "4"}};
    for (const auto& [location, text] : reads)
        if (!readWord(run, location, text))
            return false;
    // The channel count has to wait for ReadModelInfo. A calibration block is five words, and the
    // blocks start ten locations apart from 150 on: channel 3 (i = 2) has its words at 170, 172,
    // 174, 176 and 178.
    const int channels = GetModelChannelCount(m_modelType);
    for (int i = 0; i < channels; ++i)
    {
        const std::uint16_t block = static_cast<std::uint16_t>(150 + 10 * i);
        if (!readWord(run, block, formatInt("Loading Calibration Coefficients on channel %ld.", i + 1)))
            return false;
        for (std::uint16_t w = 2; w <= 8; w += 2)
            if (!readWord(run, static_cast<std::uint16_t>(block + w)))
                return false;
    }
    const std::pair<std::uint16_t, std::string> more[] = {
        {16, "Loading samples per data set"}, {100, "Checking for continuous streaming"},
        {72, "Loading LDC information"}, {18, "Loading boot mode information"},
        {38, "Loading LDC action information"}, {76, "Loading LDC packet information"},
        {44, "Loading Number of Retransmit Attempts"}, {40, "Loading Number of Buffered Packets"},
        {102, "Checking for continuous datalogging"}, {14, "Loading sampling frequency"},
        {6, "Loading sensor event driven trigger threshold"}, {8, "Loading sensor event driven trigger channel"},
        {10, "Loading sensor event driven trigger"}, {66, "Loading check radio interval"},
        {70, "Loading user inactivity timeout"}, {114, HostText(463)}, {20, HostText(463)},
        {22, HostText(463)}, {108, "Loading firmware verison"}, {120, HostText(464)},
        {118, HostText(465)}, {94, HostText(466)}, {90, "Loading control channel"},
        {116, "Loading memory size"}};
    for (const auto& [location, text] : more)
        if (!readWord(run, location, text))
            return false;
    return true;
}

// Gives the node its serial number, firmware and microcontroller and then refreshes the feature
// set, in that order, so that the flags taken here belong to the node just read. They steer the
// rest of the load and much of the form.
void NodeConfiguration::applyIdentity(LoadRun& run)
{
    m_node->SetSerialNumber(ComposeModelNumber(at(114), at(20), at(22)));
    // High byte major, low byte minor: 0x0814 is 8 and 20.
    const std::uint16_t firmware = at(108);
    m_node->SetFirmwareVersion(firmware >> 8, firmware & 0xFF);
    m_node->m_microcontroller = FindMicrocontroller(at(120)).id;
    m_node->RefreshFeatureSet();
    FeatureSet* features = m_node->GetFeatureSet();
    run.features = features;
    run.advanced = features && features->SupportsAdvancedOptions();
    run.secondPage = features && features->HasEepromPage2();
    m_form.channelCount = GetModelChannelCount(m_modelType);
    m_eventTriggers = features && features->SupportsFirmware815Options();
    const bool rainflow = IsRainflowModel(m_modelType);
    // The model is certain now, so the range is set anew. Rainflow models take ten steps more, for
    // six words and four floats, and the event driven triggers add their own number.
    run.progress->SetRange(0, (rainflow ? 61 : 51) + (m_eventTriggers ? m_eventDriven.GetStepCount() : 0), 1);
}

// Fills the node's calibrations from the words, corrects words that do not suit the node and, on
// the page path, copies mask and rate to the node. It must run before loadSecondPage, which takes
// its invert flags from the slopes set here.
void NodeConfiguration::applyCalibrations(LoadRun& run)
{
    // Channel conversions; a falling slope on the trigger channel turns the trigger's direction round.
    bool invertTrigger = false;
    for (int i = 0; i < m_form.channelCount && i < 16; ++i)
    {
        const std::uint16_t block = CalibrationBlockLocation(i);
        SChannelCalibration& cal = m_node->m_channels.m_calibrations[static_cast<std::size_t>(i)];
        cal = CalibrationFromWords(at(block), at(block + 2), at(block + 4), at(block + 6), at(block + 8));
        // Location 8 counts channels from 1, so index 0 is compared as channel 1.
        if (i + 1 == at(8) && cal.slope < 0)
            invertTrigger = true;
    }
    // Both paths write these corrections back; only the page path's turned trigger is marked.
    if (isAxiel2(m_node) && at(100) != 1)
    {
        // The key goes in directly because MarkSettingChanged does nothing during a load. The next
        // save then writes the corrected word.
        m_words[100] = 1;
        m_changed.insert(KEY_CONTINUOUS);
    }
    if (isAxiel2(m_node) && at(38) == 3)
    {
        m_words[38] = 2;
        m_changed.insert(KEY_ACTION);
    }
    // The node compares converter counts while the form shows the channel's unit. With a falling
    // slope, rising counts mean a falling reading, so 1 becomes 2 and 2 becomes 1; a 0, no
    // trigger, stays. saveTrigger turns the direction back.
    if (invertTrigger && (at(10) == 1 || at(10) == 2))
    {
        m_words[10] = at(10) == 1 ? 2 : 1;
        if (m_pagePath)
            m_changed.insert(KEY_TRIGGER_TYPE);
    }
    if (m_pagePath)
    {
        m_node->m_channelMask = at(12);
        m_node->m_sampleRate = at(72);
        // The buffer still holds what the node sent, because the corrections above were made in
        // m_words.
        KeepRestorePoint(m_node, run.page);
        run.progress->SetPos(41);
    }
}

// Loads the six words and four floats of a rainflow model and succeeds at once for others. A float
// takes two words, at its own location and two further on: "m 1" is at 712 and 714. The second
// word is read without a text, so a float moves the bar once.
bool NodeConfiguration::loadRainflow(LoadRun& run)
{
    if (!IsRainflowModel(m_modelType))
        return true;
    const char* names[6] = {"angle 1", "angle 2", "angle 3", "bin size", "bin lower bound", "threshold"};
    for (int i = 0; i < 3; ++i)
        if (!readWord(run, kRainflowWords[i], std::string("Loading Rainflow: ") + names[i]))
            return false;
    const char* floatNames[4] = {"loga", "m", "loga 1", "m 1"};
    for (int i = 0; i < 4; ++i)
        if (!readWord(run, kRainflowFloats[i], std::string("Loading Rainflow: ") + floatNames[i]) ||
            !readWord(run, static_cast<std::uint16_t>(kRainflowFloats[i] + 2)))
            return false;
    for (int i = 3; i < 6; ++i)
        if (!readWord(run, kRainflowWords[i], std::string("Loading Rainflow: ") + names[i]))
            return false;
    return true;
}

bool NodeConfiguration::loadEventDrivenSwitch(LoadRun& run)
{
    if (!isAxiel2(m_node))
        return true;
    if (!readWord(run, 330, "Loading Event Driven Settings"))
        return false;
    // A switch found at anything but 0 is marked, so that the next save writes 0 to location 330.
    if (at(330) != 0)
        m_changed.insert(KEY_EVENT_DRIVEN_OFF);
    return true;
}

// Loads what nodes with advanced options have in addition; for others there is nothing to do. Page
// 1 is tried three times where the node has it, and if it does not arrive, the words the form
// needs are read one at a time. A cancel noticed after a failed try ends the load.
bool NodeConfiguration::loadSecondPage(LoadRun& run)
{
    if (!run.advanced)
        return true;
    FeatureSet* features = run.features;
    const bool secondPage = run.secondPage;
    bool pageOne = false;
    if (secondPage)
    {
        for (int i = 0; i < kSecondPageTries && !pageOne; ++i)
        {
            pageOne = m_node->DownloadPage(1, run.page.data()) == 0;
            if (!pageOne)
            {
                run.progress->PeekAndPump();
                if (run.progress->Cancelled())
                    return false;
            }
        }
    }
    if (m_eventTriggers)
    {
        // The flags are set before the triggers are loaded below. A channel gets one when
        // applyCalibrations found a falling slope for it.
        m_eventDriven.ClearInvertFlags();
        for (int i = 0; i < m_form.channelCount && i < 8; ++i)
            if (m_node->m_channels.m_calibrations[static_cast<std::size_t>(i)].slope < 0)
                m_eventDriven.SetInvertFlag(i);
    }
    if (pageOne)
    {
        // Word k of this page belongs to location 264 + 2k, so index 2 is 268, the time between
        // bursts.
        for (std::size_t k = 0; k < kPageWords; ++k)
            m_words[static_cast<std::uint16_t>(264 + 2 * k)] = run.page[k];
        if (m_eventTriggers)
            m_eventDriven.LoadFromValues(run.page.data(), 264);
        run.progress->SetPos(43);
    }
    else
    {
        run.progress->SetText(std::string("Loading Event Driven Sampling Options"));
        if (m_eventTriggers && !m_eventDriven.ReadFromNode(m_node, run.progress.get()))
            return false;
        const std::pair<std::uint16_t, const char*> reads[] = {
            {268, "Loading Time Between Sessions"}, {280, ""}, {272, "Loading Retransmissions"},
            {260, "Loading Beacon Lost Timeout"}, {34, "Loading Sampling Delay"}};
        for (const auto& [location, text] : reads)
            if (!readWord(run, location, text))
                return false;
        // Channels 1 to 4 already have their offsets, from the first page or from the single reads
        // at 26 to 32. This adds those from channel 5 on.
        for (int i = 4; i < GetAmplifierChannelCount(m_modelType); ++i)
            if (!readWord(run, OffsetWordLocation(i), formatInt("Loading Channel Offset on Channel %ld", i + 1)))
                return false;
        if (features->SupportsLowPassFilter() && !readWord(run, 440, "Loading Filter"))
            return false;
    }
    // Location 262, the sampling mode, is the last word of page 0. It is read by itself when that
    // page did not arrive or the node has no second page.
    if (!m_pagePath || !secondPage)
        if (!readWord(run, 262, " "))
            return false;
    if (features->SupportsLowPassFilter())
    {
        // A filter word of 0 is taken as 1, and the one value goes to the whole m_filterCutoff
        // array.
        const std::uint16_t filter = at(440) == 0 ? 1 : at(440);
        m_node->m_channels.m_filterCutoff.fill(filter);
    }
    return true;
}

bool NodeConfiguration::loadRadioOptions(LoadRun& run)
{
    // Nodes without the feature succeed at once. On the page path location 258 is in m_words
    // already and is replaced by the word read here.
    return !(run.features && run.features->SupportsEventDrivenSampling()) || readWord(run, 258, " ");
}

// Closes the link first, since the words are complete by now, and derives the form without it.
// When the close fails, a second one is tried to free the link, but the load has failed either way
// and the form is not filled.
int NodeConfiguration::finishLoad(LoadRun& run)
{
    step(run.progress.get(), HostText(472));
    if (CloseNodeLink(m_node, LinkClose::Ordered) != 0)
    {
        CloseNodeLink(m_node, LinkClose::Ordered);
        return -1;
    }
    m_tabs = ConfigTabsFor(m_modelType, isAxiel2(m_node));
    fillForm();
    run.progress->PeekAndPump();
    run.progress->SetPos(50);
    run.progress->SetText(std::string("Configuration Loaded!"));
    halvane::ModelPause(std::chrono::milliseconds(250));
    // A burst gap shorter than the burst needs is raised before the page shows it; the node keeps its own until a
    // save that writes the setting.
    applyMinimumGap();
    m_loaded = true;
    // A channel the model always samples is switched on now, marked so that the next save writes it.
    m_channelBoxes = ChannelBoxRulesOf(m_modelType, m_form.enabled);
    for (int i = 0; i < m_form.channelCount && i < 8; ++i)
        if (m_channelBoxes.enabled[static_cast<std::size_t>(i)] && !m_form.enabled[static_cast<std::size_t>(i)])
            SetChannelEnabled(i, true);
    return 0;
}

// Reads the whole node anew and returns 0, or -1 on failure. The steps build on each other: the
// page gives the model, the identity gives the features, and the calibrations give the slopes the
// second page needs. m_loaded stays false after a failure, so a later save answers -1 instead of
// writing a half-read form.
int NodeConfiguration::Load(QWidget* parent)
{
    m_loaded = false;
    m_words.clear();
    m_changed.clear();
    // The model the dispatcher read; the load reads it again and goes by what it finds.
    LoadRun run;
    // The range is a first estimate from the model known so far; applyIdentity sets it again.
    run.progress = OpenNodeProgress(parent, HostText(447), IsRainflowModel(m_modelType) ? 61 : 51);
    run.progress->SetText(HostText(447));
    if (!openForLoad(run) || !loadFirstPage(run))
        return failLoad();
    applyIdentity(run);
    applyCalibrations(run);
    if (!loadRainflow(run) || !loadEventDrivenSwitch(run) || !loadSecondPage(run) || !loadRadioOptions(run))
        return failLoad();
    return finishLoad(run);
}

int NodeConfiguration::failLoad()
{
    CloseNodeLink(m_node, LinkClose::Each);
    return -1;
}

// A channel outside 0 to 7 is reported as not locked.
bool NodeConfiguration::ChannelBoxLocked(int channel) const
{
    return channel >= 0 && channel < 8 && m_channelBoxes.locked[static_cast<std::size_t>(channel)];
}

// Derives the form from m_words. The order matters: the enabled channels come first because rate
// lists and sweep limit depend on how many are active, and the sweep count is fitted last, once
// mode, format and memory size are in place.
void NodeConfiguration::fillForm()
{
    ConfigForm& f = m_form;
    CNode* n = m_node;
    for (int i = 0; i < 8; ++i)
    {
        // Bit 0 is channel 1: a mask of 0x0005 switches on channels 1 and 3. Channels the model
        // does not have are off whatever the mask says.
        f.enabled[static_cast<std::size_t>(i)] = i < f.channelCount && (at(12) >> i & 1) != 0;
        f.labels[static_cast<std::size_t>(i)] = n->m_channels.m_labels[static_cast<std::size_t>(i)];
    }
    // The word counts hundreds of sweeps: 25 is 2500. A 0 becomes 100.
    f.sweepCount = std::max(100, at(16) * 100);
    // The lambda serves the words from m_words, so this works with the link already closed.
    m_channelSettings = LoadChannelSettings(n, f.channelCount, [this](std::uint16_t location) { return at(location); });
    m_editedChannels.clear();
    f.continuousStreaming = at(100) == 1;
    f.continuousDatalogging = at(102) == 1 && !ModelHas(m_modelType, MODEL_SHORT_DATALOG);
    fillSampling();
    fillRates();
    fillOthers();
    // A count beyond what the chosen mode can take (an erased word reads 6553500 sweeps) is shown at the limit.
    f.sweepCount = FitSweepCount(f.sweepCount, std::max(MaxSweeps(), kSweepStep));
}

void NodeConfiguration::fillSampling()
{
    ConfigForm& f = m_form;
    // Low byte attempts, high byte delay: 0x0A05 is 5 attempts with a delay of 10.
    const std::uint16_t retransmit = at(44);
    f.retransmitAttempts = retransmit == kErased ? 0 : (retransmit & 0xFF);
    f.retransmitDelay = retransmit == kErased ? 0 : (retransmit >> 8);
    f.bufferedPackets = at(40) == kErased ? 0 : at(40);
    f.dataFormat = at(76) == 2 ? 2 : 1;

    // Time between bursts: bit 15 minutes, shown in hours when whole.
    const std::uint16_t between = at(268);
    // 0x805A is 90 minutes, shown as 90 in unit 1 and kept as 5400 seconds. 0x8078 is 120 minutes,
    // shown as 2 in unit 2 and kept as 7200 seconds. timeBetweenBursts is in seconds whatever the
    // unit.
    const bool minutes = (between & 0x8000) != 0;
    const int amount = between & 0x7FFF;
    f.timeBetweenBursts = minutes ? amount * 60 : amount;
    if (minutes && amount % 60 == 0)
    {
        f.timeBetweenUnit = 2;
        f.timeBetweenShown = amount / 60;
    }
    else
    {
        f.timeBetweenUnit = minutes ? 1 : 0;
        f.timeBetweenShown = amount;
    }

    // Sampling delay: 0xFFFF sensor always on; below 0x8000 milliseconds; else seconds, shown as minutes when whole.
    FeatureSet* features = m_node->GetFeatureSet();
    f.delayUnits = {{"ms", 1}};
    if (features && features->SupportsFirmware820Options())
        f.delayUnits.insert(f.delayUnits.end(), {{"sec", 2}, {"min", 3}});
    f.delayUnit = 0;
    // Below firmware 7.0 the node has neither setting; only a page would show the words.
    const bool advanced = features && features->SupportsAdvancedOptions();
    const std::uint16_t delay = advanced ? at(34) : 0;
    f.sensorAlwaysOn = delay == 0xFFFF;
    if (!f.sensorAlwaysOn)
    {
        // With ms as the single unit, a word from 0x8000 up cannot be shown and becomes 0.
        // Otherwise 0x805A is 90 seconds and stays in sec, while 0x8078 is 120 seconds and is
        // shown as 2 min.
        if (delay < 0x8000 || f.delayUnits.size() == 1)
            f.delayValue = delay < 0x8000 ? delay : 0;
        else
        {
            const int s = delay - 0x8000;
            f.delayUnit = s % 60 == 0 ? 2 : 1;
            f.delayValue = s % 60 == 0 ? s / 60 : s;
        }
    }
    const std::uint16_t beacon = advanced ? at(260, 0) : 0;
    // Words from 1 to 60 switch the timeout on, and 1 is shown as 2, the lowest value
    // SetBeaconLost takes. Other words, 0 and 0xFFFF among them, switch it off and leave 2 in the
    // field.
    f.beaconEnabled = beacon >= 1 && beacon <= 60;
    f.beaconMinutes = f.beaconEnabled ? std::max<int>(2, beacon) : 2;
}

// Rebuilds the rate, action and format lists and selects their entries from m_words. Because it
// works from the words, fillRatesForMode can run it again for the other mode. The buffered packet
// list comes after the mode lists, as it replaces the low duty cycle list they made.
void NodeConfiguration::fillRates()
{
    ConfigForm& f = m_form;
    FeatureSet* features = m_node->GetFeatureSet();
    f.syncRates.clear();
    f.ldcRates.clear();
    f.burstAllowed = true;
    f.lossless = false;
    if (features && features->SupportsAdvancedOptions())
        fillAdvancedRates(*features);
    else
        fillFixedRates();
    if (ModelHas(m_modelType, MODEL_BUFFERED_PACKETS))
        fillBufferedPacketRates();
    fillActions(features);
    fillDatalogRates(features);
}

// Without advanced options every mode samples continuously from the 500 Hz list.
void NodeConfiguration::fillFixedRates()
{
    ConfigForm& f = m_form;
    // Capability 0 makes SetBurst return at once. Both lists are the same here, so one index
    // serves both tabs, and an unknown code selects entry 8.
    f.syncCapability = 0;
    appendRates(f.syncRates, SAMPLE_RATES_500HZ, 0, SAMPLE_RATES_500HZ.size() - 1);
    f.ldcRates = f.syncRates;
    const int match = indexOfCode(f.syncRates, at(72));
    f.syncRate = f.ldcRate = match >= 0 ? match : 8;
    f.continuous = true;
    f.samplingMode = kContinuousMode;
    f.burstAllowed = false;
}

// Chooses between continuous and burst lists by the word at 262. In continuous sampling both tabs
// share one list and one index; in bursts fillBurstRates gives them lists of their own, and the
// setters have to translate between the indexes.
void NodeConfiguration::fillAdvancedRates(const FeatureSet& features)
{
    ConfigForm& f = m_form;
    const int t = m_modelType;
    const bool axiel2 = features.IsAxiel2();
    f.syncCapability = 2;
    // Lossless sampling takes a value of 0 or 1 at 272. Larger words are cut to 2 and switch it
    // off, and so does a missing base station.
    const std::uint16_t retransmissions = std::min<std::uint16_t>(at(272), 2);
    CBasestation* station = m_node->m_pBasestation;
    f.lossless = features.SupportsLossless() && retransmissions < 2 && station && station->HasFirmware3();
    const SRateSpan own = GetContinuousSyncRates(t);
    // The model's own span goes first, and a 0 in it means that it sets no limit at that end. The
    // default start is entry 3 of the 4096 Hz table; the default end is 22 or 12, or 7 for an
    // Axiel2 node.
    std::size_t low = own.first != 0 ? own.first : 3;
    std::size_t high = (features.SupportsSamplingActions() ? 22 : 12);
    if (own.last != 0)
        high = own.last;
    else if (axiel2)
        high = 7;
    f.continuous = at(262) == kContinuousMode;
    if (f.continuous)
    {
        f.samplingMode = kContinuousMode;
        appendRates(f.syncRates, SAMPLE_RATES_4096HZ, low, high);
        f.ldcRates = f.syncRates;
        const int match = indexOfCode(f.syncRates, at(72));
        // A code that is not in the list selects the first entry on both tabs.
        f.syncRate = f.ldcRate = std::max(match, 0);
    }
    else
        fillBurstRates(features, high);
    // These models stay in the mode they were found in, because SetBurst refuses while
    // burstAllowed is false.
    if (ModelHas(t, MODEL_KEEPS_BURST) && !f.continuous)
        f.burstAllowed = false;
    if (ModelHas(t, MODEL_KEEPS_CONTINUOUS) && f.continuous)
        f.burstAllowed = false;
}

// Fills the burst list from the model's table and, for models where the two are related, the low
// duty cycle list. The enabled channels must be in the form already, as rateOffset counts them to
// find where the 10 kHz list starts.
void NodeConfiguration::fillBurstRates(const FeatureSet& features, std::size_t high)
{
    ConfigForm& f = m_form;
    const int t = m_modelType;
    const std::uint16_t rate = at(72);
    f.samplingMode = kBurstMode;
    const int k = rateOffset();
    const SyncRateTable table = GetSyncRateTable(t);
    if (table == SYNC_RATES_104170HZ)
        appendRates(f.syncRates, SAMPLE_RATES_104170HZ, 0, 7);
    else if (table == SYNC_RATES_BURST_100KHZ)
    {
        // Without this feature the list is one rate long and the mode cannot be switched.
        const bool selectable = features.SupportsLunetOptions();
        appendRates(f.syncRates, SAMPLE_RATES_100KHZ, 0, selectable ? 18 : 0);
        f.burstAllowed = selectable;
    }
    else if (table == SYNC_RATES_BURST_10KHZ)
        appendRates(f.syncRates, SAMPLE_RATES_10KHZ, static_cast<std::size_t>(std::max(k, 0)), 14);
    else if (features.IsAxiel2())
        appendRates(f.syncRates, SAMPLE_RATES_10KHZ_2, 0, 14);
    else if (table == SYNC_RATES_BURST_3200HZ)
        appendRates(f.syncRates, SAMPLE_RATES_3200HZ, 0, 7);
    else
        appendRates(f.syncRates, SAMPLE_RATES_4096HZ, 0, 7);
    f.syncRate = indexOfCode(f.syncRates, rate);
    if (f.syncRate < 0)
    {
        // A rate this model cannot burst at: the slowest burst rate, written with the next save.
        f.syncRate = std::max<int>(0, static_cast<int>(f.syncRates.size()) - 1);
        f.syncRate = std::min(f.syncRate, 7);
        // Inserted directly, since MarkSettingChanged would drop it during a load.
        m_changed.insert(KEY_SAMPLE_RATE);
    }
    // The low duty cycle list stays empty for these models; SetSyncRate and SetBurst allow for
    // that.
    if (burstsFromOwnList(t))
        return;
    // The list starts at table entry 3, so table index j is list index j - 3: a rate found at 5
    // selects 2. A rate at 0 to 2 is not in the list and selects entry 9, or none when the list
    // has fewer than ten entries.
    appendRates(f.ldcRates, SAMPLE_RATES_4096HZ, 3, high);
    int j = -1;
    for (std::size_t i = 0; i < SAMPLE_RATES_4096HZ.size(); ++i)
        if (SAMPLE_RATES_4096HZ[i].code == rate)
            j = static_cast<int>(i);
    if (j >= 3 && j <= static_cast<int>(high))
        f.ldcRate = j - 3;
    else if (j >= 0 && j < 3)
        f.ldcRate = f.ldcRates.size() >= 10 ? 9 : -1;
    else
        f.ldcRate = burstsByActiveChannels(t) ? 9 : static_cast<int>(high) - 3; // this one falls back to "1 Hz"
}

void NodeConfiguration::fillBufferedPacketRates()
{
    ConfigForm& f = m_form;
    // The list made for the mode gives way to the 512 Hz table, and the selection comes from the
    // word at 14 instead of 72; saveSampling writes the rate back to the same place. An unknown
    // code selects entry 9, the one at which the packet count can be edited.
    f.ldcRates.clear();
    appendRates(f.ldcRates, SAMPLE_RATES_512HZ, 0, SAMPLE_RATES_512HZ.size() - 1);
    const int match = indexOfCode(f.ldcRates, at(14));
    f.ldcRate = match >= 0 ? match : 9;
    applyBufferedPacketsRule();
}

// Actions and packet formats. A transmit-only model offers its one action and its one format; from 7.13 the lists
// hold what the firmware can do, the synchronized one without logging and transmitting at once where lossless
// sampling cannot.
void NodeConfiguration::fillActions(const FeatureSet* features)
{
    ConfigForm& f = m_form;
    const bool transmitOnly = ModelHas(m_modelType, MODEL_TRANSMIT_ONLY);
    f.actions.clear();
    f.packetFormats.clear();
    // A transmit-only model keeps the second entry of the table, so its list index 0 stands for
    // table entry 1. The formats below are handled the same way.
    for (const SByteChoice& a : SAMPLING_ACTION_OPTIONS)
        if (!transmitOnly || a.value == SAMPLING_ACTION_OPTIONS[1].value)
            f.actions.push_back({a.text, a.value});
    for (const SByteChoice& d : DATA_FORMAT_OPTIONS)
        if (!transmitOnly || d.value == DATA_FORMAT_OPTIONS[1].value)
            f.packetFormats.push_back({d.text, d.value});
    f.syncActions = f.actions;
    if (features && features->SupportsExtendedChoiceLists() && !transmitOnly)
    {
        if (!features->SupportsExtendedDataFormats())
            f.actions.resize(2), f.syncActions.resize(2);
        else if (features->SupportsLossless() && !features->SupportsFirmware809Options())
            f.syncActions.resize(2);
    }
    f.action = transmitOnly ? 0 : 1;
    if (int match = indexOfValue(f.actions, at(38)); match >= 0)
        f.action = match;
    // The synchronized list can be the shorter one, so the index is cut to its last entry.
    f.syncAction = std::min(f.action, static_cast<int>(f.syncActions.size()) - 1);
    const int format = std::max(0, indexOfValue(f.packetFormats, at(76)));
    // packetFormat is an index of DATA_FORMAT_OPTIONS and not of the shown list: the one format of
    // a transmit-only model is entry 0 of the list but 1 of the table. saveSampling looks the
    // value up in the table.
    f.packetFormat = std::max(0, indexOfValue(DATA_FORMAT_OPTIONS, f.packetFormats[static_cast<std::size_t>(format)].value));
}

void NodeConfiguration::fillDatalogRates(const FeatureSet* features)
{
    ConfigForm& f = m_form;
    f.datalogRates.clear();
    const std::uint16_t logRate = at(14);
    const DatalogRateTable logTable = GetDatalogRateTable(m_modelType);
    if (logTable == DATALOG_RATES_WIDE)
    {
        appendRates(f.datalogRates, RATE_TABLE, 8, 26);
        // Table entry 8 is list entry 0. The clamped guess remains when no entry has the code; a
        // match replaces it, so a code found at table entry 12 selects 4.
        f.datalogRate = std::clamp(logRate - 8, 0, static_cast<int>(f.datalogRates.size()) - 1);
        for (std::size_t i = 8; i < RATE_TABLE.size(); ++i)
            if (RATE_TABLE[i].code == logRate && i <= 26)
                f.datalogRate = static_cast<int>(i) - 8;
    }
    else if (logTable == DATALOG_RATES_3200HZ)
        appendRates(f.datalogRates, RATE_TABLE_3200HZ, 0, RATE_TABLE_3200HZ.size() - 1);
    else if (features && features->IsAxiel2())
        appendRates(f.datalogRates, RATE_TABLE_10KHZ_2, 0, RATE_TABLE_10KHZ_2.size() - 1);
    else if (logTable == DATALOG_RATES_10KHZ)
        appendRates(f.datalogRates, RATE_TABLE_10KHZ, static_cast<std::size_t>(datalogRateOffset()),
                    RATE_TABLE_10KHZ.size() - 1);
    else
    {
        const bool fast = features && features->SupportsSampleRate4096();
        // The code is the number of times 4096 Hz is halved: code 3 is 512 Hz with a period of
        // 8/4096 s. Nodes without 4096 Hz start at code 1, so their list index is the code less
        // one.
        for (int code = fast ? 0 : 1; code <= 7; ++code)
            f.datalogRates.push_back({formatInt("%ld Hz", 4096 >> code), static_cast<std::uint16_t>(code),
                                      static_cast<double>(1 << code) / 4096.0});
    }
    if (logTable != DATALOG_RATES_WIDE)
    {
        const int match = indexOfCode(f.datalogRates, logRate);
        f.datalogRate = match >= 0 ? match : 0;
    }
}

void NodeConfiguration::fillOthers()
{
    ConfigForm& f = m_form;
    CNode* n = m_node;
    FeatureSet* features = n->GetFeatureSet();
    const int t = m_modelType;

    const std::uint16_t direction = at(10);
    // 1 and 2 are the two directions and become type 0 and 1; another value means no trigger.
    f.triggerEnabled = direction == 1 || direction == 2;
    f.triggerType = f.triggerEnabled ? direction - 1 : 0;
    f.triggerThreshold = at(6);
    m_threshold = 0;
    m_thresholdEdited = false;
    // With the list cleared, rebuildTriggerChannels picks the first enabled channel. The node's
    // own channel then takes its place if it is among the enabled ones.
    f.triggerChannels.clear();
    f.triggerChannel = 0;
    rebuildTriggerChannels();
    if (std::find(f.triggerChannels.begin(), f.triggerChannels.end(), at(8)) != f.triggerChannels.end())
        f.triggerChannel = at(8);
    showThreshold();

    // The word is 7680 divided by index + 1: 2560 gives q = 3 and index 2. A 0 is replaced before
    // it can be divided by, and a word above 7680 gives q = 0 and falls back to index 0.
    const std::uint16_t interval = at(66) < 1 ? 7680 : at(66);
    const int q = 7680 / interval;
    f.checkRadioIndex = q - 1 >= 0 && q - 1 <= 13 ? q - 1 : 0;
    const std::uint16_t inactivity = at(70);
    // 0xFFFF lies outside the range, so the field offers 7200 seconds while the timeout is
    // switched off.
    f.inactivityTimeout = inactivity >= 10 && inactivity <= 7200 ? inactivity : 7200;
    f.inactivityDisabled = inactivity == 0xFFFF;

    if (features && features->SupportsFirmware715Options())
    {
        if (ModelHas(t, MODEL_NO_STREAM_BOOT))
            f.bootModes = choices(BOOT_MODE_OPTIONS_SYNC);
        else
            f.bootModes = choices(BOOT_MODE_OPTIONS_SYNC_STREAM);
        f.bootMode = 0;
    }
    else
        f.bootModes = choices(BOOT_MODE_OPTIONS_STREAM);
    if (int match = indexOfValue(f.bootModes, at(18)); match >= 0)
        f.bootMode = match;

    f.rfEnabled = false;
    f.txPowerOffset = 0;
    f.txPower = -1;
    std::uint16_t options = 0;
    const bool radioOptions = features && features->SupportsEventDrivenSampling();
    // Bit 0 has to be set, but 0xFFFF, which has it set as well, does not count.
    if (radioOptions && word(258, &options) && (options & 1) != 0 && options != 0xFFFF)
    {
        f.rfEnabled = true;
        // 0xFFFE is taken as region 1 and other values from 4 up as region 0, so the index below
        // is between 0 and 3.
        std::uint16_t region = at(280);
        if (region == 0xFFFE)
            region = 1;
        if (region >= 4)
            region = 0;
        // The shown list begins at the region's first power option and txPower counts from there:
        // with offset 1, a code found at entry 3 gives 2. It stays -1 when the code is not among
        // the options from the offset on.
        f.txPowerOffset = REGION_OPTIONS[region].firstPowerOption;
        for (std::size_t i = static_cast<std::size_t>(f.txPowerOffset); i < TX_POWER_OPTIONS.size(); ++i)
            if (TX_POWER_OPTIONS[i].code == at(94))
                f.txPower = static_cast<int>(i) - f.txPowerOffset;
    }

    f.model = GetModelName(t, features && features->SupportsLossless(), false);
    f.serial = n->GetSerialText();
    f.microcontroller = FindMicrocontroller(at(120)).name;
    f.radio = FindRadioBand(at(118)).name;
    f.address = std::to_string(n->GetAddress());
    f.controlChannel = FormatRadioChannelFrequency(at(90) & 0xFF);
    // Kept on the node because MaxSweeps gets it through MemoryBytes. A word of 8192 gives 2162688
    // bytes, shown as 2.06 MB.
    n->m_memorySize = at(116) * 264;
    f.memory = format("%.2f MB", n->m_memorySize / 1048576.0);
    f.label = n->GetLabel();
    for (int i = 0; i < 6; ++i)
        f.rainflowWords[static_cast<std::size_t>(i)] = at(kRainflowWords[i]);
    for (int i = 0; i < 4; ++i)
        f.rainflowFloats[static_cast<std::size_t>(i)] =
            wordsToFloat(at(kRainflowFloats[i]), at(static_cast<std::uint16_t>(kRainflowFloats[i] + 2)));
}

// Counts the enabled channels that CountsAsActiveChannel accepts for the model. Rate offsets,
// sweep limit and burst timing use this number, which can be lower than the number of ticked
// boxes.
int NodeConfiguration::ActiveChannels() const
{
    int n = 0;
    for (int i = 0; i < m_form.channelCount && i < 8; ++i)
        n += m_form.enabled[static_cast<std::size_t>(i)] && CountsAsActiveChannel(m_modelType, i) ? 1 : 0;
    return n;
}

std::int32_t NodeConfiguration::MemoryBytes() const
{
    return m_node->m_memorySize;
}

// Worked out from the form on each call, so it follows a change of mode, format or channels at
// once. Code that fits a count to it raises it to kSweepStep at least, so that one step remains
// when the limit comes out lower.
int NodeConfiguration::MaxSweeps() const
{
    SweepLimits limits;
    limits.continuous = m_form.continuous;
    limits.memoryBytes = MemoryBytes();
    limits.packetFormatIndex = m_form.packetFormat;
    limits.modelType = m_modelType;
    limits.activeChannels = ActiveChannels();
    return GetMaxSweeps(limits);
}

// Seconds per sweep at the rate selected on the page. 0 means that there is no period: the index
// is outside the list, the entry has no rate or the page has none. Callers test for it before they
// convert or divide.
double NodeConfiguration::PeriodOf(ConfigTab page) const
{
    auto periodIn = [](const std::vector<RateChoice>& list, int index)
    { return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(index)].period : 0.0; };
    switch (page)
    {
    case ConfigTab::SyncSampling:
        return periodIn(m_form.syncRates, m_form.syncRate);
    case ConfigTab::LowDutyCycle:
        return periodIn(m_form.ldcRates, m_form.ldcRate);
    case ConfigTab::Datalogging:
        return periodIn(m_form.datalogRates, m_form.datalogRate);
    case ConfigTab::Streaming:
        return StreamingPeriod(m_modelType, ActiveChannels());
    default:
        return 0;
    }
}

// Turns seconds into sweeps at the page's rate and returns the count that fits, which can differ
// from what was asked for. The key is marked even when the count stays the same. The gap is fitted
// afterwards because it depends on the burst's length.
int NodeConfiguration::SetDuration(ConfigTab page, double seconds)
{
    // A page without a period (streaming with no active channel) has no sweeps to give: the count stays.
    if (PeriodOf(page) <= 0)
        return m_form.sweepCount;
    fitSweepCount(page, seconds);
    MarkSettingChanged(KEY_SWEEP_COUNT);
    applyMinimumGap();
    return m_form.sweepCount;
}

// Goes one kSweepStep up or down from the duration now shown, after bringing that within the
// limits. The sign of direction counts, not its size, and 0 changes nothing.
int NodeConfiguration::StepDuration(ConfigTab page, int direction)
{
    const double period = PeriodOf(page);
    if (period <= 0 || direction == 0)
        return m_form.sweepCount;
    const int most = std::max(MaxSweeps(), kSweepStep);
    const int shown = DurationToSweeps(ClampDuration(DurationOn(page), period, most), period);
    m_form.sweepCount = FitSweepCount(shown + (direction > 0 ? kSweepStep : -kSweepStep), most);
    MarkSettingChanged(KEY_SWEEP_COUNT);
    applyMinimumGap();
    return m_form.sweepCount;
}

// Keeps the seconds and lets the sweeps follow: 10 seconds are about 1000 sweeps at 100 Hz and
// about 2000 at 200 Hz, before limit and step are applied. True tells the caller that the count
// moved; marking it is left to the caller.
bool NodeConfiguration::fitSweepCount(ConfigTab page, double seconds)
{
    const double period = PeriodOf(page);
    if (period <= 0)
        return false;
    const int most = MaxSweeps();
    const int before = m_form.sweepCount;
    m_form.sweepCount =
        FitSweepCount(DurationToSweeps(ClampDuration(seconds, period, most), period), std::max(most, kSweepStep));
    return m_form.sweepCount != before;
}

void NodeConfiguration::keepDuration(ConfigTab page, double seconds)
{
    // The count the node keeps is what the page now shows at the new rate: written with the rate.
    if (fitSweepCount(page, seconds))
        MarkSettingChanged(KEY_SWEEP_COUNT);
}

// The channel goes into the form first, because what follows looks at the enabled channels: the
// trigger list, the rate lists of an IsNewEstrel node, the burst gap and the event driven samples.
// An index the model does not have is ignored.
void NodeConfiguration::SetChannelEnabled(int channel, bool enabled)
{
    if (channel < 0 || channel >= m_form.channelCount || channel >= 8)
        return;
    m_form.enabled[static_cast<std::size_t>(channel)] = enabled;
    MarkSettingChanged(KEY_CHANNEL_MASK);
    rebuildTriggerChannels();
    FeatureSet* features = m_node->GetFeatureSet();
    if (features && features->IsNewEstrel())
        refillRatesForChannels();
    applyMinimumGap();
    FitEventDrivenSamples();
}

// Rebuilds the 10 kHz lists after the active channels have changed. The selection is held by code,
// since a rate gets another index when the start of the list moves: with the offset going from 2
// to 3, index 4 becomes 3. A rate that dropped out is replaced by the first entry.
void NodeConfiguration::refillRatesForChannels()
{
    ConfigForm& f = m_form;
    // -1 cannot be mistaken for a rate, as the codes are unsigned 16 bit values.
    auto codeAt = [](const std::vector<RateChoice>& list, int index)
    { return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(index)].code : -1; };
    auto reselect = [](const std::vector<RateChoice>& list, int code)
    {
        const int match = code < 0 ? -1 : indexOfCode(list, static_cast<std::uint16_t>(code));
        return match >= 0 ? match : (list.empty() ? -1 : 0);
    };
    // The burst list starts where the active channels still fit; a continuous list does not depend on them.
    if (f.syncCapability == 2 && !f.continuous)
    {
        const int code = codeAt(f.syncRates, f.syncRate);
        f.syncRates.clear();
        appendRates(f.syncRates, SAMPLE_RATES_10KHZ, static_cast<std::size_t>(rateOffset()), SAMPLE_RATES_10KHZ.size() - 1);
        f.syncRate = reselect(f.syncRates, code);
        MarkSettingChanged(KEY_SAMPLE_RATE);
    }
    const int code = codeAt(f.datalogRates, f.datalogRate);
    f.datalogRates.clear();
    appendRates(f.datalogRates, RATE_TABLE_10KHZ, static_cast<std::size_t>(datalogRateOffset()), RATE_TABLE_10KHZ.size() - 1);
    f.datalogRate = reselect(f.datalogRates, code);
    MarkSettingChanged(KEY_DATALOG_RATE);
}

int NodeConfiguration::datalogRateOffset() const
{
    // For 1 to 8 active channels the list starts at entry 0, 2, 4, 5, 6, 6, 7 and 7 of the 10 kHz
    // datalogging table. For other tables the plain count is returned.
    const int n = ActiveChannels();
    if (GetDatalogRateTable(m_modelType) != DATALOG_RATES_10KHZ)
        return n;
    if (n == 1 || n == 8)
        return n - 1;
    return n >= 3 && n <= 5 ? n + 1 : n;
}

// Cut to 25 bytes here; the node object gets the label in finishSaveRun. A changed label by itself
// still takes a full save with its power cycle, because its key is in m_changed like the others.
void NodeConfiguration::SetLabel(const std::string& label)
{
    m_form.label = label.substr(0, 25);
    MarkSettingChanged(KEY_LABEL);
}

void NodeConfiguration::SetSyncRate(int index)
{
    // Read before the index changes, because the seconds shown belong to the old rate.
    const double shown = DurationOn(ConfigTab::SyncSampling);
    m_form.syncRate = index;
    // Tells saveSampling to take the rate from the synchronized list again.
    m_lowDutyCycleChosen = false;
    // The low duty cycle page follows: the same entry of the same continuous list, or, bursting, the rate that
    // continuous list has in the same place (the slow end of the burst list is no low duty cycle rate).
    ConfigForm& f = m_form;
    const int t = m_modelType;
    if (f.syncCapability == 2 && f.continuous && f.ldcRates.size() == f.syncRates.size())
        f.ldcRate = index;
    else if (f.syncCapability == 2 && !f.continuous && !f.ldcRates.empty() && !burstsFromFastest(t))
    {
        // Entry 3 of the common burst list matches low duty cycle entry 0, so 5 gives 2, and
        // entries below 3 give 9. On an Axiel2 node the match starts at entry 10. On the 10 kHz
        // list it starts at table entry 10, and k has to be added back: with k = 1, index 11 is
        // table entry 12 and gives 2.
        const int k = rateOffset();
        int ldc = index < 3 ? 9 : index - 3;
        if (isAxiel2(m_node))
            ldc = index < 10 ? 0 : index - 10;
        else if (burstsByActiveChannels(t))
            ldc = index < 10 - k ? 9 : k + index - 10;
        f.ldcRate = std::clamp(ldc, 0, static_cast<int>(f.ldcRates.size()) - 1);
    }
    MarkSettingChanged(KEY_SAMPLE_RATE);
    if (!m_form.continuous)
        MarkSettingChanged(KEY_SAMPLING_MODE);
    keepDuration(ConfigTab::SyncSampling, shown);
    applyMinimumGap();
    FitEventDrivenSamples();
}

// Makes the low duty cycle list the source of the rate for the next save and moves the
// synchronized selection along. The buffered packet rule runs here because it depends on the entry
// chosen.
void NodeConfiguration::SetLowDutyCycleRate(int index)
{
    ConfigForm& f = m_form;
    const double shown = DurationOn(ConfigTab::LowDutyCycle);
    f.ldcRate = index;
    m_lowDutyCycleChosen = true;
    MarkSettingChanged(KEY_SAMPLE_RATE);
    applyBufferedPacketsRule();
    keepDuration(ConfigTab::LowDutyCycle, shown);
    // No synchronized sampling tab follows: this list holds rates of another table.
    if (ModelHas(m_modelType, MODEL_BUFFERED_PACKETS))
        return;
    if (f.continuous || f.syncCapability != 2)
    {
        // Lists of equal length are taken to be the same list, so the index carries over.
        if (f.ldcRates.size() == f.syncRates.size())
            f.syncRate = index;
        FitEventDrivenSamples();
        return;
    }
    // Bursting, the synchronized list takes the same rate, or its slowest where it has none that slow: a node
    // that saves the synchronized choice would otherwise lose this one.
    const int k = rateOffset();
    // The reverse of the mapping in SetSyncRate: index 2 becomes 5 on the common list. On the 10
    // kHz list with k = 1 it becomes 11, which is table entry 12. Slower choices stop at table
    // entry 14 there, and at 7 on the common list.
    int burst = std::min(index + 3, 7);
    if (burstsByActiveChannels(m_modelType))
        burst = index < 5 ? 10 + index - k : 14 - k;
    else if (isAxiel2(m_node))
        burst = index + 10;
    if (!f.syncRates.empty())
        f.syncRate = std::clamp(burst, 0, static_cast<int>(f.syncRates.size()) - 1);
    MarkSettingChanged(KEY_SAMPLING_MODE);
    applyMinimumGap();
    FitEventDrivenSamples();
}

void NodeConfiguration::applyBufferedPacketsRule()
{
    if (!ModelHas(m_modelType, MODEL_BUFFERED_PACKETS))
        return;
    // Entry 9 is the one rate at which the number of packets can be chosen; at the others it is
    // held at 48.
    m_form.bufferedPacketsEnabled = m_form.ldcRate == 9;
    if (m_form.bufferedPacketsEnabled)
        return;
    m_form.bufferedPackets = 48;
    // Also while loading: a node found at another rate gets the count it needs with the next save.
    m_changed.insert(KEY_BUFFERED);
}

int NodeConfiguration::rateOffset() const
{
    const int n = ActiveChannels();
    // On the 10 kHz table 1, 2 and 8 active channels start at entry 0, 1 and 7. Other counts start
    // at the count itself: 3 channels at entry 3.
    return burstsByActiveChannels(m_modelType) && (n == 1 || n == 2 || n == 8) ? n - 1 : n;
}

// Switches between continuous and burst sampling and carries rate and duration across.
// fillRatesForMode replaces the lists in the middle, so the old index is translated by fixed
// distances between the tables and then brought inside the new list. Nothing happens when the mode
// is the requested one already or the node cannot switch.
void NodeConfiguration::SetBurst(bool burst)
{
    ConfigForm& f = m_form;
    if (!f.burstAllowed || burst == !f.continuous || f.syncCapability != 2)
        return;
    // The rate chosen before the switch, as an index of the list shown then, and the seconds it showed.
    const int p = std::max(f.syncRate, 0);
    const double shown = DurationOn(ConfigTab::SyncSampling);
    const int k = rateOffset();
    const int t = m_modelType;
    const bool axiel2 = isAxiel2(m_node);
    f.continuous = !burst;
    fillRatesForMode();
    if (burst)
    {
        if (burstsFromFastest(t))
            f.syncRate = 0;
        else if (axiel2)
            f.syncRate = p + 10;
        else if (burstsByActiveChannels(t))
        {
            // With k = 1, p = 2 is table entry 12 and list index 11. p = 6 would be table entry
            // 16, so it stops at 14, list index 13, and the low duty cycle goes to 4, its entry
            // for that same place.
            f.syncRate = p + 10 > 14 ? 14 - k : p + 10 - k;
            f.ldcRate = p + 10 > 14 ? 4 : p;
        }
        else
        {
            // Both modes draw on one table here, three places apart: p = 2 becomes burst entry 5
            // and stays 2 for the low duty cycle. p = 6 would be 9, beyond the burst rates, so the
            // last one, 7, is taken and the low duty cycle goes to 4, which is the same rate.
            f.syncRate = p + 3 > 7 ? 7 : p + 3;
            f.ldcRate = p + 3 > 7 ? 4 : p;
        }
    }
    else
    {
        // The way back takes off what the other branch added: burst entry 5 returns to 2. Burst
        // rates without a continuous counterpart go to the first entry.
        int s = 0;
        if (burstsFromOwnList(t))
            s = 0;
        else if (axiel2)
            s = p < 10 ? 0 : p - 10;
        else if (burstsByActiveChannels(t))
            s = p < 10 - k ? 0 : p - (10 - k);
        else
            s = p < 3 ? 0 : p - 3;
        f.syncRate = f.ldcRate = s;
    }
    // An empty list gives -1, which PeriodOf and saveSampling take as no selection.
    auto within = [](int index, std::size_t size) { return size == 0 ? -1 : std::clamp(index, 0, static_cast<int>(size) - 1); };
    f.syncRate = within(f.syncRate, f.syncRates.size());
    f.ldcRate = within(f.ldcRate, f.ldcRates.size());
    // The other mode's duration starts from the seconds shown, within its own limit.
    fitSweepCount(ConfigTab::SyncSampling, shown);
    applyMinimumGap();
    MarkSettingChanged(KEY_SAMPLING_MODE);
    MarkSettingChanged(KEY_SAMPLE_RATE);
    MarkSettingChanged(KEY_SWEEP_COUNT);
    FitEventDrivenSamples();
}

void NodeConfiguration::fillRatesForMode()
{
    // fillRates takes mode and rate from m_words, so the new mode and the rate now selected are
    // put there for the call and taken out again. m_words must go on showing what the node holds,
    // because later code falls back on it.
    const std::uint16_t previous =
        m_form.syncRate >= 0 && m_form.syncRate < static_cast<int>(m_form.syncRates.size())
            ? m_form.syncRates[static_cast<std::size_t>(m_form.syncRate)].code
            : at(72);
    const std::uint16_t mode = m_form.continuous ? kContinuousMode : kBurstMode;
    std::uint16_t saved262 = at(262);
    std::uint16_t saved72 = at(72);
    m_words[262] = mode;
    m_words[72] = previous;
    const bool wasLoaded = m_loaded;
    fillRates();
    m_loaded = wasLoaded;
    m_words[262] = saved262;
    m_words[72] = saved72;
    m_form.samplingMode = mode;
}

void NodeConfiguration::SetContinuousStreaming(bool continuous)
{
    m_form.continuousStreaming = continuous;
    MarkSettingChanged(KEY_CONTINUOUS);
}

void NodeConfiguration::SetContinuousDatalogging(bool continuous)
{
    m_form.continuousDatalogging = continuous;
    MarkSettingChanged(KEY_CONTINUOUS_DATALOGGING);
}

// The seconds are read under the old rate and given to keepDuration, so the duration stays and the
// sweeps follow. The gap is fitted because the sweep count also sets the length of a burst.
void NodeConfiguration::SetDatalogRate(int index)
{
    const double shown = DurationOn(ConfigTab::Datalogging);
    m_form.datalogRate = index;
    MarkSettingChanged(KEY_DATALOG_RATE);
    keepDuration(ConfigTab::Datalogging, shown);
    applyMinimumGap();
}

// Collects the form for ComputeBurstTiming. Rate and duration are those of the synchronized page,
// and the rate is passed as 0 when there is no period to divide by.
BurstTiming NodeConfiguration::Timing() const
{
    const ConfigForm& f = m_form;
    BurstTimingInput in;
    in.continuous = f.continuous;
    in.lossless = f.lossless;
    in.activeChannels = ActiveChannels();
    in.dataFormat = f.dataFormat;
    in.burstSweeps = f.sweepCount;
    in.duration = DurationOn(ConfigTab::SyncSampling);
    in.timeBetweenBursts = f.timeBetweenBursts;
    const double period = PeriodOf(ConfigTab::SyncSampling);
    in.continuousRateHz = period > 0 ? 1.0 / period : 0;
    in.logOnly = f.syncAction == 0;
    in.modelType = m_modelType;
    return ComputeBurstTiming(in);
}

TimeBetweenBounds NodeConfiguration::TimeBetweenLimits() const
{
    // A node that cannot burst has no minimum, and a negative one from the timing counts as 0. The
    // bounds are in the unit shown, and factor turns them into seconds.
    const int minimum = m_form.syncCapability == 2 ? std::max(Timing().minTimeBetweenBursts, 0) : 0;
    return TimeBetweenBoundsFor(m_form.timeBetweenUnit, minimum);
}

// Brings the gap within the limits of the current burst; the setters call it after changes that
// can alter them. Nothing is marked when shown value and seconds already agree. With a minimum of
// 2 and a factor of 60, a shown 1 becomes 2 and 120 seconds.
void NodeConfiguration::applyMinimumGap()
{
    ConfigForm& f = m_form;
    if (f.continuous)
        return;
    const TimeBetweenBounds bounds = TimeBetweenLimits();
    const int shown = std::clamp(f.timeBetweenShown, bounds.minimum, bounds.maximum);
    if (shown == f.timeBetweenShown && f.timeBetweenBursts == shown * bounds.factor)
        return;
    f.timeBetweenShown = shown;
    f.timeBetweenBursts = shown * bounds.factor;
    MarkSettingChanged(KEY_TIME_BETWEEN);
}

void NodeConfiguration::SetTimeBetweenBursts(int shownValue, int unitIndex)
{
    // The unit comes first because the limits below are worked out in it.
    m_form.timeBetweenUnit = std::clamp(unitIndex, 0, 2);
    const TimeBetweenBounds bounds = TimeBetweenLimits();
    m_form.timeBetweenShown = std::clamp(shownValue, std::max(bounds.minimum, 0), bounds.maximum);
    m_form.timeBetweenBursts = m_form.timeBetweenShown * bounds.factor;
    MarkSettingChanged(KEY_TIME_BETWEEN);
}

void NodeConfiguration::SetAction(int index)
{
    ConfigForm& f = m_form;
    f.action = index;
    MarkSettingChanged(KEY_ACTION);
    FeatureSet* features = m_node->GetFeatureSet();
    if (!features || !features->SupportsAdvancedOptions())
        return;
    // "Log and Transmit" has no place in a lossless node's shorter synchronized list.
    const bool shorter = features->SupportsLossless() && !features->SupportsFirmware809Options();
    // With the shorter list index 2 becomes 1. Otherwise the index passes through, cut to the last
    // entry.
    f.syncAction = std::min(index >= 2 && shorter ? index - 1 : index, static_cast<int>(f.syncActions.size()) - 1);
}

// A save writes the action from f.action, so a choice on the synchronized tab has to be carried
// over to it. The index is cut to the last entry of the other list.
void NodeConfiguration::SetSyncAction(int index)
{
    ConfigForm& f = m_form;
    f.syncAction = index;
    f.action = std::min(index, static_cast<int>(f.actions.size()) - 1);
    MarkSettingChanged(KEY_ACTION);
}

void NodeConfiguration::SetPacketFormat(int index)
{
    m_form.packetFormat = index;
    // packetFormat is the index and dataFormat the value the timing works with. Gap and event
    // driven samples depend on the format, so both are fitted again.
    m_form.dataFormat = index == 1 ? 2 : 1;
    MarkSettingChanged(KEY_PACKET_FORMAT);
    applyMinimumGap();
    FitEventDrivenSamples();
}

void NodeConfiguration::SetRetransmit(int attempts, int delayMs)
{
    // Both values stay within a byte, because saveSampling packs them into one word.
    m_form.retransmitAttempts = std::clamp(attempts, 0, 50);
    m_form.retransmitDelay = std::clamp(delayMs, 0, 255);
    MarkSettingChanged(KEY_RETRANSMIT);
}

void NodeConfiguration::SetBufferedPackets(int packets)
{
    // While the rate rule holds the count at 48, a new one is not taken.
    if (!m_form.bufferedPacketsEnabled)
        return;
    m_form.bufferedPackets = std::clamp(packets, 1, 48);
    MarkSettingChanged(KEY_BUFFERED);
}

void NodeConfiguration::SetSamplingDelay(int value, int unitIndex, bool alwaysOn)
{
    m_form.delayUnit = std::clamp(unitIndex, 0, static_cast<int>(m_form.delayUnits.size()) - 1);
    // Indexed by the unit's value: 999 ms, 600 sec or 10 min. The number is kept when the sensor
    // is always on, although saveSampling does not use it then.
    const int caps[] = {0, 999, 600, 10};
    const int unit = m_form.delayUnits.empty() ? 1 : m_form.delayUnits[static_cast<std::size_t>(m_form.delayUnit)].value;
    m_form.delayValue = std::clamp(value, 0, caps[std::clamp(unit, 0, 3)]);
    m_form.sensorAlwaysOn = alwaysOn;
    MarkSettingChanged(KEY_SAMPLING_DELAY);
}

void NodeConfiguration::ShowAdvancedOptions(ConfigTab page)
{
    FeatureSet* features = m_node->GetFeatureSet();
    // A node without a feature set answers no to each question.
    auto holds = [features](bool (FeatureSet::*query)() const) { return features && (features->*query)(); };
    AdvancedView& a = m_advanced;
    const bool lowDutyCycle = page == ConfigTab::LowDutyCycle;
    a.boxChecked[lowDutyCycle ? 1 : 0] = true;
    // Before firmware 7.0 the low duty cycle tab holds the only action, format and retransmit settings.
    if (lowDutyCycle && !holds(&FeatureSet::SupportsAdvancedOptions))
    {
        a.action = a.packetFormat = a.retransmit[1] = true;
        return;
    }
    // From here on flags are switched on and not off again: a control opened once stays open even
    // if this call would not ask for it.
    a.boxChecked = {true, true};
    a.packetFormat = a.packetFormat || holds(&FeatureSet::SupportsSamplingModeControls);
    a.action = a.action || holds(&FeatureSet::SupportsExtendedChoiceLists);
    a.beaconLost = a.beaconLost || holds(&FeatureSet::SupportsExtendedRangeSync);
    a.samplingDelay = a.samplingDelay || holds(&FeatureSet::SupportsNonAxiel2Options);
    if (!lowDutyCycle && m_form.syncCapability != 2)
        a.retransmit[0] = true;
}

AdvancedView NodeConfiguration::Advanced() const
{
    FeatureSet* features = m_node->GetFeatureSet();
    // Works on a copy, so hiding the packet format during bursts does not forget that it had been
    // opened. Back in continuous sampling it is shown again.
    AdvancedView v = m_advanced;
    const int t = m_modelType;
    const bool noFormats = m_form.syncCapability == 2 && !(features && features->SupportsSamplingModeControls());
    const bool buffered = ModelHas(t, MODEL_BUFFERED_PACKETS);
    v.boxOffered = {!ModelHas(t, MODEL_NO_SYNC_ADVANCED) && !noFormats, !buffered && !noFormats};
    v.bufferedPacketsAlone = buffered;
    if (ModelHas(t, MODEL_BURSTS_STANDARD_FORMAT) && !m_form.continuous)
        v.packetFormat = false;
    return v;
}

void NodeConfiguration::SetBeaconLost(bool enabled, int minutes)
{
    m_form.beaconEnabled = enabled;
    // The minutes stay at 2 or more even with the timeout off; saveRadio writes 0 in that case.
    m_form.beaconMinutes = std::clamp(minutes, 2, 60);
    MarkSettingChanged(KEY_BEACON_LOST);
}

// Passes on what differs and leaves the rest alone. This matters for the type, as SetTriggerType
// also moves the threshold to one end of its range, which an unchanged type must not do.
void NodeConfiguration::SetTrigger(bool enabled, int typeIndex, int channel)
{
    if (enabled != m_form.triggerEnabled)
        SetTriggerEnabled(enabled);
    if (typeIndex != m_form.triggerType)
        SetTriggerType(typeIndex);
    if (channel != m_form.triggerChannel)
        SetTriggerChannel(channel);
}

void NodeConfiguration::SetTriggerEnabled(bool enabled)
{
    m_form.triggerEnabled = enabled;
    MarkSettingChanged(KEY_TRIGGER_ENABLE);
}

void NodeConfiguration::SetTriggerType(int typeIndex)
{
    m_form.triggerType = std::clamp(typeIndex, 0, 1);
    // Type 0 goes to the upper end and type 1 to the lower; without a channel these are 4096 and
    // 1.
    const auto [lo, hi] = ThresholdLimits();
    // The type moves the threshold to the end it names: that is the threshold the node must get.
    m_threshold = static_cast<float>(m_form.triggerType == 0 ? hi : lo);
    m_thresholdEdited = true;
    m_form.thresholdText = format("%.2f", m_threshold);
    MarkSettingChanged(KEY_TRIGGER_TYPE);
    MarkSettingChanged(KEY_TRIGGER_VALUE);
}

void NodeConfiguration::SetTriggerChannel(int channel)
{
    // 0 stands for no channel. The threshold is refreshed next, because it reads differently under
    // another channel's conversion and limits.
    m_form.triggerChannel = std::clamp(channel, 0, 16);
    RefreshThreshold();
    MarkSettingChanged(KEY_TRIGGER_CHANNEL);
}

SChannelCalibration NodeConfiguration::triggerCalibration() const
{
    // Channels count from 1. The conversion comes from m_channelSettings and not from the node's
    // own calibrations, and without a channel the default one is returned.
    const int c = m_form.triggerChannel;
    if (c < 1 || c > static_cast<int>(m_channelSettings.size()))
        return SChannelCalibration{};
    return m_channelSettings[static_cast<std::size_t>(c - 1)].calibration;
}

std::pair<double, double> NodeConfiguration::ThresholdLimits() const
{
    if (m_form.triggerChannel < 1 || m_form.triggerChannel > static_cast<int>(m_channelSettings.size()))
        return {1.0, 4096.0};
    const SChannelCalibration cal = triggerCalibration();
    // The converter range of 1 to 4096 in the channel's unit. A falling slope puts 4096 at the low
    // end, hence min and max.
    const double a = cal.Apply(1), b = cal.Apply(4096);
    return {std::min(a, b), std::max(a, b)};
}

void NodeConfiguration::RefreshThreshold()
{
    ConfigForm& f = m_form;
    if (f.triggerChannel < 1)
        return;
    const SChannelCalibration cal = triggerCalibration();
    const auto [lo, hi] = ThresholdLimits();
    // An edited threshold goes before the node's, which is in counts and has to be converted. The
    // clamp touches the text and leaves m_threshold as it was, so going back to the earlier
    // channel shows the earlier value again.
    const double value = m_thresholdEdited ? m_threshold : cal.Apply(f.triggerThreshold);
    f.thresholdText = format("%.2f", std::clamp(value, lo, hi));
    f.thresholdUnit = GetUnitSymbol(cal.IsValid() ? cal.unit : SChannelCalibration::kRawBitsUnit);
}

// Rebuilds the list from the enabled channels and keeps the selection if it is still there. The
// first channel is picked when the list was empty before, and not otherwise: with 1 and 3 enabled
// and 3 selected, switching 3 off leaves 0, and validate then refuses a save with the trigger on.
void NodeConfiguration::rebuildTriggerChannels()
{
    ConfigForm& f = m_form;
    const bool wasEmpty = f.triggerChannels.empty();
    const int remembered = f.triggerChannel;
    f.triggerChannels.clear();
    for (int i = 0; i < f.channelCount && i < 8; ++i)
        if (f.enabled[static_cast<std::size_t>(i)])
            f.triggerChannels.push_back(i + 1);
    f.triggerChannel = 0;
    if (wasEmpty && !f.triggerChannels.empty())
        f.triggerChannel = f.triggerChannels.front();
    if (std::find(f.triggerChannels.begin(), f.triggerChannels.end(), remembered) != f.triggerChannels.end())
        f.triggerChannel = remembered;
}

void NodeConfiguration::showThreshold()
{
    ConfigForm& f = m_form;
    const float v = f.triggerThreshold;
    f.thresholdText.clear();
    f.thresholdUnit.clear();
    // A threshold outside the converter range leaves text and unit empty.
    if (v < 1 || v > 4096)
        return;
    // The channel the node names, listed or not.
    const int t = at(8);
    if (t < 1 || t > f.channelCount)
    {
        // Without a channel the model has, there is no conversion, so the plain count is shown.
        f.thresholdText = formatInt("%ld", static_cast<long>(v));
        return;
    }
    const SChannelCalibration& cal = m_node->m_channels.m_calibrations[static_cast<std::size_t>(t - 1)];
    f.thresholdText = format("%.2f", cal.Apply(static_cast<std::uint16_t>(v)));
    f.thresholdUnit = GetUnitSymbol(cal.IsValid() ? cal.unit : SChannelCalibration::kRawBitsUnit);
}

// Takes the text as typed, without limits. LeaveThreshold turns it into a number within the range,
// and saveTrigger later reads the number back from this text.
void NodeConfiguration::SetThreshold(const std::string& text)
{
    m_form.thresholdText = text;
    MarkSettingChanged(KEY_TRIGGER_VALUE);
}

void NodeConfiguration::LeaveThreshold()
{
    ConfigForm& f = m_form;
    const SChannelCalibration cal = triggerCalibration();
    const auto [lo, hi] = ThresholdLimits();
    char* end = nullptr;
    // strtod leaves end at the start of the text when it finds no number. It also accepts inf and
    // nan, which isfinite turns away.
    const double typed = std::strtod(f.thresholdText.c_str(), &end);
    // Text that is no number keeps the value the edit held before.
    const double value = end != f.thresholdText.c_str() && std::isfinite(typed)
                             ? typed
                             : (m_thresholdEdited ? m_threshold : cal.Apply(f.triggerThreshold));
    m_threshold = static_cast<float>(std::clamp(value, lo, hi));
    m_thresholdEdited = true;
    f.thresholdText = format("%.2f", m_threshold);
    if (f.triggerChannel >= 1)
        f.thresholdUnit = GetUnitSymbol(cal.IsValid() ? cal.unit : SChannelCalibration::kRawBitsUnit);
}

bool NodeConfiguration::KeepsBatteryCounter() const
{
    FeatureSet* f = m_node->GetFeatureSet();
    return f && f->IsAxiel2();
}

bool NodeConfiguration::DurationUnlimited() const
{
    return isAxiel2(m_node);
}

// Works straight on the node with a link of its own, outside the load and save cycle. The result
// of the write decides how the link is closed, and both write and close must succeed for a true
// answer.
bool NodeConfiguration::ResetBatteryCounter()
{
    if (m_node->OpenPorts() != 0 || m_node->VerifyBasestations(kDialogVerifyRetries) != 0)
    {
        CloseNodeLink(m_node, LinkClose::Each);
        return false;
    }
    const bool written = WriteEepromVerified(m_node, 470, 0, nullptr, false) == 0;
    const bool closed = CloseNodeLink(m_node, written ? LinkClose::Ordered : LinkClose::Each) == 0;
    return written && closed;
}

void NodeConfiguration::SetCheckRadioIndex(int index)
{
    // From 0 to 13, so that saveRadio can divide 7680 by index + 1.
    m_form.checkRadioIndex = std::clamp(index, 0, 13);
    MarkSettingChanged(KEY_CHECK_RADIO);
}

// A disabled timeout keeps its seconds in the form, while saveRadio writes 0xFFFF in their place.
void NodeConfiguration::SetInactivity(int seconds, bool disabled)
{
    m_form.inactivityTimeout = std::clamp(seconds, 10, 7200);
    m_form.inactivityDisabled = disabled;
    MarkSettingChanged(KEY_INACTIVITY);
}

void NodeConfiguration::SetBootMode(int index)
{
    m_form.bootMode = index;
    MarkSettingChanged(KEY_BOOT_MODE);
}

// The index counts from txPowerOffset and not from the start of TX_POWER_OPTIONS.
void NodeConfiguration::SetTxPower(int index)
{
    m_form.txPower = index;
    MarkSettingChanged(KEY_TX_POWER);
}

void NodeConfiguration::SetRainflowWord(int index, int value)
{
    if (index < 0 || index >= 6)
        return;
    m_form.rainflowWords[static_cast<std::size_t>(index)] = value;
    // The keys follow the form: the six words first, then the four floats from KEY_RAINFLOW_FIRST
    // + 6 on.
    MarkSettingChanged(KEY_RAINFLOW_FIRST + index);
}

int NodeConfiguration::FitRainflowWord(int index, int typed)
{
    // The number is cut to 16 bits and then limited: -1 becomes 65535 and so 360 for an angle or
    // 3000 for index 3, while 65537 becomes 1.
    const int word = typed & 0xFFFF;
    if (index >= 0 && index < 3)
        return word > 360 ? 360 : word;
    if (index == 3)
        return std::min(word, 3000);
    return word;
}

// Writes 1 to location 684 and power cycles the node, with up to twelve tries. The loop is skipped
// when the write failed. The close stands first in the return, so that it runs whatever happened
// before.
bool NodeConfiguration::ResetRainflowBins()
{
    constexpr std::uint16_t kResetBins = 684;
    if (m_node->OpenPorts() != 0 || m_node->VerifyBasestations(kDialogVerifyRetries) != 0)
    {
        CloseNodeLink(m_node, LinkClose::Each);
        return false;
    }
    bool done = WriteEepromVerified(m_node, kResetBins, 1, nullptr, false) == 0;
    int cycled = -1;
    for (int i = 0; done && i < kPowerCycleTries && cycled != 0; ++i)
        cycled = m_node->CyclePower();
    done = done && cycled == 0;
    return CloseLinkChecked(m_node) == 0 && done;
}

// A model with short datalogging gets the sweep note in place of the continuous option, and its
// trigger is hidden even where the node has the feature.
DataloggingView NodeConfiguration::Datalogging() const
{
    DataloggingView v;
    const bool shortLog = ModelHas(m_modelType, MODEL_SHORT_DATALOG);
    v.continuousOffered = !shortLog;
    v.sweepNote = shortLog;
    v.triggerShown = !shortLog && (m_eventTriggers || isAxiel2(m_node));
    return v;
}

void NodeConfiguration::SetRainflowFloat(int index, float value)
{
    if (index < 0 || index >= 4)
        return;
    m_form.rainflowFloats[static_cast<std::size_t>(index)] = value;
    MarkSettingChanged(KEY_RAINFLOW_FIRST + 6 + index);
}

std::vector<std::string> NodeConfiguration::TxPowerTexts() const
{
    std::vector<std::string> texts;
    // Starts at the same offset as txPower, so an index of this list can go to SetTxPower
    // unchanged.
    for (std::size_t i = static_cast<std::size_t>(m_form.txPowerOffset); i < TX_POWER_OPTIONS.size(); ++i)
        texts.push_back(TX_POWER_OPTIONS[i].text);
    return texts;
}

std::string NodeConfiguration::RangeText() const
{
    const int i = m_form.txPower + m_form.txPowerOffset;
    // txPower is tested by itself because the offset could hide an unset one: -1 with an offset of
    // 2 would be index 1.
    return m_form.txPower >= 0 && i < static_cast<int>(RADIO_RANGE_TEXTS.size()) ? RADIO_RANGE_TEXTS[static_cast<std::size_t>(i)]
                                                                                : "Unknown";
}

// Checks the form before the link is opened and returns 0, or -2 after telling the user why. It
// stops at the first failure. The labels are copied to the node on the way, so they are kept even
// when writeChanges then finds nothing to write.
int NodeConfiguration::validate(QWidget* parent)
{
    // Compared by text, so it works for whichever table the list came from.
    auto shows4096 = [](const std::vector<RateChoice>& list, int index)
    { return index >= 0 && index < static_cast<int>(list.size()) && list[static_cast<std::size_t>(index)].text == "4096 Hz"; };
    if ((shows4096(m_form.syncRates, m_form.syncRate) || shows4096(m_form.datalogRates, m_form.datalogRate)) &&
        ActiveChannels() > 1)
    {
        halvane::Prompt(parent,
                        "You cannot have more than 1 channel active\nwith a sample rate of 4096 Hz.\n\nPlease change "
                        "your configuration before applying.",
                        "Configuration Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return -2;
    }
    // Event-driven sampling runs only in continuous, unlimited sampling.
    const bool burst = !m_form.continuous;
    const bool limited = !m_form.continuousStreaming;
    if (EventDrivenOn() && (burst || limited))
    {
        // An unlimited burst gets the first message, limited continuous sampling the second, and a
        // limited burst the one that names both.
        const char* text = !limited ? "Event Driven Sampling is not compatable with Burst Sampling."
                           : !burst ? "Event Driven Sampling requires that Unlimited Sample Duration be enabled."
                                    : "Event Driven Sampling is not compatable with Burst Sampling and requires that "
                                      "Unlimited Sample Duration be enabled.";
        halvane::Prompt(parent, text, "Configuration Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return -2;
    }
    for (int i = 0; i < m_form.channelCount && i < 8; ++i)
        m_node->m_channels.m_labels[static_cast<std::size_t>(i)] = m_form.labels[static_cast<std::size_t>(i)];
    if (m_form.triggerEnabled && m_form.triggerChannel == 0)
    {
        // The fourth tab from the left, whichever page the model shows there.
        if (m_activateTab)
            m_activateTab(3);
        halvane::Prompt(parent, "You need to select a channel for sensor driven triggering.  Please set this before continuing.",
                        "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return -2;
    }
    return 0;
}

int NodeConfiguration::Save(QWidget* parent)
{
    // Taken before the write, because a successful save empties m_changed.
    const bool pending = !m_changed.empty() || (m_eventTriggers && m_eventDriven.GetDirtyCount() > 0);
    const int result = writeChanges(parent);
    // The log tells what happened to the node, not only that the dialog closed.
    const std::string node = "Node " + std::to_string(m_node->m_address);
    // A result of -2 is not logged, as validate has shown the user a message. A save with nothing
    // to write is not logged either.
    if (result == 0 && pending)
        Log(0, 5, node + " configuration written, verified and power cycled");
    else if (result == -1)
        Log(0, 1, "Error: " + node + " configuration was not saved");
    return result;
}

// One save: its progress window and whether a word reached the node yet.
struct NodeConfiguration::SaveRun
{
    FeatureSet* features = nullptr;
    std::unique_ptr<IProgress> progress;
    int upper = 10;
    bool wroteSome = false;
};

// The setting's word, when the setting changed (or for every key below 0): false when the node did not take it.
bool NodeConfiguration::writeSetting(SaveRun& run, int key, const std::string& text, std::uint16_t location,
                                     std::uint16_t value, bool notify)
{
    // An unchanged setting counts as success, so callers can go through their settings one after
    // another and stop at the first real failure.
    if (key >= 0 && !IsSettingChanged(key))
        return true;
    if (!text.empty())
        step(run.progress.get(), text);
    const int r = notify ? WriteEepromAndNotify(m_node, location, value, run.progress.get())
                         : WriteEepromVerified(m_node, location, value, run.progress.get(), true);
    if (r != 0)
        return false;
    // The word is updated after the write has succeeded, so at() gives what the node now holds
    // even if a later setting fails.
    m_words[location] = value;
    run.wroteSome = true;
    return true;
}

// One try for each stage, where the load takes up to four. On false no word has been written yet,
// and writeChanges closes the link.
bool NodeConfiguration::openForSave(SaveRun& run)
{
    step(run.progress.get(), HostText(448));
    if (m_node->OpenPorts() != 0)
        return false;
    step(run.progress.get(), HostText(449));
    return m_node->VerifyBasestations(kDialogVerifyRetries) == 0;
}

bool NodeConfiguration::saveEventDriven(SaveRun& run)
{
    if (!(m_eventTriggers && m_eventDriven.GetDirtyCount() > 0))
        return true;
    // The node keeps directions in counts; the image holds them as the channel's unit shows them.
    swapTriggerDirections();
    const bool committed = m_eventDriven.Commit(m_node, run.progress.get(), true);
    // Turned back before the result is looked at, so that a failed commit also leaves the image as
    // the pages show it.
    swapTriggerDirections();
    if (!committed)
        return false;
    run.wroteSome = true;
    return true;
}

bool NodeConfiguration::saveChannelSettings(SaveRun& run)
{
    const ConfigForm& f = m_form;
    // Bit i is channel i + 1, the layout fillForm reads: channels 1 and 3 give 0x0005.
    std::uint16_t mask = 0;
    for (int i = 0; i < f.channelCount && i < 8; ++i)
        if (f.enabled[static_cast<std::size_t>(i)])
            mask |= static_cast<std::uint16_t>(1u << i);
    if (!writeSetting(run, KEY_CHANNEL_MASK, HostText(523), 12, mask))
        return false;
    // The node object follows once the write has succeeded. saveSampling does the same for the
    // values the node keeps a copy of.
    if (IsSettingChanged(KEY_CHANNEL_MASK))
        m_node->m_channelMask = mask;
    if (const int r = saveChannels(run.progress.get(), &run.wroteSome); r != 0)
    {
        if (r == -1)
            run.wroteSome = false;
        return false;
    }
    return true;
}

bool NodeConfiguration::saveSampling(SaveRun& run)
{
    CNode* n = m_node;
    FeatureSet* features = run.features;
    const ConfigForm& f = m_form;
    auto codeOf = [](const std::vector<RateChoice>& list, int index, std::uint16_t fallback)
    { return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(index)].code : fallback; };

    const bool axiel2 = features && features->IsAxiel2();
    // An Axiel2 node is written as streaming whatever the form says, in line with the correction
    // applyCalibrations makes.
    const std::uint16_t streaming = axiel2 || f.continuousStreaming ? 1 : 0;
    if (!writeSetting(run, KEY_CONTINUOUS, "Saving continuous streaming", 100, streaming))
        return false;
    if (IsSettingChanged(KEY_CONTINUOUS))
        n->m_unlimitedSampling = streaming;
    if (!writeSetting(run, KEY_EVENT_DRIVEN_OFF, "", 330, 0))
        return false;

    const bool advanced = features && features->SupportsAdvancedOptions();
    // A model with buffered packets shows only the low duty cycle list, whose rate it keeps in another word.
    const bool buffered = ModelHas(m_modelType, MODEL_BUFFERED_PACKETS);
    // The low duty cycle list gives the rate without advanced options, on buffered packet models,
    // and in bursts when that tab was set last. features cannot be null in the last part, because
    // advanced has to be true to get there.
    const bool fromLowDutyCycle = !advanced || buffered || (!f.continuous && features->SupportsSamplingActions() && m_lowDutyCycleChosen);
    const std::uint16_t rate = fromLowDutyCycle ? codeOf(f.ldcRates, f.ldcRate, at(72)) : codeOf(f.syncRates, f.syncRate, at(72));
    if (!writeSetting(run, KEY_SAMPLE_RATE, "Setting Low Duty Cycle information", buffered ? 14 : 72, rate))
        return false;
    if (IsSettingChanged(KEY_SAMPLE_RATE) && !buffered)
        n->m_sampleRate = rate;
    // An index outside the list writes nothing instead of reading past its end.
    if (IsSettingChanged(KEY_ACTION) && f.action >= 0 && f.action <= 2 && f.action < static_cast<int>(f.actions.size()))
    {
        if (!writeSetting(run, KEY_ACTION, "Setting sampling action information", 38, f.actions[static_cast<std::size_t>(f.action)].value))
            return false;
        n->m_samplingAction = f.actions[static_cast<std::size_t>(f.action)].value;
    }
    if (IsSettingChanged(KEY_PACKET_FORMAT))
    {
        // During bursts these models get the first format whatever is selected, and Advanced hides
        // the choice.
        const bool firstOnly = ModelHas(m_modelType, MODEL_BURSTS_STANDARD_FORMAT) && !f.continuous;
        const std::uint16_t format = DATA_FORMAT_OPTIONS[static_cast<std::size_t>(firstOnly ? 0 : std::clamp(f.packetFormat, 0, 1))].value;
        if (!writeSetting(run, KEY_PACKET_FORMAT, "Setting sampling format information", 76, format))
            return false;
        n->m_dataFormat = format;
    }
    if (!writeSetting(run, KEY_BUFFERED, "Setting buffered packet information", 40, static_cast<std::uint16_t>(f.bufferedPackets)))
        return false;
    if (!writeSetting(run, KEY_CONTINUOUS_DATALOGGING, "Saving continuous datalogging", 102, f.continuousDatalogging ? 1 : 0))
        return false;
    // Stored in hundreds: 2500 sweeps are written as 25.
    if (!writeSetting(run, KEY_SWEEP_COUNT, "Saving samples per data set", 16, static_cast<std::uint16_t>(f.sweepCount / 100)))
        return false;
    if (IsSettingChanged(KEY_SWEEP_COUNT))
        n->m_sweepCount = f.sweepCount / 100;
    // The gap is written for bursts alone, so a mark left from before a switch to continuous
    // sampling has no effect.
    if (IsSettingChanged(KEY_TIME_BETWEEN) && f.samplingMode == kBurstMode)
    {
        const std::uint16_t between = TimeBetweenSessionsWord(f.timeBetweenBursts, f.timeBetweenUnit != 0);
        if (!writeSetting(run, KEY_TIME_BETWEEN, "Saving time between sessions", 268, between))
            return false;
        // Bit 15 is the minutes flag: 0x805A gives 90 and 1.
        n->m_timeBetweenBursts = between & 0x7FFF;
        n->m_burstsInMinutes = between >> 15;
    }
    if (!writeSetting(run, KEY_SAMPLING_MODE, "Saving sampling mode", 262, f.samplingMode))
        return false;
    if (IsSettingChanged(KEY_SAMPLING_MODE))
        n->m_samplingMode = f.samplingMode;
    // Delay in the high byte and attempts in the low one: 10 and 5 make 0x0A05.
    if (!writeSetting(run, KEY_RETRANSMIT, "Setting Retransmit information", 44,
                      static_cast<std::uint16_t>((f.retransmitDelay & 0xFF) << 8 | (f.retransmitAttempts & 0xFF))))
        return false;
    if (!writeSetting(run, KEY_DATALOG_RATE, "Saving clock frequency", 14, codeOf(f.datalogRates, f.datalogRate, at(14))))
        return false;
    if (IsSettingChanged(KEY_SAMPLING_DELAY))
    {
        // 500 ms is written as 500, 90 sec as 0x805A and 2 min as 0x8078, the forms fillSampling
        // reads. 0 is no delay. An always-on sensor is 0xFFFF, or 10000 on nodes without
        // SupportsFirmware820Options.
        std::uint16_t delay = 0;
        const int unit = f.delayUnits.empty() ? 1 : f.delayUnits[static_cast<std::size_t>(f.delayUnit)].value;
        if (f.sensorAlwaysOn)
            delay = features && features->SupportsFirmware820Options() ? 0xFFFF : 10000;
        else if (f.delayValue != 0)
            delay = static_cast<std::uint16_t>(unit == 1 ? f.delayValue : unit == 2 ? 0x8000 + f.delayValue : 0x8000 + 60 * f.delayValue);
        if (!writeSetting(run, KEY_SAMPLING_DELAY, "", 34, delay, false))
            return false;
    }
    return true;
}

// Writes direction, channel and threshold in that order. Several keys bear on the first two words,
// so the tests are made here and writeSetting gets -1 to write without asking.
bool NodeConfiguration::saveTrigger(SaveRun& run)
{
    const ConfigForm& f = m_form;
    // Directions are kept in converter counts, so a falling slope turns them round on the node.
    const bool triggerKeys = IsSettingChanged(KEY_TRIGGER_TYPE) || IsSettingChanged(KEY_TRIGGER_CHANNEL) ||
                             IsSettingChanged(KEY_TRIGGER_ENABLE);
    std::uint16_t direction = f.triggerEnabled ? static_cast<std::uint16_t>(f.triggerType + 1) : 0;
    if (triggerKeys)
    {
        // Channel 0, none, is mapped to index 0 to stay inside the array.
        const int channel = f.triggerChannel > 0 ? f.triggerChannel - 1 : 0;
        if (m_node->m_channels.m_calibrations[static_cast<std::size_t>(channel)].slope < 0 && direction != 0)
        {
            direction = direction == 1 ? 2 : 1;
            // Choosing a channel with a falling slope changes the stored direction even if the
            // type was left alone, so the type is marked here to have location 10 written below.
            m_changed.insert(KEY_TRIGGER_TYPE);
        }
    }
    if (IsSettingChanged(KEY_TRIGGER_TYPE) || IsSettingChanged(KEY_TRIGGER_ENABLE))
        if (!writeSetting(run, -1, "Saving sensor event driven trigger type", 10, direction))
            return false;
    if (triggerKeys || IsSettingChanged(KEY_TRIGGER_VALUE))
        if (!writeSetting(run, -1, "Saving sensor event driven trigger channel", 8, static_cast<std::uint16_t>(f.triggerChannel)))
            return false;
    if (IsSettingChanged(KEY_TRIGGER_VALUE))
    {
        // Back to converter counts through the conversion of the channel the trigger names.
        double x = std::atof(f.thresholdText.c_str());
        // Without a channel of this model the text is taken as a count already.
        if (f.triggerChannel >= 1 && f.triggerChannel <= f.channelCount)
        {
            x = InvertCalibration(m_node->m_channels.m_calibrations[static_cast<std::size_t>(f.triggerChannel - 1)], x);
        }
        // Held within 16 bits before the cast, which would be undefined for a negative or larger
        // number. The fraction is dropped.
        const auto raw = static_cast<std::uint16_t>(std::clamp(x, 0.0, 65535.0));
        if (!writeSetting(run, KEY_TRIGGER_VALUE, "Saving sensor event driven trigger threshold", 6, raw))
            return false;
    }
    return true;
}

bool NodeConfiguration::saveRadio(SaveRun& run)
{
    const ConfigForm& f = m_form;
    // The reverse of fillOthers: index 0 is written as 7680 and index 13 as 548, which divides
    // back to 14 and so to index 13.
    if (!writeSetting(run, KEY_CHECK_RADIO, "Saving check radio interval", 66, static_cast<std::uint16_t>(7680 / (f.checkRadioIndex + 1))))
        return false;
    if (IsSettingChanged(KEY_BOOT_MODE) && f.bootMode >= 0 && f.bootMode < static_cast<int>(f.bootModes.size()))
        if (!writeSetting(run, KEY_BOOT_MODE, "Saving boot mode information", 18, f.bootModes[static_cast<std::size_t>(f.bootMode)].value))
            return false;
    // 0xFFFF is the word fillOthers reads as a disabled timeout.
    if (!writeSetting(run, KEY_INACTIVITY, "Saving user inactivity timeout", 70,
                      f.inactivityDisabled ? 0xFFFF : static_cast<std::uint16_t>(f.inactivityTimeout)))
        return false;
    if (!writeSetting(run, KEY_BEACON_LOST, "", 260, f.beaconEnabled ? static_cast<std::uint16_t>(f.beaconMinutes) : 0))
        return false;
    const int power = f.txPower + f.txPowerOffset;
    // power is the place in TX_POWER_OPTIONS, made of the shown index and the region's offset. An
    // unset choice or a place past 3 is not written.
    if (IsSettingChanged(KEY_TX_POWER) && f.txPower >= 0 && power <= 3)
        if (!writeSetting(run, KEY_TX_POWER, "Setting transmit power information", 94, TX_POWER_OPTIONS[static_cast<std::size_t>(power)].code))
            return false;
    return true;
}

bool NodeConfiguration::saveRainflow(SaveRun& run)
{
    if (!IsRainflowModel(m_modelType))
        return true;
    const ConfigForm& f = m_form;
    const char* names[6] = {"angle 1", "angle 2", "angle 3", "bin size", "bin lower bound", "threshold"};
    // Key, name and location share the index i. Location 684, between two of these, belongs to
    // ResetRainflowBins and is not written here.
    for (int i = 0; i < 6; ++i)
        if (!writeSetting(run, KEY_RAINFLOW_FIRST + i, std::string("Setting Tivra ") + names[i], kRainflowWords[i],
                          static_cast<std::uint16_t>(f.rainflowWords[static_cast<std::size_t>(i)])))
            return false;
    // Written in the order loga, loga 1, m, m 1.
    const int order[4] = {0, 2, 1, 3};
    const char* floatNames[4] = {"loga", "m", "loga 1", "m 1"};
    for (int i : order)
    {
        if (!IsSettingChanged(KEY_RAINFLOW_FIRST + 6 + i))
            continue;
        step(run.progress.get(), std::string("Setting Tivra ") + floatNames[i]);
        // A float covers two words and has a write function of its own, so the key test, the step
        // and wroteSome are handled here instead of in writeSetting.
        if (WriteEepromFloatAndNotify(m_node, kRainflowFloats[i], f.rainflowFloats[static_cast<std::size_t>(i)], run.progress.get()) != 0)
            return false;
        run.wroteSome = true;
    }
    return true;
}

// Power cycles the node and, once that has worked, gives it the new label. m_changed is emptied
// last, so a save that fails earlier keeps its marks and can be repeated.
int NodeConfiguration::finishSaveRun(SaveRun& run)
{
    if (FinishSave(m_node, run.progress.get()) != 0)
        return -1;
    if (IsSettingChanged(KEY_LABEL))
    {
        step(run.progress.get(), "Saving node label");
        m_node->SetLabel(m_form.label);
    }
    run.progress->SetPos(run.upper);
    run.progress->SetText(std::string("Configuration Saved!"));
    halvane::ModelPause(std::chrono::milliseconds(250));
    m_changed.clear();
    return 0;
}

// Before any word is written a failure only closes the link; after, it also records what was written.
int NodeConfiguration::failSave(const SaveRun& run)
{
    CloseNodeLink(m_node, LinkClose::Each);
    if (run.wroteSome)
        m_node->RunCommand(nullptr, ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
    return -1;
}

// Returns 0 when the save is done or there was nothing to write, -1 when nothing is loaded or the
// node failed, and -2 when validate refused. The groups are written in a fixed order and the first
// failure ends the save. Channels go before the trigger, which converts its threshold with the
// node's calibrations.
int NodeConfiguration::writeChanges(QWidget* parent)
{
    if (!m_loaded)
        return -1;
    if (validate(parent) != 0)
        return -2;
    if (m_changed.empty() && !(m_eventTriggers && m_eventDriven.GetDirtyCount() > 0))
        return 0;

    SaveRun run;
    run.features = m_node->GetFeatureSet();
    m_node->m_changesNoted = false;
    // One step for each change and ten for the rest: three keys and two event driven settings give
    // 15. finishSaveRun jumps to this value at the end.
    run.upper = static_cast<int>(m_changed.size()) + (m_eventTriggers ? m_eventDriven.GetDirtyCount() : 0) + 10;
    run.progress = OpenNodeProgress(parent, HostText(522), run.upper);
    if (!openForSave(run) || !saveEventDriven(run))
    {
        CloseNodeLink(m_node, LinkClose::Each);
        return -1;
    }
    if (!saveChannelSettings(run) || !saveSampling(run) || !saveTrigger(run) || !saveRadio(run) || !saveRainflow(run))
        return failSave(run);
    return finishSaveRun(run);
}
} // namespace pellum::config
