#pragma once
// "Base Station Configuration" and its "Information" page; BaseConfiguration loads and saves.
#include <QDialog>

#include "config/BaseConfiguration.h"

class CBasestation;
class CBaseAnalogPairingTab;
class CBaseButtonsTab;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QTabWidget;

class CBaseInfoTab : public QWidget
{
  public:
    explicit CBaseInfoTab(QWidget* parent = nullptr);
    void Show(const halvane::station::BaseInfoPage& page);

    QLabel* m_model;           // 10135
    QLabel* m_partNumber;      // 10139
    QLabel* m_radioType;       // 10014
    QLabel* m_microcontroller; // 10012
    QLabel* m_serial;          // 10004
    QLabel* m_com;             // 10000
    QLabel* m_firmware;        // 10005
    QLabel* m_frequency;       // 10002
    QLineEdit* m_label;        // 10017
    QLabel* m_txPowerLabel;    // 10136
    QComboBox* m_txPower;      // 10127
    QLabel* m_baudLabel;       // 10137
    QComboBox* m_baud;         // 10128
};

class CConfigContainer : public QDialog
{
  public:
    explicit CConfigContainer(CBasestation* base, QWidget* parent = nullptr);

    // The load; false when the dialog must not be shown.
    bool Initialize();
    // Apply: the save, with the dialog kept open. True when nothing is left unsaved.
    bool OnApply();
    void accept() override; // OK: saves; a failed save is reported and the dialog stays open
    void reject() override; // Cancel: nothing written

    halvane::station::BaseConfiguration& Logic() { return m_logic; }
    QTabWidget* m_tabs; // 10003
    CBaseInfoTab* m_info;
    CBaseAnalogPairingTab* m_analog = nullptr; // the analog-output base station only
    CBaseButtonsTab* m_buttons = nullptr;      // likewise

  protected:
    // Enter and Esc typed in a page neither save nor close: a label ended with Enter must not restart the base station.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    CBasestation* m_base;
    halvane::station::BaseConfiguration m_logic;
    bool m_filling = false;
};

// "Radio Configuration": the base station's radio channel, and its power cycle.
class CConfigRadio : public QDialog
{
  public:
    explicit CConfigRadio(CBasestation* base, QWidget* parent = nullptr);
    void Initialize();
    void OnWrite();
    void OnCyclePower();

    QComboBox* m_frequency; // 10009

  private:
    CBasestation* m_base;
};
