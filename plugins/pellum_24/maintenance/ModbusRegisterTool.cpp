#include "maintenance/ModbusRegisterTool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "PellumHost.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "ui/WriteTrimmedFloat.h"

namespace pellum
{
namespace
{
constexpr const char* kSlaveRange = "Slave address must be from 1 to 247";

std::string floatText(float value)
{
    std::ostringstream out;
    WriteTrimmedFloat(out, 8, value);
    return out.str();
}

long long clampRegister(long long reg)
{
    return std::clamp<long long>(reg, 0, 65535);
}

bool slaveInRange(long long slave)
{
    return slave >= kFirstModbusSlave && slave <= kLastModbusSlave;
}

// A 16-bit register is signed or unsigned by the slave's own definition, and -1 is written as 0xFFFF: both
// readings are accepted, nothing beyond them. The test is on the number before it is cut.
struct IntegerRange
{
    double low;
    double high;
    const char* refusal;
};
constexpr IntegerRange kInt16Range{-32768.0, 65535.0, "A 16-bit value must be from -32768 to 65535"};
constexpr IntegerRange kInt32Range{-2147483648.0, 4294967295.0,
                                   "A 32-bit value must be from -2147483648 to 4294967295"};

bool inRange(double value, const IntegerRange& range)
{
    return value >= range.low && value <= range.high;
}
} // namespace

std::string GetModbusErrorText(int code)
{
    switch (code)
    {
    case 835:
        return "Illegal Function Code";
    case 836:
        return "Illegal Data Address";
    case 837:
        return "Illegal Data Value";
    case 838:
        return "Slave Device Failure";
    case 839:
        return "Slave Device Busy";
    case 840:
        return "Unknown Error";
    case 841:
        return "Packet Checksum Failed";
    case 848:
        return "Received Partial Packet";
    case 849:
        return "CRC Check Failed";
    default:
        return "";
    }
}

ModbusToolResult ReadModbusRegisterTool(CNode* node, const ModbusToolFields& fields)
{
    ModbusToolResult result;
    result.reg = fields.reg;
    Log(0, 0, "------- Read ModBus Register -------");
    if (!slaveInRange(fields.slave))
    {
        result.status = std::string("Read Failed\r\n") + kSlaveRange;
        return result;
    }
    const int slave = static_cast<int>(fields.slave);
    NodeLinkScope link(node);
    if (link.Open(kCommandVerifyRetries) != 0)
    {
        result.status = "Read Failed";
        return result;
    }
    result.reg = clampRegister(fields.reg);
    const int reg = static_cast<int>(result.reg);
    int code = 0;
    switch (fields.dataType)
    {
    case kModbusInt32:
    {
        std::vector<std::int32_t> values;
        code = node->ReadModbusInt32(reg, &values, fields.function, 1, slave);
        if (code == 0 && !values.empty())
            result.value = std::to_string(values.front());
        break;
    }
    case kModbusFloat:
    {
        std::vector<float> values;
        code = node->ReadModbusFloat(reg, &values, fields.function, 1, slave);
        if (code == 0 && !values.empty())
            result.value = floatText(values.front());
        break;
    }
    default:
    {
        std::vector<std::int16_t> values;
        code = node->ReadModbusInt16(reg, &values, fields.function, 1, slave);
        if (code == 0 && !values.empty())
            result.value = std::to_string(values.front());
        break;
    }
    }
    if (code != 0 || !result.value)
    {
        result.value.reset();
        result.status = "Read Failed\r\n" + GetModbusErrorText(code);
        link.Abandon();
        return result;
    }
    link.Close();
    result.ok = true;
    result.status = "Read Successful";
    return result;
}

ModbusToolResult WriteModbusRegisterTool(CNode* node, const ModbusToolFields& fields)
{
    ModbusToolResult result;
    result.reg = fields.reg;
    Log(0, 0, "------- Write ModBus Register -------");
    if (!slaveInRange(fields.slave))
    {
        result.status = std::string("Write Failed\r\n") + kSlaveRange;
        return result;
    }
    const IntegerRange* range = fields.dataType == kModbusInt32   ? &kInt32Range
                                : fields.dataType == kModbusFloat ? nullptr
                                                                  : &kInt16Range;
    if (range && !inRange(fields.value, *range))
    {
        result.status = std::string("Write Failed\r\n") + range->refusal;
        return result;
    }
    const int slave = static_cast<int>(fields.slave);
    NodeLinkScope link(node);
    if (link.Open(kCommandVerifyRetries) != 0)
    {
        result.status = "Write Failed\r\n";
        return result;
    }
    result.reg = clampRegister(fields.reg);
    const int reg = static_cast<int>(result.reg);
    int code = 0;
    switch (fields.dataType)
    {
    case kModbusInt32:
    {
        const auto cut = static_cast<long long>(std::trunc(fields.value));
        result.value = std::to_string(cut);
        const std::vector<std::int32_t> values{static_cast<std::int32_t>(static_cast<std::uint32_t>(cut))};
        code = node->WriteModbusInt32(reg, &values, fields.function, 1, slave);
        break;
    }
    case kModbusFloat:
    {
        const auto single = static_cast<float>(fields.value);
        result.value = floatText(single);
        const std::vector<float> values{single};
        code = node->WriteModbusFloat(reg, &values, fields.function, 1, slave);
        break;
    }
    default:
    {
        const auto bits = static_cast<std::uint16_t>(static_cast<long long>(std::trunc(fields.value)));
        result.value = std::to_string(bits);
        const std::vector<std::uint16_t> values{bits};
        code = node->WriteModbusInt16(reg, &values, fields.function, 1, slave);
        break;
    }
    }
    if (code != 0)
    {
        result.status = "Write Failed\r\n" + GetModbusErrorText(code);
        link.Abandon();
        return result;
    }
    link.Close();
    result.ok = true;
    result.status = "Write Successful";
    return result;
}
} // namespace pellum
