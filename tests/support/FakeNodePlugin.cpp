/*
 * Answers a node function table from memory and keeps a log of what was asked of it. Free
 * functions placed in ops by the constructor find the live instance through g_current, so one must
 * exist while slots are called. Reads and writes of the three EEPROM generations end in one common
 * word map, ping and stop slots play back result lists, and dispatcher commands are logged a
 * second time with their node and group size. Note numbers the calls of each slot, and those
 * numbers drive the played-back answers, so ClearCalls also restarts them.
 */
#include "FakeNodePlugin.h"

#include <algorithm>

#include "model/CNode.h"
#include "model/SGroupConfigureRequest.h"
#include "plugin/CommandIds.h"

namespace halvane::test
{
namespace
{
FakeNodePlugin* g_current = nullptr;
FakeNodePlugin& fake()
{
    return *g_current;
}

// Slots without behaviour of their own.
#define GENERIC_SLOT(name, ...)                                                                                        \
    int name(CNode*, ##__VA_ARGS__)                                                                                    \
    {                                                                                                                  \
        fake().Note(#name);                                                                                            \
        return fake().genericResult;                                                                                   \
    }

// The command id is logged in the address field of the access, so Accesses shows which command
// ran. NoteCommand then fills in the dialog result before this returns, ready for the caller to
// read from data.
int RunCommand(QWidget*, CNode* node, int command, int, int, int, void* data)
{
    fake().Note("RunCommand", command);
    fake().NoteCommand(command, node, data);
    return fake().genericResult;
}
GENERIC_SLOT(BuildContextMenu, QMenu*)
int PingShort(CNode*)
{
    int call = fake().Note("PingShort");
    int from = fake().pingShortAnswersOnCall;
    // With pingShortAnswersOnCall at 3, calls 1 and 2 return 0 and calls from 3 on return 1. The
    // test for a positive value is what makes 0 mean never, since each call number is at least 1.
    return from > 0 && call >= from ? 1 : 0;
}
int Ping(CNode*, std::uint8_t*, int)
{
    // An empty pingResults makes every ping return 0.
    return fake().NextResult(fake().pingResults, "Ping");
}
GENERIC_SLOT(QuickPing, int)
GENERIC_SLOT(SetTime)
GENERIC_SLOT(ReadTime, void*)
GENERIC_SLOT(ArmForFirmwareUpgrade)
GENERIC_SLOT(DisarmFirmwareUpgrade)
GENERIC_SLOT(ArmForDatalogging, std::string)
GENERIC_SLOT(TriggerArmedDatalogging)
GENERIC_SLOT(DisarmDatalogging)
int ReadEepromV2(CNode*, int address, std::uint16_t* value, int flag)
{
    return fake().Read(fake().answersV2, "ReadEepromV2", address, value, flag);
}
// Unlike the V1, V2 and V3 slots, the generic word slots don't touch the map: this one writes
// nothing through its pointer, and WriteEepromWord stores nothing.
GENERIC_SLOT(ReadEepromWord, int, std::uint16_t*)
GENERIC_SLOT(WriteEepromWord, int, std::uint16_t)
GENERIC_SLOT(ReadModbusInt16, int, std::vector<std::int16_t>*, int, int, int)
GENERIC_SLOT(ReadModbusInt32, int, std::vector<std::int32_t>*, int, int, int)
GENERIC_SLOT(ReadModbusFloat, int, std::vector<float>*, int, int, int)
GENERIC_SLOT(WriteModbusInt16, int, const std::vector<std::uint16_t>*, int, int, int)
GENERIC_SLOT(WriteModbusInt32, int, const std::vector<std::int32_t>*, int, int, int)
GENERIC_SLOT(WriteModbusFloat, int, const std::vector<float>*, int, int, int)
int ReadEepromV3(CNode*, int address, std::uint16_t* value, int flag)
{
    return fake().Read(fake().answersV3, "ReadEepromV3", address, value, flag);
}
int ReadEepromV1(CNode*, int address, std::uint16_t* value)
{
    // This form has no flag argument, so its accesses are logged with flag 0.
    return fake().Read(fake().answersV1, "ReadEepromV1", address, value, 0);
}
GENERIC_SLOT(ReadEepromFloat, int, float*)
int WriteEepromV2(CNode*, int address, std::uint16_t value)
{
    return fake().Write(fake().answersV2, "WriteEepromV2", address, value);
}
int WriteEepromV3(CNode*, int address, std::uint16_t value)
{
    return fake().Write(fake().answersV3, "WriteEepromV3", address, value);
}
int WriteEepromV1(CNode*, int address, std::uint16_t value)
{
    return fake().Write(fake().answersV1, "WriteEepromV1", address, value);
}
GENERIC_SLOT(WriteEepromFloat, int, float)
GENERIC_SLOT(DownloadPage, std::uint16_t, std::uint16_t*)
GENERIC_SLOT(WriteFirmwareRecord, int, int, const std::uint8_t*)
GENERIC_SLOT(WriteLine, int, int, const std::uint8_t*, int*)
GENERIC_SLOT(CyclePower)
GENERIC_SLOT(Erase)
GENERIC_SLOT(TriggerNode, int, std::uint8_t*)
int StartStream(CNode*, int flag)
{
    // Logs the flag with address -1, the mark for a call that has no address.
    fake().Note("StartStream", -1, flag);
    return fake().genericResult;
}
GENERIC_SLOT(StartStreamFramed, int, void*)
GENERIC_SLOT(ReadStream, std::vector<std::uint16_t>*, int)
GENERIC_SLOT(Sleep)
GENERIC_SLOT(Wake)
GENERIC_SLOT(AutoBalance, int, int)
GENERIC_SLOT(ShuntCalibrate, int, float, float, float, float*)
int StopNode(CNode*)
{
    return fake().NextResult(fake().stopResults, "StopNode");
}
GENERIC_SLOT(CancelStop)
GENERIC_SLOT(PollStopStatus, int*)
#undef GENERIC_SLOT
} // namespace

FakeNodePlugin::FakeNodePlugin()
{
    g_current = this;
    // Filled by position, so the order must follow the fields of SNodePluginOps. The three EEPROM
    // write slots share one signature, and a mix-up among them would compile and answer for the
    // wrong generation.
    ops = SNodePluginOps{&RunCommand,
                         &BuildContextMenu,
                         &PingShort,
                         &Ping,
                         &QuickPing,
                         &SetTime,
                         &ReadTime,
                         &ArmForFirmwareUpgrade,
                         &DisarmFirmwareUpgrade,
                         &ArmForDatalogging,
                         &TriggerArmedDatalogging,
                         &DisarmDatalogging,
                         &ReadEepromV2,
                         &ReadEepromWord,
                         &WriteEepromWord,
                         &ReadModbusInt16,
                         &ReadModbusInt32,
                         &ReadModbusFloat,
                         &WriteModbusInt16,
                         &WriteModbusInt32,
                         &WriteModbusFloat,
                         &ReadEepromV3,
                         &ReadEepromV1,
                         &ReadEepromFloat,
                         &WriteEepromV2,
                         &WriteEepromV3,
                         &WriteEepromV1,
                         &WriteEepromFloat,
                         &DownloadPage,
                         &WriteFirmwareRecord,
                         &WriteLine,
                         &CyclePower,
                         &Erase,
                         &TriggerNode,
                         &StartStream,
                         &StartStreamFramed,
                         &ReadStream,
                         &Sleep,
                         &Wake,
                         &AutoBalance,
                         &ShuntCalibrate,
                         &StopNode,
                         &CancelStop,
                         &PollStopStatus};
}

FakeNodePlugin::~FakeNodePlugin()
{
    // Destroying an older instance must not unhook a newer one that has since registered itself.
    if (g_current == this)
        g_current = nullptr;
}

FakeNodePlugin& FakeNodePlugin::Current()
{
    return *g_current;
}

// Returns the number of this call for the slot, starting at 1. The log entry and the count change
// under one lock, so they stay in step when slots are called from several threads.
int FakeNodePlugin::Note(const std::string& slot, int address, int flag)
{
    std::lock_guard lock(m_lock);
    m_accesses.push_back({slot, address, flag});
    return ++m_calls[slot];
}

int FakeNodePlugin::NextResult(std::vector<int>& results, const std::string& slot)
{
    int call = Note(slot);
    if (results.empty())
        return 0;
    // The call number is turned into an index and held at the last entry: with {5, 0}, call 1
    // gives 5, and calls 2, 3 and later give 0.
    return results[std::min<std::size_t>(call - 1, results.size() - 1)];
}

int FakeNodePlugin::Read(bool answers, const std::string& slot, int address, std::uint16_t* value, int flag)
{
    Note(slot, address, flag);
    // The access is logged before this test, so failed attempts are counted too. On failure *value
    // keeps what the caller had in it, whereas an unwritten address succeeds with 0xFFFF.
    if (!answers || failingAddresses.count(address))
        return silentResult;
    *value = eeprom.count(address) ? eeprom[address] : 0xFFFF;
    return 0;
}

int FakeNodePlugin::Write(bool answers, const std::string& slot, int address, std::uint16_t value)
{
    Note(slot, address);
    // failingAddresses isn't consulted here, so a word can be written to an address whose reads
    // fail.
    if (!answers)
        return silentResult;
    eeprom[address] = value;
    return 0;
}

// Plays the part of the configuration dialogs by writing configureResult where the caller looks
// for it. The type behind data depends on the command, so each cast holds only under its own
// command id; other commands leave data untouched.
void FakeNodePlugin::NoteCommand(int command, CNode* node, void* data)
{
    std::size_t group = 0;
    if (command == commands::ID_NODE_CONFIGURE && data)
        *static_cast<int*>(data) = configureResult;
    if (command == commands::ID_NODE_GROUP_CONFIGURE && data)
    {
        auto* request = static_cast<SGroupConfigureRequest*>(data);
        request->result = configureResult;
        // Only a group configure that carries a request sets this; every other command is logged
        // with group size 0.
        group = request->nodes.size();
    }
    // Note takes the same non-recursive mutex, so it must not be called while this lock is held.
    // RunCommand calls the two one after the other.
    std::lock_guard lock(m_lock);
    // A command sent without a node is logged with address -1.
    m_commands.push_back({command, node ? node->GetAddress() : -1, group});
}

std::vector<FakeNodePlugin::Command> FakeNodePlugin::Commands() const
{
    std::lock_guard lock(m_lock);
    return m_commands;
}

std::vector<FakeNodePlugin::Access> FakeNodePlugin::Accesses() const
{
    std::lock_guard lock(m_lock);
    return m_accesses;
}

int FakeNodePlugin::Calls(const std::string& slot) const
{
    std::lock_guard lock(m_lock);
    auto it = m_calls.find(slot);
    // Looked up with find because operator[] would add an entry and can't be used in a const
    // method.
    return it == m_calls.end() ? 0 : it->second;
}

// Restarts the call numbers, so result lists play from their first entry again and PingShort
// counts anew. The word map, the result lists and the switches stay as they are.
void FakeNodePlugin::ClearCalls()
{
    std::lock_guard lock(m_lock);
    m_accesses.clear();
    m_calls.clear();
    m_commands.clear();
}
} // namespace halvane::test
