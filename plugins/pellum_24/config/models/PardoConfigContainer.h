/*
 * Holds, edits and shows the settings of one node. PardoConfiguration keeps them in a PardoForm
 * with a ChangeSet beside it and takes edits through its setters; the sampling edits go on to a
 * SampleSchedule built from that same form and change set. PardoConfigContainer owns the
 * configuration by value and plugs into ModelConfigDialog through save and refresh. The setters
 * number channels and voltage inputs from 1.
 */
#pragma once
// The environmental node's configuration (the Pardo and, sampling on its own schedule, the Pardo-Pro): two
// thermocouple inputs, four voltage inputs, humidity and its temperature, the sampling period or schedule and the
// transmit power, on three tabs. PardoConfiguration loads and saves; the window shows it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/models/ModelConfigDialog.h"
#include "config/models/ModelConfiguration.h"
#include "config/NodeConfiguration.h"
#include "config/models/SampleSchedule.h"

class CNode;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace pellum::config
{
class StepSpin;
class TypedSpin;

// The length is part of each array's type, so adding an entry means changing the number here and
// in the definition together.
extern const std::array<std::string, 10> PARDO_THERMOCOUPLE_TYPES;
extern const std::array<std::string, 8> PARDO_THERMOCOUPLE_RANGES;
extern const std::array<std::string, 8> PARDO_VOLTAGE_RANGES;

// The enum is unscoped, so a key converts to int and the key for one voltage input can be reached
// by adding to a first key. By the ranges noted below, input n sits at the first key plus n - 1:
// input 3 has slope 10, offset 14 and unit 18. A new key must stay out of these runs.
enum PardoKey : int
{
    PARDO_ACTIVE_CHANNELS = 0,
    PARDO_TC_TYPE = 2,
    PARDO_TC_RANGE = 3,
    PARDO_TC_FILTER = 4,
    PARDO_PERIOD = 5,
    PARDO_VOLTAGE_RANGE = 6,
    PARDO_VOLTAGE_FILTER = 7,
    PARDO_SLOPE_FIRST = 8,  // 8..11, voltage inputs 1..4
    PARDO_OFFSET_FIRST = 12, // 12..15
    PARDO_UNIT_FIRST = 16,   // 16..19
    PARDO_TX_POWER = 20,
    PARDO_SAMPLE_RATE = 21,
    PARDO_UNLIMITED = 22,
    PARDO_DURATION = 23,
    PARDO_ACTION = 24,
    PARDO_BOOT_MODE = 25,
    PARDO_INACTIVITY = 26,
};

// The default slope and offset change nothing, as 1 times a reading plus 0 is the reading. The
// unit starts at -1, which is no valid index, so it needs a check before any lookup in the unit
// list.
struct PardoVoltageInput
{
    int unit = -1; // index into the unit list
    float slope = 1;
    float offset = 0;
};

struct PardoForm : ScheduleForm, TxPowerChoices
{
    bool samplingVariant = false;
    std::array<bool, 8> checked{};
    double period = 0.5;
    std::string clock = "--";
    bool txSelectable = false;
    bool highCapacity = false;
    int type = 0;
    int range = 0;
    std::string rangeText;
    int filter = 0;
    int voltageRange = 0;
    int voltageFilter = -1;
    std::vector<Choice> units; // value: unit code
    std::array<PardoVoltageInput, 4> inputs;
};

// The node is held as a plain pointer and no destructor is declared, so the node is not freed here
// and has to outlive this object.
class PardoConfiguration
{
  public:
    explicit PardoConfiguration(CNode* node);
    int Load(QWidget* parent);
    // 0 saved or nothing to save, -1 failed (every change kept).
    int Save(QWidget* parent);
    const PardoForm& Form() const { return m_form; }
    const ChangeSet& Changes() const { return m_changes; }
    CNode* Node() const { return m_node; }
    double Period() const { return m_schedule.Period(); }
    double Duration() const { return m_schedule.Duration(); }
    int SweepLimit() const { return m_schedule.SweepLimit(); }
    std::string BandwidthText() const;

    // Channel 8 used directly as an index would run past PardoForm::checked, whose last index is
    // 7.
    void SetChannelChecked(int channel, bool checked); // 1..8
    void SetPeriod(double seconds);
    void SetTxPower(int index);
    void SetRate(int index) { m_schedule.SetRate(index); }
    void SetUnlimited(bool unlimited) { m_schedule.SetUnlimited(unlimited); }
    void SetDuration(double seconds) { m_schedule.SetDuration(seconds); }
    void StepDuration(int direction) { m_schedule.StepDuration(direction); }
    // The step starts from the form's current period and goes through SetPeriod, so it is handled
    // like any other period that is set.
    void StepPeriod(int direction) { SetPeriod(StepSamplingPeriod(m_form.period, direction)); }
    void SetAction(int index) { m_schedule.SetAction(index); }
    void SetBootMode(int index) { m_schedule.SetBootMode(index); }
    void SetInactivity(int seconds, bool disabled) { m_schedule.SetInactivity(seconds, disabled); }
    void SetType(int index);
    void SetRange(int index);
    void SetFilter(int index);
    void SetVoltageRange(int index);
    void SetVoltageFilter(int index);
    void SetUnit(int input, int index); // input 1..4
    void SetSlope(int input, float slope);
    void SetOffset(int input, float offset);
    int MatchClock();

  private:
    void updateRangeText();
    bool readWords(ModelLoad& load);
    void applyCalibrations(ModelLoad& load);
    bool readEventWords(ModelLoad& load);
    void fillChoices(ModelLoad& load);
    // The load is const here, unlike in the four steps above that take it, so this step can read
    // it but not alter it.
    void fillInputs(const ModelLoad& load);

    CNode* m_node;
    int m_modelType;
    PardoForm m_form;
    ChangeSet m_changes;
    // Members are initialised in the order of declaration, and this initialiser uses m_form,
    // m_changes and m_node, so m_schedule must stay below all three.
    SampleSchedule m_schedule{m_form, m_changes, m_node,
                              {PARDO_SAMPLE_RATE, PARDO_UNLIMITED, PARDO_DURATION, PARDO_ACTION, PARDO_BOOT_MODE,
                               PARDO_INACTIVITY}};
};
} // namespace pellum::config

class PardoConfigContainer : public pellum::config::ModelConfigDialog
{
  public:
    PardoConfigContainer(CNode* node, QWidget* parent = nullptr);
    bool Initialize();
    pellum::config::PardoConfiguration& Logic() { return m_logic; }

    // The single pointers have no initialiser, unlike the arrays, so the constructor has to set
    // each one before anything reads it.
    QTabWidget* m_tabs; // 11412
    std::array<QCheckBox*, 8> m_channels{};
    QLineEdit* m_period;
    pellum::config::StepSpin* m_periodSpin; // 11370
    QLabel* m_clock;
    QPushButton* m_matchClock;
    QComboBox* m_txPower;
    QWidget* m_samplingGroup;
    QComboBox* m_rate;
    QCheckBox* m_unlimited;
    QLineEdit* m_duration;
    pellum::config::StepSpin* m_durationSpin; // 11307
    QLabel* m_bandwidth;
    QComboBox* m_action;
    QComboBox* m_bootMode;
    pellum::config::TypedSpin* m_inactivity; // 11051
    QCheckBox* m_inactivityOff;
    QWidget* m_clockRows;
    QComboBox* m_type;
    QComboBox* m_range;
    QLabel* m_rangeText;
    QComboBox* m_filter;
    std::array<QComboBox*, 4> m_units{};
    std::array<QLineEdit*, 4> m_slopes{};
    std::array<QLineEdit*, 4> m_offsets{};
    QComboBox* m_voltageRange;
    QComboBox* m_voltageFilter;

  protected:
    int save() override;
    void refresh() override;

  private:
    QWidget* generalPage();
    QWidget* thermocouplePage();
    QWidget* voltagePage();

    // The configuration lives exactly as long as the window, so a reference taken from Logic()
    // must not be kept beyond it.
    pellum::config::PardoConfiguration m_logic;
    bool m_filling = false;
};
