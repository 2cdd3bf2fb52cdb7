#pragma once
// The base-station configuration dialog without its widgets: the load of every value its information page shows,
// the user's changes with one change flag each, and the save that writes only the changed values, each read back,
// then restarts the base station. The flags belong to one dialog: a dialog that was cancelled leaves nothing for
// the next one, whatever base station that serves.
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/OptionTables.h"

class CBasestation;
class QWidget;

namespace halvane
{
class IProgress;
}

namespace halvane::station
{
enum BaseConfigFlag : int
{
    FLAG_PORT_ADDRESS = 0,  // + port - 1
    FLAG_PORT_CHANNEL = 8,  // + port - 1
    FLAG_PORT_ZERO_V = 16,  // + port - 1
    FLAG_PORT_THREE_V = 24, // + port - 1
    FLAG_PAIRING_ENABLE = 32,
    FLAG_ANALOG_TIMEOUT = 33,
    FLAG_TIMEOUT_VOLTAGE = 34,
    FLAG_EXCEEDANCE = 35,
    FLAG_BUTTON_ACTION = 36, // + function
    FLAG_BUTTON_NODE = 40,   // + function
    FLAG_TX_POWER = 44,
    FLAG_BAUD_RATE = 45,
    kBaseConfigFlagCount = 46,
};

struct BaseInfoPage
{
    std::string firmware;
    std::string model;
    std::string partNumber;
    std::string radioType;
    std::string microcontroller;
    std::string frequency;
    std::string serial;
    std::string com;
    std::string label;
    bool showTxPower = false;
    std::vector<SCodedOption> txPowers; // from the region's first allowed option
    std::optional<std::size_t> txPowerSelection;
    bool showBaudRate = false;
    std::optional<std::size_t> baudSelection; // index into BAUD_RATE_OPTIONS
};

inline constexpr int kAnalogPorts = 8;
inline constexpr int kButtonFunctions = 4;

// The analog-output base station's pairing words as read.
struct AnalogPairingWords
{
    std::uint16_t enable = 0;
    std::uint16_t timeout = 0;
    std::uint16_t timeoutVoltage[2] = {};
    std::uint16_t exceedance = 0;
    struct Port
    {
        std::uint16_t address = 0xFFFF;
        std::uint16_t channel = 0xFFFF;
        std::uint16_t zeroV[2] = {0xFFFF, 0xFF7F};
        std::uint16_t threeV[2] = {0xFFFF, 0xFF7F};
    } ports[kAnalogPorts];
};

// Its two buttons: action code and node address of B1 short, B1 long, B2 short, B2 long.
struct ButtonWords
{
    std::uint16_t action[kButtonFunctions] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    std::uint16_t node[kButtonFunctions] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
};

// What the two pages hold when a save writes them; a missing float is written as NaN.
struct AnalogPairingValues
{
    bool enabled = false;
    std::uint16_t timeout = 0; // 0: no time-out
    float timeoutVoltage = 0;
    bool exceedance = false;
    struct Port
    {
        std::uint16_t address = 0xFFFF;
        std::uint16_t channel = 0xFFFF;
        std::optional<float> zeroV, threeV;
    } ports[kAnalogPorts];
};

// The EEPROM locations of the analog ports and the buttons.
int PortAddressLocation(int port); // port 1..8
int PortChannelLocation(int port);
int PortThreeVLocation(int port);
int PortZeroVLocation(int port);
int ButtonActionLocation(int function); // function 0..3
int ButtonNodeLocation(int function);

enum class SaveResult
{
    NothingChanged, // only the label was taken; the port was not opened
    Saved,
    Failed,
    Cancelled,
};

class BaseConfiguration
{
  public:
    explicit BaseConfiguration(CBasestation* base);

    // The analog pairing and buttons pages, which only the analog-output base station has.
    void SetPages(bool analogPairing, bool buttons);
    bool HasAnalogPairing() const { return m_analogPage; }
    bool HasButtons() const { return m_buttonsPage; }

    // False after any failure (the user was told, or gave up) or a cancel.
    bool Load(QWidget* parent);
    // The pages' values are read only for the flags that are set; null for a page the dialog lacks.
    SaveResult Save(QWidget* parent, const AnalogPairingValues* analog = nullptr, const ButtonWords* buttons = nullptr);

    const AnalogPairingWords& AnalogWords() const { return m_analog; }
    const ButtonWords& Buttons() const { return m_buttons; }
    // "Start Streaming" is a button action from firmware 2.41 on.
    bool StreamingOffered() const;
    // A user's change on a page; counted only once the load is done.
    void Mark(int flag);

    const BaseInfoPage& Info() const { return m_info; }
    int ModelIndex() const { return m_modelIndex; }
    bool Loaded() const { return m_loaded; }

    // The user's changes; each marks its flag while the dialog is loaded.
    void SelectTxPower(std::size_t index);
    void SelectBaudRate(std::size_t index);
    void SetLabel(const std::string& label) { m_info.label = label; }
    bool Changed(int flag) const { return m_flags.test(static_cast<std::size_t>(flag)); }
    void Close() { m_loaded = false; }

    // 16-bit words as the EEPROM keeps a float: the high byte of the first word is the least significant.
    static float EepromWordsToFloat(std::uint16_t first, std::uint16_t second);

  private:
    class LoadRun;
    class SaveRun;
    bool readRetry(int address, std::uint16_t* value, QWidget* parent);
    // The flags whose control exists and has a selection.
    std::bitset<kBaseConfigFlagCount> writable() const;

    CBasestation* m_base;
    BaseInfoPage m_info;
    int m_modelIndex = 0;
    std::size_t m_firstTxPower = 0;
    std::bitset<kBaseConfigFlagCount> m_flags;
    bool m_loaded = false;
    bool m_analogPage = false;
    bool m_buttonsPage = false;
    AnalogPairingWords m_analog;
    ButtonWords m_buttons;
};
} // namespace halvane::station
