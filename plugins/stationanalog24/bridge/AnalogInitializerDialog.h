#pragma once
// "USB Base Station Initializer" of the analog base station: the identity of its CP2101 bridge and the factory
// words of its EEPROM.
#include <QDialog>

class CBasestation;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimer;

namespace halvane::analog
{
struct AnalogIdentity;

class Cinit_cp2101Dlg : public QDialog
{
  public:
    explicit Cinit_cp2101Dlg(CBasestation* base, QWidget* parent = nullptr);

    void Initialize();
    int InitializeUsbBridge();    // "Write" of the bridge (4): 0 or -1
    void InitializeBaseStation(); // "Write" of the base station (5)
    void OnWriteAll();
    void OnRadioIdChanged();
    // "Generate" is the dialog's cancel button: Esc and the close box make a new USB serial number.
    void reject() override;
    AnalogIdentity Identity() const;

    QLabel* m_devicesPane;        // "Devices: %i"
    QLabel* m_statusPane;         // the status
    QLineEdit* m_product;         // 1001
    QLabel* m_usbSerial;          // 1004
    QComboBox* m_radio;           // 10014
    QComboBox* m_frequency;       // 10009
    QComboBox* m_model;           // 10011
    QComboBox* m_microcontroller; // 10012
    QSpinBox* m_serial;           // 10013 with its up-down 10050
    QLineEdit* m_returnAddress;   // 10017

  private:
    void status(const std::string& text);
    void newUsbSerial();
    int deviceCount();

    CBasestation* m_base;
    QTimer* m_timer;
};

} // namespace halvane::analog
