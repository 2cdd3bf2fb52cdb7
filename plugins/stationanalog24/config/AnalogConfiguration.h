#pragma once
// The analog base station's configuration without its widgets: the load of its buttons, its information and its
// analog output, the user's changes with one flag per field, and the save that writes only the changed fields,
// each read back, then restarts the base station. The flags belong to one dialog, so a cancelled dialog leaves
// nothing for the next one to write.
#include <bitset>
#include <cstdint>
#include <string>

class CBasestation;
class QWidget;

namespace halvane::analog
{
// The analog base station's EEPROM map (byte addresses of 16-bit words; a float spans two).
inline constexpr int BASE_EE_RETURN_ADDRESS = 50;
inline constexpr int BASE_EE_FREQUENCY = 90;
inline constexpr int BASE_EE_BUTTON[3] = {100, 102, 104};
inline constexpr int BASE_EE_END_OF_STREAM = 106;
inline constexpr int BASE_EE_FIRMWARE_VERSION = 108;
inline constexpr int BASE_EE_MODEL_NUMBER = 112;
inline constexpr int BASE_EE_SERIAL_ID = 114;
inline constexpr int BASE_EE_RADIO_TYPE = 118;
inline constexpr int BASE_EE_MICROCONTROLLER = 120;
inline constexpr int BASE_EE_ANALOG_OUTPUT = 126; // 1: output off; anything else: on
inline constexpr int BASE_EE_PAIRED_NODE = 128;
inline constexpr int BASE_EE_OUTPUT_TEMP_MIN = 142; // at 0 V
inline constexpr int BASE_EE_OUTPUT_TEMP_MAX = 146; // at full output
inline constexpr int BASE_EE_CYCLE_POWER = 250;
inline constexpr int BASE_EE_BOOTLOADER_MODE = 254;

enum AnalogField : int
{
    FIELD_BUTTON_1,
    FIELD_BUTTON_2,
    FIELD_BUTTON_3,
    FIELD_PAIRED_NODE,
    FIELD_TEMP_MAX,
    FIELD_TEMP_MIN,
    FIELD_ANALOG_OUTPUT,
    kAnalogFieldCount,
};

struct AnalogConfigValues
{
    std::uint16_t buttons[3] = {1, 1, 1};
    int pairedNode = 0; // its low 16 bits are written
    float tempMax = 0;
    float tempMin = 0;
    bool outputEnabled = true;
};

// What the "Information" page shows.
struct AnalogInfoPage
{
    std::string com;
    std::string frequency;
    std::string txPower;
    std::string serial;
    std::string firmware;
    std::string microcontroller;
    std::string radioType;
    std::string label;
};

enum class SaveOutcome
{
    NothingChanged, // only the label was taken; the port was not opened
    Saved,
    Failed, // the port, the link or a word's write gave up; the unwritten fields keep their flags
};

class AnalogConfiguration
{
  public:
    explicit AnalogConfiguration(CBasestation* base) : m_base(base) {}

    // False after any failure (the user was told) or when the user gave up a read.
    bool Load(QWidget* parent);
    SaveOutcome Save(QWidget* parent, const AnalogConfigValues& values, const std::string& label);

    // A user's change; counted only once the load is done, so that filling the pages marks nothing.
    void Mark(AnalogField field);
    bool Changed(AnalogField field) const { return m_flags.test(field); }
    bool AnyChanged() const { return m_flags.any(); }
    bool Loaded() const { return m_loaded; }
    void SetLoaded(bool loaded) { m_loaded = loaded; }

    const AnalogConfigValues& Values() const { return m_values; }
    const AnalogInfoPage& Info() const { return m_info; }

    // A button address as leaving its field makes it: 0 or no number gives 1, beyond 0..65535 gives 65535.
    static std::uint16_t ClampButtonAddress(const std::string& text);

  private:
    CBasestation* m_base;
    AnalogConfigValues m_values;
    AnalogInfoPage m_info;
    std::bitset<kAnalogFieldCount> m_flags;
    bool m_loaded = false;
};

// The end-of-stream word's low four bits.
enum EndOfStreamBit : std::uint16_t
{
    END_OF_STREAM_FLAG = 1 << 0,
    END_OF_STREAM_CANCEL_BUTTON = 1 << 1,
    END_OF_STREAM_PC_COM = 1 << 2,
    END_OF_STREAM_DROPOUT_DETECTION = 1 << 3,
};
// The four bits as read, or nothing when the port, the link or the read failed (the port is closed again).
bool LoadEndOfStream(CBasestation* base, std::uint16_t* bits);
// Writes the four bits, read back; true when the write and the port's close succeeded.
bool SaveEndOfStream(CBasestation* base, std::uint16_t bits);
} // namespace halvane::analog
