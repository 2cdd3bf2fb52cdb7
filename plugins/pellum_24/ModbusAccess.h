#pragma once
// Modbus registers of a slave behind a node: the six table slots and the two retrying helpers the dialogs use.
#include <cstdint>
#include <vector>

class CNode;
namespace halvane
{
class IProgress;
}

namespace pellum
{
int ReadModbusInt16(CNode* node, int reg, std::vector<std::int16_t>* values, int function, int count, int slave);
int ReadModbusInt32(CNode* node, int reg, std::vector<std::int32_t>* values, int function, int count, int slave);
int ReadModbusFloat(CNode* node, int reg, std::vector<float>* values, int function, int count, int slave);
int WriteModbusInt16(CNode* node, int reg, const std::vector<std::uint16_t>* values, int function, int count,
                     int slave);
int WriteModbusInt32(CNode* node, int reg, const std::vector<std::int32_t>* values, int function, int count, int slave);
int WriteModbusFloat(CNode* node, int reg, const std::vector<float>* values, int function, int count, int slave);

// Failed calls asked about again after this many in a row.
inline constexpr int kModbusTriesPerRound = 11;

// 0, -1 when cancelled, or the last error when the user gives up.
int ReadModbusRegisterWithRetry(CNode* node, int reg, std::vector<std::int16_t>* values, halvane::IProgress* progress,
                                bool showStatus, int function, int count, int slave);
int WriteModbusRegisterWithRetry(CNode* node, int reg, std::vector<std::uint16_t> values, halvane::IProgress* progress,
                                 bool showStatus, int function, int count, int slave);
} // namespace pellum
