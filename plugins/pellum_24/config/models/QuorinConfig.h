#pragma once
// "Quorin Configuration": the one window of the thermocouple nodes over QuorinConfiguration. The widgets show the
// form and hand each edit of the user to it; filling them records nothing.
#include <array>

#include "config/models/ModelConfigDialog.h"
#include "config/TypedSpin.h"
#include "config/models/QuorinConfiguration.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace pellum::config
{
class StepSpin;
}

class QuorinConfig : public pellum::config::ModelConfigDialog
{
  public:
    QuorinConfig(CNode* node, QWidget* parent = nullptr);
    // The load; false when the window must not be shown.
    bool Initialize();
    pellum::config::QuorinConfiguration& Logic() { return m_logic; }
    // "configure": the polynomial window over a copy of the image; its result.
    int OnBnClickedConfigurePolynomial();

    std::array<QCheckBox*, 8> m_channels{};
    std::array<QComboBox*, 8> m_units{};
    std::array<QLineEdit*, 8> m_slopes{};
    std::array<QLineEdit*, 8> m_offsets{};
    QWidget* m_measurementRow;
    QRadioButton* m_temperature;
    QRadioButton* m_voltage;
    QLabel* m_outputLabel;
    QComboBox* m_type;
    QComboBox* m_range;
    QLabel* m_rangeText;
    QComboBox* m_filter;
    QPushButton* m_configure;
    QWidget* m_legacyRows;
    QLineEdit* m_period;
    pellum::config::StepSpin* m_periodSpin; // 11370
    QLabel* m_clock;
    QPushButton* m_matchClock;
    QComboBox* m_txPower;
    QLabel* m_rangeEstimate;
    QWidget* m_newRows;
    QComboBox* m_rate;
    QLineEdit* m_duration;
    pellum::config::StepSpin* m_durationSpin; // 11307
    QCheckBox* m_unlimited;
    QComboBox* m_action;
    QComboBox* m_bootMode;
    QComboBox* m_checkRadio;
    pellum::config::TypedSpin* m_inactivity; // 11051
    QCheckBox* m_inactivityOff;
    pellum::config::TypedSpin* m_beacon; // 11053
    QCheckBox* m_beaconOn;

  protected:
    int save() override;
    void refresh() override;

  private:
    void showForm(const pellum::config::QuorinForm& f);

    pellum::config::QuorinConfiguration m_logic;
    bool m_filling = false;
};
