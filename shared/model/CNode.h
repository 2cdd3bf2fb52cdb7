#pragma once
// The host's model of one wireless node, reached through one base station (or sent to through one and received
// through a second). It is the first argument of every node plug-in slot, and the plug-ins read and write its fields
// directly: the order and widths of the fields are one contract for every library built from this source.
//
// Code on another thread must not change a node while the user-interface thread changes the same one. The fields
// that port readers and workers change while the tree labels or saves the node (its channel and RSSI, its state and
// flags, its EEPROM generation, its model and identity, what the save keeps of its last answers) are atomics of
// their plain types' widths. The model fields change together: a decode writes them under the node's model lock,
// and a reader that needs them as one takes it.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/CTreeObject.h"
#include "model/DateTime.h"
#include "model/NodePluginOps.h"
#include "calibration/SChannelCalibration.h"
#include "model/TreeItem.h"
#include "plugin/PluginInterface.h"

class CBasestation;
class FeatureSet;
struct STreeCallbacks;

enum : int
{
    NODE_STATE_UNKNOWN = 0,
    NODE_STATE_AVAILABLE = 1,
    NODE_STATE_OTHER_FREQUENCY = 2,
    NODE_STATE_UNAVAILABLE = 3,
};

enum : std::uint16_t
{
    NODE_EEPROM_PROTOCOL_UNKNOWN = 0,
    NODE_EEPROM_PROTOCOL_V1 = 1,
    NODE_EEPROM_PROTOCOL_V2 = 2,
    NODE_EEPROM_PROTOCOL_V3 = 3,
};

// Node EEPROM locations the host itself reads.
enum : int
{
    NODE_EEPROM_MODEL_FAMILY = 46,
    NODE_EEPROM_MODEL_OPTION = 48,
    NODE_EEPROM_SUB_NUMBER = 82,
    NODE_EEPROM_FW_VERSION = 108,
    NODE_EEPROM_MODEL_NUMBER = 112,
};

inline constexpr int NODE_BROADCAST_ADDRESS = 0xFFFF;
inline constexpr int NODE_PAGE_WORDS = 132;

// The streaming graph of the node.
struct SNodeGraphSettings
{
    std::string m_xLabel = "Sweep Number";
    std::int32_t m_xMin = 0;
    std::int32_t m_xMax = 10000;
    std::int32_t m_xReserved = 0;
    std::string m_yLabel = "Sweep Value";
    std::int32_t m_yMin = 0;
    std::int32_t m_yMax = 4096;
    std::int32_t m_autoScale = 1;
    std::string m_title = "Real-time Streaming Graph";
    std::int32_t m_cachedSweeps = 50;
    std::int32_t m_yReserved = 1;
    std::int32_t m_lowBit = 0;       // lower bound of the valid streaming range, in bits
    std::int32_t m_highBit = 0xFFFF; // upper bound
};

// Room for a fixed array that most nodes of a large tree never use, made when it is first written: a tree of
// 100,000 nodes does not carry it empty in each. Reading one not made gives its value-initialised form. Made at
// most once, whichever threads get there first.
template <class A> class LazyArray
{
  public:
    LazyArray() = default;
    LazyArray(const LazyArray& other)
    {
        if (const A* values = other.m_room.load(std::memory_order_acquire))
            m_room.store(new A(*values), std::memory_order_release);
    }
    LazyArray& operator=(const LazyArray& other)
    {
        if (this != &other)
            All() = other.All();
        return *this;
    }
    LazyArray& operator=(const A& values)
    {
        All() = values;
        return *this;
    }
    ~LazyArray() { delete m_room.load(std::memory_order_acquire); }

    bool Made() const { return m_room.load(std::memory_order_acquire) != nullptr; }
    // Every element; the first form makes the room.
    A& All()
    {
        A* values = m_room.load(std::memory_order_acquire);
        if (!values)
        {
            auto* made = new A{};
            if (m_room.compare_exchange_strong(values, made, std::memory_order_acq_rel))
                values = made;
            else
                delete made;
        }
        return *values;
    }
    const A& All() const
    {
        static const A kNone{};
        const A* values = m_room.load(std::memory_order_acquire);
        return values ? *values : kNone;
    }
    typename A::reference operator[](std::size_t i) { return All()[i]; }
    typename A::const_reference operator[](std::size_t i) const { return All()[i]; }
    static constexpr std::size_t size() { return std::tuple_size_v<A>; }
    typename A::iterator begin() { return All().begin(); }
    typename A::iterator end() { return All().end(); }
    typename A::const_iterator begin() const { return All().begin(); }
    typename A::const_iterator end() const { return All().end(); }
    auto data() { return All().data(); }
    auto data() const { return All().data(); }

  private:
    std::atomic<A*> m_room{nullptr};
};

// Sixteen texts of a node's channels, most often none of them set.
class ChannelTexts : public LazyArray<std::array<std::string, 16>>
{
  public:
    using Texts = std::array<std::string, 16>;
    // An empty text where none is set makes no room: most nodes of a large profile have no channel text.
    void Set(std::size_t channel, const std::string& text)
    {
        if (!text.empty() || Made())
            All()[channel] = text;
    }
};

// Per channel, indexed 0..15 (channels are numbered 1..16 outside).
struct SNodeChannels
{
    ChannelTexts m_names;
    ChannelTexts m_labels;
    std::array<SChannelCalibration, 16> m_calibrations;
    std::array<std::int32_t, 16> m_filterCutoff; // low-pass cut-off in Hz, -1 = none

    SNodeChannels() { m_filterCutoff.fill(-1); }
};

// A protocol switch (and a command to reissue after it) that the node plug-in asks the host for.
struct SNodePendingSwitch
{
    bool m_pending = false;
    std::string m_category;
    std::string m_name;
    bool m_deferred = false;
    std::int32_t m_deferredCommand = 0; // for example ID_NODE_LOAD_INFO
};

// The words of the node's information record from which its model is decoded.
struct SNodeModelInfo
{
    std::uint16_t family = 0;
    std::uint16_t option = 0;
    std::uint16_t legacyModelNumber = 0;
    std::uint16_t subNumber = 0;
};

class CNode : public CTreeObject
{
  public:
    CNode(std::uint16_t address, CBasestation* basestation, CBasestation* secondBasestation, TreeItemId treeItem);
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;
    virtual ~CNode();

    bool BindPlugin(const std::string& category, const std::string& name, const PluginRegistry* registry);
    // Binds to the pending plug-in, or back to the current one when that fails; the request is cleared either way.
    bool ApplyPendingPlugin(const PluginRegistry* registry);

    FeatureSet* GetFeatureSet();
    void CreateFeatureSet();
    void RefreshFeatureSet();

    std::uint16_t GetAddress() const { return m_address; }
    const std::string& GetLabel() const { return m_label; }
    void SetLabel(const std::string& label) { m_label = label; }
    // The name the tree shows while no label is set.
    std::string GetDefaultLabel() const;
    const std::string& GetPluginCategory() const { return m_pluginCategory; }
    const std::string& GetPluginName() const { return m_pluginName; }
    std::uint32_t GetSerialNumber() const { return m_serialNumber; }
    void SetSerialNumber(std::uint32_t serial) { m_serialNumber = serial; }
    void GetFirmwareVersion(int* major, int* minor) const;
    void SetFirmwareVersion(int major, int minor);
    // The node runs a new image: its version, features and tree item follow without loading its information again.
    void TakeNewFirmware(int major, int minor);
    void SetModelOption(std::uint16_t option);
    // Held while the model fields are decoded; hold it to read them as one.
    std::recursive_mutex& ModelLock() const { return m_modelLock; }

    // Each stores a changed value and refreshes the node's tree item.
    void SetNew(bool value);
    void SetChanged(bool value);
    void SetState(int state);
    void SetLowDutyCycle(bool value); // clearing it also clears m_samplingStarted and m_syncSampling
    void SetSyncSampling(bool value);
    // The node answered: its channel and RSSI are its last values. The second form also says whether its model,
    // serial and firmware are read. Neither refreshes the tree item.
    void MarkInfoCached() { m_infoCached = true; }
    void MarkInfoCached(bool identified);
    void ResetSweepTime() { m_sweepTimeValid = false; }

    std::string GetFirmwareText() const;
    std::string GetSerialText() const;
    std::string GetTreeLabel(bool withFrequency) const;

    bool SetModelFromLegacyNumber(std::uint16_t legacyNumber, std::uint16_t subNumber);
    bool SetModelFromFamily(std::uint32_t familyAndOption);
    void SetModelFromInfo(const SNodeModelInfo& info);
    // The same from a page-0 image (word j holds location 2j).
    void SetModelFromInfo(const std::uint16_t* page0);
    // Reads the model words from the node; on any failure the previous model stays.
    bool ReadModelInfo(int tries);

    // EEPROM access through the node's access generation, detected on first use.
    int DetectEepromProtocol();
    int ReadEeprom(int address, std::uint16_t* value);
    bool ReadEepromRetry(int address, std::uint16_t* value, int tries);
    int ReadEepromByName(const char* name, std::uint16_t* value);
    int WriteEeprom(int address, std::uint16_t value);
    int WriteEepromByName(const char* name, std::uint16_t value);

    // Slot wrappers: -1 without a table, -2 for an empty slot (RunCommand and BuildContextMenu: -1 for both).
    int RunCommand(QWidget* owner, int command, int flag, int a, int b, void* data);
    int BuildContextMenu(QMenu* menu);
    bool PingShort();
    int Ping(std::uint8_t* reply, int flag);
    int QuickPing(int flag);
    int SetTime();
    int ReadTime(void* time);
    int ArmForFirmwareUpgrade();
    int DisarmFirmwareUpgrade();
    int ArmForDatalogging(std::string text);
    int TriggerArmedDatalogging();
    int DisarmDatalogging();
    int ReadEepromV2(int address, std::uint16_t* value, int flag);
    int ReadEepromWord(int address, std::uint16_t* value);
    int WriteEepromWord(int address, std::uint16_t value);
    int ReadModbusInt16(int reg, std::vector<std::int16_t>* values, int function, int count, int slave);
    int ReadModbusInt32(int reg, std::vector<std::int32_t>* values, int function, int count, int slave);
    int ReadModbusFloat(int reg, std::vector<float>* values, int function, int count, int slave);
    int WriteModbusInt16(int reg, const std::vector<std::uint16_t>* values, int function, int count, int slave);
    int WriteModbusInt32(int reg, const std::vector<std::int32_t>* values, int function, int count, int slave);
    int WriteModbusFloat(int reg, const std::vector<float>* values, int function, int count, int slave);
    int ReadEepromV3(int address, std::uint16_t* value, int flag);
    int ReadEepromV1(int address, std::uint16_t* value);
    int ReadEepromFloat(int address, float* value);
    int WriteEepromV2(int address, std::uint16_t value);
    int WriteEepromV3(int address, std::uint16_t value);
    int WriteEepromV1(int address, std::uint16_t value);
    int WriteEepromFloat(int address, float value);
    int DownloadPage(int page, std::uint16_t* words);
    int WriteFirmwareRecord(int page, int record, const std::uint8_t* pageBytes);
    int WriteLine(int page, int offset, const std::uint8_t* data, int* status);
    int CyclePower();
    int Erase();
    int TriggerNode(int triggerId, std::uint8_t* reply);
    int StartStream();
    int ReadStream(std::vector<std::uint16_t>* sweep, int channels);
    int Sleep();
    int AutoBalance(int channel, int target);
    int ShuntCalibrate(int channel, float a, float b, float c, float* result);
    int StopNode();
    int CancelStop();
    int PollStopStatus(int* state);
    // The current converter value of a channel (0-based), read with the short EEPROM command.
    int SampleChannel(int channel, std::uint16_t* value);

    int OpenPorts();
    int VerifyBasestations(int retries);
    int ClosePorts();

    // Field order is part of the contract.
    PXChPlugin* m_pluginDescriptor = nullptr;
    const SNodePluginOps* m_pluginOps = nullptr;
    CBasestation* m_pBasestation;
    CBasestation* m_pSecondBasestation;
    SNodeGraphSettings m_graphSettings;
    SNodeChannels m_channels;
    std::atomic<bool> m_infoCached = false; // m_radioChannel and m_rssi hold the node's last values
    std::atomic<std::uint16_t> m_radioChannel = 0;
    // dBm as the base station measured it; outside -95..50 not measured, which a node nobody has reached yet is
    std::atomic<std::int32_t> m_rssi = -100;
    STreeCallbacks* m_treeCallbacks = nullptr;
    SNodePendingSwitch m_pendingSwitch;
    LazyArray<std::array<std::uint16_t, NODE_PAGE_WORDS>> m_eepromSnapshot; // page 0 as last read or restored
    std::string m_restorePointComment;
    bool m_snapshotValid = false;
    bool m_restorePointLoaded = false;
    bool m_changesNoted = false;        // a tracked location changed since the last restore point
    std::uint64_t m_lastSampleTime = 0; // nanoseconds since 1970 UTC
    std::int32_t m_lastTick = 0;
    bool m_tickSeen = false;
    std::string m_pluginCategory;
    std::string m_pluginName;
    std::atomic<std::int32_t> m_modelType = 0;
    std::atomic<std::uint16_t> m_defaultChannelMask = 0;
    std::atomic<std::int32_t> m_adcMax = 4095;
    std::atomic<std::int32_t> m_adcBits = 0;
    std::atomic<std::int32_t> m_legacyModelNumber = 0; // low 16 bits used
    std::atomic<std::uint32_t> m_serialNumber = 0;
    std::atomic<std::int32_t> m_firmwareMajor = 0;
    std::atomic<std::int32_t> m_firmwareMinor = 0;
    bool m_skipNextPrepare = false;
    bool m_groupConfigured = false;
    bool m_nodePluginFlag = false;
    std::atomic<std::int32_t> m_microcontroller = 0;
    std::atomic<std::uint16_t> m_modelFamily = 0;
    std::atomic<std::uint16_t> m_modelOption = 0;
    std::atomic<std::uint16_t> m_eepromProtocol = NODE_EEPROM_PROTOCOL_UNKNOWN;
    bool m_nodePluginFlag2 = false;
    std::atomic<bool> m_identified = false;
    std::atomic<std::int32_t> m_state = NODE_STATE_AVAILABLE;
    std::atomic<bool> m_lowDutyCycle = false;
    std::atomic<bool> m_syncSampling = false;
    std::atomic<bool> m_new = false;
    std::atomic<bool> m_changed = false;
    std::uint16_t m_address;
    std::string m_label;
    TreeItemId m_treeItem;
    std::atomic<bool> m_samplingStarted = false;
    SDateTime m_samplingStartTime; // local creation time, then the UTC time of a start on this node alone
    SDateTime m_lastSweepTime;     // UTC; valid while m_sweepTimeValid
    // Sampling settings as last read or written.
    bool m_sweepTimeValid = false;
    bool m_samplingSettingsRead = false;
    std::atomic<bool> m_flashLogging = false;
    std::uint16_t m_samplingMode = 0;
    std::uint16_t m_channelMask = 0;
    std::uint16_t m_sampleRate = 0;
    std::uint16_t m_sweepSource = 0; // sample source code of the last received sweep
    bool m_timestampedData = false;  // set with it
    std::int32_t m_sweepCount = 0;   // sweeps / 100
    std::uint16_t m_timeBetweenBursts = 0;
    std::uint16_t m_burstsInMinutes = 0;
    std::uint16_t m_unlimitedSampling = 0;
    std::string m_sampleRateText;
    std::atomic<std::uint16_t> m_thermoType = 0xFFFF;
    std::uint16_t m_dataFormat = 0;
    std::uint16_t m_samplingAction = 0;
    std::uint16_t m_settlingIndex = 0;
    std::uint16_t m_settlingIndex2 = 0;
    std::int32_t m_syncState = 0; // 0 idle, 4 start sent and awaiting the echo, 3 started
    bool m_seenSincePrepare = false;
    bool m_resetStoreRequest = false;
    bool m_resetGraphRequest = false;
    bool m_storeCreatedBySweep = false;
    FeatureSet* m_featureSet = nullptr; // owned
    std::int8_t m_nodeRssi = -100;      // dBm as the node measured it; below -95 not measured
    std::uint16_t m_word212 = 0;
    std::int32_t m_memorySize = 0; // datalogging memory in bytes, 0 until known

  private:
    void refreshTreeItem();
    void DeleteFeatureSet();

    mutable std::recursive_mutex m_modelLock;
};

static_assert(sizeof(std::atomic<bool>) == sizeof(bool) && alignof(std::atomic<bool>) == alignof(bool) &&
                  std::atomic<bool>::is_always_lock_free &&
                  sizeof(std::atomic<std::uint16_t>) == sizeof(std::uint16_t) &&
                  alignof(std::atomic<std::uint16_t>) == alignof(std::uint16_t) &&
                  std::atomic<std::uint16_t>::is_always_lock_free &&
                  sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) &&
                  alignof(std::atomic<std::int32_t>) == alignof(std::int32_t) &&
                  std::atomic<std::int32_t>::is_always_lock_free &&
                  sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  alignof(std::atomic<std::uint32_t>) == alignof(std::uint32_t),
              "an atomic field keeps the width of the plain one");
