/*
 * Fixes the binary layout through which a node plug-in is called: one struct of 44 plain function
 * pointers, found by position. BindToPlugin reaches a table by a bare static_cast from the
 * descriptor's functions pointer, so nothing at run time notices a mismatch; the assertions at the
 * end guard the layout at compile time. Strings and vectors cross the boundary too, so both sides
 * must agree on the standard library's layout.
 */
#pragma once
// The function table of a "Node" plug-in. Every slot takes the node first (slot 0 takes the owner window first).
// Positions are a contract between separately built libraries: never reorder. An empty slot is null.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CNode;
class QMenu;
class QWidget;

// Slot n lies n pointer sizes from the start: with 8-byte pointers slot 3 is at byte 24 and the
// table takes 352 bytes. A changed parameter list breaks separately built libraries just as a
// moved slot does.
struct SNodePluginOps
{
    // 0: dispatcher; a non-zero flag does nothing and answers 0. 825 ends a group-wide operation.
    int (*RunCommand)(QWidget* owner, CNode* node, int command, int flag, int a, int b, void* data);
    int (*BuildContextMenu)(CNode* node, QMenu* menu);       // 1
    // Non-zero is the good answer here, so the result cannot be tested the way TestNodeLink tests
    // its steps, where non-zero means failure.
    int (*PingShort)(CNode* node);                           // 2: non-zero when the node answered
    // The pointer carries no length, so the caller must supply room for all 13 bytes.
    int (*Ping)(CNode* node, std::uint8_t* reply, int flag); // 3: reply of 13 bytes (node and base RSSI)
    int (*QuickPing)(CNode* node, int flag);                 // 4
    int (*SetTime)(CNode* node);                             // 5
    int (*ReadTime)(CNode* node, void* time);                // 6
    int (*ArmForFirmwareUpgrade)(CNode* node);               // 7
    int (*DisarmFirmwareUpgrade)(CNode* node);               // 8
    int (*ArmForDatalogging)(CNode* node, std::string text); // 9
    int (*TriggerArmedDatalogging)(CNode* node);             // 10
    int (*DisarmDatalogging)(CNode* node);                   // 11
    int (*ReadEepromV2)(CNode* node, int address, std::uint16_t* value, int flag); // 12
    int (*ReadEepromWord)(CNode* node, int address, std::uint16_t* value);         // 13
    int (*WriteEepromWord)(CNode* node, int address, std::uint16_t value);         // 14
    // 15-17: register, values out, function code, count, slave address
    int (*ReadModbusInt16)(CNode* node, int reg, std::vector<std::int16_t>* values, int function, int count, int slave);
    int (*ReadModbusInt32)(CNode* node, int reg, std::vector<std::int32_t>* values, int function, int count, int slave);
    int (*ReadModbusFloat)(CNode* node, int reg, std::vector<float>* values, int function, int count, int slave);
    // 18-20: register, values in, function code, count, slave address
    int (*WriteModbusInt16)(CNode* node, int reg, const std::vector<std::uint16_t>* values, int function, int count,
                            int slave);
    // Reads and writes share int32_t here, but with 16 bits the read fills int16_t and the write
    // takes uint16_t: a register read as -1 is written back as 65535.
    int (*WriteModbusInt32)(CNode* node, int reg, const std::vector<std::int32_t>* values, int function, int count,
                            int slave);
    int (*WriteModbusFloat)(CNode* node, int reg, const std::vector<float>* values, int function, int count, int slave);
    // The versions do not follow slot order: the readers sit at 12 (V2), 21 (V3) and 22 (V1), the
    // writers at 24, 25 and 26 in the same order. The V1 reader takes no flag.
    int (*ReadEepromV3)(CNode* node, int address, std::uint16_t* value, int flag);                // 21
    int (*ReadEepromV1)(CNode* node, int address, std::uint16_t* value);                          // 22
    int (*ReadEepromFloat)(CNode* node, int address, float* value);                               // 23
    int (*WriteEepromV2)(CNode* node, int address, std::uint16_t value);                          // 24
    int (*WriteEepromV3)(CNode* node, int address, std::uint16_t value);                          // 25
    int (*WriteEepromV1)(CNode* node, int address, std::uint16_t value);                          // 26
    int (*WriteEepromFloat)(CNode* node, int address, float value);                               // 27
    // 132 words are 264 bytes, the size of NodeStateFile's page image; no length is passed, so the
    // buffer must hold them all.
    int (*DownloadPage)(CNode* node, std::uint16_t page, std::uint16_t* words);                   // 28: 132 words out
    int (*WriteFirmwareRecord)(CNode* node, int page, int record, const std::uint8_t* pageBytes); // 29
    int (*WriteLine)(CNode* node, int page, int offset, const std::uint8_t* data, int* status);   // 30
    int (*CyclePower)(CNode* node);                                                               // 31
    int (*Erase)(CNode* node);                                                                    // 32
    int (*TriggerNode)(CNode* node, int triggerId, std::uint8_t* reply);                          // 33
    int (*StartStream)(CNode* node, int flag);                                                    // 34
    // The void pointer hides its type from the compiler, so caller and plug-in must agree on what
    // it points to; the same holds for data in slot 0 and time in slot 6.
    int (*StartStreamFramed)(CNode* node, int mode, void* arguments);                             // 35
    int (*ReadStream)(CNode* node, std::vector<std::uint16_t>* sweep, int channels);              // 36
    int (*Sleep)(CNode* node);                                                                    // 37
    int (*Wake)(CNode* node);                                                                     // 38
    int (*AutoBalance)(CNode* node, int channel, int target);                                     // 39
    int (*ShuntCalibrate)(CNode* node, int channel, float a, float b, float c, float* result);    // 40
    int (*StopNode)(CNode* node);                   // 41: 820 asks for a repeat
    int (*CancelStop)(CNode* node);                 // 42
    int (*PollStopStatus)(CNode* node, int* state); // 43
};

// Catches a slot added or removed. Two slots that change places leave the size as it is, which is
// why the lines below also pin single positions. When a slot is appended, the 44 must grow with
// it.
static_assert(sizeof(SNodePluginOps) == 44 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, RunCommand) == 0 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, Ping) == 3 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, ReadEepromV2) == 12 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, ReadModbusInt16) == 15 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, WriteModbusFloat) == 20 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, ReadEepromV3) == 21 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, ReadEepromV1) == 22 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, WriteEepromV2) == 24 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, WriteEepromV1) == 26 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, DownloadPage) == 28 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, TriggerNode) == 33 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, ReadStream) == 36 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, AutoBalance) == 39 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, StopNode) == 41 * sizeof(void*));
static_assert(offsetof(SNodePluginOps, PollStopStatus) == 43 * sizeof(void*));
