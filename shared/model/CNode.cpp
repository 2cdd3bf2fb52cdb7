/*
 * Carries the host's side of one wireless node. Traffic with the node goes through m_pluginOps, a
 * table of function slots set by binding a plug-in, and the wrappers check table and slot before
 * each call. EEPROM access adds a layer: m_eepromProtocol selects one of three command
 * generations, and while it is unknown the first access probes the node and keeps what worked.
 * Identity flows from EEPROM words through ReadModelInfo or SetModelFromInfo into the model
 * fields, under m_modelLock. The flag setters store atomically and refresh the tree item only on a
 * change; port calls go to one or two base stations.
 */
#include "model/CNode.h"

#include <cstdio>

#include "model/CBasestation.h"
#include "model/ErasedWord.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "model/PluginBinding.h"
#include "model/STreeCallbacks.h"
#include "tables/EepromLocations.h"
#include "strings/Format.h"

namespace
{
// Calls one slot of the plug-in table, named by its member pointer at compile time, with the node
// put ahead of the other arguments. A node without a table answers -1 and an empty slot -2, so
// callers can tell both from the slot's own result as long as that is not one of these.
template <auto Slot, class... Args> int guarded(CNode* node, Args... args)
{
    const SNodePluginOps* ops = node->m_pluginOps;
    if (!ops)
        return -1;
    auto slot = ops->*Slot;
    if (!slot)
        return -2;
    return slot(node, args...);
}

// Compares the minor as a whole number, not as a decimal fraction: 8.5 is older than 8.21 because
// 5 < 21.
bool olderThan(int major, int minor, int refMajor, int refMinor)
{
    return major < refMajor || (major == refMajor && minor < refMinor);
}

} // namespace

// Without a second station the first is stored in both pointers, so a two-station node is
// recognised by the pointers differing, not by the second being set.
CNode::CNode(std::uint16_t address, CBasestation* basestation, CBasestation* secondBasestation, TreeItemId treeItem)
    : m_pBasestation(basestation), m_pSecondBasestation(secondBasestation ? secondBasestation : basestation),
      m_address(address), m_treeItem(treeItem), m_samplingStartTime(halvane::CurrentLocalTime())
{
}

CNode::~CNode()
{
    if (m_pBasestation)
        m_pBasestation->RemoveNode(this);
    // With a single station both pointers are equal; the comparison keeps the node from being
    // removed from it twice.
    if (m_pSecondBasestation && m_pSecondBasestation != m_pBasestation)
        m_pSecondBasestation->RemoveNode(this);
    m_pluginDescriptor = nullptr;
    m_pluginOps = nullptr;
    m_pBasestation = nullptr;
    m_pSecondBasestation = nullptr;
    DeleteFeatureSet();
}

bool CNode::BindPlugin(const std::string& category, const std::string& name, const PluginRegistry* registry)
{
    return halvane::BindToPlugin<SNodePluginOps>({m_pluginCategory, m_pluginName, m_pluginDescriptor, m_pluginOps},
                                                 registry, category, name, false);
}

// Tries the requested plug-in and, if that fails, binds the previous one again. The caller learns
// only whether the switch worked, not whether the way back did.
bool CNode::ApplyPendingPlugin(const PluginRegistry* registry)
{
    // Copies, because BindPlugin hands the fields themselves to the binding, and the old names are
    // needed afterwards for the way back.
    const std::string category = m_pluginCategory;
    const std::string name = m_pluginName;
    bool switched = BindPlugin(m_pendingSwitch.m_category, m_pendingSwitch.m_name, registry);
    if (!switched)
        BindPlugin(category, name, registry);
    // Resets the whole request, its deferred command included, so a caller that means to reissue
    // that command has to take it before this call.
    m_pendingSwitch = SNodePendingSwitch{};
    return switched;
}

// Either pointer may be null when the caller wants only the other number.
void CNode::GetFirmwareVersion(int* major, int* minor) const
{
    if (major)
        *major = m_firmwareMajor;
    if (minor)
        *minor = m_firmwareMinor;
}

void CNode::SetFirmwareVersion(int major, int minor)
{
    m_firmwareMajor = major;
    m_firmwareMinor = minor;
}

void CNode::TakeNewFirmware(int major, int minor)
{
    // The version is stored first, so that the feature set and the tree item are refreshed with
    // the new numbers in place.
    SetFirmwareVersion(major, minor);
    RefreshFeatureSet();
    refreshTreeItem();
}

void CNode::refreshTreeItem()
{
    if (m_treeCallbacks && m_treeCallbacks->RefreshItem)
        m_treeCallbacks->RefreshItem(m_treeItem);
}

void CNode::SetNew(bool value)
{
    // The exchange stores and fetches the old value in one step, so when two threads set the same
    // new value only one of them sees a change and refreshes the tree. The setters below work the
    // same way.
    if (m_new.exchange(value) == value)
        return;
    refreshTreeItem();
}

void CNode::SetChanged(bool value)
{
    if (m_changed.exchange(value) == value)
        return;
    refreshTreeItem();
}

void CNode::SetState(int state)
{
    if (m_state.exchange(state) == state)
        return;
    refreshTreeItem();
}

void CNode::SetLowDutyCycle(bool value)
{
    if (m_lowDutyCycle.exchange(value) == value)
        return;
    if (!value)
    {
        // Written directly rather than through SetSyncSampling, so that the single refresh below
        // covers all three flags.
        m_samplingStarted = false;
        m_syncSampling = false;
    }
    refreshTreeItem();
}

void CNode::SetSyncSampling(bool value)
{
    if (m_syncSampling.exchange(value) == value)
        return;
    refreshTreeItem();
}

void CNode::MarkInfoCached(bool identified)
{
    m_infoCached = true;
    m_identified = identified;
}

// The minor is padded to two digits, so version 8.5 reads "8.05" and cannot be taken for 8.50.
std::string CNode::GetFirmwareText() const
{
    return halvane::Format("%d.%02d", m_firmwareMajor.load(), m_firmwareMinor.load());
}

// Family 6307, option 1040 and serial 123 give "6307-1040-00123". A node without a usable family
// and option shows its legacy model number and a serial padded to four digits instead. In both
// forms an erased serial is replaced by the not-set text.
std::string CNode::GetSerialText() const
{
    const bool serialSet = !halvane::IsErasedWord(m_serialNumber);
    // The two option patterns excluded here are the ones blankFamily also treats as blank in a
    // family word.
    if (m_modelFamily > 1 && m_modelOption != 0xAAAA && m_modelOption != 0xFFFF)
        return serialSet ? halvane::Format("%04d-%04d-%05d", int(m_modelFamily), int(m_modelOption), int(m_serialNumber))
                         : halvane::Format("%04d-%04d-%s", int(m_modelFamily), int(m_modelOption), halvane::kNotSetText);
    return serialSet ? halvane::Format("%04d-%04d", int(m_legacyModelNumber & 0xFFFF), int(m_serialNumber))
                     : halvane::Format("%04d-%s", int(m_legacyModelNumber & 0xFFFF), halvane::kNotSetText);
}

std::string CNode::GetDefaultLabel() const
{
    return halvane::Format("Node %i", int(m_address));
}

// Label "Pump" on address 345 in synchronised sampling gives "Pump (Node 345) (Sync)". At most one
// state suffix is shown: sync hides low duty cycle, and either hides the new mark.
std::string CNode::GetTreeLabel(bool withFrequency) const
{
    std::string label = m_label.empty() ? GetDefaultLabel() : m_label + " (" + GetDefaultLabel() + ")";
    if (m_syncSampling)
        label += " (Sync)";
    else if (m_lowDutyCycle)
        label += " (LDC)";
    else if (m_new)
        label += " (NEW)";
    if (withFrequency)
        label += halvane::Format(" (Freq: %i)", int(m_radioChannel.load()));
    return label;
}

namespace
{
// These values mean that the node has no family word to decode, so its model comes from the legacy
// number and sub-number instead.
bool blankFamily(std::uint16_t family)
{
    return family == 0 || family == 0xAAAA || family == 0xFFFF;
}
} // namespace

void CNode::SetModelOption(std::uint16_t option)
{
    const std::lock_guard lock(m_modelLock);
    m_modelOption = option;
}

void CNode::SetModelFromInfo(const SNodeModelInfo& info)
{
    // Held across the whole decode so that a reader holding the same lock never sees a new option
    // beside an old family. The mutex is recursive, so a caller that already holds it may call
    // this.
    const std::lock_guard lock(m_modelLock);
    m_modelType = 0;
    m_modelOption = info.option;
    // The family goes into the upper half and the option into the lower: 6307 (0x18A3) and 1040
    // (0x0410) make 0x18A30410.
    if (blankFamily(info.family))
        SetModelFromLegacyNumber(info.legacyModelNumber, info.subNumber);
    else
        SetModelFromFamily((std::uint32_t(info.family) << 16) | info.option);
}

void CNode::SetModelFromInfo(const std::uint16_t* page0)
{
    // Locations count bytes and the image holds 16-bit words, hence the halving: location 46 is
    // word 23. The highest one used, 112, is word 56, so the image needs at least 57 words.
    SNodeModelInfo info;
    info.family = page0[NODE_EEPROM_MODEL_FAMILY / 2];
    info.option = page0[NODE_EEPROM_MODEL_OPTION / 2];
    info.legacyModelNumber = page0[NODE_EEPROM_MODEL_NUMBER / 2];
    info.subNumber = page0[NODE_EEPROM_SUB_NUMBER / 2];
    SetModelFromInfo(info);
}

// Reads all the words it needs into locals first and changes the model only once they have all
// arrived. The lock is held at both ends but not during the reads, and m_modelType is 0 in
// between.
bool CNode::ReadModelInfo(int tries)
{
    if (tries < 1)
        tries = 1;
    std::unique_lock lock(m_modelLock);
    const std::int32_t type = m_modelType;
    const std::int32_t legacy = m_legacyModelNumber;
    const std::int32_t adcMax = m_adcMax;
    const std::int32_t adcBits = m_adcBits;
    const std::uint16_t previousOption = m_modelOption;
    m_modelType = 0;
    lock.unlock(); // the reads take the radio's time
    // Puts back the values saved above and returns false, so that a failed read can leave with one
    // statement. It takes the lock itself.
    auto restore = [&]
    {
        const std::lock_guard relock(m_modelLock);
        m_modelType = type;
        m_legacyModelNumber = legacy;
        m_adcMax = adcMax;
        m_adcBits = adcBits;
        m_modelOption = previousOption;
        return false;
    };
    std::uint16_t family = 0;
    std::uint16_t option = 0;
    if (!ReadEepromRetry(NODE_EEPROM_MODEL_FAMILY, &family, tries))
        return restore();
    // The caller's number of tries limits the first read, which shows whether the node answers at
    // all; this word then gets ten tries whatever was asked.
    if (!ReadEepromRetry(NODE_EEPROM_MODEL_OPTION, &option, 10))
        return restore();
    if (blankFamily(family))
    {
        std::uint16_t legacyNumber = 0;
        std::uint16_t subNumber = 0;
        if (!ReadEepromRetry(NODE_EEPROM_MODEL_NUMBER, &legacyNumber, tries) ||
            !ReadEepromRetry(NODE_EEPROM_SUB_NUMBER, &subNumber, 10))
            return restore();
        // The lock is taken again only now, so the option and the decoded model change together
        // for whoever reads them under it.
        const std::lock_guard relock(m_modelLock);
        m_modelOption = option;
        SetModelFromLegacyNumber(legacyNumber, subNumber);
        return true;
    }
    const std::lock_guard relock(m_modelLock);
    m_modelOption = option;
    SetModelFromFamily((std::uint32_t(family) << 16) | option);
    return true;
}

// Finds the command generation by reading the firmware version word, newest command first,
// skipping V3 and V2 slots that are empty. Success sets m_eepromProtocol and returns 0; otherwise
// the field is left alone and the result of the V1 attempt, or -1 or -2 without a table or slot,
// is returned.
int CNode::DetectEepromProtocol()
{
    std::uint16_t version = 0;
    if (m_pluginOps && m_pluginOps->ReadEepromV3 && ReadEepromV3(NODE_EEPROM_FW_VERSION, &version, 1) == 0)
    {
        m_eepromProtocol = NODE_EEPROM_PROTOCOL_V3;
        return 0;
    }
    if (m_pluginOps && m_pluginOps->ReadEepromV2 && ReadEepromV2(NODE_EEPROM_FW_VERSION, &version, 1) == 0)
    {
        // The word holds the major in its high byte and the minor in its low byte. A node that
        // answers V2 may still be a V3 one: 0x0814 is 8.20 and stays V2, while 0x0815 is 8.21 and
        // becomes V3.
        m_eepromProtocol =
            olderThan(version >> 8, version & 0xFF, 8, 21) ? NODE_EEPROM_PROTOCOL_V2 : NODE_EEPROM_PROTOCOL_V3;
        return 0;
    }
    if (!m_pluginOps)
        return -1;
    if (!m_pluginOps->ReadEepromV1)
        return -2;
    int result = ReadEepromV1(NODE_EEPROM_FW_VERSION, &version);
    if (result != 0)
        return result;
    const int major = version >> 8;
    const int minor = version & 0xFF;
    // Answering the V1 command does not make a node V1 either: 6.30 gives V1, 7.0 up to 8.20 gives
    // V2, and 8.21 onwards gives V3.
    if (olderThan(major, minor, 8, 21))
        m_eepromProtocol = major < 7 ? NODE_EEPROM_PROTOCOL_V1 : NODE_EEPROM_PROTOCOL_V2;
    else
        m_eepromProtocol = NODE_EEPROM_PROTOCOL_V3;
    return 0;
}

int CNode::ReadEeprom(int address, std::uint16_t* value)
{
    if (!m_pluginOps)
        return -1;
    if (m_eepromProtocol == NODE_EEPROM_PROTOCOL_UNKNOWN)
    {
        // A failed detection is not remembered, so the next read probes again; a node that was
        // silent once is not written off.
        int result = DetectEepromProtocol();
        if (m_eepromProtocol == NODE_EEPROM_PROTOCOL_UNKNOWN)
            return result;
    }
    switch (m_eepromProtocol)
    {
    case NODE_EEPROM_PROTOCOL_V1:
        return ReadEepromV1(address, value);
    case NODE_EEPROM_PROTOCOL_V2:
        return ReadEepromV2(address, value, 0);
    case NODE_EEPROM_PROTOCOL_V3:
        return ReadEepromV3(address, value, 0);
    default:
        return -1;
    }
}

// With ten tries the 5 ms pause follows the eighth, ninth and tenth failure (attempt above 6);
// with fewer than five tries it is never reached. Zero or fewer tries read nothing and return
// false.
bool CNode::ReadEepromRetry(int address, std::uint16_t* value, int tries)
{
    for (int attempt = 0; attempt < tries; ++attempt)
    {
        if (ReadEeprom(address, value) == 0)
            return true;
        // Fast retries first; the last ones leave the node some time.
        halvane::ModelPause(std::chrono::milliseconds(attempt > tries / 2 + 1 ? 5 : 0));
    }
    return false;
}

int CNode::ReadEepromByName(const char* name, std::uint16_t* value)
{
    // An unknown name gives a negative location and -1, the same answer as a node without a
    // plug-in table.
    int address = FindEepromLocation(name);
    return address < 0 ? -1 : ReadEeprom(address, value);
}

int CNode::WriteEeprom(int address, std::uint16_t value)
{
    if (!m_pluginOps)
        return -1;
    switch (m_eepromProtocol)
    {
    case NODE_EEPROM_PROTOCOL_V1:
        return WriteEepromV1(address, value);
    case NODE_EEPROM_PROTOCOL_V2:
        return WriteEepromV2(address, value);
    case NODE_EEPROM_PROTOCOL_V3:
        return WriteEepromV3(address, value);
    // Unlike ReadEeprom, a write does not call DetectEepromProtocol; it finds the generation by
    // trying the write itself below.
    case NODE_EEPROM_PROTOCOL_UNKNOWN:
        break;
    default:
        return -1;
    }
    // Each probe is a real write of the value; the first that works names the generation.
    if (m_pluginOps->WriteEepromV3 && WriteEepromV3(address, value) == 0)
    {
        m_eepromProtocol = NODE_EEPROM_PROTOCOL_V3;
        return 0;
    }
    // An empty V2 slot needs no check here: the wrapper answers -2, which counts as a failure and
    // moves on to V1.
    if (WriteEepromV2(address, value) == 0)
    {
        m_eepromProtocol = NODE_EEPROM_PROTOCOL_V2;
        return 0;
    }
    // Only this last result reaches the caller; the failures of the V3 and V2 attempts are
    // dropped, and the generation stays unknown if this one fails too.
    int result = WriteEepromV1(address, value);
    if (result == 0)
        m_eepromProtocol = NODE_EEPROM_PROTOCOL_V1;
    return result;
}

int CNode::WriteEepromByName(const char* name, std::uint16_t value)
{
    int address = FindEepromLocation(name);
    return address < 0 ? -1 : WriteEeprom(address, value);
}

int CNode::RunCommand(QWidget* owner, int command, int flag, int a, int b, void* data)
{
    if (!m_pluginOps || !m_pluginOps->RunCommand)
        return -1;
    // Called directly rather than through guarded, since this slot takes the owner widget ahead of
    // the node.
    return m_pluginOps->RunCommand(owner, this, command, flag, a, b, data);
}

int CNode::BuildContextMenu(QMenu* menu)
{
    if (!m_pluginOps || !m_pluginOps->BuildContextMenu)
        return -1;
    return m_pluginOps->BuildContextMenu(this, menu);
}

bool CNode::PingShort()
{
    if (!m_pluginOps || !m_pluginOps->PingShort)
        return false;
    // Stops at the first success, so a node that answers costs one call and a silent one costs
    // six.
    for (int call = 0; call < 6; ++call)
    {
        if (m_pluginOps->PingShort(this))
            return true;
    }
    return false;
}

int CNode::Ping(std::uint8_t* reply, int flag)
{
    if (!m_pluginOps)
        return -1;
    if (!m_pluginOps->Ping)
        return -2;
    int result = m_pluginOps->Ping(this, reply, flag);
    // Any failure earns exactly one more call, and the result of that second call is what the
    // caller gets.
    if (result != 0)
        result = m_pluginOps->Ping(this, reply, flag);
    return result;
}

// clang-format off
int CNode::QuickPing(int flag) { return guarded<&SNodePluginOps::QuickPing>(this, flag); }
int CNode::SetTime() { return guarded<&SNodePluginOps::SetTime>(this); }
int CNode::ReadTime(void* time) { return guarded<&SNodePluginOps::ReadTime>(this, time); }
int CNode::ArmForFirmwareUpgrade() { return guarded<&SNodePluginOps::ArmForFirmwareUpgrade>(this); }
int CNode::DisarmFirmwareUpgrade() { return guarded<&SNodePluginOps::DisarmFirmwareUpgrade>(this); }
int CNode::ArmForDatalogging(std::string text) { return guarded<&SNodePluginOps::ArmForDatalogging>(this, std::move(text)); }
int CNode::TriggerArmedDatalogging() { return guarded<&SNodePluginOps::TriggerArmedDatalogging>(this); }
int CNode::DisarmDatalogging() { return guarded<&SNodePluginOps::DisarmDatalogging>(this); }
int CNode::ReadEepromV2(int address, std::uint16_t* value, int flag) { return guarded<&SNodePluginOps::ReadEepromV2>(this, address, value, flag); }
int CNode::ReadEepromWord(int address, std::uint16_t* value) { return guarded<&SNodePluginOps::ReadEepromWord>(this, address, value); }
int CNode::WriteEepromWord(int address, std::uint16_t value) { return guarded<&SNodePluginOps::WriteEepromWord>(this, address, value); }
int CNode::ReadModbusInt16(int reg, std::vector<std::int16_t>* values, int function, int count, int slave) { return guarded<&SNodePluginOps::ReadModbusInt16>(this, reg, values, function, count, slave); }
int CNode::ReadModbusInt32(int reg, std::vector<std::int32_t>* values, int function, int count, int slave) { return guarded<&SNodePluginOps::ReadModbusInt32>(this, reg, values, function, count, slave); }
int CNode::ReadModbusFloat(int reg, std::vector<float>* values, int function, int count, int slave) { return guarded<&SNodePluginOps::ReadModbusFloat>(this, reg, values, function, count, slave); }
int CNode::WriteModbusInt16(int reg, const std::vector<std::uint16_t>* values, int function, int count, int slave) { return guarded<&SNodePluginOps::WriteModbusInt16>(this, reg, values, function, count, slave); }
int CNode::WriteModbusInt32(int reg, const std::vector<std::int32_t>* values, int function, int count, int slave) { return guarded<&SNodePluginOps::WriteModbusInt32>(this, reg, values, function, count, slave); }
int CNode::WriteModbusFloat(int reg, const std::vector<float>* values, int function, int count, int slave) { return guarded<&SNodePluginOps::WriteModbusFloat>(this, reg, values, function, count, slave); }
int CNode::ReadEepromV3(int address, std::uint16_t* value, int flag) { return guarded<&SNodePluginOps::ReadEepromV3>(this, address, value, flag); }
int CNode::ReadEepromV1(int address, std::uint16_t* value) { return guarded<&SNodePluginOps::ReadEepromV1>(this, address, value); }
int CNode::ReadEepromFloat(int address, float* value) { return guarded<&SNodePluginOps::ReadEepromFloat>(this, address, value); }
int CNode::WriteEepromV2(int address, std::uint16_t value) { return guarded<&SNodePluginOps::WriteEepromV2>(this, address, value); }
int CNode::WriteEepromV3(int address, std::uint16_t value) { return guarded<&SNodePluginOps::WriteEepromV3>(this, address, value); }
int CNode::WriteEepromV1(int address, std::uint16_t value) { return guarded<&SNodePluginOps::WriteEepromV1>(this, address, value); }
int CNode::WriteEepromFloat(int address, float value) { return guarded<&SNodePluginOps::WriteEepromFloat>(this, address, value); }
// The slot takes a 16-bit page, so page must lie in 0..65535; 65537 would arrive as page 1.
int CNode::DownloadPage(int page, std::uint16_t* words) { return guarded<&SNodePluginOps::DownloadPage>(this, static_cast<std::uint16_t>(page), words); }
int CNode::WriteFirmwareRecord(int page, int record, const std::uint8_t* pageBytes) { return guarded<&SNodePluginOps::WriteFirmwareRecord>(this, page, record, pageBytes); }
int CNode::WriteLine(int page, int offset, const std::uint8_t* data, int* status) { return guarded<&SNodePluginOps::WriteLine>(this, page, offset, data, status); }
int CNode::CyclePower() { return guarded<&SNodePluginOps::CyclePower>(this); }
int CNode::Erase() { return guarded<&SNodePluginOps::Erase>(this); }
int CNode::TriggerNode(int triggerId, std::uint8_t* reply) { return guarded<&SNodePluginOps::TriggerNode>(this, triggerId, reply); }
int CNode::StartStream() { return guarded<&SNodePluginOps::StartStream>(this, 0); }
int CNode::ReadStream(std::vector<std::uint16_t>* sweep, int channels) { return guarded<&SNodePluginOps::ReadStream>(this, sweep, channels); }
int CNode::Sleep() { return guarded<&SNodePluginOps::Sleep>(this); }
int CNode::AutoBalance(int channel, int target) { return guarded<&SNodePluginOps::AutoBalance>(this, channel, target); }
int CNode::ShuntCalibrate(int channel, float a, float b, float c, float* result) { return guarded<&SNodePluginOps::ShuntCalibrate>(this, channel, a, b, c, result); }
int CNode::CancelStop() { return guarded<&SNodePluginOps::CancelStop>(this); }
int CNode::PollStopStatus(int* state) { return guarded<&SNodePluginOps::PollStopStatus>(this, state); }
// Uses the V1 command whatever m_eepromProtocol says. Channel 0 is read at location 257 and
// channel 15 at 272.
int CNode::SampleChannel(int channel, std::uint16_t* value) { return ReadEepromV1(257 + channel, value); }
// clang-format on

int CNode::StopNode()
{
    if (!m_pluginOps)
        return -1;
    if (!m_pluginOps->StopNode)
        return -2;
    int result = m_pluginOps->StopNode(this);
    // Only result 820 is tried again, up to three times with 10 ms before each, so the slot runs
    // at most four times. Any other result, success or failure, is returned at once.
    for (int repeat = 0; result == 820 && repeat < 3; ++repeat)
    {
        halvane::ModelPause(std::chrono::milliseconds(10));
        result = m_pluginOps->StopNode(this);
    }
    return result;
}

int CNode::OpenPorts()
{
    if (!m_pBasestation)
        return -1;
    int result = m_pBasestation->OpenPort();
    if (result != 0)
        return result;
    // The second station is opened only after the first, and its result becomes the answer; the
    // first port stays open whatever that is.
    return HasDistinctSecondBasestation(this) ? m_pSecondBasestation->OpenPort() : 0;
}

int CNode::VerifyBasestations(int retries)
{
    if (!m_pBasestation)
        return -1;
    // One buffer serves both stations and its content is dropped; only the result codes count.
    std::uint8_t reply[4] = {};
    int result = m_pBasestation->Verify(reply, 4);
    if (result != 0)
        return result;
    return HasDistinctSecondBasestation(this) ? m_pSecondBasestation->Verify(reply, retries) : 0;
}

int CNode::ClosePorts()
{
    if (!m_pBasestation)
        return -1;
    if (!HasDistinctSecondBasestation(this))
        return m_pBasestation->ClosePort();
    // Closes in the reverse order of OpenPorts. If the second station's port fails to close, its
    // result is returned and the first port is not touched.
    int result = m_pSecondBasestation->ClosePort();
    if (result != 0)
        return result;
    return m_pBasestation->ClosePort();
}
