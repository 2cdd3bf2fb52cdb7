#pragma once
// What the "Read/Write ModBus Register" window does with one register of a slave behind a node: the fields as
// typed go in, the status text and the fields as they are to be shown come out.
#include <optional>
#include <string>

class CNode;

namespace pellum
{
// Modbus data types and function codes, as the window's lists carry them.
inline constexpr int kModbusInt16 = 3;
inline constexpr int kModbusInt32 = 4;
inline constexpr int kModbusFloat = 2;
inline constexpr int kModbusWriteMultiple = 16;

// Addresses a request may go to: 0 is every slave at once (a broadcast) and 248 up are reserved.
inline constexpr long long kFirstModbusSlave = 1;
inline constexpr long long kLastModbusSlave = 247;

struct ModbusToolFields
{
    int dataType = kModbusInt16;
    int function = 3; // of the read, or of the write
    long long slave = 1;
    long long reg = 0;
    double value = 0; // what the value field holds; used by a write
};

struct ModbusToolResult
{
    bool ok = false;
    std::string status;
    // The register the request used, to be shown in its field.
    long long reg = 0;
    // The value field's new text: the value read, or the value about to be written as it was converted.
    std::optional<std::string> value;
};

// The reason of a node's Modbus failure code; empty for a code without one.
std::string GetModbusErrorText(int code);

ModbusToolResult ReadModbusRegisterTool(CNode* node, const ModbusToolFields& fields);
ModbusToolResult WriteModbusRegisterTool(CNode* node, const ModbusToolFields& fields);
} // namespace pellum
