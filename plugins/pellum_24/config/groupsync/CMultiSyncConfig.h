#pragma once
// "Synchronized Configuration": one synchronized-sampling configuration written to a group of nodes, with a status
// per node. The widgets only show GroupSyncConfiguration and hand each edit to it.
#include <QDialog>
#include <array>

#include "config/TypedSpin.h"
#include "config/groupsync/GroupSyncConfiguration.h"

class CNode;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
namespace pellum::config
{
class StepSpin;
}

class CMultiSyncConfig : public QDialog
{
  public:
    CMultiSyncConfig(std::vector<CNode*>* nodes, QWidget* parent = nullptr);

    void OnBnClickedApplyConfiguration();
    void OnBnClickedClose();
    void reject() override; // the close box: as "Close"
    pellum::config::GroupSyncConfiguration& Logic() { return m_logic; }

    QTreeWidget* m_nodeList;                // 11404
    QComboBox* m_rate;                      // 11305
    QCheckBox* m_burst;                     // 11476
    std::array<QCheckBox*, 8> m_channels{}; // 11403, 11376 .. 11382
    QCheckBox* m_unlimited;                 // 11310
    QLineEdit* m_duration;                  // 11306
    pellum::config::StepSpin* m_durationSpin; // 11307
    QLineEdit* m_burstDuration;             // 11384
    pellum::config::StepSpin* m_burstDurationSpin; // 11385
    pellum::config::TypedSpin* m_timeBetween; // 11400 with its spin 11383
    QComboBox* m_timeBetweenUnit;           // 11408
    QCheckBox* m_advanced;                  // 11425
    QComboBox* m_action;                    // 11427
    QComboBox* m_packetFormat;              // 11429
    QLabel* m_bandwidth;                    // 11391
    QLabel* m_combined;                     // 11406
    QPushButton* m_apply;                   // 11399
    QPushButton* m_close;                   // 2

  private:
    // Every control from the configuration.
    void refresh();
    void refreshStatus();
    pellum::config::GroupSyncConfiguration m_logic;
    QWidget* m_continuousRows;
    QWidget* m_burstRows;
    std::array<QWidget*, 4> m_durationControls{}; // label, edit, spin, "sec": off while unlimited
    std::array<QWidget*, 2> m_actionControls{};
    std::array<QWidget*, 2> m_formatControls{};
    bool m_filling = false;
};

// The command's window: the modal result (1 when a configuration was applied) through `result`.
int RunGroupConfiguration(std::vector<CNode*>* nodes, QWidget* parent);
