#pragma once
// The Modbus slaves wired to a simulated node's Modbus master, as the node's read (00 10) and write (00 11)
// commands reach them.
//
// Choices of this simulator where the wire leaves one open:
// - A slave holds holding registers (function 3 reads, 6 and 16 write) and input registers (function 4 reads, no
//   write). Each register is signed or unsigned; that decides how its range (min..max) reads the 16 bits written to
//   it. A write outside the range gets exception 3, an unknown register exception 2, any other function exception 1,
//   function 6 with more than one register exception 3.
// - A 32-bit value or float takes two registers, the high half first.
// - Slave address 0 is a broadcast: every slave takes the write and none answers, so the node reports no reply.
// - A bus without declared slaves is open: any slave answers, and a register exists once written (unsigned, holding).
//   Once a slave is declared only declared slaves answer; an absent one leaves the node without a reply.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace halvane::sim
{

enum class ModbusTable
{
    Holding,
    Input,
};

struct ModbusRegister
{
    ModbusTable table = ModbusTable::Holding;
    bool isSigned = false;
    // In the register's own reading of its 16 bits.
    int min = 0;
    int max = 65535;
    std::uint16_t bits = 0;

    // A register of the full range of its kind holding `value` (read as its kind).
    static ModbusRegister Unsigned(std::uint16_t value, ModbusTable table = ModbusTable::Holding);
    static ModbusRegister Signed(std::int16_t value, ModbusTable table = ModbusTable::Holding);
    bool accepts(std::uint16_t bits) const;
};

// One request as the node passed it on.
struct ModbusRequest
{
    bool write = false;
    std::uint8_t dataType = 0;
    std::uint8_t slave = 0;
    std::uint8_t function = 0;
    std::uint16_t reg = 0;
    std::vector<std::uint16_t> registers; // written, 16 bits each
    std::uint16_t count = 0;              // values asked for by a read
};

// What the bus gave back.
struct ModbusAnswer
{
    enum class Kind
    {
        Registers,   // the registers read, or a write taken
        Exception,   // a Modbus exception code from the slave
        NoReply,     // no slave answered (absent, or a broadcast)
    } kind = Kind::Registers;
    std::uint8_t exception = 0;
    std::vector<std::uint16_t> registers;
};

class ModbusBus
{
  public:
    void declare(std::uint8_t slave, std::uint16_t reg, const ModbusRegister& r);
    // The open bus's way of filling a register (see above); on a declared slave it sets the bits only.
    void set(std::uint8_t slave, std::uint16_t reg, std::uint16_t bits);
    std::optional<std::uint16_t> get(std::uint8_t slave, std::uint16_t reg) const;

    // `registers` is the number of 16-bit registers a read takes.
    ModbusAnswer read(std::uint8_t slave, std::uint8_t function, std::uint16_t reg, std::size_t registers);
    ModbusAnswer write(std::uint8_t slave, std::uint8_t function, std::uint16_t reg,
                       const std::vector<std::uint16_t>& registers);

  private:
    bool open() const { return declared_.empty(); }
    ModbusAnswer writeOne(std::map<std::uint16_t, ModbusRegister>& slave, std::uint8_t function, std::uint16_t reg,
                          const std::vector<std::uint16_t>& registers);

    std::map<std::uint8_t, std::map<std::uint16_t, ModbusRegister>> slaves_;
    std::map<std::uint8_t, bool> declared_;
};

} // namespace halvane::sim
