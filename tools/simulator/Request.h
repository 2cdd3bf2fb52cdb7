#pragma once
// One command as the simulated base station understood it from the line.
#include "Wire.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvane::sim
{

enum class CommandKind : std::uint32_t
{
    Ping = 1u << 0,              // 01
    ReadEeprom = 1u << 1,        // 's' aH aL sH sL
    WriteEeprom = 1u << 2,       // 'x' aH aL vH vL sH sL
    ReadEepromLegacy = 1u << 3,  // 'r' a
    WriteEepromLegacy = 1u << 4, // 'w' a vH vL
    ResetFrequencies = 1u << 5,  // 's' alone
    Beacon = 1u << 6,            // BE AC t t t t
    TestTransmitter = 1u << 7,   // 't'
    TestReceiver = 1u << 8,      // 'u'
    NodeFrame = 1u << 9,         // AA ... relayed to a node
    NodeShortCommand = 1u << 10, // unframed command for a node
};

const char* commandName(CommandKind kind);

struct Request
{
    CommandKind kind = CommandKind::Ping;
    std::optional<std::uint16_t> address; // EEPROM address, or node address for node traffic
    std::optional<std::uint16_t> value;   // value written
    Bytes bytes;                          // as received
};

// Which requests a fault applies to: a set of kinds and, optionally, one
// address. Match::write(90) is "a write of location 90" in either form.
class Match
{
  public:
    static Match any() { return Match(~0u); }
    static Match kind(CommandKind k) { return Match(static_cast<std::uint32_t>(k)); }
    static Match ping() { return kind(CommandKind::Ping); }
    static Match read() { return Match(bits(CommandKind::ReadEeprom) | bits(CommandKind::ReadEepromLegacy)); }
    static Match read(std::uint16_t address) { return read().at(address); }
    static Match write() { return Match(bits(CommandKind::WriteEeprom) | bits(CommandKind::WriteEepromLegacy)); }
    static Match write(std::uint16_t address) { return write().at(address); }
    static Match beacon() { return kind(CommandKind::Beacon); }
    static Match resetFrequencies() { return kind(CommandKind::ResetFrequencies); }
    static Match nodeFrame() { return kind(CommandKind::NodeFrame); }

    Match at(std::uint16_t address) const
    {
        Match m = *this;
        m.address_ = address;
        return m;
    }
    // Only the writes of this value: Match::write(90).writing(17).
    Match writing(std::uint16_t value) const
    {
        Match m = *this;
        m.value_ = value;
        return m;
    }
    Match operator|(const Match& other) const { return Match(kinds_ | other.kinds_); }

    bool matches(const Request& r) const
    {
        if ((kinds_ & bits(r.kind)) == 0)
            return false;
        if (value_ && (!r.value || *r.value != *value_))
            return false;
        return !address_ || (r.address && *r.address == *address_);
    }

  private:
    explicit Match(std::uint32_t kinds) : kinds_(kinds) {}
    static std::uint32_t bits(CommandKind k) { return static_cast<std::uint32_t>(k); }
    std::uint32_t kinds_;
    std::optional<std::uint16_t> address_;
    std::optional<std::uint16_t> value_;
};

} // namespace halvane::sim
