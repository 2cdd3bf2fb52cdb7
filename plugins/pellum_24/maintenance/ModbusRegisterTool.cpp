/*
 * Reads or writes one Modbus register through a node and reports the outcome as texts for a
 * window. The read and the write differ only in their texts, their value check and the request
 * itself; runTool() holds the order they share, which is refusals first, then the link, then the
 * request. The data type picks the value's C++ type, and a type that is neither 32-bit nor float
 * is handled as 16-bit. Register numbers are moved into range, while slave addresses and values
 * out of range are refused.
 */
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
    WriteShownFloat(out, 8, value);
    return out.str();
}

long long clampRegister(long long reg)
{
    // 70000 becomes 65535 and -5 becomes 0. The caller puts the result in result.reg, so the field
    // shows the register that was really used.
    return std::clamp<long long>(reg, 0, 65535);
}

bool slaveInRange(long long slave)
{
    // Tested as long long, before the address is cut to int for the request; after the cut,
    // 4294967297 would pass as slave 1.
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
    // Both comparisons must hold, so NaN is refused too, as it compares false with everything.
    // 65535.4 is refused for 16 bits although cutting it would give a number that fits.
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
    // Codes 842 to 847 and the -1 of readOne() land here. The status is then the failure text
    // alone, with nothing after its line break.
    default:
        return "";
    }
}

namespace
{
struct ToolTexts
{
    const char* banner;
    const char* failed;     // followed by the reason
    const char* linkFailed; // the link did not open or verify
    const char* success;
};

// The frame both operations share: the banner line, the refusals that keep a request off the wire, the link opened,
// verified and closed on every path, and the register brought into range. `access` does the one request and
// returns its code.
template <class Access>
ModbusToolResult runTool(CNode* node, const ModbusToolFields& fields, const ToolTexts& texts, const char* refusal,
                         Access&& access)
{
    ModbusToolResult result;
    result.reg = fields.reg;
    Log(0, 0, texts.banner);
    // The slave's refusal replaces the one passed in, so when both the address and the value are
    // wrong the user is told about the address.
    if (!slaveInRange(fields.slave))
        refusal = kSlaveRange;
    // This returns before the link is opened, so a refused request causes no traffic. result.reg
    // still holds the number as typed, and result.value is unset, which leaves the value field
    // alone.
    if (refusal)
    {
        result.status = std::string(texts.failed) + refusal;
        return result;
    }
    NodeLinkScope link(node);
    if (link.Open(kCommandVerifyRetries) != 0)
    {
        result.status = texts.linkFailed;
        return result;
    }
    // The register is brought into range only once the link is open; after a refusal or a failed
    // link the field keeps what was typed.
    result.reg = clampRegister(fields.reg);
    const int code = access(static_cast<int>(result.reg), static_cast<int>(fields.slave), result);
    if (code != 0)
    {
        result.status = texts.failed + GetModbusErrorText(code);
        link.Abandon();
        return result;
    }
    // The request's own code has already decided the outcome, so the result of Close() does not
    // change the status.
    link.Close();
    result.ok = true;
    result.status = texts.success;
    return result;
}

constexpr ToolTexts kReadTexts{"------- Read ModBus Register -------", "Read Failed\r\n", "Read Failed",
                               "Read Successful"};
constexpr ToolTexts kWriteTexts{"------- Write ModBus Register -------", "Write Failed\r\n", "Write Failed\r\n",
                                "Write Successful"};

// Runs one read into a vector of T and puts the first value, turned into text by show, in the
// result. T has to match the vector type that the node's read method fills. On a failure code
// result.value stays unset, so the window keeps its old text.
template <class T, class Read> int readOne(Read&& read, ModbusToolResult& result, std::string (*show)(T))
{
    std::vector<T> values;
    const int code = read(&values);
    // Success without a value is turned into a failure, which also keeps front() from being called
    // on an empty vector.
    if (code == 0 && values.empty())
        return -1;
    if (code == 0)
        result.value = show(values.front());
    return code;
}

template <class T> std::string integerText(T value)
{
    return std::to_string(value);
}
} // namespace

ModbusToolResult ReadModbusRegisterTool(CNode* node, const ModbusToolFields& fields)
{
    return runTool(node, fields, kReadTexts, nullptr,
                   [&](int reg, int slave, ModbusToolResult& result)
                   {
                       switch (fields.dataType)
                       {
                       case kModbusInt32:
                           return readOne<std::int32_t>(
                               [&](auto* v) { return node->ReadModbusInt32(reg, v, fields.function, 1, slave); },
                               result, &integerText<std::int32_t>);
                       case kModbusFloat:
                           return readOne<float>(
                               [&](auto* v) { return node->ReadModbusFloat(reg, v, fields.function, 1, slave); },
                               result, &floatText);
                       // The 16-bit value is shown as signed: a register holding 0xFFFF reads as
                       // -1, and 40000 written earlier reads as -25536.
                       default:
                           return readOne<std::int16_t>(
                               [&](auto* v) { return node->ReadModbusInt16(reg, v, fields.function, 1, slave); },
                               result, &integerText<std::int16_t>);
                       }
                   });
}

ModbusToolResult WriteModbusRegisterTool(CNode* node, const ModbusToolFields& fields)
{
    // This choice has to follow the same cases as the switch below, with 16 bits as the fallback
    // in both; otherwise a value would be checked against one type and sent as another. A float
    // has no range here, so it is never refused for its value.
    const IntegerRange* range = fields.dataType == kModbusInt32   ? &kInt32Range
                                : fields.dataType == kModbusFloat ? nullptr
                                                                  : &kInt16Range;
    const char* refusal = range && !inRange(fields.value, *range) ? range->refusal : nullptr;
    return runTool(node, fields, kWriteTexts, refusal,
                   [&](int reg, int slave, ModbusToolResult& result)
                   {
                       switch (fields.dataType)
                       {
                       case kModbusInt32:
                       {
                           // The double goes through long long because a direct cast to a 32-bit
                           // integer is undefined for numbers that do not fit. 4294967295 then
                           // keeps its 32 bits and is sent as the int32 -1, while the field shows
                           // 4294967295.
                           const auto cut = static_cast<long long>(std::trunc(fields.value));
                           result.value = std::to_string(cut);
                           const std::vector<std::int32_t> values{
                               static_cast<std::int32_t>(static_cast<std::uint32_t>(cut))};
                           return node->WriteModbusInt32(reg, &values, fields.function, 1, slave);
                       }
                       case kModbusFloat:
                       {
                           // The field gets the number after it was narrowed to float, so digits
                           // lost in the conversion are visible to the user. As in the other
                           // cases, it is set before the request and stays when the write fails.
                           const auto single = static_cast<float>(fields.value);
                           result.value = floatText(single);
                           const std::vector<float> values{single};
                           return node->WriteModbusFloat(reg, &values, fields.function, 1, slave);
                       }
                       default:
                       {
                           // The step through long long makes a negative number wrap in a defined
                           // way: -1 becomes 65535 and -32768 becomes 32768. The field then shows
                           // that unsigned number, unlike the 32-bit case, which keeps the sign.
                           const auto bits =
                               static_cast<std::uint16_t>(static_cast<long long>(std::trunc(fields.value)));
                           result.value = std::to_string(bits);
                           const std::vector<std::uint16_t> values{bits};
                           return node->WriteModbusInt16(reg, &values, fields.function, 1, slave);
                       }
                       }
                   });
}
} // namespace pellum
