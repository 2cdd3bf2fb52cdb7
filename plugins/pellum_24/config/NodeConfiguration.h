#pragma once
// The node configuration dialog without its widgets: the load of a node's whole configuration (whole EEPROM pages,
// word by word when a page cannot be had), the values its pages show, the user's changes as setting keys, and the
// save that writes only the changed settings, each verified and reported to the restore points, then requests a
// restore point and cycles the node's power. The per-model dialogs share the link and write sequences below.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/ChannelRows.h"
#include "config/ChannelSettings.h"
#include "config/ConfigTabs.h"
#include "NodeEEprom.h"
#include "config/SamplingTiming.h"
#include "tables/OptionTables.h"

class CNode;
class FeatureSet;
class QWidget;

namespace halvane
{
class IProgress;
}

namespace pellum::config
{
enum SettingKey : int
{
    KEY_CHANNEL_MASK = 0,
    KEY_OFFSET_FIRST = 1, // 1..8 the hardware offset of channel 1..8
    KEY_GAIN_FIRST = 9,   // 9..16 the hardware gain of channel 1..8
    KEY_CONTINUOUS = 17,
    KEY_CONTINUOUS_DATALOGGING = 18,
    KEY_SWEEP_COUNT = 19,
    KEY_DATALOG_RATE = 20,
    KEY_TRIGGER_TYPE = 21,
    KEY_TRIGGER_CHANNEL = 22,
    KEY_TRIGGER_VALUE = 23,
    KEY_CHECK_RADIO = 24,
    KEY_INACTIVITY = 25,
    KEY_BEACON_LOST = 26,
    KEY_LABEL = 31,
    KEY_TRIGGER_ENABLE = 32,
    KEY_SAMPLE_RATE = 33,
    KEY_CHANNEL_DIALOG = 34, // a channel dialog closed with OK
    KEY_BOOT_MODE = 35,
    KEY_ACTION = 36,
    KEY_PACKET_FORMAT = 37,
    KEY_RETRANSMIT = 38,
    KEY_BUFFERED = 39,
    KEY_SAMPLING_MODE = 40,
    KEY_TIME_BETWEEN = 42,
    KEY_TX_POWER = 44,
    KEY_FILTER = 45,
    KEY_SAMPLING_DELAY = 46,
    KEY_RAINFLOW_FIRST = 47, // 47..52 the words, 53..56 the floats
    KEY_EVENT_DRIVEN_OFF = 57,
};

struct RateChoice
{
    std::string text;
    std::uint16_t code = 0;
    double period = 0; // seconds per sweep

    bool operator==(const RateChoice&) const = default;
};

struct Choice
{
    std::string text;
    std::uint16_t value = 0;

    bool operator==(const Choice&) const = default;
};

// What the pages show; the widgets bind to it and edit it through NodeConfiguration.
struct ConfigForm
{
    // Channels
    int channelCount = 0;
    std::array<bool, 8> enabled{};
    std::array<std::string, 8> labels;
    // The one sweep count of the four sampling pages.
    int sweepCount = 100;
    // Streaming
    bool continuousStreaming = false;
    // Synchronized sampling
    int syncCapability = 0; // 2 from firmware 7.0
    bool continuous = true;
    std::uint16_t samplingMode = 0x7400;
    int dataFormat = 1;
    // The smaller packets of lossless sampling: the node keeps fewer retransmissions and its base station can.
    bool lossless = false;
    std::vector<RateChoice> syncRates;
    int syncRate = -1;
    bool burstAllowed = true;
    int timeBetweenBursts = 0; // seconds
    int timeBetweenUnit = 0;   // 0 sec, 1 min, 2 hours
    int timeBetweenShown = 0;  // the value in its unit
    bool beaconEnabled = false;
    int beaconMinutes = 2;
    std::vector<Choice> delayUnits; // value: 1 ms, 2 sec, 3 min
    int delayUnit = 0;
    int delayValue = 0;
    bool sensorAlwaysOn = false;
    // Low duty cycle
    std::vector<RateChoice> ldcRates;
    int ldcRate = -1;
    std::vector<Choice> actions;
    int action = -1;
    // The synchronized sampling tab's action list: shorter where lossless sampling cannot log and transmit.
    std::vector<Choice> syncActions;
    int syncAction = -1;
    // The packet formats both tabs offer; packetFormat is the chosen one's index into DATA_FORMAT_OPTIONS.
    std::vector<Choice> packetFormats;
    int packetFormat = 0;
    int retransmitAttempts = 0;
    int retransmitDelay = 0;
    int bufferedPackets = 0;
    // Model type 58 buffers only at "1 Hz": at any other rate the count is fixed at 48.
    bool bufferedPacketsEnabled = true;
    // Datalogging
    bool continuousDatalogging = false;
    std::vector<RateChoice> datalogRates;
    int datalogRate = -1;
    bool triggerEnabled = false;
    int triggerType = 0;
    float triggerThreshold = 0; // raw counts as loaded
    // "Threshold" and its unit as shown: in the trigger channel's engineering unit; empty outside 1..4096.
    std::string thresholdText;
    std::string thresholdUnit;
    int triggerChannel = 0;     // 1-based, 0 none
    // The channels the trigger can watch: the enabled ones, 1-based.
    std::vector<int> triggerChannels;
    // Power
    int checkRadioIndex = 0; // "1 s" .. "14 s"
    int inactivityTimeout = 7200;
    bool inactivityDisabled = false;
    std::vector<Choice> bootModes;
    int bootMode = -1;
    // RF
    bool rfEnabled = false;
    int txPowerOffset = 0;
    int txPower = -1; // index into the offered powers
    // Information
    std::string label;
    std::string model;
    std::string microcontroller;
    std::string radio;
    std::string address;
    std::string serial;
    std::string controlChannel;
    std::string memory;
    // Rainflow (types 25 and 26): angles 1-3, bin size, bin lower bound, threshold; loga, m, loga 1, m 1.
    std::array<int, 6> rainflowWords{};
    std::array<float, 4> rainflowFloats{};

    bool operator==(const ConfigForm&) const = default;
};

// What the sampling tabs' "Show Advanced Options" boxes offer and what they have brought into view.
struct AdvancedView
{
    std::array<bool, 2> boxOffered{}; // synchronized sampling, low duty cycle
    std::array<bool, 2> boxChecked{};
    bool packetFormat = false; // both tabs
    bool action = false;       // both tabs
    bool beaconLost = false;   // synchronized sampling
    bool samplingDelay = false; // both tabs
    std::array<bool, 2> retransmit{}; // each tab's "Packet Retransmit Settings"
    // A model with buffered packets shows them on the low duty cycle tab without asking.
    bool bufferedPacketsAlone = false;

    bool operator==(const AdvancedView&) const = default;
};

// What the datalogging tab offers on the node.
struct DataloggingView
{
    bool continuousOffered = true;
    bool triggerShown = true;
    bool sweepNote = false; // "Note: This node only supports up to 130,000 sweeps for Datalogging."

    bool operator==(const DataloggingView&) const = default;
};

// How a sequence of node writes ended.
enum class SaveOutcome
{
    Saved = 0,
    Failed = -1,
    Invalid = -2,
};

class NodeConfiguration
{
  public:
    explicit NodeConfiguration(CNode* node);

    // 0 loaded, -1 a failure or a cancel (the node's link is closed, the dialog must not show).
    int Load(QWidget* parent);
    // 0 saved or nothing to save, -1 failed or cancelled (every key kept), -2 a check failed (nothing written).
    int Save(QWidget* parent);

    const ConfigForm& Form() const { return m_form; }
    const std::vector<ConfigTab>& Tabs() const { return m_tabs; }
    const std::map<std::uint16_t, std::uint16_t>& Words() const { return m_words; }
    const std::set<int>& ChangedSettings() const { return m_changed; }
    bool Loaded() const { return m_loaded; }
    CNode* Node() const { return m_node; }

    // How a check brings forward the tab (by index) that holds what its message names.
    void SetTabActivator(std::function<void(int index)> activate) { m_activateTab = std::move(activate); }

    // Keys go in only once the load has filled the pages: what a page does while it is filled is no change.
    void MarkSettingChanged(int key);
    bool IsSettingChanged(int key) const { return m_changed.count(key) != 0; }

    // The user's edits, each marking its key.
    void SetChannelEnabled(int channel, bool enabled);
    void SetLabel(const std::string& label);
    void SetSyncRate(int index);
    void SetLowDutyCycleRate(int index);
    void SetBurst(bool burst);
    void SetContinuousStreaming(bool continuous);
    void SetContinuousDatalogging(bool continuous);
    void SetDatalogRate(int index);
    // A duration typed on one sampling page: the one sweep count follows, and every page shows it in its own time.
    int SetDuration(ConfigTab page, double seconds);
    // A spin arrow on a page's duration: the duration shown, in sweeps, one hundred more or fewer.
    int StepDuration(ConfigTab page, int direction);
    void SetTimeBetweenBursts(int shownValue, int unitIndex);
    // The low duty cycle tab's action (index into actions) and the synchronized tab's (into syncActions).
    void SetAction(int index);
    void SetSyncAction(int index);
    void SetPacketFormat(int index);
    void SetRetransmit(int attempts, int delayMs);
    void SetBufferedPackets(int packets);
    void SetSamplingDelay(int value, int unitIndex, bool alwaysOn);
    void SetBeaconLost(bool enabled, int minutes);
    void SetTrigger(bool enabled, int typeIndex, int channel);
    void SetTriggerEnabled(bool enabled);
    // A ceiling starts at the channel's upper limit, a floor at its lower one.
    void SetTriggerType(int typeIndex);
    // The threshold follows the channel: its unit, within its limits.
    void SetTriggerChannel(int channel);
    // A threshold typed in the trigger channel's engineering unit.
    void SetThreshold(const std::string& text);
    // The threshold edit left: the value held within the channel's limits and kept as typed from now on.
    void LeaveThreshold();
    // The threshold and its unit again for the chosen channel, nothing marked (the datalogging tab shown).
    void RefreshThreshold();
    // What the trigger channel's conversion makes of 1 and 4096 counts, the smaller first; 1..4096 without one.
    std::pair<double, double> ThresholdLimits() const;
    void SetCheckRadioIndex(int index);
    void SetInactivity(int seconds, bool disabled);
    void SetBootMode(int index);
    void SetTxPower(int index);
    void SetRainflowWord(int index, int value);
    // A rainflow word as its edit keeps it when left: an angle within 0..360 and a bin size up to 3000 (as the
    // node's 16-bit word reads what was typed), the others as typed.
    static int FitRainflowWord(int index, int typed);
    // "Clear Histogram": the node's bins and logging data reset now, over its own link: true when done.
    bool ResetRainflowBins();
    void SetRainflowFloat(int index, float value);
    // "Show Advanced Options" checked on the synchronized sampling or the low duty cycle tab: shown once, for good.
    void ShowAdvancedOptions(ConfigTab page);
    AdvancedView Advanced() const;
    DataloggingView Datalogging() const;

    // The burst timing of the synchronized sampling page as it stands.
    BurstTiming Timing() const;
    // The bounds of "Time Between Bursts" in its unit: never below the gap a burst needs.
    TimeBetweenBounds TimeBetweenLimits() const;
    // The channels tab: each channel's settings as loaded or as its channel dialog returned them.
    const std::vector<SChannelSettings>& ChannelSettings() const { return m_channelSettings; }
    // A channel dialog's OK for channel `channel` (0-based): marks what changed and keeps the settings (a shared
    // gain and the filter reach the channels that share them). Only channels edited this way have their conversion
    // compared and written by the save: a conversion that no dialog touched is never rewritten.
    void ApplyChannelDialog(int channel, const SChannelSettings& result);
    const std::set<int>& EditedChannels() const { return m_editedChannels; }
    // The enable boxes the model locks, decided once the load is done.
    bool ChannelBoxLocked(int channel) const;

    // Event-driven sampling (nodes with event-driven triggers): the image of locations 328..398 as loaded.
    bool HasEventTriggers() const { return m_eventTriggers; }
    EE_EventDriven& EventDriven() { return m_eventDriven; }
    bool EventDrivenOn() const;
    // "Enable" unchecked: trigger mask 0, written by the save.
    void SwitchEventDrivenOff();
    // The triggers' window on a copy of the image for the rate of the low duty cycle or synchronized page; the copy
    // replaces the image on OK. Whether event-driven sampling is still on afterwards.
    bool EditEventDrivenTriggers(bool lowDutyCycle, QWidget* parent);
    // Pre- and post-event times within what the node's buffer holds at the synchronized rate and channels; the
    // rate, channel and packet format edits call it.
    void FitEventDrivenSamples();
    // After a channel dialog: a trigger whose channel's slope or offset no longer is the node's was set in counts
    // of the old conversion. Event-driven sampling then goes off and cannot be switched on again in this dialog;
    // on nodes without event-driven triggers the datalogging trigger goes off instead.
    void CheckTriggerCalibrations();
    bool EventDrivenBlocked() const { return m_eventDrivenBlocked; }

    // Seconds per sweep of a sampling page's chosen rate; 0 when it has none.
    double PeriodOf(ConfigTab page) const;
    double DurationOn(ConfigTab page) const { return m_form.sweepCount * PeriodOf(page); }
    int MaxSweeps() const;
    int ActiveChannels() const;
    // Clears the node's battery counter now (its own link, no progress window): true when written.
    bool ResetBatteryCounter();
    bool KeepsBatteryCounter() const;
    // The second-generation accelerometers sample until told to stop: there is no duration to set.
    bool DurationUnlimited() const;
    // The power choices the node's region allows, from the first allowed one.
    std::vector<std::string> TxPowerTexts() const;
    std::string RangeText() const;
    // 0 when the load found the node's memory size, else its bytes.
    std::int32_t MemoryBytes() const;

  private:
    // The load's phases, in their order; each that returns false ends the load with the link closed.
    struct LoadRun;
    bool readWord(LoadRun& run, std::uint16_t location, const std::string& text = {});
    bool openForLoad(LoadRun& run);
    bool loadFirstPage(LoadRun& run);
    // Without the first page: the model and then the words the page holds, one by one.
    bool loadWordByWord(LoadRun& run);
    void applyIdentity(LoadRun& run);
    void applyCalibrations(LoadRun& run);
    bool loadRainflow(LoadRun& run);
    bool loadEventDrivenSwitch(LoadRun& run);
    bool loadSecondPage(LoadRun& run);
    bool loadRadioOptions(LoadRun& run);
    int finishLoad(LoadRun& run);
    int failLoad();

    // The save's phases, in their order; each that returns false ends the save, with a restore point once a word
    // was written.
    struct SaveRun;
    bool writeSetting(SaveRun& run, int key, const std::string& text, std::uint16_t location, std::uint16_t value,
                      bool notify = true);
    bool openForSave(SaveRun& run);
    bool saveEventDriven(SaveRun& run);
    bool saveChannelSettings(SaveRun& run);
    bool saveSampling(SaveRun& run);
    bool saveTrigger(SaveRun& run);
    bool saveRadio(SaveRun& run);
    bool saveRainflow(SaveRun& run);
    int finishSaveRun(SaveRun& run);
    int failSave(const SaveRun& run);
    int writeChanges(QWidget* parent);
    bool word(std::uint16_t location, std::uint16_t* value) const;
    std::uint16_t at(std::uint16_t location, std::uint16_t fallback = 0) const;
    void fillForm();
    void fillSampling();
    void fillRates();
    void fillFixedRates();
    void fillAdvancedRates(const FeatureSet& features);
    void fillBurstRates(const FeatureSet& features, std::size_t high);
    void fillBufferedPacketRates();
    void fillActions(const FeatureSet* features);
    void fillDatalogRates(const FeatureSet* features);
    void fillOthers();
    // The rate lists again after the user switched between burst and continuous sampling.
    void fillRatesForMode();
    // A model bursting from the 10 kHz list offers its burst rates from an entry that depends on the active channels.
    int rateOffset() const;
    // Its datalogging rates start further down the list at three to five channels.
    int datalogRateOffset() const;
    // Model type 30's rate lists again after the active channels changed, keeping the chosen rates where offered.
    void refillRatesForChannels();
    // The buffered-packet rule of a model with buffered packets, for the low duty cycle rate chosen.
    void applyBufferedPacketsRule();
    // Raises the time between bursts to what the burst now needs.
    void applyMinimumGap();
    // The one sweep count for `seconds` on the page at its rate; whether the count changed.
    bool fitSweepCount(ConfigTab page, double seconds);
    // A rate change keeps the seconds the page showed.
    void keepDuration(ConfigTab page, double seconds);
    int validate(QWidget* parent);
    void showThreshold();
    // The trigger channel list from the enabled channels, keeping the chosen one where it is still offered.
    void rebuildTriggerChannels();
    SChannelCalibration triggerCalibration() const;
    // The channel part of the save after the mask: conversions of edited channels, offsets, gains, filter.
    // 0, -1 before anything was written, -2 after.
    int saveChannels(halvane::IProgress* progress, bool* wroteSome);
    // Directions of triggers on channels with a falling conversion, exchanged without marking them for writing.
    void swapTriggerDirections();

    CNode* m_node;
    int m_modelType;
    ConfigForm m_form;
    std::vector<ConfigTab> m_tabs;
    std::map<std::uint16_t, std::uint16_t> m_words;
    std::set<int> m_changed;
    std::vector<SChannelSettings> m_channelSettings;
    std::set<int> m_editedChannels;
    ChannelBoxRules m_channelBoxes;
    EE_EventDriven m_eventDriven;
    bool m_eventTriggers = false;
    bool m_eventDrivenBlocked = false;
    bool m_loaded = false;
    bool m_lowDutyCycleChosen = false;
    bool m_pagePath = false;
    // The threshold in the trigger channel's unit once the user left its edit; until then the loaded counts.
    float m_threshold = 0;
    bool m_thresholdEdited = false;
    AdvancedView m_advanced;
    std::function<void(int)> m_activateTab;
};

// Closes the link, once more when the first close fails: 0 or the error.
int CloseLinkChecked(CNode* node);
// Page `page` into `words` (132), up to `tries` downloads; 0 or the last error.
int DownloadPageRetrying(CNode* node, int page, std::uint16_t* words, int tries);
// The end of every save: a restore point requested, the power cycled (up to 12 tries) and the link closed.
int FinishSave(CNode* node, halvane::IProgress* progress);
} // namespace pellum::config
