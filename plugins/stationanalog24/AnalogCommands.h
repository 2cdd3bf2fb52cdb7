#pragma once
// The analog base station's serial commands as slots 2 to 4 and 8 to 12 of its table: open with the baud-rate
// fallback, verify, the legacy one-byte-address EEPROM commands, their 32-bit pairs and the frequency reset. Every
// exchange holds the port object's m_portLock, so the port's reader thread never reads a reply away.
#include <cstdint>

class CBasestation;

namespace halvane::analog
{
inline constexpr int kFastRate = 921600;
inline constexpr int kSlowRate = 115200;
inline constexpr int kResetFrequenciesReplyLength = 173;
// The model number (word 112) of the analog base station; ID_BASE_IS_SUPPORTED_MODEL answers 0 for it alone.
inline constexpr std::uint16_t kAnalogModelNumber = 2203;

int OpenPort(CBasestation* base);
int ClosePort(CBasestation* base);
int Verify(CBasestation* base, std::uint8_t* reply);
int ReadEepromLegacy(CBasestation* base, int address, std::uint16_t* value);
int WriteEepromLegacy(CBasestation* base, int address, std::uint16_t value, int waitForAck);
int WriteEeprom32(CBasestation* base, int address, std::uint32_t value, int flag);
int ReadEeprom32(CBasestation* base, int address, std::uint32_t* value);
int ResetFrequencies(CBasestation* base);
// One line at level 0, kind 1 for a transport code.
void LogComError(int code, CBasestation* base);
} // namespace halvane::analog
