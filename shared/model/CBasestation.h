#pragma once
// The host's model of one base station, identified by the number of its COM port: the binding to a base-station
// plug-in, the embedded port object, identity and firmware as read from its EEPROM, its state, and the nodes reached
// through it. It is the first argument of every base-station slot, and plug-ins read its fields directly: field
// order and widths are one contract for every library built from this source.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "model/BasestationPluginOps.h"
#include "model/CComm.h"
#include "model/CTreeObject.h"
#include "model/DateTime.h"
#include "model/TreeItem.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginInterface.h"

class CNode;
class CMonitorRule;
struct STreeCallbacks;
namespace halvane
{
class IProgress;
}

enum : int
{
    BASESTATION_STATE_UNAVAILABLE = 0,
    BASESTATION_STATE_AVAILABLE = 1,
    BASESTATION_STATE_MONITORING = 2,
    BASESTATION_STATE_SAMPLING_NETWORK = 3,
};

enum : int
{
    BASESTATION_EEPROM_PROTOCOL_UNKNOWN = 0,
    BASESTATION_EEPROM_PROTOCOL_LEGACY = 1,
    BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED = 2,
};

inline constexpr int BASESTATION_EEPROM_CYCLE_POWER = 250;
inline constexpr int BASESTATION_EEPROM_FIRMWARE_VERSION = 108;

// Something a plug-in hangs on a base station; deleted with it.
class CBasestationExtension
{
  public:
    virtual ~CBasestationExtension();
};

using CNodeMap = std::unordered_map<std::uint16_t, CNode*>;
using CNodeList = std::vector<std::pair<std::uint16_t, CNode*>>;

// What m_foundOnDevice holds for a link of the port folder (the simulator, a bridge): any of them is that device.
inline constexpr char kPortFolderDevice[] = "port folder";

class CBasestation : public CTreeObject
{
  public:
    CBasestation(std::uint16_t comPort, int state, TreeItemId treeItem);
    CBasestation(const CBasestation&) = delete;
    CBasestation& operator=(const CBasestation&) = delete;
    // Deletes the nodes reached only through this base station; a node shared with another one is left pointing
    // at the other for both roles.
    virtual ~CBasestation();

    bool BindPlugin(const std::string& category, const std::string& name, const PluginRegistry* registry);
    bool BindTransportPlugin(const std::string& category, const std::string& name, const PluginRegistry* registry);

    // Refreshes the tree item, posts the menu and tab-bar switches to the main window, and outside monitoring
    // clears the broadcast flag and the nodes' marks.
    void SetState(int state);
    int GetState() const { return m_state; }

    bool AddNode(CNode* node);    // refuses address 0 and an address already present
    bool RemoveNode(CNode* node); // false when its address is not in the map
    CNode* FindNode(std::uint16_t address) const;
    // The nodes as they are now. Port readers add nodes while the user-interface thread works: walk this copy,
    // never m_nodes itself.
    CNodeList NodeList() const;
    void ClearNodeFlags();
    bool AllNodesOnBaseFrequency() const;

    std::uint16_t GetComPort() const { return m_comPort; }
    const std::string& GetLabel() const { return m_label; }
    void SetLabel(const std::string& label) { m_label = label; }
    // The name the tree shows while no label is set.
    std::string GetDefaultLabel() const;
    const std::string& GetPluginCategory() const { return m_pluginCategory; }
    const std::string& GetPluginName() const { return m_pluginName; }
    bool IsVerified() const { return m_verified; }
    void SetVerified(bool verified) { m_verified = verified; }
    int GetReadTimeout() const { return m_readTimeout; }
    void SetSavedState(int state) { m_savedState = state; }
    int GetSavedState() const { return m_savedState; }

    bool HasTwoPartModel() const;
    bool HasBaseRssi() const;           // firmware 2.25 or later
    bool SupportsTxPowerRegion() const; // firmware 2.31 or later
    bool HasFirmware3() const;          // firmware 3.00 or later
    bool NeedsLongReadTimeout() const;
    int GetModelIndex() const;
    bool SupportsSyncSampling() const;
    bool SupportsBeacon() const;

    std::string GetTreeLabel() const;
    // The same with the answer of AllNodesOnBaseFrequency given, by a caller that keeps count of it.
    std::string GetTreeLabel(bool allNodesOnBaseFrequency) const;

    // Opens the port with its reader and hands the listener to it; -1 (and the listener destroyed) when the port
    // could not be opened.
    int AttachListener(CMonitorRule* listener);

    // Slot wrappers: -1 when the table or the slot is missing; OpenPort, InvokeSlot14 and WriteEeprom32 answer -2
    // for an empty slot.
    int RunCommand(int command, int flag, int a, int b, void* data);
    int BuildContextMenu(QMenu* menu);
    int OpenPort();
    int ClosePort();
    // Pings up to 1 + retries times, 30 ms apart, then purges the port; success marks the base station available
    // unless a sampling network runs.
    int Verify(std::uint8_t* reply, int retries);
    int TestTransmitter();
    int SetBeacon(int enable, int portHandling);
    int InvokeSlot14();
    int WriteEeprom32(int address, float value, int flag);
    int ReadEeprom32(int address, float* value);

    void DetectEepromProtocol();
    int ReadEeprom(int address, std::uint16_t* value);
    int WriteEeprom(int address, std::uint16_t value, int flag);
    int ReadEepromByName(const char* name, std::uint16_t* value);

    // Field order is part of the contract.
    PXChPlugin* m_pluginDescriptor = nullptr;
    const SBasestationPluginOps* m_pluginOps = nullptr;
    CComm m_comm;
    CNodeMap m_nodes;
    // Workers change the channel and the state while the tree labels and saves them: each is atomic, the width
    // of its plain type.
    std::atomic<std::uint16_t> m_radioChannel = 0;
    std::int32_t m_firmwareMajor = 0;
    std::int32_t m_firmwareMinor = 0;
    STreeCallbacks* m_treeCallbacks = nullptr;
    CBasestationExtension* m_extension = nullptr; // owned
    std::string m_pluginCategory;
    std::string m_pluginName = halvane::kDefaultBasestationPlugin;
    std::uint16_t m_comPort;
    std::uint16_t m_modelNumber = 0;     // legacy model number
    std::uint16_t m_modelNumber6xxx = 0; // first word of the two-part model number
    std::uint16_t m_modelClass = 0;      // second word
    std::uint32_t m_serialNumber = 0;
    std::int32_t m_nodeCount = 0;
    std::int32_t m_readTimeout = 1; // ms
    std::string m_label;
    TreeItemId m_treeItem;
    std::atomic<std::int32_t> m_state;
    std::atomic<std::int32_t> m_savedState = 0;
    bool m_isZuph = false; // the virtual COM port of a ZUPH aggregator
    // The device the base station answered on: a serial device's stable name, or kPortFolderDevice for a link of
    // the port folder; empty while unknown. A COM number the same base station had may lead elsewhere later.
    std::string m_foundOnDevice;
    bool m_verified = false;
    SDateTime m_broadcastStartTime; // UTC; valid while m_broadcastStarted
    bool m_broadcastStarted = false;
    bool m_monitoringStarted = false;
    std::int32_t m_baudRate = 921600;
    bool m_baudKnown = false;
    std::atomic<std::int32_t> m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_UNKNOWN; // found on first use
    // The session request of a synchronized-sampling start, kept for the sampled-data views.
    std::vector<CNode*> m_syncNodes;
    std::string m_syncSaveFolder;
    std::int32_t m_syncFileLimitMb = -1; // -1 = no limit
    std::string m_syncNetworkInfo;
    std::int32_t m_longTimeoutPreference;
    // Guards m_nodes and m_nodeCount; held only for a lookup, a change or a copy, so a reader never waits long.
    mutable std::mutex m_nodesLock;

  private:
    void refreshTreeItem();
};

static_assert(sizeof(std::atomic<std::uint16_t>) == sizeof(std::uint16_t) &&
                  alignof(std::atomic<std::uint16_t>) == alignof(std::uint16_t) &&
                  sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) &&
                  alignof(std::atomic<std::int32_t>) == alignof(std::int32_t) &&
                  std::atomic<std::int32_t>::is_always_lock_free,
              "an atomic field keeps the width of the plain one");

// Base-station EEPROM locations by name; -1 when the name is not one of them.
int FindBasestationEepromAddress(const char* name);

// Writes a word and reads it back until they agree. A progress window (may be null) is advanced on every retry and
// its cancel ends the write; a write or read that keeps failing asks the user whether to go on. A value that keeps
// reading back different is written again at most kVerifiedWriteAttempts times in all, then the write fails.
// 0 or -1.
inline constexpr int kVerifiedWriteAttempts = 10;
int WriteBasestationEepromVerified(CBasestation* base, int address, std::uint16_t value, halvane::IProgress* progress);
// The same for a 32-bit float; the progress window must not be null.
int WriteBasestationEepromFloatVerified(CBasestation* base, int address, float value, halvane::IProgress* progress);
// Restarts the base station (CYCLE_POWER = 1); 0.
int CycleBasestationPower(CBasestation* base);
