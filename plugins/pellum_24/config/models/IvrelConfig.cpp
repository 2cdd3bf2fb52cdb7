/*
 * Reads a node's alarm and sampling words into a form, lets the window edit that form, and writes
 * back the words whose settings were marked as changed. Load fills the form directly, in Celsius;
 * after that the setters clamp each value and mark its key, and Save turns the marked keys into
 * node words. The window copies the form into its controls in refresh and sends edits to the
 * setters, with m_filling keeping its own updates from counting as edits. Load has to succeed
 * before the controls hold anything from the node.
 */
#include "config/models/IvrelConfig.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <chrono>
#include <algorithm>
#include <cmath>

#include "config/models/DialogWidgets.h"
#include "model/CNode.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "tables/OptionTables.h"

namespace pellum::config
{
namespace
{
// The same locations serve the single reads, the lookups after a page download and the writes, so
// a changed number moves all three together.
constexpr std::uint16_t kRate = 300;
constexpr std::uint16_t kThreshold = 302;
constexpr std::uint16_t kPeriod = 312;
constexpr std::uint16_t kTemperatureLow = 324;
constexpr std::uint16_t kTemperatureHigh = 326;
constexpr std::uint16_t kRhLow = 328;
constexpr std::uint16_t kRhHigh = 330;

// Halves go up, also below zero: -2.5 gives -2, where std::round would give -3.
int roundHalfUp(double x)
{
    return static_cast<int>(std::floor(x + 0.5));
}
} // namespace

// Fahrenheit is rounded to whole degrees Celsius before the 60 is taken off: 100 °F is 37.8, so
// 38, and the result is -22. The result is often negative and has to be written as a signed word.
int TemperatureToRaw(int value, bool celsius)
{
    return celsius ? value - 60 : roundHalfUp((value - 32) / 1.8) - 60;
}

// 21 °C is 69.8 and gives 70. A whole Celsius value survives the trip to Fahrenheit and back,
// because the rounding error of half a degree Fahrenheit is under a third of a degree Celsius.
int FahrenheitOf(int celsius)
{
    return roundHalfUp(celsius * 1.8 + 32);
}

// Several Fahrenheit values can share one Celsius value, so the trip from Fahrenheit is not exact:
// 71 °F gives 22 °C, which converts back to 72 °F.
int CelsiusOf(int fahrenheit)
{
    return roundHalfUp((fahrenheit - 32) / 1.8);
}

// Returns 0 on success and -1 when the connection, a read or the close fails or the user cancels.
// A failed close comes after the form was filled, so the form alone does not tell that the load
// succeeded.
int IvrelConfiguration::Load(QWidget* parent)
{
    ModelLoad load(m_node, parent, "Loading Information", 45, "Loading Node Information");
    if (!load.Open("Opening connection", "Testing connection", 1))
        return -1;
    load.Step("Attempting page download");
    bool paged = false;
    // Up to five tries, with a look at the cancel state after each one, so that a cancel is not
    // held up by the remaining tries.
    for (int i = 0; i < 5 && !paged; ++i)
    {
        paged = load.Page(1, 1);
        if (load.Cancelled())
            return -1;
    }
    // The words are read one by one only when no try brought the page; either way load.At serves
    // them below.
    if (!paged && !load.ReadAll({{kRate, "Loading Accelerometer sample rate"},
                                 {kThreshold, "Loading Accelerometer alarm threshold"},
                                 {kPeriod, "Loading Temperature/RH sample period"},
                                 {kTemperatureLow, "Loading Temperature low alarm threshold"},
                                 {kTemperatureHigh, "Loading Temperature high alarm threshold"},
                                 {kRhLow, "Loading RH low alarm threshold"},
                                 {kRhHigh, "Loading RH high alarm threshold"}}))
        return -1;
    IvrelForm& f = m_form;
    f.rates.clear();
    // Stays in force when the node's word matches no row of the table. Nothing is marked by this,
    // so a save leaves the unknown word alone unless the user picks a rate.
    f.rate = 2; // "100 Hz"
    for (const SRateOption& r : SAMPLE_RATES_400HZ)
    {
        // The row about to be appended will get the index rates.size(), so this test must come
        // before the push_back.
        if (r.code == load.At(kRate))
            f.rate = static_cast<int>(f.rates.size());
        f.rates.push_back({r.text, r.code});
    }
    // A word beyond its spin's range is shown at the range's edge, and what is shown is what a unit change converts
    // and a save writes.
    f.fahrenheit = false;
    // One count is 1/16 g and fractions are dropped: 40 counts are 2.5 g and show as 2. Save
    // multiplies by 16, so a marked threshold of 2 is written as 32.
    f.thresholdG = std::clamp(static_cast<int>(std::trunc(load.At(kThreshold) * 62.5 / 1000)), 0, 16);
    f.period = std::clamp<int>(load.At(kPeriod), 1, 600);
    // The word is signed and holds the temperature less 60: 65496 is -40 and shows as 20 °C.
    // TemperatureMaximum depends on the unit, so fahrenheit must already be false here to give
    // 120.
    f.temperatureHigh =
        std::clamp(static_cast<std::int16_t>(load.At(kTemperatureHigh)) + 60, -40, TemperatureMaximum());
    f.temperatureLow = std::clamp(static_cast<std::int16_t>(load.At(kTemperatureLow)) + 60, -40, TemperatureMaximum());
    f.rhHigh = std::clamp<int>(load.At(kRhHigh), 0, 100);
    f.rhLow = std::clamp<int>(load.At(kRhLow), 0, 100);
    load.Step("Closing connection");
    load.Linger(45, std::chrono::milliseconds(250));
    if (!load.Close())
        return -1;
    // Comes last, once the form holds the node's values, so that tracking covers the user's edits.
    m_changes.StartTracking();
    return 0;
}

// An index outside the list, such as the -1 of an empty selection, is ignored and marks nothing.
void IvrelConfiguration::SetRate(int index)
{
    if (index >= 0 && index < static_cast<int>(m_form.rates.size()))
        m_form.rate = index, m_changes.Mark(SHOCK_RATE);
}

// Marks the key even when the value is the one already held; the other value setters do the same.
void IvrelConfiguration::SetThreshold(int g)
{
    m_form.thresholdG = std::clamp(g, 0, 16);
    m_changes.Mark(SHOCK_THRESHOLD);
}

void IvrelConfiguration::SetPeriod(int seconds)
{
    m_form.period = std::clamp(seconds, 1, 600);
    m_changes.Mark(SHOCK_PERIOD);
}

// The value is in the unit shown. The lower limit needs no unit test, since -40 is the same
// temperature on both scales; the upper one is 120 °C or 248 °F.
void IvrelConfiguration::SetTemperatureHigh(int value)
{
    m_form.temperatureHigh = std::clamp(value, -40, TemperatureMaximum());
    m_changes.Mark(SHOCK_TEMPERATURE_HIGH);
}

void IvrelConfiguration::SetTemperatureLow(int value)
{
    m_form.temperatureLow = std::clamp(value, -40, TemperatureMaximum());
    m_changes.Mark(SHOCK_TEMPERATURE_LOW);
}

void IvrelConfiguration::SetRhHigh(int percent)
{
    m_form.rhHigh = std::clamp(percent, 0, 100);
    m_changes.Mark(SHOCK_RH_HIGH);
}

void IvrelConfiguration::SetRhLow(int percent)
{
    m_form.rhLow = std::clamp(percent, 0, 100);
    m_changes.Mark(SHOCK_RH_LOW);
}

// Does nothing when the unit is already the one asked for, as converting twice would spoil the
// values.
void IvrelConfiguration::SetFahrenheit(bool fahrenheit)
{
    IvrelForm& f = m_form;
    if (fahrenheit == f.fahrenheit)
        return;
    auto convert = fahrenheit ? &FahrenheitOf : &CelsiusOf;
    f.temperatureHigh = convert(f.temperatureHigh);
    f.temperatureLow = convert(f.temperatureLow);
    f.fahrenheit = fahrenheit;
    // Both thresholds are marked because rounding can change them, so switching the unit alone
    // gives Save something to write.
    m_changes.Mark(SHOCK_TEMPERATURE_HIGH);
    m_changes.Mark(SHOCK_TEMPERATURE_LOW);
}

// Equal thresholds are refused as well. Both temperatures are in the same unit, so they compare
// without conversion.
bool IvrelConfiguration::validate(QWidget* parent) const
{
    auto refuse = [parent](const char* text)
    {
        halvane::Prompt(parent, text, "Alarm Threshold Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Error);
        return false;
    };
    if (m_form.temperatureLow >= m_form.temperatureHigh)
        return refuse("The Temperature high alarm threshold is below\nthe Temperature low alarm threshold.\n\nPlease "
                      "correct these values.");
    if (m_form.rhLow >= m_form.rhHigh)
        return refuse("The RH high alarm threshold is below\nthe RH low alarm threshold.\n\nPlease correct these values.");
    return true;
}

int IvrelConfiguration::Save(QWidget* parent)
{
    if (m_changes.Empty())
        return 0;
    // The whole form is checked, even if only the rate changed, and before the node is contacted.
    // A form without changes has already returned 0 and is not checked.
    if (!validate(parent))
        return -2;
    const IvrelForm& f = m_form;
    const bool celsius = !f.fahrenheit;
    struct Row
    {
        int key;
        const char* text;
        std::uint16_t location;
        int value;
        WriteKind kind;
    };
    // Each row's value is worked out whether or not its key is marked, hence the guard against a
    // rate of -1 as an index. The order of the rows is the order of the writes.
    const Row rows[] = {
        {SHOCK_RATE, "Saving accelerometer sample rate", kRate, f.rate >= 0 ? f.rates[static_cast<std::size_t>(f.rate)].value : 0,
         WriteKind::Word},
        {SHOCK_THRESHOLD, "Saving accelerometer alarm threshold", kThreshold, f.thresholdG * 16, WriteKind::Word},
        {SHOCK_PERIOD, "Saving temp/rh sample period", kPeriod, f.period, WriteKind::Word},
        {SHOCK_TEMPERATURE_LOW, "Saving temperature low alarm threshold", kTemperatureLow,
         TemperatureToRaw(f.temperatureLow, celsius), WriteKind::SignedWord},
        {SHOCK_TEMPERATURE_HIGH, "Saving temperature high alarm threshold", kTemperatureHigh,
         TemperatureToRaw(f.temperatureHigh, celsius), WriteKind::SignedWord},
        {SHOCK_RH_LOW, "Saving RH low alarm threshold", kRhLow, f.rhLow, WriteKind::Word},
        {SHOCK_RH_HIGH, "Saving RH high alarm threshold", kRhHigh, f.rhHigh, WriteKind::Word},
    };
    SaveSequence s;
    s.title = "Saving Node Information";
    s.upper = 55;
    s.openText = "Opening Node Connection";
    s.verifyText = "Testing Connection";
    for (const Row& r : rows)
        if (m_changes.Has(r.key))
        {
            SettingWrite w;
            w.text = r.text;
            w.location = r.location;
            // A negative value wraps to its 16-bit form: 20 °C is -40 and goes out as 65496, which
            // Load turns back into 20.
            w.value = static_cast<std::uint16_t>(r.value);
            w.kind = r.kind;
            s.writes.push_back(w);
        }
    s.cycleText = "Cycling power on the node";
    s.closeText = "Closing node connection";
    s.doneWait = std::chrono::milliseconds(500);
    if (RunSave(m_node, parent, s) != 0)
        return -1;
    // Reached only after a successful save; on failure the marks remain and the next Save writes
    // the same settings again.
    m_changes.Clear();
    return 0;
}
} // namespace pellum::config

using namespace pellum::config;

IvrelConfig::IvrelConfig(CNode* node, QWidget* parent) : ModelConfigDialog(parent, "Ivrel Configuration"), m_logic(node)
{
    // The edits take two characters (the threshold) or three; what they can hold is what may be typed.
    auto spin = [this](int low, int high, int length)
    {
        const int widest = length == 2 ? 99 : 999;
        return new TypedSpin(this, low, high, low < 0 ? -99 : 0, widest, length);
    };
    m_rate = new QComboBox(this);
    m_threshold = spin(0, 16, 2);
    m_period = spin(1, 600, 3);
    // These are the Celsius limits; refresh replaces them when the unit changes.
    m_temperatureHigh = spin(-40, 120, 3);
    m_temperatureLow = spin(-40, 120, 3);
    m_unit = new QComboBox(this);
    m_unit->addItem("°C", 0);
    m_unit->addItem("°F", 1);
    m_rhHigh = spin(0, 100, 3);
    m_rhLow = spin(0, 100, 3);
    auto* form = new QFormLayout;
    form->addRow("Accelerometer Sample Rate:", m_rate);
    form->addRow("Accelerometer Alarm Threshold:", m_threshold);
    form->addRow("Temperature/ RH Sample Period:", m_period);
    auto* temperature = new QHBoxLayout;
    temperature->addWidget(new QLabel("High:", this));
    temperature->addWidget(m_temperatureHigh);
    temperature->addWidget(new QLabel("Low:", this));
    temperature->addWidget(m_temperatureLow);
    temperature->addWidget(m_unit);
    form->addRow("Temperature Alarm Threshold:", temperature);
    auto* rh = new QHBoxLayout;
    rh->addWidget(new QLabel("High:", this));
    rh->addWidget(m_rhHigh);
    rh->addWidget(new QLabel("Low:", this));
    rh->addWidget(m_rhLow);
    form->addRow("RH Alarm Threshold:", rh);
    body()->addLayout(form);

    // activated fires on the user's choice and not on setCurrentIndex, so the two combo boxes need
    // no m_filling test.
    connect(m_rate, &QComboBox::activated, this, [this](int i) { m_logic.SetRate(i); });
    auto bind = [this](TypedSpin* box, void (IvrelConfiguration::*set)(int))
    {
        box->OnValueKeepingLast(this, [this, set](int v)
                                {
                                    // Without this test, refresh would mark settings as changed
                                    // merely by showing them.
                                    if (!m_filling)
                                        (m_logic.*set)(v);
                                });
    };
    bind(m_threshold, &IvrelConfiguration::SetThreshold);
    bind(m_period, &IvrelConfiguration::SetPeriod);
    bind(m_temperatureHigh, &IvrelConfiguration::SetTemperatureHigh);
    bind(m_temperatureLow, &IvrelConfiguration::SetTemperatureLow);
    bind(m_rhHigh, &IvrelConfiguration::SetRhHigh);
    bind(m_rhLow, &IvrelConfiguration::SetRhLow);
    connect(m_unit, &QComboBox::activated, this, [this](int i)
            {
                m_logic.SetFahrenheit(i == 1);
                // Shows the converted thresholds and moves their limits to the new unit.
                refresh();
            });
}

bool IvrelConfig::Initialize()
{
    if (m_logic.Load(this) != 0)
        return false;
    refresh();
    return true;
}

void IvrelConfig::refresh()
{
    m_filling = true;
    const IvrelForm& f = m_logic.Form();
    fillCombo(m_rate, f.rates, f.rate);
    m_threshold->setValue(f.thresholdG);
    m_period->setValue(f.period);
    // The limits go first, so that a value such as 248 °F is set with the Fahrenheit range already
    // in place.
    m_temperatureHigh->SetBounds(-40, m_logic.TemperatureMaximum());
    m_temperatureLow->SetBounds(-40, m_logic.TemperatureMaximum());
    m_temperatureHigh->setValue(f.temperatureHigh);
    m_temperatureLow->setValue(f.temperatureLow);
    m_unit->setCurrentIndex(f.fahrenheit ? 1 : 0);
    m_rhHigh->setValue(f.rhHigh);
    m_rhLow->setValue(f.rhLow);
    m_filling = false;
}

int IvrelConfig::save()
{
    return m_logic.Save(this);
}
