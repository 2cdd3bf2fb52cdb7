#pragma once
// The base station's own serial commands (unframed bytes, most significant byte first) as slots 2 to 13 of the
// plug-in's table, and the frequency change built on them. Every exchange holds the port object's m_portLock, so
// the port's reader thread never reads a reply away.
#include <cstdint>

class CBasestation;

enum : std::uint8_t
{
    BASE_CMD_PING = 0x01,
    BASE_CMD_READ_EEPROM = 0x73,
    BASE_CMD_WRITE_EEPROM = 0x78,
    BASE_CMD_READ_EEPROM_LEGACY = 0x72,
    BASE_CMD_WRITE_EEPROM_LEGACY = 0x77,
    BASE_CMD_RESET_FREQUENCIES = 0x73,
    BASE_CMD_BEACON_1 = 0xBE,
    BASE_CMD_BEACON_2 = 0xAC,
    BASE_CMD_TEST_TRANSMITTER = 0x74,
    BASE_CMD_TEST_RECEIVER = 0x75,
    BASE_REPLY_REFUSED = 0x21,
};

inline constexpr int BASE_EEPROM_RADIO_CHANNEL = 90;

int OpenPort(CBasestation* base);
int ClosePort(CBasestation* base);
int Verify(CBasestation* base, std::uint8_t* reply);
int TestTransmitter(CBasestation* base);
int TestReceiver(CBasestation* base);
int ReadEeprom(CBasestation* base, int address, std::uint16_t* value);
int WriteEeprom(CBasestation* base, int address, std::uint16_t value, int expectEcho);
int ReadEepromLegacy(CBasestation* base, int address, std::uint16_t* value);
int WriteEepromLegacy(CBasestation* base, int address, std::uint16_t value, int expectAck);
int WriteEeprom32(CBasestation* base, int address, std::uint32_t value, int flag);
int ReadEeprom32(CBasestation* base, int address, std::uint32_t* value);
int ResetFrequencies(CBasestation* base);
int SetBeacon(CBasestation* base, int enable, int portHandling);
// 0, -1 (port or EEPROM failure) or -2 (the channel never read back).
int ChangeBaseFrequency(CBasestation* base, int commandId, int unused, bool portAlreadyOpen,
                        const char* writeFailureText = "Failed to change the base station's frequency.");
void LogCommError(int code, CBasestation* base);
// While one is held on this thread, a frequency change's success line is detail: a scan that walks every channel
// says what it found instead.
class QuietFrequencyChanges
{
  public:
    QuietFrequencyChanges();
    ~QuietFrequencyChanges();
    QuietFrequencyChanges(const QuietFrequencyChanges&) = delete;
    QuietFrequencyChanges& operator=(const QuietFrequencyChanges&) = delete;

  private:
    int m_previous;
};

// What the two base-station plug-ins share of their command set.
// The transport error's line with %i for the COM number; null for a code outside the table.
const char* CommErrorFormat(int code);
using CommErrorReporter = void (*)(int code, CBasestation* base);
// The legacy commands carry one address byte: a higher address would silently reach another word, so it is
// refused (and logged) before anything is sent.
bool LegacyAddressRefused(CBasestation* base, int address);
// The 32-bit value as two words through the base station's own EEPROM dispatch, 40 ms apart; a failing word is
// reported and its code returned.
int WriteEepromWords32(CBasestation* base, int address, std::uint32_t value, CommErrorReporter report);
int ReadEepromWords32(CBasestation* base, int address, std::uint32_t* value, CommErrorReporter report);
// 's' alone, and the 173 bytes of its answer read and dropped.
int ResetFrequencyTable(CBasestation* base, CommErrorReporter report);
