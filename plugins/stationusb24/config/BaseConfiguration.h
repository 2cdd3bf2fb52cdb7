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

    // False after any failure (the user was told, or gave up) or a cancel.
    bool Load(QWidget* parent);
    SaveResult Save(QWidget* parent);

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
    bool readRetry(int address, std::uint16_t* value, QWidget* parent);
    // The flags whose control exists and has a selection.
    std::bitset<kBaseConfigFlagCount> writable() const;

    CBasestation* m_base;
    BaseInfoPage m_info;
    int m_modelIndex = 0;
    std::size_t m_firstTxPower = 0;
    std::bitset<kBaseConfigFlagCount> m_flags;
    bool m_loaded = false;
};
} // namespace halvane::station
