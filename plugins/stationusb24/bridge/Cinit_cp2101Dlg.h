#pragma once
// "USB Base Station Initializer": programs a freshly built base station's bridge chip (product string and serial
// number) and writes its factory settings into its EEPROM.
#include <QDialog>
#include <cstdint>

class CBasestation;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimer;

namespace halvane
{
class IProgress;
}

class Cinit_cp2101Dlg : public QDialog
{
  public:
    explicit Cinit_cp2101Dlg(CBasestation* base, QWidget* parent = nullptr);

    // The lists, the bridge's strings and the base station's serial number.
    void Initialize();
    int OnWriteBridge();
    void OnWriteBasestation();
    void OnWriteAll();
    void OnModelChanged();
    void OnRadioIdChanged();
    void OnSerialLeft();
    int GetDeviceCount();
    void ReadBridgeInfo();
    std::uint32_t ReadBasestationSerial();

    QLabel* m_devicesPane;   // 104
    QLabel* m_statusPane;    // 105
    QLineEdit* m_product;    // 1001
    QLabel* m_serialText;    // 1004
    QComboBox* m_frequency;  // 10009
    QComboBox* m_model;      // 10011
    QSpinBox* m_serial;      // 10013 with its spin control 10050
    QComboBox* m_radio;      // 10014
    QLineEdit* m_returnAddr; // 10017
    QComboBox* m_beacon;     // 10054
    QLabel* m_beaconLabel;   // 10055
    QLabel* m_modelNumber;   // 10140
    QComboBox* m_region;     // 11680

  private:
    void status(const QString& text);
    void showModelNumber(int index);
    // The factory words; -1 when the user cancelled (the port is closed then).
    int writeFactorySettings(halvane::IProgress& progress);

    CBasestation* m_base;
    QTimer* m_timer;
};

namespace halvane::station
{
int RunBridgeInitializer(CBasestation* base);
}
