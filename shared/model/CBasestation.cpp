/*
 * Models one base station: it keeps the map of its nodes and its state, and sends hardware work
 * through the function table of the bound plug-in. Most calls only check that the table and slot
 * exist and then forward; EEPROM access first finds out which of two protocols the device speaks
 * and remembers it. The verified writes at the end build on that access with retries, a read-back
 * and questions to the user. The node map is guarded by m_nodesLock, which is released before any
 * node method that may call back. BindPlugin must have filled m_pluginOps before port, ping or
 * EEPROM calls can succeed.
 */
#include "model/CBasestation.h"
#include "model/ProbeScope.h"
#include <optional>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "model/CNode.h"
#include "model/MainWindowMessages.h"
#include "model/Pause.h"
#include "model/PluginBinding.h"
#include "model/STreeCallbacks.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "tables/BasestationModelTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "strings/Format.h"

CBasestationExtension::~CBasestationExtension() = default;

namespace
{
bool atLeast(int major, int minor, int refMajor, int refMinor)
{
    return major > refMajor || (major == refMajor && minor >= refMinor);
}

// Both ends count as valid. Anything else is treated as an unknown channel by the frequency check
// and the label.
bool validChannel(int channel)
{
    return channel >= 11 && channel <= 26;
}

// Taken once, when the base station is constructed; without a host or preferences it is 0.
// NeedsLongReadTimeout reads the live preference instead.
int copiedLongTimeoutPreference()
{
    SPluginHost* host = ThePluginHost();
    return host && host->prefs ? host->prefs->m_useModelTimeouts : 0;
}

// Models that answer fast enough for the short read time-out: the base station on a direct USB link.
bool takesShortTimeout(std::uint16_t modelNumber)
{
    // A model number of 0 is turned away before the comparison, so a base station without a number
    // falls to the long time-out when the preference is on.
    return modelNumber != 0 && modelNumber == GetBasestationLegacyModelNumber(1);
}
} // namespace

CBasestation::CBasestation(std::uint16_t comPort, int state, TreeItemId treeItem)
    : m_comPort(comPort), m_treeItem(treeItem), m_state(state), m_longTimeoutPreference(copiedLongTimeoutPreference())
{
    m_nodes.rehash(17);
}

// Nodes can refer to two base stations. One that refers only to this one is deleted; one shared
// with another survives with both pointers set to the other. For a node on A and B, destroying A
// leaves it with B twice, and destroying B then deletes it, provided B lists it.
CBasestation::~CBasestation()
{
    // A node's destructor takes it out of this map: walk a copy.
    for (const auto& [address, node] : NodeList())
    {
        const bool first = node->m_pBasestation == this;
        const bool second = node->m_pSecondBasestation == this;
        if (first && second)
            delete node;
        else if (second)
            node->m_pSecondBasestation = node->m_pBasestation;
        else if (first)
            node->m_pBasestation = node->m_pSecondBasestation;
    }
    {
        // The surviving nodes are still in the map at this point. The lock is taken only now
        // because a deleted node removes itself through this object, and holding the lock during
        // the walk would deadlock.
        std::lock_guard lock(m_nodesLock);
        m_nodes.clear();
        m_nodeCount = 0;
    }
    delete m_extension;
    m_extension = nullptr;
}

// While m_pluginOps is null the calls that forward to the plug-in answer -1. The transport in
// m_comm is bound separately, by BindTransportPlugin.
bool CBasestation::BindPlugin(const std::string& category, const std::string& name, const PluginRegistry* registry)
{
    return halvane::BindToPlugin<SBasestationPluginOps>(
        {m_pluginCategory, m_pluginName, m_pluginDescriptor, m_pluginOps}, registry, category, name, true);
}

bool CBasestation::BindTransportPlugin(const std::string& category, const std::string& name,
                                       const PluginRegistry* registry)
{
    return m_comm.BindPlugin(category, name, registry);
}

void CBasestation::refreshTreeItem()
{
    if (m_treeCallbacks && m_treeCallbacks->RefreshItem)
        m_treeCallbacks->RefreshItem(m_treeItem);
}

void CBasestation::SetState(int state)
{
    // The exchange stores the new state and yields the old one in one step, so of two threads
    // setting the same state only one carries on to the refresh and the posts.
    if (m_state.exchange(state) == state)
        return;
    refreshTreeItem();
    if (state == BASESTATION_STATE_AVAILABLE || state == BASESTATION_STATE_MONITORING ||
        state == BASESTATION_STATE_SAMPLING_NETWORK)
    {
        // Only the available state enables the menu and tab bar; monitoring and network sampling
        // disable them. Other states leave them as they were.
        const std::uintptr_t enable = state == BASESTATION_STATE_AVAILABLE ? 1 : 0;
        halvane::PostToMainWindow(WMU_ENABLE_MAIN_MENU, enable, 0);
        halvane::PostToMainWindow(WMU_ENABLE_TAB_BAR, enable, 0);
    }
    if (state != BASESTATION_STATE_MONITORING)
    {
        // Entering monitoring keeps the broadcast flag and the node marks; a change to any other
        // state resets them and makes every node unavailable.
        m_broadcastStarted = false;
        ClearNodeFlags();
    }
}

// The map takes one node per address: a null node, address 0 or an address already present is
// refused, and the count then stays as it was. RemoveNode looks a node up by its current address,
// so that must still be the one it was added under.
bool CBasestation::AddNode(CNode* node)
{
    if (!node || node->m_address == 0)
        return false;
    std::lock_guard lock(m_nodesLock);
    if (!m_nodes.emplace(node->m_address, node).second)
        return false;
    ++m_nodeCount;
    return true;
}

bool CBasestation::RemoveNode(CNode* node)
{
    if (!node)
        return false;
    std::lock_guard lock(m_nodesLock);
    auto it = m_nodes.find(node->m_address);
    // Another node under the same address is not this one.
    if (it == m_nodes.end() || it->second != node)
        return false;
    m_nodes.erase(it);
    --m_nodeCount;
    return true;
}

// The lock covers the look-up alone. The pointer is used after it is released, so the caller must
// make sure the node is not deleted meanwhile; the same holds for the pointers in NodeList's copy.
CNode* CBasestation::FindNode(std::uint16_t address) const
{
    std::lock_guard lock(m_nodesLock);
    auto it = m_nodes.find(address);
    return it == m_nodes.end() ? nullptr : it->second;
}

CNodeList CBasestation::NodeList() const
{
    std::lock_guard lock(m_nodesLock);
    return CNodeList(m_nodes.begin(), m_nodes.end());
}

void CBasestation::ClearNodeFlags()
{
    // A node's state change refreshes its item: not under the lock.
    for (const auto& [address, node] : NodeList())
    {
        node->SetNew(false);
        node->SetChanged(false);
        node->SetState(NODE_STATE_UNAVAILABLE);
    }
}

// Nodes without a valid channel are passed over. With the base on 15, nodes on 15 and 0 give true
// and one on 20 gives false. An invalid base channel gives true, since there is nothing to compare
// with.
bool CBasestation::AllNodesOnBaseFrequency() const
{
    const int baseChannel = m_radioChannel;
    if (!validChannel(baseChannel))
        return true;
    // Reads only the nodes' channels: cheap enough to do under the lock, and no copy.
    std::lock_guard lock(m_nodesLock);
    return std::none_of(m_nodes.begin(), m_nodes.end(),
                        [baseChannel](const auto& entry)
                        {
                            int channel = entry.second->m_radioChannel;
                            return validChannel(channel) && channel != baseChannel;
                        });
}

// Decides which look-up GetModelIndex uses. The second number is refused for two values only, so a
// class of 0 or 1 still counts.
bool CBasestation::HasTwoPartModel() const
{
    const std::uint16_t first = m_modelNumber6xxx;
    const std::uint16_t second = m_modelClass;
    return first != 0 && first != 1 && first != 0xAAAA && first != 0xFFFF && second != 0xAAAA && second != 0xFFFF;
}

bool CBasestation::HasBaseRssi() const
{
    return atLeast(m_firmwareMajor, m_firmwareMinor, 2, 25);
}

bool CBasestation::SupportsTxPowerRegion() const
{
    return atLeast(m_firmwareMajor, m_firmwareMinor, 2, 31);
}

bool CBasestation::HasFirmware3() const
{
    return atLeast(m_firmwareMajor, m_firmwareMinor, 3, 0);
}

// The answer is true only when the preference is on and the model is not the one that takes the
// short time-out.
bool CBasestation::NeedsLongReadTimeout() const
{
    SPluginHost* host = ThePluginHost();
    if (!host || !host->prefs || !host->prefs->m_useModelTimeouts)
        return false;
    return !takesShortTimeout(m_modelNumber);
}

int CBasestation::GetModelIndex() const
{
    // Stays 0 if the look-up does not set it, and 0 satisfies neither SupportsSyncSampling nor
    // SupportsBeacon.
    int index = 0;
    if (HasTwoPartModel())
        GetBasestationModelIndexByFamily(m_modelNumber6xxx, m_modelClass, &index);
    else
        GetBasestationModelIndex(m_modelNumber, &index);
    return index;
}

bool CBasestation::SupportsSyncSampling() const
{
    const int index = GetModelIndex();
    // Index 6 qualifies at 921600 baud only, while SupportsBeacon accepts it at any rate.
    return index == 5 || (index >= 7 && index <= 12) || (index == 6 && m_baudRate == 921600);
}

bool CBasestation::SupportsBeacon() const
{
    const int index = GetModelIndex();
    return index >= 5 && index <= 12;
}

std::string CBasestation::GetTreeLabel() const
{
    return GetTreeLabel(AllNodesOnBaseFrequency());
}

std::string CBasestation::GetDefaultLabel() const
{
    return halvane::Format(m_isZuph ? "ZUPH Com %i" : "Base Station Com %i", int(m_comPort));
}

// The parts are added in a fixed order. For label "Lab" on port 3, monitoring on channel 20 with a
// node elsewhere, it gives "Lab (Base Station Com 3) (Monitoring) (Freq: 20)".
std::string CBasestation::GetTreeLabel(bool allNodesOnBaseFrequency) const
{
    std::string label = GetDefaultLabel();
    if (!m_label.empty())
        label = m_label + " (" + label + ")";
    if (m_state == BASESTATION_STATE_MONITORING)
        label += " (Monitoring)";
    if (const int channel = m_radioChannel; !allNodesOnBaseFrequency && validChannel(channel))
        label += halvane::Format(" (Freq: %i)", channel);
    return label;
}

// The caller gives the listener up in either case: it is deleted here when the port cannot be
// opened, and otherwise handed to m_comm. After -1 the pointer must not be used.
int CBasestation::AttachListener(CMonitorRule* listener)
{
    if (!m_comm.OpenWithReader(m_comPort, m_baudRate))
    {
        delete listener;
        return -1;
    }
    m_comm.AddListener(listener);
    return 0;
}

int CBasestation::RunCommand(int command, int flag, int a, int b, void* data)
{
    if (!m_pluginOps || !m_pluginOps->RunCommand)
        return -1;
    return m_pluginOps->RunCommand(this, command, flag, a, b, data);
}

int CBasestation::BuildContextMenu(QMenu* menu)
{
    if (!m_pluginOps || !m_pluginOps->BuildContextMenu)
        return -1;
    return m_pluginOps->BuildContextMenu(this, menu, m_state);
}

// Tells a missing table (-1) from an empty slot (-2); ClosePort answers -1 for both.
int CBasestation::OpenPort()
{
    if (!m_pluginOps)
        return -1;
    if (!m_pluginOps->OpenPort)
        return -2;
    return m_pluginOps->OpenPort(this);
}

int CBasestation::ClosePort()
{
    if (!m_pluginOps || !m_pluginOps->ClosePort)
        return -1;
    return m_pluginOps->ClosePort(this);
}

// Makes one ping and then up to `retries` more, 30 ms apart, so 0 retries still pings once.
// Success also makes the base station available.
int CBasestation::Verify(std::uint8_t* reply, int retries)
{
    if (!m_pluginOps || !m_pluginOps->Verify)
        return -1;
    int result = m_pluginOps->Verify(this, reply);
    // A shown window's Cancel ends the retries: a port that does not answer would hold it through all of them.
    for (int made = 0; result != 0 && made < retries && halvane::PumpWhileWaiting(); ++made)
    {
        halvane::ModelPause(std::chrono::milliseconds(30));
        result = m_pluginOps->Verify(this, reply);
    }
    // Runs after failure as well as success, so leftover bytes of a late answer are not left for
    // the next command.
    m_comm.Purge();
    // A sampling network started meanwhile on another thread keeps its state.
    for (int state = m_state; result == 0 && state != BASESTATION_STATE_SAMPLING_NETWORK;)
        if (m_state.compare_exchange_weak(state, BASESTATION_STATE_AVAILABLE))
        {
            m_savedState = BASESTATION_STATE_AVAILABLE;
            break;
        }
    return result;
}

int CBasestation::TestTransmitter()
{
    if (!m_pluginOps || !m_pluginOps->TestTransmitter)
        return -1;
    return m_pluginOps->TestTransmitter(this);
}

int CBasestation::SetBeacon(int enable, int portHandling)
{
    if (!m_pluginOps || !m_pluginOps->SetBeacon)
        return -1;
    return m_pluginOps->SetBeacon(this, enable, portHandling);
}

int CBasestation::InvokeSlot14()
{
    if (!m_pluginOps)
        return -1;
    if (!m_pluginOps->Reserved14)
        return -2;
    return m_pluginOps->Reserved14(this);
}

int CBasestation::WriteEeprom32(int address, float value, int flag)
{
    if (!m_pluginOps)
        return -1;
    if (!m_pluginOps->WriteEeprom32)
        return -2;
    // The slot takes raw bits, not a converted number: 1.0f is passed as 0x3F800000.
    return m_pluginOps->WriteEeprom32(this, address, std::bit_cast<std::uint32_t>(value), flag);
}

int CBasestation::ReadEeprom32(int address, float* value)
{
    if (!m_pluginOps || !m_pluginOps->ReadEeprom32)
        return -1;
    std::uint32_t bits = 0;
    int result = m_pluginOps->ReadEeprom32(this, address, &bits);
    // The caller's value is left untouched when the read fails, and a null pointer is accepted.
    if (result == 0 && value)
        *value = std::bit_cast<float>(bits);
    return result;
}

// Calls the slots directly, because ReadEeprom would start the detection again. If every read
// fails the protocol stays unknown, so the next EEPROM access repeats the detection.
void CBasestation::DetectEepromProtocol()
{
    if (!m_pluginOps)
        return;
    // A table with the legacy commands alone (the analog base station) has no other generation to find.
    if (!m_pluginOps->ReadEeprom)
    {
        if (m_pluginOps->ReadEepromLegacy && m_pluginOps->WriteEepromLegacy)
            m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_LEGACY;
        return;
    }
    std::uint16_t version = 0;
    {
        // An older base station does not know the checksummed read; the legacy one is tried next.
        std::optional<halvane::ProbeScope> probing;
        // The probe scope is opened only when a legacy read can follow, and it ends before that
        // read starts.
        if (m_pluginOps->ReadEepromLegacy)
            probing.emplace();
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (m_pluginOps->ReadEeprom(this, BASESTATION_EEPROM_FIRMWARE_VERSION, &version) == 0)
            {
                m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED;
                return;
            }
        }
    }
    if (!m_pluginOps->ReadEepromLegacy)
        return;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (m_pluginOps->ReadEepromLegacy(this, BASESTATION_EEPROM_FIRMWARE_VERSION, &version) == 0)
        {
            // The high byte is the major version and the low byte the minor: 0x021D is 2.29 and
            // selects the checksummed protocol, 0x021C is 2.28 and selects the legacy one.
            m_eepromProtocol = atLeast(version >> 8, version & 0xFF, 2, 29) ? BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED
                                                                            : BASESTATION_EEPROM_PROTOCOL_LEGACY;
            return;
        }
    }
}

int CBasestation::ReadEeprom(int address, std::uint16_t* value)
{
    if (!m_pluginOps)
        return -1;
    if (m_eepromProtocol == BASESTATION_EEPROM_PROTOCOL_UNKNOWN)
        DetectEepromProtocol();
    const int protocol = m_eepromProtocol;
    // Still null if detection found nothing or the plug-in left the chosen slot empty; the answer
    // is then -1 and the device is not addressed.
    auto slot = protocol == BASESTATION_EEPROM_PROTOCOL_LEGACY        ? m_pluginOps->ReadEepromLegacy
                : protocol == BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED ? m_pluginOps->ReadEeprom
                                                                      : nullptr;
    return slot ? slot(this, address, value) : -1;
}

int CBasestation::WriteEeprom(int address, std::uint16_t value, int flag)
{
    if (!m_pluginOps)
        return -1;
    if (m_eepromProtocol == BASESTATION_EEPROM_PROTOCOL_UNKNOWN)
        DetectEepromProtocol();
    const int protocol = m_eepromProtocol;
    auto slot = protocol == BASESTATION_EEPROM_PROTOCOL_LEGACY        ? m_pluginOps->WriteEepromLegacy
                : protocol == BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED ? m_pluginOps->WriteEeprom
                                                                      : nullptr;
    return slot ? slot(this, address, value, flag) : -1;
}

int CBasestation::ReadEepromByName(const char* name, std::uint16_t* value)
{
    int address = FindBasestationEepromAddress(name);
    return address < 0 ? -1 : ReadEeprom(address, value);
}

// Exact, case-sensitive search. "SERIAL_LSW" is compared with entry 3, then found at entry 5,
// giving 22. A null or unknown name gives -1, which ReadEepromByName turns into a failed read.
int FindBasestationEepromAddress(const char* name)
{
    struct Location
    {
        const char* name;
        int address;
    };
    // Sorted by byte value for the binary search.
    static constexpr std::array<Location, 7> kLocations = {{
        {"FIRMWARE_VERSION", 108},
        {"MODEL_CLASS", 48},
        {"MODEL_NUMBER", 112},
        {"MODEL_NUMBER_6XXX", 46},
        {"SERIAL_ID", 114},
        {"SERIAL_LSW", 22},
        {"SERIAL_MSW", 20},
    }};
    if (!name)
        return -1;
    int low = 0;
    int high = static_cast<int>(kLocations.size()) - 1;
    while (low <= high)
    {
        int middle = (low + high) / 2;
        int order = std::strcmp(name, kLocations[middle].name);
        if (order == 0)
            return kLocations[middle].address;
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

namespace
{
// Advances the window one step; false when its Cancel was pressed.
bool stepGoesOn(halvane::IProgress* progress)
{
    // Without a window there is no Cancel, so the caller goes on.
    if (!progress)
        return true;
    progress->StepIt();
    return progress->PeekAndPump() && !progress->Cancelled();
}

bool userGoesOn(const char* question)
{
    return halvane::Prompt(nullptr, question, "", halvane::PromptButtons::YesNo, halvane::PromptIcon::Question) ==
           halvane::PromptAnswer::Yes;
}

// The shared loop of the verified writes: write until it succeeds, read back until that succeeds, compare.
template <class Write, class ReadBack>
int writeVerified(halvane::IProgress* progress, Write&& write, ReadBack&& readBackMatches)
{
    // An attempt ends once a read-back succeeds; a differing value starts the next attempt with a
    // new write. The result is -1 when the attempts run out, the window is cancelled or the user
    // answers No.
    for (int attempt = 0; attempt < kVerifiedWriteAttempts; ++attempt)
    {
        int failedWrites = 0;
        while (write() != 0)
        {
            if (!stepGoesOn(progress))
                return -1;
            // The 31st failed write in a row brings up the question, and Yes allows another 31.
            // Reads work the same way with 51.
            if (++failedWrites >= 31)
            {
                if (!userGoesOn("Write error.  Continue?"))
                    return -1;
                failedWrites = 0;
            }
        }
        if (!stepGoesOn(progress))
            return -1;
        halvane::ModelPause(std::chrono::milliseconds(100));
        int failedReads = 0;
        bool matches = false;
        // The callback's return value says whether the read worked; `matches` says whether the
        // value was right. Only a failed read is repeated here.
        while (!readBackMatches(matches))
        {
            halvane::ModelPause(std::chrono::milliseconds(100));
            if (!stepGoesOn(progress))
                return -1;
            if (++failedReads >= 51)
            {
                if (!userGoesOn("Read error.  Continue?"))
                    return -1;
                failedReads = 0;
            }
        }
        if (matches)
            return 0;
    }
    return -1;
}
} // namespace

int WriteBasestationEepromVerified(CBasestation* base, int address, std::uint16_t value, halvane::IProgress* progress)
{
    return writeVerified(
        progress, [&] { return base->WriteEeprom(address, value, 1); },
        [&](bool& matches)
        {
            std::uint16_t readBack = 0;
            if (base->ReadEeprom(address, &readBack) != 0)
                return false;
            matches = readBack == value;
            return true;
        });
}

int WriteBasestationEepromFloatVerified(CBasestation* base, int address, float value, halvane::IProgress* progress)
{
    // Unlike the 16-bit version, this one refuses to start without a progress window, and nothing
    // is written.
    if (!progress)
        return -1;
    return writeVerified(
        progress, [&] { return base->WriteEeprom32(address, value, 1); },
        [&](bool& matches)
        {
            float readBack = 0;
            if (base->ReadEeprom32(address, &readBack) != 0)
                return false;
            matches = readBack == value;
            return true;
        });
}

int CycleBasestationPower(CBasestation* base)
{
    // The write's result is not passed on; the answer is 0 either way.
    base->WriteEeprom(BASESTATION_EEPROM_CYCLE_POWER, 1, 0);
    return 0;
}
