#pragma once
// The analog-output base station's two extra configuration pages: which node channel drives each analog output
// ("Analog Pairing") and what its two push buttons do ("Buttons"), with the "Exceedance" help. The pages hold no
// EEPROM access: the dialog fills them from the load and reads them for the save; they mark what the user changed.
#include <QDialog>
#include <QWidget>
#include <functional>

#include "config/BaseConfiguration.h"

class CEditNumericFloat;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// How a page reports a change, and whether changes count yet (the load is done).
struct PageHooks
{
    std::function<void(int flag)> mark;
    std::function<bool()> loaded;
};

class WhatIsExceedance : public QDialog
{
  public:
    explicit WhatIsExceedance(QWidget* parent = nullptr);
};

class CBaseAnalogPairingTab : public QWidget
{
  public:
    CBaseAnalogPairingTab(PageHooks hooks, QWidget* parent = nullptr);

    void Load(const halvane::station::AnalogPairingWords& words);
    halvane::station::AnalogPairingValues Values() const;

    void EnableAll(bool on);
    void EnableTimeout(bool on);
    void OnPortFloat(int port);
    void UpdateApplyAllFloat();
    void SetEditLimits();
    bool CheckMinMax();
    bool CheckBlankFloats();
    // Focus loss of each kind of field: the corrections of out-of-range values.
    void OnAddressLeft(QLineEdit* edit);
    void OnChannelLeft(QLineEdit* edit);
    void OnFloatLeft(CEditNumericFloat* edit, int port); // port 0: not a port's field
    void OnTimeoutLeft();

    QCheckBox* m_enable;                 // 10099
    QLineEdit* m_applyAddress;           // 10058
    QLineEdit* m_applyChannel;           // 10073
    QCheckBox* m_applyFloat;             // 10124
    CEditNumericFloat* m_applyZero;      // 10081
    CEditNumericFloat* m_applyThree;     // 10089
    QLineEdit* m_address[8];             // 11500..
    QLineEdit* m_channel[8];             // 11508..
    QCheckBox* m_float[8];               // 11532..
    CEditNumericFloat* m_zero[8];        // 11516..
    CEditNumericFloat* m_three[8];       // 11524..
    QCheckBox* m_timeoutOn;              // 10126
    QLineEdit* m_timeout;                // 10017
    CEditNumericFloat* m_voltage;        // 10123
    QCheckBox* m_exceedance;             // 10127
    QPushButton* m_help;                 // 1257
    bool m_missing[8] = {};              // the stored value of the port was NaN
    std::vector<QWidget*> m_labels;      // enabled and disabled with the page
    QLabel* m_timeoutLabels[3];          // "Timeout:", "seconds", "Voltage on Timeout:"

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    PageHooks m_hooks;
};

class CBaseButtonsTab : public QWidget
{
  public:
    CBaseButtonsTab(PageHooks hooks, QWidget* parent = nullptr);

    void SetStreamingOffered(bool offered) { m_streamingOffered = offered; }
    void FillActionLists();
    void ShowFunction(int function, std::uint16_t action, std::uint16_t node);
    void UpdateFunction(int function);
    void CheckNodeField(int function);
    halvane::station::ButtonWords Values() const;

    QComboBox* m_action[4];    // 10127..
    QLineEdit* m_node[4];      // 10017..
    QCheckBox* m_broadcast[4]; // 11540..

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    PageHooks m_hooks;
    bool m_streamingOffered = false;
};
