#pragma once
// "Debug Functions": one base-station EEPROM word read or written by address, the transmitter test and a restart.
#include <QDialog>
#include <cstdint>

class CBasestation;
class QLineEdit;
class QSpinBox;

class CReadWriteEEPROM : public QDialog
{
  public:
    explicit CReadWriteEEPROM(CBasestation* base, QWidget* parent = nullptr);

    void OnWrite();
    void OnRead();
    void OnTestTransmitter();
    void OnResetBasestation();

    std::uint32_t Address() const { return m_address; }
    std::uint32_t Value() const { return m_value; }

    QSpinBox* m_addressSpin; // 1019 with its spin control 1020
    QLineEdit* m_valueEdit;  // 1021

  private:
    // False, after saying so, when the value edit holds no integer.
    bool readEdits();

    CBasestation* m_base;
    std::uint32_t m_address = 0;
    std::uint32_t m_value = 0;
};

namespace halvane::station
{
int RunEepromEditor(CBasestation* base);
}
