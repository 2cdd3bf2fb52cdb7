#pragma once
// "Base Station Configuration" of the analog base station: the "Buttons", "Information" and "Quorin Options"
// pages over AnalogConfiguration, and the "End of Stream Configuration" dialog.
#include <QDialog>

#include "config/AnalogConfiguration.h"

class CBasestation;
class CEditNumericFloat;
class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace halvane::analog
{
// "Buttons": the node address of each of the three buttons.
class CConfiguration : public QWidget
{
  public:
    explicit CConfiguration(QWidget* parent = nullptr);
    QSpinBox* m_button[3]; // 10000, 10006, 10008 with their up-downs
};

// "Information": read-only facts and the label.
class CConfigInformation : public QWidget
{
  public:
    explicit CConfigInformation(QWidget* parent = nullptr);
    void Show(const AnalogInfoPage& page);
    QLabel* m_com;             // 10000
    QLabel* m_frequency;       // 10002
    QLabel* m_txPower;         // 10003
    QLabel* m_serial;          // 10004
    QLabel* m_firmware;        // 10005
    QLabel* m_microcontroller; // 10012
    QLabel* m_radioType;       // 10014
    QLineEdit* m_label;        // 10017
};

// "Quorin Options": the node that drives the analog output and the temperatures its range spans.
class CAnalogQuorinConfig : public QWidget
{
  public:
    explicit CAnalogQuorinConfig(QWidget* parent = nullptr);
    QLineEdit* m_pairing;         // 10017
    CEditNumericFloat* m_tempMax; // 10051
    CEditNumericFloat* m_tempMin; // 10052
    QCheckBox* m_outputEnabled;   // 10053
};

class CConfigContainer : public QDialog
{
  public:
    explicit CConfigContainer(CBasestation* base, QWidget* parent = nullptr);

    // The load; false when the dialog must not be shown.
    bool Initialize();
    // Apply: the save, the dialog kept open.
    SaveOutcome OnApply();
    void accept() override; // OK: saves and closes
    void reject() override; // Cancel: closes, nothing written

    AnalogConfiguration& Logic() { return m_logic; }
    // The pages' values as a save takes them.
    AnalogConfigValues PageValues() const;

    QTabWidget* m_tabs; // 10003
    CConfiguration* m_buttons;
    CConfigInformation* m_info;
    CAnalogQuorinConfig* m_quorin;

  private:
    void fill();
    void buttonLeft(int index);

    CBasestation* m_base;
    AnalogConfiguration m_logic;
};

class CConfigEndOfStream : public QDialog
{
  public:
    explicit CConfigEndOfStream(CBasestation* base, QWidget* parent = nullptr);
    // The word as read sets the boxes; a failed read leaves them clear.
    void Initialize();
    void accept() override; // writes the boxes' bits; stays open when that failed
    std::uint16_t Bits() const;

    QCheckBox* m_endOfStream;  // 10004
    QCheckBox* m_cancelButton; // 10002
    QCheckBox* m_pcCom;        // 10003
    QCheckBox* m_dropout;      // 10005

  private:
    CBasestation* m_base;
};
} // namespace halvane::analog
