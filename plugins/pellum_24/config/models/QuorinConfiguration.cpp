/*
 * Turns the words stored in a thermocouple node into a form that can be edited, and the edits back
 * into words to write. Load runs first: it reads the words, fills the lists in m_form and keeps
 * the raw values in m_words. The edit methods then change m_form alone and mark a key in
 * m_changes, correcting dependent settings on the way. Save asks writes() for the list of words
 * those marks call for, hands it to RunSave, and clears marks and refreshes m_words only on
 * success. The edit methods index lists that Load fills, so they are of use only after it has
 * returned 0.
 */
#include "config/models/QuorinConfiguration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "PellumHost.h"
#include "config/SamplingTiming.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/Pause.h"
#include "services/IProgress.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"
#include "tables/UnitTables.h"

namespace pellum::config
{
// Position and code agree, and code here relies on both: entry 0 is the one choice of voltage
// mode, entries 1 to 9 those of temperature mode, and the position picks the row of the range
// tables in updateRangeText. Reordering would break all three.
const std::array<SWordChoice, 10> QUORIN_THERMOCOUPLE_TYPES = {{{"Uncompensated (NONE)", 0},
                                                                {"K", 1},
                                                                {"J", 2},
                                                                {"R", 3},
                                                                {"S", 4},
                                                                {"T", 5},
                                                                {"E", 6},
                                                                {"B", 7},
                                                                {"N", 8},
                                                                {"Polynomial", 9}}};
// The position is the gain word itself: "146.25 mV" at index 3 is stored as 3 in word 128.
const std::array<std::string, 8> QUORIN_INPUT_RANGES = {
    "1.147 V",          "585 mV",     "292.5 mV", "146.25 mV", "73.125 mV (Wide)", "36.5625 mV (Standard)",
    "18.2825 mV",       "9.140625 mV (Narrow)"};
// Same order and same gain values as QUORIN_INPUT_RANGES, but for voltage mode, where
// setMeasurementType picks index 5 by default.
const std::array<std::string, 8> QUORIN_VOLTAGE_RANGES = {"1.147 V",  "585 mV",     "292.5 mV",   "146.25 mV",
                                                          "73.125 mV", "36.5625 mV", "18.2825 mV", "9.140625 mV"};

namespace
{
constexpr int kLoadSteps = 45;
constexpr int kSaveSteps = 55;
constexpr int kChannelSeven = 6; // the cold-junction channel keeps the temperature units in both modes
constexpr int kUnitCelsius = 9;
constexpr int kUnitMillivolts = 7;
constexpr std::uint16_t kUnlimitedSweeps = 0x7400;

// The 0 stands for "other" and has to stay last in both lists, because fillChannelUnits falls back
// to index 3 when a channel's unit is not listed. Both lists need four entries for the same
// reason.
const std::array<int, 4> kTemperatureUnits = {9, 11, 10, 0};
const std::array<int, 4> kVoltageUnits = {7, 8, 6, 0};

// Address of a channel's calibration record, with k counted from 0: channel 1 is at 150, channel 8
// at 220. The unit word is at +0, the slope float at +2 and the offset float at +6, ten bytes in
// all.
std::uint16_t calibrationBlock(int k)
{
    return static_cast<std::uint16_t>(150 + 10 * k);
}
} // namespace

bool IsQuorinModel(int t)
{
    return GetConfigWindow(t) == CONFIG_WINDOW_QUORIN;
}

// The node is kept as a plain pointer and used by nearly every method, so it must not be null and
// must outlive this object.
QuorinConfiguration::QuorinConfiguration(CNode* node) : m_node(node)
{
    m_form.modelType = node->m_modelType;
}

// A node without a feature set counts as not being a Zantor, so its polynomials are neither read
// nor saved.
bool QuorinConfiguration::zantor() const
{
    FeatureSet* f = m_node->GetFeatureSet();
    return f && f->IsZantor();
}

// The zero for other nodes keeps the polynomial out of both AnyChange and Save, whatever
// m_polynomial holds.
int QuorinConfiguration::polynomialDirty() const
{
    return zantor() ? m_polynomial.GetDirtyCount() : 0;
}

// Needs only the model type, so it can run before the link opens. It must run before readWords,
// which chooses its words by newModel and channelCount. The channel arrays of the form hold eight
// entries, so the model's channel count may not exceed eight.
void QuorinConfiguration::layOut()
{
    QuorinForm& f = m_form;
    const int t = f.modelType;
    const STemperatureLayout layout = GetTemperatureLayout(t);
    f.newModel = IsQuorinModel(t) && !IsTemperatureLogger(t);
    f.channelCount = GetModelChannelCount(t);
    for (int i = 0; i < 6; ++i)
        f.channelNames[static_cast<std::size_t>(i)] = "Channel " + std::to_string(i + 1);
    f.channelNames[6] = "CJC Temp";
    f.channelNames[7] = "% RH";
    // Each set bit locks one box: a mask of 0xC0 disables the boxes of channels 7 and 8 and leaves
    // the first six enabled.
    for (std::size_t c = 0; c < f.boxEnabled.size(); ++c)
        f.boxEnabled[c] = (layout.lockedChannels >> c & 1u) == 0;
    // The cases only switch controls off or rename channels. A thermocouple model therefore keeps
    // the form's defaults, with every button and list enabled.
    switch (layout.inputs)
    {
    case INPUTS_HUMIDITY:
        f.temperatureEnabled = false;
        f.typeListEnabled = false;
        f.channelNames[6] = "Temp";
        break;
    case INPUTS_RTD:
        f.typeListEnabled = false;
        f.rangeListEnabled = false;
        f.voltageEnabled = false;
        f.channelNames[0] = "4-wire";
        f.channelNames[1] = "2-wire";
        f.channelNames[6] = "Internal Temp";
        break;
    case INPUTS_THERMOCOUPLE:
        break;
    }
    // Older models keep an empty list, and the bounds test in writes() then stops a boot mode from
    // being written for them.
    f.bootModes.clear();
    if (f.newModel)
        for (const SByteChoice& b : BOOT_MODE_OPTIONS_LDC_SYNC_2)
            f.bootModes.push_back({b.text, b.value});
}

// The load's phases, in their order: the words (a page, or word by word), the calibrations, the model's own words,
// the rates and actions, the event-driven words, the inputs, the radio and the clock. A phase that fails has let
// the load close the link and show why; the load then ends in -1.
int QuorinConfiguration::Load(QWidget* parent)
{
    QuorinForm& f = m_form;
    // The polynomial steps lengthen the progress range only for a node that has polynomials to
    // read.
    const int steps = kLoadSteps + (zantor() ? m_polynomial.GetStepCount() : 0);
    ModelLoad load(m_node, parent, HostText(447), steps, "Loading information");
    f.modelType = m_node->m_modelType;
    layOut();
    if (!load.Open(HostText(448), HostText(449), 1) || !readWords(load))
        return -1;
    load.ApplyIdentity();
    applyCalibrations(load);
    if (!readModelWords(load))
        return -1;
    // Fetched only now because readModelWords has just refreshed the feature set; a pointer taken
    // before that could describe the wrong firmware or be stale.
    FeatureSet* features = m_node->GetFeatureSet();
    fillRates(features);
    if (!readEventWords(load, features))
        return -1;
    fillInputs(load);
    if (!fillRadio(load))
        return -1;
    // Comes after fillInputs, which lists every filter, and after fillRadio, which loads the
    // schedule: the rate cuts the filter list down and may move the chosen filter. A negative rate
    // means none is chosen and would index outside the rates.
    if (f.rate >= 0)
        updateRateDependent();
    f.polynomialShown = zantor() && f.type >= 0 && f.types[static_cast<std::size_t>(f.type)].value == 9;
    load.Progress()->SetPos(kLoadSteps);
    if (!load.Close(HostText(472), std::chrono::milliseconds(250)))
        return -1;
    // Reached only when the link has closed properly, so a failed load never replaces the words of
    // an earlier one. Tracking starts last, once the form has been filled, so that it begins from
    // the loaded state.
    m_words = load.Words();
    m_changes.StartTracking();
    return 0;
}

// Tries the whole page first, since one download replaces dozens of single reads. If that fails,
// it reads word by word what the later phases look up with At; a word used there but missing from
// these lists must be read somewhere else.
bool QuorinConfiguration::readWords(ModelLoad& load)
{
    const QuorinForm& f = m_form;
    load.Step("Attempting page download.");
    if (load.Page(0, 5))
    {
        load.Progress()->SetPos(30);
        return true;
    }
    load.Step(HostText(462));
    m_node->ReadModelInfo(10);
    std::vector<WordRead> reads;
    if (f.newModel)
        reads = {{72, "Loading Sample Rate"},       {100, "Loading Unlimited Sampling Option"},
                 {16, "Loading Number of Sweeps"},  {38, "Loading LDC action information"},
                 {18, "Loading Boot Mode options"}, {66, "Loading Radio Interval"},
                 {70, "Loading Inactivity Timeout"}};
    const std::vector<WordRead> common = {{12, HostText(450)},
                                          {114, HostText(463)},
                                          {20, HostText(463)},
                                          {22, HostText(463)},
                                          {108, "Loading firmware version"},
                                          {120, HostText(464)},
                                          {118, HostText(465)},
                                          {94, HostText(466)},
                                          {84, "Loading Interval Time"},
                                          {130, "Loading Filter"},
                                          {128, "Loading Gain"}};
    reads.insert(reads.end(), common.begin(), common.end());
    // Five words for each channel: the unit word, then two words for each of the two floats.
    // Channel 2 reads 160, 162, 164, 166 and 168. Only the first carries a text, so the progress
    // line stays the same for the whole record.
    for (int k = 0; k < f.channelCount; ++k)
    {
        reads.push_back({calibrationBlock(k), "Loading Calibration Coefficients"});
        for (int w = 2; w <= 8; w += 2)
            reads.push_back({static_cast<std::uint16_t>(calibrationBlock(k) + w), ""});
    }
    // The newer models keep their type in word 306, which readModelWords reads after either path.
    if (!f.newModel)
        reads.push_back({212, "Loading Thermocouple Type"});
    return load.ReadAll(reads);
}

// Stores the records in the node itself, not in the form. fillChannelUnits later copies slope and
// offset from there, and writes() compares the edits with them, so this has to run before
// fillInputs.
void QuorinConfiguration::applyCalibrations(const ModelLoad& load)
{
    for (int k = 0; k < m_form.channelCount; ++k)
    {
        SChannelCalibration& cal = m_node->m_channels.m_calibrations[static_cast<std::size_t>(k)];
        // One word holds two numbers, the equation in the high byte and the unit in the low byte:
        // 0x0409 gives equation 4 and unit 9.
        const std::uint16_t action = load.At(calibrationBlock(k));
        cal.equation = action >> 8;
        cal.unit = action & 0xFF;
        cal.slope = load.FloatAt(static_cast<std::uint16_t>(calibrationBlock(k) + 2));
        cal.offset = load.FloatAt(static_cast<std::uint16_t>(calibrationBlock(k) + 6));
    }
}

// The polynomials, the newer models' thermocouple type and beacon words; the node's feature set follows its
// firmware from here.
bool QuorinConfiguration::readModelWords(ModelLoad& load)
{
    if (zantor())
    {
        load.Progress()->SetText(std::string("Loading Polynomial Options"));
        if (!m_polynomial.ReadFromNode(m_node, load.Progress()))
            return false;
    }
    if (m_form.newModel)
    {
        // Neither word is in the lists of readWords, so both are read here even when the page
        // download succeeded.
        if (!load.Read(306, "Loading Thermocouple Type") || !load.Read(260, "Loading Beacon Lost Timeout"))
            return false;
    }
    m_node->m_sampleRate = load.At(72);
    load.FeedRestorePoints();
    m_node->RefreshFeatureSet();
    return true;
}

// Sets newTcMode, on which fillInputs bases its types, ranges and units, so it must run first.
void QuorinConfiguration::fillRates(const FeatureSet* features)
{
    QuorinForm& f = m_form;
    f.newTcMode = features && features->SupportsFirmware729Options();
    const int ownFirstRate = GetTemperatureLayout(f.modelType).firstRate;
    // A model with a first rate of its own uses it; 0 means it has none, and then the features
    // decide between 9 and 11. Without a feature set the result is 11.
    f.firstRateIndex = ownFirstRate != 0                                       ? ownFirstRate
                       : (features && features->SupportsQuorin6ChOptions()) ? 9
                                                                            : 11;
    f.actions = SamplingActionChoices();
    f.rates.clear();
    // f.rate counts from the start of this shortened list, not from the start of the table: with a
    // first index of 9, rate 2 is table entry 11.
    for (std::size_t i = static_cast<std::size_t>(f.firstRateIndex); i < SAMPLE_RATES_4096HZ.size(); ++i)
        f.rates.push_back({SAMPLE_RATES_4096HZ[i].text, SAMPLE_RATES_4096HZ[i].code, SAMPLE_RATES_4096HZ[i].periodSeconds});
}

bool QuorinConfiguration::readEventWords(ModelLoad& load, const FeatureSet* features)
{
    m_form.txSelectable = false;
    // No support is not a failure: the load goes on with the transmit power left unselectable.
    if (!features || !features->SupportsEventDrivenSampling())
        return true;
    if (!load.Read(258) || !load.Read(280) || !load.Read(272))
        return false;
    m_form.txSelectable = TxPowerSelectable(load.At(258));
    return true;
}

// The channels, the thermocouple type with its ranges, and the filter.
void QuorinConfiguration::fillInputs(const ModelLoad& load)
{
    QuorinForm& f = m_form;
    // Bit 0 is channel 1. The boxes have to be filled before setMeasurementType, because whether a
    // channel's coefficients can be edited depends on its box.
    const std::uint16_t mask = load.At(12);
    for (int c = 0; c < f.channelCount; ++c)
        f.checked[static_cast<std::size_t>(c)] = (mask >> c) & 1;

    const std::uint16_t storedType = f.newModel ? load.At(306) : load.At(212);
    f.voltageMode = false;
    // The thermocouple options follow the firmware, on the older models too (whose measurement type stays hidden).
    if (f.newTcMode)
        setMeasurementType(storedType == 0, false);
    else
    {
        f.types.clear();
        for (const SWordChoice& t : QUORIN_THERMOCOUPLE_TYPES)
            f.types.push_back({t.text, t.value});
        f.ranges.assign(QUORIN_INPUT_RANGES.begin(), QUORIN_INPUT_RANGES.end());
    }
    // Looks the type up by code, because in temperature mode the list starts at K and position and
    // code differ by one. This also replaces the first entry that setMeasurementType selected. A
    // code not in the list leaves -1, which shows no range and writes no type.
    f.type = -1;
    for (std::size_t i = 0; i < f.types.size(); ++i)
        if (f.types[i].value == storedType)
            f.type = static_cast<int>(i);
    if (f.type >= 0)
        m_node->m_thermoType = storedType;
    f.range = -1;
    if (f.type >= 0)
    {
        const std::uint16_t gain = load.At(128);
        // Word 128 has two meanings. With the newer options in temperature mode it is a value to
        // be found in BANDWIDTH_OPTIONS; otherwise it is the list index itself, 0 to 7. A value
        // that fits neither leaves the range at -1, and writes() then sends no gain.
        const bool bandwidths = f.newTcMode && !f.voltageMode;
        if (!bandwidths && gain <= 7)
            f.range = gain;
        for (std::size_t i = 0; bandwidths && i < BANDWIDTH_OPTIONS.size(); ++i)
            if (BANDWIDTH_OPTIONS[i].value == gain)
                f.range = static_cast<int>(i);
    }
    updateRangeText();
    f.filters.clear();
    for (const SWordChoice& s : SETTLING_TIME_OPTIONS)
        f.filters.push_back(s.text);
    const std::uint16_t filter = load.At(130);
    // The word counts from 1 and the list from 0, so 3 selects index 2. Anything outside 1 to 12
    // shows the first filter.
    f.filter = filter >= 1 && filter <= 12 ? filter - 1 : 0;
    // The word counts 64ths of a second: 32 is 0.5 s.
    f.period = load.At(84) / 64.0;
}

// The newer models' schedule, radio interval and beacon, the transmit power, and the older models' clock.
bool QuorinConfiguration::fillRadio(ModelLoad& load)
{
    QuorinForm& f = m_form;
    if (f.newModel)
    {
        m_schedule.Load(load);
        // A stored 0 would divide by zero below, so it is taken as 7680, which is one second.
        const std::uint16_t interval = load.At(66) == 0 ? 7680 : load.At(66);
        const int seconds = 7680 / interval;
        // An interval of 1536 gives 5 s and index 4. Results outside 1 to 14 s, such as the 15 s
        // of 512, show the first choice.
        f.checkRadio = seconds - 1 >= 0 && seconds - 1 <= 13 ? seconds - 1 : 0;
        // Values outside 2 to 60 mean the timeout is off; the form then offers 2 minutes as a
        // starting value.
        const std::uint16_t beacon = load.At(260);
        f.beaconEnabled = beacon >= 2 && beacon <= 60;
        f.beaconMinutes = f.beaconEnabled ? beacon : 2;
    }
    // The assignment replaces only the transmit power part of the form and leaves the other fields
    // alone.
    if (f.txSelectable)
        static_cast<TxPowerChoices&>(f) = TxPowerChoicesFor(load.At(280), load.At(94));
    // Newer models have no clock to read here and succeed at once; for the others a failed clock
    // read fails the whole load.
    return f.newModel || load.ReadClock(f.clock, 5);
}

// Rebuilds the type, range and unit lists for one mode. With reset, used when the user switches,
// it also picks the default range and the default units. Without it, used by the load, the range
// is left for fillInputs to work out from the stored gain.
void QuorinConfiguration::setMeasurementType(bool voltage, bool reset)
{
    QuorinForm& f = m_form;
    f.voltageMode = voltage;
    f.types.clear();
    f.ranges.clear();
    if (!voltage)
    {
        for (std::size_t i = 1; i < QUORIN_THERMOCOUPLE_TYPES.size(); ++i)
            f.types.push_back({QUORIN_THERMOCOUPLE_TYPES[i].text, QUORIN_THERMOCOUPLE_TYPES[i].value});
        f.type = 0;
        m_node->m_thermoType = 1;
        for (const SWordChoice& b : BANDWIDTH_OPTIONS)
            f.ranges.push_back(b.text);
        if (reset)
            f.range = 1; // "Standard"
    }
    else
    {
        f.types.push_back({QUORIN_THERMOCOUPLE_TYPES[0].text, QUORIN_THERMOCOUPLE_TYPES[0].value});
        f.type = 0;
        m_node->m_thermoType = 0;
        f.ranges.assign(QUORIN_VOLTAGE_RANGES.begin(), QUORIN_VOLTAGE_RANGES.end());
        if (reset)
            f.range = 5; // "36.5625 mV"
    }
    if (reset)
        updateRangeText();
    fillChannelUnits(reset);
}

// Rebuilds each channel's unit list and selects either the mode's default unit or the stored one.
// Slope and offset come from the node in both cases; after a switch ChooseMeasurement overwrites
// them with defaults.
void QuorinConfiguration::fillChannelUnits(bool reset)
{
    QuorinForm& f = m_form;
    f.outputLabel = std::string("Output = m(") + GetUnitSymbol(f.voltageMode ? kUnitMillivolts : kUnitCelsius) + ") + b";
    for (int c = 0; c < f.channelCount; ++c)
    {
        QuorinChannelUnit& u = f.units[static_cast<std::size_t>(c)];
        const bool volts = f.voltageMode && c != kChannelSeven;
        u.units.clear();
        for (int code : volts ? kVoltageUnits : kTemperatureUnits)
            u.units.push_back({code == 0 ? "other" : GetUnitSymbol(code), static_cast<std::uint16_t>(code)});
        const SChannelCalibration& cal = m_node->m_channels.m_calibrations[static_cast<std::size_t>(c)];
        const int unit = reset ? (volts ? kUnitMillivolts : kUnitCelsius) : cal.unit;
        // Index 3 is "other". A stored unit 7 in temperature mode is not in the list and ends up
        // there, but since picked is false, a save keeps the stored 7.
        u.selected = 3;
        for (std::size_t i = 0; i < u.units.size(); ++i)
            if (u.units[i].value == unit)
                u.selected = static_cast<int>(i);
        u.slope = cal.slope;
        u.offset = cal.offset;
        u.picked = false;
        updateChannelControls(c);
    }
}

// Slope and offset can be typed only for a checked channel whose unit is "other"; the listed units
// bring their own coefficients. Must be called again whenever the box or the unit changes.
void QuorinConfiguration::updateChannelControls(int c)
{
    QuorinChannelUnit& u = m_form.units[static_cast<std::size_t>(c)];
    const bool checked = m_form.checked[static_cast<std::size_t>(c)];
    u.editable = m_form.newTcMode && checked && u.selected >= 0 && u.units[static_cast<std::size_t>(u.selected)].value == 0;
}

// Overwrites whatever slope and offset were there with those of the selected unit. "Other", an
// unknown unit or an empty list gives slope 1 and offset 0. It also sets picked, which lets
// writes() replace the stored unit.
void QuorinConfiguration::defaultCoefficients(int c)
{
    QuorinChannelUnit& u = m_form.units[static_cast<std::size_t>(c)];
    const int unit = u.selected >= 0 ? u.units[static_cast<std::size_t>(u.selected)].value : 0;
    UnitConversionMap conversions;
    InitUnitConversions(conversions);
    double scale = 1;
    double offset = 0;
    if (auto it = conversions.find(unit); unit != 0 && it != conversions.end())
    {
        scale = it->second.scale;
        offset = it->second.offset;
        // Voltage channels use a thousandth of the table's scale, so 1 becomes 0.001. The
        // cold-junction channel holds a temperature even in voltage mode and keeps the full scale.
        if (m_form.voltageMode && c != kChannelSeven)
            scale /= 1000;
    }
    u.slope = static_cast<float>(scale);
    u.offset = static_cast<float>(offset);
    u.picked = true;
    updateChannelControls(c);
}

void QuorinConfiguration::updateRangeText()
{
    QuorinForm& f = m_form;
    f.rangeText.clear();
    if (f.type < 0 || f.range < 0)
        return;
    // The tables are flat, with one row for each type. Here a row has three entries, and the 1
    // added makes up for the list starting at K: K with range 1 is entry 4. In the other table a
    // row has eight, so K at index 1 with range 5 is entry 13. An index past the end leaves the
    // text empty.
    if (f.newTcMode && !f.voltageMode)
    {
        const std::size_t i = static_cast<std::size_t>((f.type + 1) * 3 + f.range);
        if (i < THERMOCOUPLE_RANGE_LIST.size())
            f.rangeText = THERMOCOUPLE_RANGE_LIST[i];
    }
    else
    {
        const std::size_t i = static_cast<std::size_t>(f.type * 8 + f.range);
        if (i < THERMOCOUPLE_RANGE_MATRIX.size())
            f.rangeText = THERMOCOUPLE_RANGE_MATRIX[i];
    }
}

// Applies what the chosen rate allows: the humidity channel and the number of filters. Needs a
// valid f.rate.
void QuorinConfiguration::updateRateDependent()
{
    QuorinForm& f = m_form;
    const std::uint16_t code = f.rates[static_cast<std::size_t>(f.rate)].code;
    if (GetTemperatureLayout(f.modelType).humidityByRate)
    {
        f.rhEnabledByRate = code >= 112;
        // Unchecks channel 8 when the rate does not allow it, and marks the channel mask so that
        // the node is told as well.
        if (code < 112 && f.checked[7])
        {
            f.checked[7] = false;
            m_changes.Mark(TC_ACTIVE_CHANNELS);
            updateChannelControls(7);
        }
    }
    // Takes the first n settling times, so the table needs at least twelve. The list is rebuilt
    // from the table and can grow again when another rate is chosen.
    const int n = code == 110 ? 1 : code == 111 ? 2 : code == 112 ? 3 : code == 113 ? 7 : 12;
    f.filters.resize(static_cast<std::size_t>(n));
    std::transform(SETTLING_TIME_OPTIONS.begin(), SETTLING_TIME_OPTIONS.begin() + n, f.filters.begin(),
                   [](const SWordChoice& s) { return s.text; });
    // With code 111 only two filters remain, so a filter at index 5 moves to index 1 and the
    // correction is marked to be saved.
    if (f.filter >= n)
    {
        f.filter = n - 1;
        m_changes.MarkCorrected(TC_FILTER);
    }
}

void QuorinConfiguration::SetChannelChecked(int channel, bool checked)
{
    if (channel < 1 || channel > m_form.channelCount)
        return;
    m_form.checked[static_cast<std::size_t>(channel - 1)] = checked;
    updateChannelControls(channel - 1);
    m_changes.Mark(TC_ACTIVE_CHANNELS);
}

// Does nothing when the mode is already active, since a switch throws away the user's range, units
// and coefficients.
void QuorinConfiguration::ChooseMeasurement(bool voltage)
{
    QuorinForm& f = m_form;
    if (!f.newTcMode || !f.newModel || voltage == f.voltageMode)
        return;
    setMeasurementType(voltage, true);
    m_changes.Mark(TC_TYPE);
    // The range shown is the new mode's default; the node's word follows when it holds another.
    const std::uint16_t gain = voltage ? static_cast<std::uint16_t>(f.range) : BANDWIDTH_OPTIONS[static_cast<std::size_t>(f.range)].value;
    if (gain != m_words[128])
        m_changes.Mark(TC_RANGE);
    // In voltage mode the loop stops after channel 6, so that the cold-junction channel keeps the
    // coefficients stored in the node.
    for (int c = 0; c < (voltage ? 6 : 7); ++c)
        defaultCoefficients(c);
    m_changes.Mark(TC_COEFFICIENTS);
}

// The range stays as it is, but its text depends on the type and has to be worked out again.
void QuorinConfiguration::SetType(int index)
{
    QuorinForm& f = m_form;
    if (index < 0 || index >= static_cast<int>(f.types.size()))
        return;
    f.type = index;
    updateRangeText();
    f.polynomialShown = zantor() && f.types[static_cast<std::size_t>(index)].value == 9;
    m_changes.Mark(TC_TYPE);
}

void QuorinConfiguration::SetRange(int index)
{
    if (index < 0 || index >= static_cast<int>(m_form.ranges.size()))
        return;
    m_form.range = index;
    updateRangeText();
    m_changes.Mark(TC_RANGE);
}

void QuorinConfiguration::SetFilter(int index)
{
    if (index < 0 || index >= static_cast<int>(m_form.filters.size()))
        return;
    m_form.filter = index;
    m_changes.Mark(TC_FILTER);
}

// The form takes the fitted period, which may differ from the one typed.
void QuorinConfiguration::SetPeriod(double seconds)
{
    m_form.period = FitSamplingPeriod(seconds);
    m_changes.Mark(TC_PERIOD);
}

void QuorinConfiguration::SetTxPower(int index)
{
    QuorinForm& f = m_form;
    if (!ChooseTxPower(f, index))
        return;
    m_changes.Mark(TC_TX_POWER);
}

// The filters and the humidity channel are adjusted only if the schedule accepts the index, which
// guarantees that f.rate is valid there.
void QuorinConfiguration::SetRate(int index)
{
    if (m_schedule.SetRate(index))
        updateRateDependent();
}

void QuorinConfiguration::SetCheckRadio(int index)
{
    // Index 0 is 1 s and 13 is 14 s. The clamp also keeps the divisor in writes() between 1 and
    // 14.
    m_form.checkRadio = std::clamp(index, 0, 13);
    m_changes.Mark(TC_CHECK_RADIO);
}

void QuorinConfiguration::SetBeaconLost(int minutes, bool enabled)
{
    // The minutes are kept while the timeout is off, so that switching it on again brings them
    // back.
    m_form.beaconMinutes = std::clamp(minutes, 2, 60);
    m_form.beaconEnabled = enabled;
    m_changes.Mark(TC_BEACON_LOST);
}

// Picking a unit, even the one already selected, replaces a slope and offset typed by hand.
void QuorinConfiguration::SetUnit(int channel, int index)
{
    if (channel < 1 || channel > m_form.channelCount)
        return;
    QuorinChannelUnit& u = m_form.units[static_cast<std::size_t>(channel - 1)];
    if (index < 0 || index >= static_cast<int>(u.units.size()))
        return;
    u.selected = index;
    defaultCoefficients(channel - 1);
    m_changes.Mark(TC_COEFFICIENTS);
}

void QuorinConfiguration::SetSlope(int channel, float slope)
{
    if (channel < 1 || channel > m_form.channelCount)
        return;
    m_form.units[static_cast<std::size_t>(channel - 1)].slope = slope;
    m_changes.Mark(TC_COEFFICIENTS);
}

void QuorinConfiguration::SetOffset(int channel, float offset)
{
    if (channel < 1 || channel > m_form.channelCount)
        return;
    m_form.units[static_cast<std::size_t>(channel - 1)].offset = offset;
    m_changes.Mark(TC_COEFFICIENTS);
}

int QuorinConfiguration::MatchClock()
{
    return MatchNodeClock(m_node, &m_form.clock, 5);
}

// Builds the list of writes without touching the link. Each write can carry an action that copies
// the value into the node's settings. These actions run after this method has returned, so they
// capture values and node pointers, never references to locals.
std::vector<SettingWrite> QuorinConfiguration::writes()
{
    const QuorinForm& f = m_form;
    CNode* n = m_node;
    std::vector<SettingWrite> list;
    auto changed = [&](int key) { return m_changes.Has(key); };
    auto word = [&](const std::string& text, std::uint16_t location, std::uint16_t value, std::function<void()> after = {},
                    bool late = false)
    {
        SettingWrite w;
        w.text = text;
        w.location = location;
        w.value = value;
        w.written = std::move(after);
        w.restorePointOnFailure = late;
        list.push_back(std::move(w));
    };
    if (changed(TC_ACTIVE_CHANNELS))
    {
        // Channels 1, 2 and 7 give 1 + 2 + 64 = 67.
        std::uint16_t mask = 0;
        for (int c = 0; c < f.channelCount; ++c)
            if (f.checked[static_cast<std::size_t>(c)])
                mask |= static_cast<std::uint16_t>(1u << c);
        word(HostText(523), 12, mask, [n, mask] { n->m_channelMask = mask; });
    }
    if (f.newTcMode)
    {
        // Only the words of a channel's record that differ from what the node holds.
        for (int c = 0; c < f.channelCount; ++c)
        {
            const QuorinChannelUnit& u = f.units[static_cast<std::size_t>(c)];
            SChannelCalibration* stored = &n->m_channels.m_calibrations[static_cast<std::size_t>(c)];
            SChannelCalibration candidate = *stored;
            // Without a pick the stored unit stays in the candidate, so a unit shown only as
            // "other" is not overwritten with 0.
            if (u.picked && u.selected >= 0)
                candidate.unit = u.units[static_cast<std::size_t>(u.selected)].value;
            candidate.slope = u.slope;
            candidate.offset = u.offset;
            if (candidate == *stored)
                continue;
            const std::uint16_t block = calibrationBlock(c);
            std::string text = "Saving calibration coefficients";
            if (candidate.equation != stored->equation || candidate.unit != stored->unit)
            {
                word(text, block, static_cast<std::uint16_t>(candidate.GetActionCode()),
                     [stored, candidate] { stored->equation = candidate.equation, stored->unit = candidate.unit; });
                text.clear();
            }
            // Clears the text once used, so that only the first write of a channel announces
            // itself.
            auto floatWrite = [&](std::uint16_t location, float value, float* target)
            {
                SettingWrite w;
                w.text = text;
                w.kind = WriteKind::Float;
                w.location = location;
                w.floatValue = value;
                w.written = [target, value] { *target = value; };
                list.push_back(std::move(w));
                text.clear();
            };
            // Differences up to a millionth count as float noise and cause no write.
            if (std::fabs(candidate.slope - stored->slope) > 1e-6f)
                floatWrite(static_cast<std::uint16_t>(block + 2), candidate.slope, &stored->slope);
            if (std::fabs(candidate.offset - stored->offset) > 1e-6f)
                floatWrite(static_cast<std::uint16_t>(block + 6), candidate.offset, &stored->offset);
        }
    }
    if (changed(TC_FILTER))
    {
        const auto value = static_cast<std::uint16_t>(f.filter + 1);
        word("Saving filter", 130, value, [n, value] { n->m_settlingIndex = value; });
    }
    if (changed(TC_RANGE) && f.range >= 0)
    {
        // Reverses the choice made in fillInputs: the bandwidth's value in temperature mode with
        // the newer options, the plain index otherwise.
        const bool bandwidths = f.newTcMode && !f.voltageMode;
        word("Saving Gain", 128,
             bandwidths ? BANDWIDTH_OPTIONS[static_cast<std::size_t>(f.range)].value : static_cast<std::uint16_t>(f.range));
    }
    if (changed(TC_TYPE) && f.type >= 0)
    {
        const std::uint16_t type = f.types[static_cast<std::size_t>(f.type)].value;
        n->m_thermoType = type;
        word("Saving Thermocouple Type", f.newModel ? 306 : 212, type);
    }
    // Rounds down to a whole 64th: 0.51 s is 32.64 and is stored as 32, which loads again as 0.5
    // s.
    if (changed(TC_PERIOD))
        word("Saving Sample Period", 84, static_cast<std::uint16_t>(std::trunc(f.period * 64)));
    if (const auto code = ChosenTxPowerCode(f); changed(TC_TX_POWER) && code)
        word("Saving transmit power information", 94, *code, {}, true);
    if (changed(TC_SAMPLE_RATE) && f.rate >= 0)
    {
        const std::uint16_t code = f.rates[static_cast<std::size_t>(f.rate)].code;
        word("Saving Sample Rate", 72, code, [n, code] { n->m_sampleRate = code; }, true);
    }
    m_schedule.AddSweepWrites([&](int, const std::string& text, std::uint16_t location, std::uint16_t value,
                                  std::function<void()> after) { word(text, location, value, std::move(after), true); });
    // The division truncates, yet each choice loads back as itself: 7 s is stored as 1097, and
    // 7680 / 1097 gives 7 again.
    if (changed(TC_CHECK_RADIO))
        word("Saving Radio Interval", 66, static_cast<std::uint16_t>(7680 / (f.checkRadio + 1)), {}, true);
    if (changed(TC_INACTIVITY))
        word("Saving Inactivity Timeout", 70, f.inactivityDisabled ? 0xFFFF : static_cast<std::uint16_t>(f.inactivity), {},
             true);
    // A 0 switches the timeout off, and fillRadio reads it back that way because it is below 2.
    if (changed(TC_BEACON_LOST))
        word("Saving Beacon Lost Timeout", 260, f.beaconEnabled ? static_cast<std::uint16_t>(f.beaconMinutes) : 0, {},
             true);
    if (changed(TC_BOOT_MODE) && f.bootMode >= 0 && f.bootMode <= 3 && f.bootMode < static_cast<int>(f.bootModes.size()))
        word("Saving boot mode", 18, f.bootModes[static_cast<std::size_t>(f.bootMode)].value, {}, true);
    return list;
}

int QuorinConfiguration::Save(QWidget* parent)
{
    const int dirty = polynomialDirty();
    // Without marks or polynomial changes the link is never opened.
    if (!m_changes.Pending() && dirty == 0)
        return 0;
    m_node->m_samplingMode = kUnlimitedSweeps;
    SaveSequence s;
    s.title = HostText(522);
    s.text = "Saving information";
    s.upper = kSaveSteps + dirty;
    s.openText = HostText(448);
    s.verifyText = HostText(449);
    s.writes = writes();
    // The polynomial is committed after the word writes and only if it changed; the step count
    // above makes room for it.
    if (dirty != 0)
        s.afterWrites = [this](halvane::IProgress* progress) { return m_polynomial.Commit(m_node, progress, true); };
    s.cycleText = HostText(535);
    s.closeText = HostText(472);
    s.donePosition = kSaveSteps;
    // A failure returns before any mark is cleared and before m_words changes, so the next save
    // starts from the same marks.
    s.doneWait = std::chrono::milliseconds(500);
    if (RunSave(m_node, parent, s) != 0)
        return -1;
    // Only these are done with: the settings from transmit power on stay marked and go again with the next save that
    // a further change brings.
    m_changes.Saved({TC_ACTIVE_CHANNELS, TC_COEFFICIENTS, TC_FILTER, TC_RANGE, TC_TYPE, TC_PERIOD});
    // Keeps m_words level with the node, because ChooseMeasurement compares the new gain with word
    // 128. Floats are skipped, as they are not single words.
    for (const SettingWrite& w : s.writes)
        if (w.kind == WriteKind::Word)
            m_words[w.location] = w.value;
    return 1;
}
} // namespace pellum::config
