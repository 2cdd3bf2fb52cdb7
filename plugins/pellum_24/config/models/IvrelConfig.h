#pragma once
// "Ivrel Configuration": the shock node's accelerometer rate and alarm, its temperature and humidity period and
// alarm thresholds. IvrelConfiguration loads and saves; the window shows it.
#include <array>
#include <cstdint>
#include <vector>

#include "config/models/ModelConfigDialog.h"
#include "config/models/ModelConfiguration.h"
#include "config/NodeConfiguration.h"
#include "config/TypedSpin.h"

class CNode;
class QComboBox;

namespace pellum::config
{
enum IvrelKey : int
{
    SHOCK_RATE,
    SHOCK_THRESHOLD,
    SHOCK_PERIOD,
    SHOCK_TEMPERATURE_LOW,
    SHOCK_TEMPERATURE_HIGH,
    SHOCK_RH_LOW,
    SHOCK_RH_HIGH,
};

// Thresholds as the node keeps them: °C − 60 in a signed word; °F is rounded to whole °C first.
int TemperatureToRaw(int value, bool celsius);
int FahrenheitOf(int celsius);
int CelsiusOf(int fahrenheit);

struct IvrelForm
{
    std::vector<Choice> rates; // value: Hz
    int rate = -1;
    int thresholdG = 0;
    int period = 1;
    bool fahrenheit = false;
    int temperatureHigh = 0; // in the unit shown
    int temperatureLow = 0;
    int rhHigh = 0;
    int rhLow = 0;
};

class IvrelConfiguration
{
  public:
    explicit IvrelConfiguration(CNode* node) : m_node(node) {}
    int Load(QWidget* parent);
    // 0 saved or nothing to save, -1 failed (changes kept), -2 the thresholds are in the wrong order (told so).
    int Save(QWidget* parent);
    const IvrelForm& Form() const { return m_form; }
    const ChangeSet& Changes() const { return m_changes; }

    void SetRate(int index);
    void SetThreshold(int g);
    void SetPeriod(int seconds);
    void SetTemperatureHigh(int value);
    void SetTemperatureLow(int value);
    void SetRhHigh(int percent);
    void SetRhLow(int percent);
    void SetFahrenheit(bool fahrenheit);
    int TemperatureMaximum() const { return m_form.fahrenheit ? 248 : 120; }

  private:
    bool validate(QWidget* parent) const;

    CNode* m_node;
    IvrelForm m_form;
    ChangeSet m_changes;
};
} // namespace pellum::config

class IvrelConfig : public pellum::config::ModelConfigDialog
{
  public:
    IvrelConfig(CNode* node, QWidget* parent = nullptr);
    bool Initialize();
    pellum::config::IvrelConfiguration& Logic() { return m_logic; }

    QComboBox* m_rate;                            // 11483
    pellum::config::TypedSpin* m_threshold;       // 11485
    pellum::config::TypedSpin* m_period;          // 11370
    pellum::config::TypedSpin* m_temperatureHigh; // 11372
    pellum::config::TypedSpin* m_temperatureLow;  // 11374
    QComboBox* m_unit;                            // 11486
    pellum::config::TypedSpin* m_rhHigh;          // 11376
    pellum::config::TypedSpin* m_rhLow;           // 11378

  protected:
    int save() override;
    void refresh() override;

  private:
    pellum::config::IvrelConfiguration m_logic;
    bool m_filling = false;
};
