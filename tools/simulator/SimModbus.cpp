/*
 * Answers Modbus reads and writes from an in-memory map of slave address to registers. A request
 * is checked in a fixed order (slave address, function code, then the registers one by one), and
 * the first check that fails decides the answer. Reading a value back with get makes no such
 * checks. Slaves given through declare close the bus to the others, while values given through set
 * leave it as open as it was.
 */
#include "SimModbus.h"

namespace halvane::sim
{
namespace
{
constexpr std::uint8_t kReadHolding = 3;
constexpr std::uint8_t kReadInput = 4;
constexpr std::uint8_t kWriteSingle = 6;
constexpr std::uint8_t kWriteMultiple = 16;

constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalAddress = 2;
constexpr std::uint8_t kIllegalValue = 3;

ModbusAnswer exception(std::uint8_t code)
{
    return {ModbusAnswer::Kind::Exception, code, {}};
}
} // namespace

ModbusRegister ModbusRegister::Unsigned(std::uint16_t value, ModbusTable table)
{
    return {table, false, 0, 65535, value};
}

ModbusRegister ModbusRegister::Signed(std::int16_t value, ModbusTable table)
{
    // The cast keeps the bit pattern: -2 is stored as 0xFFFE, and accepts reads written bits by
    // the same rule.
    return {table, true, -32768, 32767, static_cast<std::uint16_t>(value)};
}

bool ModbusRegister::accepts(std::uint16_t written) const
{
    // 0xFFFE is -2 in a signed register and 65534 in an unsigned one, so with a range of -10..10
    // only the signed register takes it.
    const int v = isSigned ? static_cast<int>(static_cast<std::int16_t>(written)) : static_cast<int>(written);
    return v >= min && v <= max;
}

void ModbusBus::declare(std::uint8_t slave, std::uint16_t reg, const ModbusRegister& r)
{
    // The first declaration closes the bus. Declaring a register again replaces its table, range
    // and bits.
    declared_[slave] = true;
    slaves_[slave][reg] = r;
}

void ModbusBus::set(std::uint8_t slave, std::uint16_t reg, std::uint16_t bits)
{
    auto& registers = slaves_[slave];
    auto it = registers.find(reg);
    // A known register keeps its table and range, and the new bits are not checked against that
    // range.
    if (it == registers.end())
        registers[reg] = ModbusRegister::Unsigned(bits);
    else
        it->second.bits = bits;
}

std::optional<std::uint16_t> ModbusBus::get(std::uint8_t slave, std::uint16_t reg) const
{
    auto s = slaves_.find(slave);
    if (s == slaves_.end())
        return std::nullopt;
    auto r = s->second.find(reg);
    if (r == s->second.end())
        return std::nullopt;
    return r->second.bits;
}

ModbusAnswer ModbusBus::read(std::uint8_t slave, std::uint8_t function, std::uint16_t reg, std::size_t registers)
{
    // Tested before the function code, so an absent slave stays silent even for a function it
    // would refuse.
    if (slave == 0 || (!open() && !declared_.contains(slave)))
        return {ModbusAnswer::Kind::NoReply, 0, {}};
    if (function != kReadHolding && function != kReadInput)
        return exception(kIllegalFunction);
    const ModbusTable table = function == kReadHolding ? ModbusTable::Holding : ModbusTable::Input;
    // On an open bus this creates an empty slave for a new address, and later broadcasts reach it
    // too.
    const auto& map = slaves_[slave];
    ModbusAnswer answer;
    for (std::size_t i = 0; i < registers; ++i)
    {
        auto it = map.find(static_cast<std::uint16_t>(reg + i));
        // The key wraps at 16 bits, so the sum is tested as well: two registers read from 0xFFFF
        // would otherwise end with register 0.
        if (reg + i > 0xFFFF || it == map.end() || it->second.table != table)
            return exception(kIllegalAddress);
        answer.registers.push_back(it->second.bits);
    }
    return answer;
}

ModbusAnswer ModbusBus::writeOne(std::map<std::uint16_t, ModbusRegister>& map, std::uint8_t function,
                                 std::uint16_t reg, const std::vector<std::uint16_t>& registers)
{
    if (function != kWriteSingle && function != kWriteMultiple)
        return exception(kIllegalFunction);
    if (registers.empty() || (function == kWriteSingle && registers.size() != 1))
        return exception(kIllegalValue);
    // All or nothing: every register is checked before any changes.
    for (std::size_t i = 0; i < registers.size(); ++i)
    {
        const std::size_t at = reg + i;
        auto it = map.find(static_cast<std::uint16_t>(at));
        if (at > 0xFFFF)
            return exception(kIllegalAddress);
        if (it == map.end())
        {
            // Not an error on an open bus: the second loop creates the register.
            if (open())
                continue;
            return exception(kIllegalAddress);
        }
        if (it->second.table != ModbusTable::Holding)
            return exception(kIllegalAddress);
        if (!it->second.accepts(registers[i]))
            return exception(kIllegalValue);
    }
    for (std::size_t i = 0; i < registers.size(); ++i)
    {
        const auto at = static_cast<std::uint16_t>(reg + i);
        auto it = map.find(at);
        if (it == map.end())
            map[at] = ModbusRegister::Unsigned(registers[i]);
        else
            it->second.bits = registers[i];
    }
    return {};
}

ModbusAnswer ModbusBus::write(std::uint8_t slave, std::uint8_t function, std::uint16_t reg,
                              const std::vector<std::uint16_t>& registers)
{
    if (slave == 0)
    {
        // Each slave checks the write for itself, so one can take it while another refuses, and
        // neither answer is passed on.
        for (auto& [address, map] : slaves_)
            writeOne(map, function, reg, registers);
        return {ModbusAnswer::Kind::NoReply, 0, {}};
    }
    if (!open() && !declared_.contains(slave))
        return {ModbusAnswer::Kind::NoReply, 0, {}};
    return writeOne(slaves_[slave], function, reg, registers);
}

} // namespace halvane::sim
