#pragma once
// "Node Configuration": the tabs of an ordinary node over NodeConfiguration, which loads and saves. The widgets
// only show the form and hand each edit to it.
#include <QDialog>
#include <array>

#include "config/NodeConfiguration.h"
#include "config/TypedSpin.h"

class CEditNumericFloat;
class CStaticIcon;
class CNode;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace pellum::config
{
class StepSpin;
}

class CConfigContainer : public QDialog
{
  public:
    CConfigContainer(CNode* node, QWidget* parent = nullptr);

    // The load; false when the dialog must not be shown.
    bool Initialize();
    // Apply: the save, with the dialog kept open.
    int OnApply();
    void accept() override; // OK: saves; closes only when everything was written
    void reject() override; // Cancel: IDOK after an Apply
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The information tab wrote a node state: the caller opens a fresh configuration.
    bool ReopenRequested() const { return m_reopen; }
    pellum::config::NodeConfiguration& Logic() { return m_logic; }

    QTabWidget* m_tabs; // 11065
    QPushButton* m_apply;
    QPushButton* m_ok;
    QPushButton* m_cancel;

    // Channels
    std::array<QCheckBox*, 8> m_channelEnabled{};
    std::array<CStaticIcon*, 8> m_channelPictures{};
    std::array<QLineEdit*, 8> m_channelOutputs{};
    std::array<QLineEdit*, 8> m_channelUnits{};
    std::array<QLineEdit*, 8> m_channelGains{};
    std::array<QLineEdit*, 8> m_channelLabels{};
    std::array<QPushButton*, 8> m_channelConfigure{};
    QLabel* m_gainHeader = nullptr; // 11255
    // Streaming
    QCheckBox* m_continuousStreaming = nullptr; // 11092
    QLineEdit* m_streamDuration = nullptr;      // 11093
    pellum::config::StepSpin* m_streamDurationSpin = nullptr; // 11094
    QLabel* m_sweepRate = nullptr;              // 11096
    // Synchronized sampling
    QComboBox* m_syncRate = nullptr;     // 11305
    QCheckBox* m_burst = nullptr;        // 11476
    QLineEdit* m_syncDuration = nullptr; // 11306
    QLineEdit* m_burstDuration = nullptr; // 11384
    pellum::config::StepSpin* m_syncDurationSpin = nullptr;  // 11307
    pellum::config::StepSpin* m_burstDurationSpin = nullptr; // 11385
    pellum::config::TypedSpin* m_timeBetween = nullptr;   // 11382
    QComboBox* m_timeBetweenUnit = nullptr; // 11407
    QLabel* m_bandwidth = nullptr;       // 11391
    QWidget* m_beaconRow = nullptr;
    QCheckBox* m_beaconEnable = nullptr; // 11478
    pellum::config::TypedSpin* m_beaconMinutes = nullptr; // 11053
    // The synchronized sampling (0) and low duty cycle (1) tabs each carry these; both show the one setting.
    std::array<QCheckBox*, 2> m_advanced{}; // 11313
    std::array<QWidget*, 2> m_delayRow{};
    std::array<pellum::config::TypedSpin*, 2> m_delay{}; // 11665, 11667
    std::array<QComboBox*, 2> m_delayUnit{}; // 11566, 11669
    std::array<QCheckBox*, 2> m_alwaysOn{};  // 11376, 11670
    // Low duty cycle
    QComboBox* m_ldcRate = nullptr;     // 11409
    QLineEdit* m_ldcDuration = nullptr;
    pellum::config::StepSpin* m_ldcDurationSpin = nullptr; // 11307
    QComboBox* m_action = nullptr;      // 11309
    QComboBox* m_packetFormat = nullptr; // 11312
    // The synchronized sampling tab's own action and packet format (11309, 11312 there).
    QComboBox* m_syncAction = nullptr;
    QComboBox* m_syncPacketFormat = nullptr;
    QCheckBox* m_ldcUnlimited = nullptr; // 11410
    QCheckBox* m_syncUnlimited = nullptr; // 11310, the same flag on the synchronized tab
    // "Packet Retransmit Settings" of the low duty cycle page, and of the synchronized page on nodes without
    // synchronized sampling; both show the one setting.
    std::array<pellum::config::TypedSpin*, 2> m_retransmitAttempts{}; // 11314
    std::array<pellum::config::TypedSpin*, 2> m_retransmitDelay{};    // 11315
    std::array<pellum::config::TypedSpin*, 2> m_bufferedPackets{};    // 11319
    // Datalogging
    QCheckBox* m_continuousDatalogging = nullptr; // 11114
    QComboBox* m_datalogRate = nullptr;           // 11102
    QLineEdit* m_datalogDuration = nullptr;
    pellum::config::StepSpin* m_datalogDurationSpin = nullptr; // 11098
    QCheckBox* m_triggerEnabled = nullptr; // 11103
    QComboBox* m_triggerType = nullptr;    // 11104
    QComboBox* m_triggerChannel = nullptr; // 11105
    QLineEdit* m_threshold = nullptr;      // 11106
    QLabel* m_thresholdUnit = nullptr;     // 11329
    QLabel* m_datalogNote = nullptr;       // 11482
    // Power
    QComboBox* m_checkRadio = nullptr;  // 11123
    pellum::config::TypedSpin* m_inactivity = nullptr;   // 11051
    QCheckBox* m_inactivityOff = nullptr; // 11476
    QComboBox* m_bootMode = nullptr;    // 11308
    QPushButton* m_resetBattery = nullptr; // 11563
    QLabel* m_batteryNote = nullptr;       // 11564
    // RF
    QComboBox* m_txPower = nullptr; // 11394
    QLabel* m_range = nullptr;      // 11396
    // Information
    QLineEdit* m_label = nullptr; // 11141
    std::array<QLabel*, 7> m_infoValues{};
    // Rainflow
    // Angles 1-3, bin size, bin lower bound, threshold (spin boxes), then loga, m, loga 1, m 1 (decimal edits).
    std::array<QSpinBox*, 6> m_rainflowWords{};
    std::array<CEditNumericFloat*, 4> m_rainflowFloats{};
    QPushButton* m_clearHistogram = nullptr; // 11516

  private:
    QWidget* channelsPage();
    // One row of the channels tab from the channel's settings; its fields follow its enable box.
    void showChannelRow(int channel);
    void enableChannelRow(int channel);
    // Event-driven sampling, on the synchronized sampling (0) and low duty cycle (1) tabs.
    QWidget* eventDrivenRow(bool lowDutyCycle);
    void showEventDriven();
    std::array<QCheckBox*, 2> m_eventEnable{};
    std::array<QPushButton*, 2> m_eventConfigure{};
    QWidget* streamingPage();
    QWidget* syncPage();
    QWidget* lowDutyCyclePage();
    QWidget* dataloggingPage();
    QWidget* powerPage();
    QWidget* rfPage();
    QWidget* infoPage();
    QWidget* rainflowPage();
    void showForm();
    void showDurations();
    void durationTyped(pellum::config::ConfigTab page, QLineEdit* edit);
    // The arrows of a page's duration edit: 100 sweeps a click.
    pellum::config::StepSpin* durationSpin(QWidget* page, int id, int maximum, pellum::config::ConfigTab tab);
    QWidget* retransmitGroup(QWidget* page, int which);
    QCheckBox* advancedBox(QWidget* page, int which);
    QWidget* samplingDelayRow(QWidget* page, int which);
    void showAdvanced();
    void showTrigger();
    void showThreshold();
    void resetBins();
    QFormLayout* m_datalogForm = nullptr;
    QWidget* m_thresholdRow = nullptr;
    QFormLayout* m_ldcForm = nullptr;
    QFormLayout* m_syncForm = nullptr;
    QWidget* m_ldcDurationRow = nullptr;
    std::array<QWidget*, 2> m_retransmit{};
    QWidget* m_syncDurationRow = nullptr;
    QWidget* m_burstDurationRow = nullptr;
    QWidget* m_timeBetweenRow = nullptr;

    CNode* m_node;
    pellum::config::NodeConfiguration m_logic;
    bool m_filling = false;
    bool m_applied = false;
    bool m_reopen = false;
};
