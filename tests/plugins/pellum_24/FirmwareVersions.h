#pragma once
// Node firmware versions the configuration tests load, as the node reports them (major in the high byte).
#include <cstdint>

namespace pellumtest
{
constexpr std::uint16_t kFirmware6 = 0x0605;
constexpr std::uint16_t kFirmware700 = 0x0700;
constexpr std::uint16_t kFirmware705 = 0x0705;
constexpr std::uint16_t kFirmware712 = 0x070C;
constexpr std::uint16_t kFirmware729 = 0x071D;
constexpr std::uint16_t kFirmware732 = 0x0720;
constexpr std::uint16_t kFirmware805 = 0x0805;
constexpr std::uint16_t kFirmware822 = 0x0816;
// The microcontroller number of the nodes whose EEPROM holds the later layout.
constexpr std::uint16_t k18F67K90 = 34;
} // namespace pellumtest
