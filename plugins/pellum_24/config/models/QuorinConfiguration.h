#pragma once
// The thermocouple nodes' configuration (the Quorin family, the Pardo-Mini and the Zantor) without its widgets:
// the load of every setting, the lists and rules between the controls, and the save of what the user changed.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "NodeEEprom.h"
#include "config/models/ModelConfiguration.h"
#include "config/NodeConfiguration.h"
#include "config/models/SampleSchedule.h"

class CNode;
class QWidget;

namespace pellum::config
{
extern const std::array<SWordChoice, 10> QUORIN_THERMOCOUPLE_TYPES;
extern const std::array<std::string, 8> QUORIN_INPUT_RANGES;
extern const std::array<std::string, 8> QUORIN_VOLTAGE_RANGES;

// The models this dialog configures.
bool IsQuorinModel(int modelType);

enum QuorinKey : int
{
    TC_ACTIVE_CHANNELS,
    TC_COEFFICIENTS,
    TC_FILTER,
    TC_RANGE,
    TC_TYPE,
    TC_PERIOD,
    TC_TX_POWER,
    TC_SAMPLE_RATE,
    TC_UNLIMITED,
    TC_DURATION,
    TC_ACTION,
    TC_CHECK_RADIO,
    TC_INACTIVITY,
    TC_BEACON_LOST,
    TC_BOOT_MODE,
};

struct QuorinChannelUnit
{
    std::vector<Choice> units; // value: unit code
    int selected = -1;
    float slope = 1;
    float offset = 0;
    bool editable = false; // the slope and offset edits
    // The unit the node stores stays until the user picks one from the list.
    bool picked = false;
};

struct QuorinForm : ScheduleForm, TxPowerChoices
{
    int modelType = 0;
    bool newModel = false;  // sampled by rate and duration
    bool newTcMode = false; // units and coefficients per channel, measurement type
    bool voltageMode = false;
    int channelCount = 8;
    std::array<bool, 8> checked{};
    std::array<bool, 8> boxEnabled{};
    std::array<std::string, 8> channelNames;
    bool temperatureEnabled = true; // the "Temperature" button
    bool voltageEnabled = true;     // the "Voltage" button
    bool typeListEnabled = true;
    bool rangeListEnabled = true;
    std::vector<Choice> types; // value: type code
    int type = -1;
    std::vector<std::string> ranges;
    int range = -1;
    std::string rangeText;
    std::vector<std::string> filters;
    int filter = 0;
    double period = 0.5; // legacy group, seconds
    std::string clock = "--";
    bool txSelectable = false;
    int firstRateIndex = 11;
    int checkRadio = 0; // "1 s" .. "14 s"
    int beaconMinutes = 2;
    bool beaconEnabled = false;
    bool rhEnabledByRate = true;
    std::array<QuorinChannelUnit, 8> units;
    std::string outputLabel = "Output = m(°C) + b";
    bool polynomialShown = false;
};

class QuorinConfiguration
{
  public:
    explicit QuorinConfiguration(CNode* node);

    // 0 loaded; -1 the node could not be read or the user cancelled (the dialog must not show).
    int Load(QWidget* parent);
    // 1 saved, 0 nothing to save, -1 failed or cancelled (every change kept for the next save).
    int Save(QWidget* parent);

    const QuorinForm& Form() const { return m_form; }
    const ChangeSet& Changes() const { return m_changes; }
    bool AnyChange() const { return m_changes.Pending() || polynomialDirty() != 0; }
    CNode* Node() const { return m_node; }
    double Period() const { return m_schedule.Period(); }
    double Duration() const { return m_schedule.Duration(); }
    int SweepLimit() const { return m_schedule.SweepLimit(); }

    // The user's edits.
    void SetChannelChecked(int channel, bool checked); // 1..8
    void ChooseMeasurement(bool voltage);
    void SetType(int index);
    void SetRange(int index);
    void SetFilter(int index);
    void SetPeriod(double seconds); // on leaving the edit
    void SetTxPower(int index);
    void SetRate(int index);
    void SetUnlimited(bool unlimited) { m_schedule.SetUnlimited(unlimited); }
    void SetDuration(double seconds) { m_schedule.SetDuration(seconds); } // on leaving the edit
    void StepDuration(int direction) { m_schedule.StepDuration(direction); }
    void StepPeriod(int direction) { SetPeriod(StepSamplingPeriod(m_form.period, direction)); }
    void SetAction(int index) { m_schedule.SetAction(index); }
    void SetBootMode(int index) { m_schedule.SetBootMode(index); }
    void SetCheckRadio(int index);
    void SetInactivity(int seconds, bool disabled) { m_schedule.SetInactivity(seconds, disabled); }
    void SetBeaconLost(int minutes, bool enabled);
    void SetUnit(int channel, int index);
    void SetSlope(int channel, float slope);
    void SetOffset(int channel, float offset);
    int MatchClock();
    EE_Polynomial& Polynomial() { return m_polynomial; }

  private:
    void layOut();
    bool readWords(ModelLoad& load);
    void applyCalibrations(const ModelLoad& load);
    bool readModelWords(ModelLoad& load);
    void fillRates(const FeatureSet* features);
    bool readEventWords(ModelLoad& load, const FeatureSet* features);
    void fillInputs(const ModelLoad& load);
    bool fillRadio(ModelLoad& load);
    void setMeasurementType(bool voltage, bool reset);
    void fillChannelUnits(bool reset);
    void updateChannelControls(int channel);
    void updateRangeText();
    void updateRateDependent();
    void defaultCoefficients(int channel);
    int polynomialDirty() const;
    bool zantor() const;
    std::vector<SettingWrite> writes();

    CNode* m_node;
    QuorinForm m_form;
    ChangeSet m_changes;
    NodeWords m_words; // as loaded, then as written
    EE_Polynomial m_polynomial;
    SampleSchedule m_schedule{m_form, m_changes, m_node,
                              {TC_SAMPLE_RATE, TC_UNLIMITED, TC_DURATION, TC_ACTION, TC_BOOT_MODE, TC_INACTIVITY}};
};
} // namespace pellum::config
