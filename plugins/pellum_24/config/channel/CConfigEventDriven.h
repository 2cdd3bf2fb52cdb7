#pragma once
// "Configure Event Driven Sampling": up to eight triggers on the node's channels and the time recorded before and
// after an event. It edits a copy of the configuration's event-driven image; thresholds are typed in the source
// channel's unit and kept in converter counts.
#include <QDialog>
#include <array>
#include <cstdint>
#include <vector>

#include "calibration/SChannelCalibration.h"

class CNode;
class CEditNumericFloat;
class EE_EventDriven;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

struct SEventTimingInfo
{
    double rate = 1; // Hz of the tab's rate
    std::uint16_t channels = 1;
    std::uint16_t bytesPerSample = 2;
    std::vector<SChannelCalibration> calibrations; // index = channel - 1
};

class CConfigEventDriven : public QDialog
{
  public:
    struct TriggerControls
    {
        QCheckBox* enable = nullptr;
        QComboBox* source = nullptr;
        QComboBox* operation = nullptr;
        CEditNumericFloat* value = nullptr;
        QLabel* unit = nullptr;
    };

    CConfigEventDriven(CNode* node, EE_EventDriven* image, const SEventTimingInfo& timing, QWidget* parent = nullptr);

    void OnEnChangePreEvent();
    void OnEnChangePostEvent();
    void OnEnKillfocusPreEvent();
    void OnEnKillfocusPostEvent();
    void OnBnClickedTrigger(int i);
    void OnCbnSelchangeSource(int i);
    void OnCbnSelchangeOperation(int i);
    void OnEnKillfocusTriggerValue(int i);
    int MaxDuration() const;
    bool OverLimit() const { return m_overLimit; }

    std::array<TriggerControls, 8> m_triggers;
    QSpinBox* m_pre;  // 11520 with its spin 11521
    QSpinBox* m_post; // 11523 with its spin 11524
    QLabel* m_total;  // 11559
    QLabel* m_error;  // 11560
    QPushButton* m_ok;

  private:
    SChannelCalibration triggerCalibration(int i) const;
    void showTriggerValue(int i, double bits);
    double clampTriggerValue(int i);
    void storeTriggerValue(int i);
    void updateTotal();

    CNode* m_node;
    EE_EventDriven* m_image;
    SEventTimingInfo m_timing;
    bool m_initialised = false;
    bool m_overLimit = false;
};
