#pragma once
// Base-station EEPROM words (byte addresses) that the configuration and firmware windows read and write, and the
// read they share: one word tried again until it is read, asking the user after a run of failures.
#include <cstdint>

class CBasestation;
class QWidget;

namespace halvane::station
{
inline constexpr int SERIAL_MSW = 20;
inline constexpr int SERIAL_LSW = 22;
inline constexpr int MODEL_NUMBER_6XXX = 46;
inline constexpr int MODEL_CLASS = 48;
inline constexpr int BASE_EE_FREQUENCY = 90;
inline constexpr int BASE_EE_TX_POWER = 94;
inline constexpr int MODEL_NUMBER = 112;
inline constexpr int SERIAL_ID = 114;
inline constexpr int BASE_EE_RADIO_TYPE = 118;
inline constexpr int BASE_EE_MICROCONTROLLER = 120;
inline constexpr int BASE_EE_FIRMWARE_ARCHITECTURE = 122;
inline constexpr int BASE_EE_PAIRING_ENABLE = 224;
inline constexpr int BASE_EE_ANALOG_TIMEOUT = 226;
inline constexpr int BASE_EE_TIMEOUT_VOLTAGE = 228; // a float in 228 and 230
inline constexpr int BASE_EE_BAUD_RATE = 240;
inline constexpr int BASE_EE_BOOTLOADER_FLAG = 254;
inline constexpr int BASE_EE_ADVANCED_OPTIONS = 280;
inline constexpr int BASE_EE_EXCEEDANCE = 356;

struct RetryingRead
{
    int promptAfterFailures;
    bool purgeFirst;
    // Pauses for the base stations that need the long read time-out: before each word and between attempts.
    bool modelPauses;
};

// After `promptAfterFailures` failures in a row the user is asked whether to go on; No gives false.
bool ReadBaseEepromRetrying(CBasestation* base, int address, std::uint16_t* value, const RetryingRead& how,
                            QWidget* parent);
} // namespace halvane::station
