/*
 * Edits the settings of a node with two thermocouples, four voltage inputs and two humidity
 * channels through a form held in memory. Load reads the node's words into that form, the setters
 * change the form and mark a key in the change set, and Save turns the marked keys into writes.
 * The dialog holds no settings of its own: its widgets call the setters, and refresh copies the
 * form back into the widgets. Two variants share the code, one that samples at a rate and one that
 * logs by period and has a clock; samplingVariant selects the words and the rows shown. Load must
 * succeed before the form is shown or saved.
 */
#include "config/models/PardoConfigContainer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "config/models/DialogWidgets.h"
#include "config/SamplingTiming.h"
#include "config/StepSpin.h"
#include "config/TypedSpin.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "services/IProgress.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"
#include "tables/UnitTables.h"

namespace pellum::config
{
// The position in this list is the code kept in the node's type word, so the order is fixed. Ten
// entries match the 0..9 that fillInputs and SetType allow.
const std::array<std::string, 10> PARDO_THERMOCOUPLE_TYPES = {"Uncompensated (NONE)", "K", "J", "R", "S",
                                                             "T", "E", "B", "N", "Polynomial"};
// The index is the value written to word 128, and also the column that updateRangeText looks up
// within a type.
const std::array<std::string, 8> PARDO_THERMOCOUPLE_RANGES = {
    "1.147 V",   "585 mV", "292.5 mV", "146.25 mV", "73.125 mV (Wide)", "36.5625 mV (Standard)", "18.2825 mV",
    "9.140625 mV (Narrow)"};
// The index is the value written to word 132; reordering the texts would change what a choice
// saves.
const std::array<std::string, 8> PARDO_VOLTAGE_RANGES = {"5.735 V",  "2925 mV",  "1462.5 mV", "731.3 mV",
                                                         "365.6 mV", "182.8 mV", "91.4 mV",   "45.7 mV"};

namespace
{
// Entries of the rate table before this index are not offered. Form index 0 is therefore table
// index 11, and Save must take its code from the form's own list.
constexpr int kFirstRate = 11; // "2 Hz"
// Goes into the high byte of an input's action word whenever its unit is saved.
constexpr int kVoltageEquation = 4;

// First location of a voltage input's calibration block, for input 1..4. Input 1 gives 140 + 10 *
// 3 = 170 and input 4 gives 200. The action word is at +0, the slope at +2 and the offset at +6;
// each float spans two words, which is why locations up to +8 are read.
std::uint16_t inputBlock(int input)
{
    return static_cast<std::uint16_t>(140 + 10 * (input + 2));
}
} // namespace

// Reads the model type through the pointer at once, so the node must not be null. Load takes the
// type again, in case it has changed since.
PardoConfiguration::PardoConfiguration(CNode* node) : m_node(node), m_modelType(node->m_modelType) {}

// Estimates the share of radio time from the sample rate and the number of checked channels, four
// bytes a sample. An action of 0 or a period that is not positive gives "0.00 %".
std::string PardoConfiguration::BandwidthText() const
{
    const PardoForm& f = m_form;
    double percent = 0;
    const double period = Period();
    if (period > 0 && f.action != 0)
    {
        const double hz = 1 / period;
        const int n = static_cast<int>(std::count(f.checked.begin(), f.checked.end(), true));
        const int bytes = hz >= 512 ? 48 : f.highCapacity ? 64 : 96;
        // The product is a double, so the division keeps its fraction and ceil rounds a
        // part-filled packet up to a whole one.
        const double needed = std::ceil(hz * n * 4 / bytes);
        // Slots are taken in powers of two, so the need is rounded up to the next one. At 512 Hz
        // with two channels, 512 * 2 * 4 / 48 is 85.3, so 86 packets are needed and 128 slots
        // taken: 128 * 8 / 1023 is 100.10 %. With no channel checked the count stays 0.
        int slotCount = 0;
        if (needed > 0)
            for (slotCount = 1; slotCount < needed; slotCount *= 2)
                ;
        percent = slotCount * 8.0 / 1023 * 100;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", percent);
    return text;
}

// The load's phases, in their order: the words (a page, or word by word), the calibrations, the event-driven words,
// the choices, the inputs, the clock. A phase that fails has let the load close the link and show why; the load
// then ends in -1.
int PardoConfiguration::Load(QWidget* parent)
{
    PardoForm& f = m_form;
    m_modelType = m_node->m_modelType;
    ModelLoad load(m_node, parent, "Loading Node Information", 50, "Loading Node Information");
    // The Pardo that samples keeps its thermocouple type elsewhere and has no clock.
    f.samplingVariant = GetConfigWindow(m_modelType) == CONFIG_WINDOW_PARDO && !IsTemperatureLogger(m_modelType);
    // Cleared first so that a second load does not append the rates again.
    f.rates.clear();
    for (std::size_t i = kFirstRate; i < SAMPLE_RATES_4096HZ.size(); ++i)
        f.rates.push_back({SAMPLE_RATES_4096HZ[i].text, SAMPLE_RATES_4096HZ[i].code, SAMPLE_RATES_4096HZ[i].periodSeconds});
    // Nothing below may run before the words are read, since the later phases take their values
    // from what this load holds.
    if (!load.Open("Opening node connection", "Testing node communication", 4) || !readWords(load))
        return -1;
    load.ApplyIdentity();
    // Must come before fillInputs, which reads units, slopes and offsets from the node's
    // calibration records filled here and not from the words.
    applyCalibrations(load);
    // Also decides txSelectable and reads word 280, both of which fillChoices needs.
    if (!readEventWords(load))
        return -1;
    fillChoices(load);
    fillInputs(load);
    if (!f.samplingVariant && !load.ReadClock(f.clock, 4))
        return -1;
    if (!load.Close("Closing node connection"))
        return -1;
    load.Linger(50, std::chrono::milliseconds(150));
    // Tracking starts last, so a load that ended early in -1 never reaches it.
    m_changes.StartTracking();
    return 0;
}

// Tries the quick page download first and falls back to single words when it fails. Either way the
// later phases find the values through the same At and FloatAt calls, so a word newly used there
// must be added to the fallback list too.
bool PardoConfiguration::readWords(ModelLoad& load)
{
    const PardoForm& f = m_form;
    load.Step("Attempting page download.");
    if (load.Page(0, 5))
        load.Progress()->SetPos(40);
    else
    {
        load.Step("Loading model number");
        m_node->ReadModelInfo(10);
        std::vector<WordRead> reads;
        // These words belong to the sampling settings; the logging variant hides those rows and
        // skips the reads.
        if (f.samplingVariant)
            reads = {{72, "Loading Sample Rate"},       {100, "Loading Unlimited Sampling Option"},
                     {16, "Loading Number of Sweeps"},  {38, "Loading LDC action information"},
                     {18, "Loading Boot Mode options"}, {70, "Loading User Inactivity Timeout"}};
        reads.push_back({12, "Loading active channels"});
        // Five words for each input, at +0, +2, +4, +6 and +8 of its block; for input 1 these are
        // 170 to 178. The text names the channel, which is the input plus 2 because the two
        // thermocouples come first.
        for (int input = 1; input <= 4; ++input)
        {
            char text[64];
            std::snprintf(text, sizeof text, "Loading Calibration Coefficients on channel %d.", input + 2);
            for (int w = 0; w <= 8; w += 2)
                reads.push_back({static_cast<std::uint16_t>(inputBlock(input) + w), w == 0 ? text : ""});
        }
        const std::vector<WordRead> rest = {
            {114, "Loading serial number"}, {20, ""}, {22, ""}, {108, "Loading firmware version"},
            {94, "Loading Transmit Power"}, {84, "Loading Interval Time"}, {130, "Loading Filter"},
            {128, "Loading Gain"}};
        reads.insert(reads.end(), rest.begin(), rest.end());
        // The logging variant keeps its thermocouple type in word 212. The sampling one keeps it
        // in 306, read below.
        if (!f.samplingVariant)
            reads.push_back({212, "Loading Thermocouple Type"});
        reads.push_back({132, "Loading Input Gain"});
        reads.push_back({134, "Loading Input Filter"});
        if (!load.ReadAll(reads))
            return false;
    }
    // Read separately on both routes, after the page as well as after the single words. The
    // logging variant is done at this point.
    return !f.samplingVariant || load.Read(306, "Loading Thermocouple Type");
}

// Copies the four voltage inputs' calibrations into the node's records. Input 1 is channel 3,
// hence index input + 1 in the zero-based array.
void PardoConfiguration::applyCalibrations(ModelLoad& load)
{
    for (int input = 1; input <= 4; ++input)
    {
        SChannelCalibration& cal = m_node->m_channels.m_calibrations[static_cast<std::size_t>(input + 1)];
        // One word holds two values: 0x0402 is equation 4 in the high byte and unit 2 in the low
        // byte. Save packs them the same way.
        const std::uint16_t action = load.At(inputBlock(input));
        cal.equation = action >> 8;
        cal.unit = action & 0xFF;
        cal.slope = load.FloatAt(static_cast<std::uint16_t>(inputBlock(input) + 2));
        cal.offset = load.FloatAt(static_cast<std::uint16_t>(inputBlock(input) + 6));
    }
    m_node->m_channelMask = load.At(12);
    load.FeedRestorePoints();
}

// The transmit power's words, and whether lossless sampling leaves the packets their larger capacity.
bool PardoConfiguration::readEventWords(ModelLoad& load)
{
    PardoForm& f = m_form;
    FeatureSet* features = m_node->GetFeatureSet();
    // Starting at 2 rules out the larger capacity unless word 272 is read and holds 0 or 1. Larger
    // values are treated as 2.
    int radioMode = 2;
    f.txSelectable = false;
    if (features && features->SupportsEventDrivenSampling())
    {
        // Word 258 tells whether the power can be chosen, and 280 is used later by fillChoices to
        // build the list. A failure of one read ends the load.
        if (!load.Read(258) || !load.Read(280) || !load.Read(272))
            return false;
        f.txSelectable = TxPowerSelectable(load.At(258));
        radioMode = std::min<int>(load.At(272), 2);
    }
    // Needs a feature set with lossless support, a radio mode of 0 or 1, and a base station that
    // reports firmware 3. The pointer tests stand first so that a missing feature set or base
    // station gives false.
    f.highCapacity = features && features->SupportsLossless() && radioMode < 2 && m_node->m_pBasestation &&
                     m_node->m_pBasestation->HasFirmware3();
    m_node->m_sampleRate = load.At(72);
    return true;
}

// Fills the lists and selections of the general page straight into the form, without the setters,
// so no change is marked.
void PardoConfiguration::fillChoices(ModelLoad& load)
{
    PardoForm& f = m_form;
    f.actions = SamplingActionChoices();
    f.bootModes.clear();
    for (const SByteChoice& b : BOOT_MODE_OPTIONS_LDC_SYNC)
        f.bootModes.push_back({b.text, b.value});
    // Bit 0 is channel 1. A mask of 5 checks channels 1 and 3; Save builds the mask the same way.
    for (int c = 0; c < 8; ++c)
        f.checked[static_cast<std::size_t>(c)] = (load.At(12) >> c) & 1;
    if (f.samplingVariant)
        m_schedule.Load(load);
    // Assigns just the power part of the form, which is one of its base classes; the remaining
    // fields keep their values.
    if (f.txSelectable)
        static_cast<TxPowerChoices&>(f) = TxPowerChoicesFor(load.At(280), load.At(94));
    else
        for (const SCodedOption& p : TX_POWER_OPTIONS)
            f.powers.push_back(p.text);
}

// The thermocouple's type, range and filter, and the voltage inputs' range, filter, units and calibrations.
void PardoConfiguration::fillInputs(const ModelLoad& load)
{
    PardoForm& f = m_form;
    // A type above 9 falls back to 0, so the type is always a valid row for the texts and the
    // range table.
    const std::uint16_t type = load.At(f.samplingVariant ? 306 : 212);
    f.type = type <= 9 ? type : 0;
    m_node->m_thermoType = static_cast<std::uint16_t>(f.type);
    f.range = load.At(128) <= 7 ? load.At(128) : 0;
    updateRangeText();
    // The node counts filters from 1 to 12 and the form from 0 to 11; Save adds the 1 back. A
    // value outside that range selects the first entry.
    f.filter = load.At(130) >= 1 && load.At(130) <= 12 ? load.At(130) - 1 : 0;
    // The node keeps the period in 64ths of a second, so 32 is 0.5 s.
    f.period = load.At(84) / 64.0;
    f.voltageRange = load.At(132) <= 7 ? load.At(132) : 0;
    // Unlike the thermocouple filter, an unknown value becomes -1 here, which leaves the combo
    // without a selection until the user picks one.
    f.voltageFilter = load.At(134) >= 1 && load.At(134) <= 12 ? load.At(134) - 1 : -1;
    f.units.clear();
    // Codes 1 and 12 are left out, so a list index is not a unit code: code 2 sits at index 1.
    // Convert through the entry's value.
    for (int code = 0; code <= kLastUnitCode; ++code)
        if (code != 1 && code != 12)
            f.units.push_back({GetUnitSymbol(code), static_cast<std::uint16_t>(code)});
    for (int input = 1; input <= 4; ++input)
    {
        const SChannelCalibration& cal = m_node->m_channels.m_calibrations[static_cast<std::size_t>(input + 1)];
        PardoVoltageInput& in = f.inputs[static_cast<std::size_t>(input - 1)];
        // Stays -1 when the node's unit is not in the list. The combo then shows no choice, and
        // Save writes no unit for that input.
        in.unit = -1;
        for (std::size_t i = 0; i < f.units.size(); ++i)
            if (f.units[i].value == cal.unit)
                in.unit = static_cast<int>(i);
        in.slope = cal.slope;
        in.offset = cal.offset;
    }
}

// Looks up the text for the chosen type and range in a table with eight ranges per type: type 1
// with range 5 is entry 13. An index past the table gives an empty text. Call it after changing
// either value.
void PardoConfiguration::updateRangeText()
{
    const std::size_t i = static_cast<std::size_t>(m_form.type * 8 + m_form.range);
    m_form.rangeText = i < THERMOCOUPLE_RANGE_MATRIX.size() ? THERMOCOUPLE_RANGE_MATRIX[i] : "";
}

// Channels count from 1. A number outside 1..8 is ignored and marks nothing.
void PardoConfiguration::SetChannelChecked(int channel, bool checked)
{
    if (channel < 1 || channel > 8)
        return;
    m_form.checked[static_cast<std::size_t>(channel - 1)] = checked;
    m_changes.Mark(PARDO_ACTIVE_CHANNELS);
}

// The form keeps the fitted period and not the typed one, so the caller has to refresh to show
// what will be saved.
void PardoConfiguration::SetPeriod(double seconds)
{
    m_form.period = FitSamplingPeriod(seconds);
    m_changes.Mark(PARDO_PERIOD);
}

// Refused without a mark when the node does not allow a choice or the index is not accepted, so
// Save cannot send a power that was never selected.
void PardoConfiguration::SetTxPower(int index)
{
    PardoForm& f = m_form;
    if (!f.txSelectable || !ChooseTxPower(f, index))
        return;
    m_changes.Mark(PARDO_TX_POWER);
}

// This and the range and filter setters clamp instead of refusing, so a -1 becomes the first entry
// and the value can serve as an index or a code.
void PardoConfiguration::SetType(int index)
{
    m_form.type = std::clamp(index, 0, 9);
    updateRangeText();
    m_changes.Mark(PARDO_TC_TYPE);
}

void PardoConfiguration::SetRange(int index)
{
    m_form.range = std::clamp(index, 0, 7);
    updateRangeText();
    m_changes.Mark(PARDO_TC_RANGE);
}

void PardoConfiguration::SetFilter(int index)
{
    m_form.filter = std::clamp(index, 0, 11);
    m_changes.Mark(PARDO_TC_FILTER);
}

void PardoConfiguration::SetVoltageRange(int index)
{
    m_form.voltageRange = std::clamp(index, 0, 7);
    m_changes.Mark(PARDO_VOLTAGE_RANGE);
}

void PardoConfiguration::SetVoltageFilter(int index)
{
    m_form.voltageFilter = std::clamp(index, 0, 11);
    m_changes.Mark(PARDO_VOLTAGE_FILTER);
}

// Each input has its own key, counted from PARDO_UNIT_FIRST: input 3 marks the first key plus 2.
// Slopes and offsets follow the same scheme. An input or index out of range is ignored.
void PardoConfiguration::SetUnit(int input, int index)
{
    if (input < 1 || input > 4 || index < 0 || index >= static_cast<int>(m_form.units.size()))
        return;
    m_form.inputs[static_cast<std::size_t>(input - 1)].unit = index;
    m_changes.Mark(PARDO_UNIT_FIRST + input - 1);
}

void PardoConfiguration::SetSlope(int input, float slope)
{
    if (input < 1 || input > 4)
        return;
    m_form.inputs[static_cast<std::size_t>(input - 1)].slope = slope;
    m_changes.Mark(PARDO_SLOPE_FIRST + input - 1);
}

void PardoConfiguration::SetOffset(int input, float offset)
{
    if (input < 1 || input > 4)
        return;
    m_form.inputs[static_cast<std::size_t>(input - 1)].offset = offset;
    m_changes.Mark(PARDO_OFFSET_FIRST + input - 1);
}

// Acts on the node directly and hands over the form's clock to be updated. No key is marked,
// because Save has no clock to write.
int PardoConfiguration::MatchClock()
{
    return MatchNodeClock(m_node, &m_form.clock, 4);
}

// Builds a list of writes for the marked settings and runs it in one sequence. With no marks it
// returns 0 without contacting the node. The writes stand in the order of the calls below,
// whatever the order of the edits.
int PardoConfiguration::Save(QWidget* parent)
{
    if (m_changes.Empty())
        return 0;
    const PardoForm& f = m_form;
    CNode* n = m_node;
    SaveSequence s;
    s.title = "Saving Node Information";
    s.text = "Saving Node Information";
    // The progress range grows with the number of changes: three changes give 11.
    s.upper = 2 * static_cast<int>(m_changes.Size()) + 5;
    s.openText = "Opening node connection";
    s.verifyText = "Testing node connection";
    // Queues one word if its key is marked, so the calls below can be made unconditionally. The
    // optional function is stored with the write to update the node object's copy of the value.
    auto word = [&](int key, const std::string& text, std::uint16_t location, std::uint16_t value,
                    std::function<void()> after = {})
    {
        if (!m_changes.Has(key))
            return;
        SettingWrite w;
        w.text = text;
        w.location = location;
        w.value = value;
        w.written = std::move(after);
        // The keys' numeric order matters: those from PARDO_TX_POWER upward set this flag, so a
        // new key's place in the enum decides how its failure is handled.
        w.restorePointOnFailure = key >= PARDO_TX_POWER;
        s.writes.push_back(std::move(w));
    };
    // Channel 1 is bit 0, so channels 1 and 3 give 1 + 4 = 5.
    std::uint16_t mask = 0;
    for (int c = 0; c < 8; ++c)
        if (f.checked[static_cast<std::size_t>(c)])
            mask |= static_cast<std::uint16_t>(1u << c);
    word(PARDO_ACTIVE_CHANNELS, "Saving active channels", 12, mask, [n, mask] { n->m_channelMask = mask; });
    // The bounds keep a rate that matches no entry, such as -1, from indexing the list; no rate is
    // written then.
    if (f.rate >= 0 && f.rate <= 11)
    {
        const std::uint16_t code = f.rates[static_cast<std::size_t>(f.rate)].code;
        word(PARDO_SAMPLE_RATE, "Saving sample rate", 72, code, [n, code] { n->m_sampleRate = code; });
    }
    // The schedule queues its own words through the same function, so they obey the same marks and
    // keep their place in the order.
    m_schedule.AddSweepWrites(word);
    if (f.bootMode >= 0 && f.bootMode <= 3)
        word(PARDO_BOOT_MODE, "Saving boot mode information", 18, f.bootModes[static_cast<std::size_t>(f.bootMode)].value);
    if (const auto code = ChosenTxPowerCode(f); f.txSelectable && code)
        word(PARDO_TX_POWER, "Saving transmit power information", 94, *code);
    // 0xFFFF stands for a disabled timeout; otherwise the seconds are written as they are.
    word(PARDO_INACTIVITY, "Saving user inactivity timeout", 70,
         f.inactivityDisabled ? 0xFFFF : static_cast<std::uint16_t>(f.inactivity));
    if (m_changes.Has(PARDO_TC_TYPE))
        n->m_thermoType = static_cast<std::uint16_t>(f.type);
    word(PARDO_TC_TYPE, "Saving Thermocouple Type", f.samplingVariant ? 306 : 212, static_cast<std::uint16_t>(f.type));
    word(PARDO_TC_RANGE, "Saving sensor measurement range", 128, static_cast<std::uint16_t>(f.range));
    // Back to the node's count from 1: form index 0 is written as 1 and index 11 as 12.
    const auto filter = static_cast<std::uint16_t>(f.filter + 1);
    word(PARDO_TC_FILTER, "Saving filter", 130, filter, [n, filter] { n->m_settlingIndex = filter; });
    // Seconds to 64ths, dropping any remainder: 0.5 s is 32, and the 1023 s shown as the upper
    // limit is 65472, which still fits the 16-bit word.
    word(PARDO_PERIOD, "Saving sampling period", 84, static_cast<std::uint16_t>(std::trunc(f.period * 64)));
    word(PARDO_VOLTAGE_RANGE, "Saving voltage sensor measurement range", 132, static_cast<std::uint16_t>(f.voltageRange));
    // A loaded -1 would turn into 0 here, but it is not sent: the key is marked by
    // SetVoltageFilter, which clamps the index to 0..11 first.
    const auto voltageFilter = static_cast<std::uint16_t>(f.voltageFilter + 1);
    word(PARDO_VOLTAGE_FILTER, "Saving voltage filter", 134, voltageFilter,
         [n, voltageFilter] { n->m_settlingIndex2 = voltageFilter; });
    // Points into the node's own records, and the stored functions write through it, so the
    // calibrations must stay in place until RunSave returns.
    auto record = [n](int input) { return &n->m_channels.m_calibrations[static_cast<std::size_t>(input + 1)]; };
    for (int input = 1; input <= 4; ++input)
    {
        const PardoVoltageInput& in = f.inputs[static_cast<std::size_t>(input - 1)];
        // No unit selected means no code to look up; the slope and offset of the same input are
        // still saved below.
        if (in.unit < 0)
            continue;
        const std::uint16_t unit = f.units[static_cast<std::size_t>(in.unit)].value;
        SChannelCalibration* cal = record(input);
        // Saving a unit also sets the equation, since both share the word: unit 2 is written as 4
        // * 256 + 2 = 1026.
        word(PARDO_UNIT_FIRST + input - 1, "Saving voltage input " + std::to_string(input) + " unit", inputBlock(input),
             static_cast<std::uint16_t>(kVoltageEquation * 256 + unit),
             [cal, unit] { cal->equation = kVoltageEquation, cal->unit = unit; });
    }
    // Shared by slopes and offsets. The member pointers pick the form's field and the matching
    // field of the node's record, and the offset picks the place in the input's block: the slope
    // of input 2 goes to 180 + 2 = 182.
    auto floats = [&](int first, const char* what, int offsetWords, float PardoVoltageInput::*field,
                      float SChannelCalibration::*target)
    {
        for (int input = 1; input <= 4; ++input)
        {
            if (!m_changes.Has(first + input - 1))
                continue;
            const float value = f.inputs[static_cast<std::size_t>(input - 1)].*field;
            SChannelCalibration* cal = record(input);
            SettingWrite w;
            w.text = "Saving voltage input " + std::to_string(input) + " " + what;
            w.kind = WriteKind::Float;
            w.location = static_cast<std::uint16_t>(inputBlock(input) + offsetWords);
            w.floatValue = value;
            // Captures the value and not the form, so the record receives exactly the number that
            // was queued.
            w.written = [cal, target, value] { cal->*target = value; };
            s.writes.push_back(std::move(w));
        }
    };
    floats(PARDO_SLOPE_FIRST, "slope", 2, &PardoVoltageInput::slope, &SChannelCalibration::slope);
    floats(PARDO_OFFSET_FIRST, "offset", 6, &PardoVoltageInput::offset, &SChannelCalibration::offset);
    s.restorePointBeforeCycle = true;
    s.cycleText = "Cycling power on node";
    s.closeText = "Closing Node Connection";
    s.doneWait = std::chrono::milliseconds(500);
    // On failure the marks stay, so the next Save queues the same settings again; they are cleared
    // after success alone.
    if (RunSave(m_node, parent, s) != 0)
        return -1;
    m_changes.Clear();
    return 0;
}
} // namespace pellum::config

using namespace pellum::config;

// Builds the widgets without node data. They stay unfilled until Initialize has loaded the form.
PardoConfigContainer::PardoConfigContainer(CNode* node, QWidget* parent)
    : ModelConfigDialog(parent, "Node Configuration", "Cancel"), m_logic(node)
{
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(generalPage(), "General Configuration");
    m_tabs->addTab(thermocouplePage(), "Thermocouple Configuration");
    m_tabs->addTab(voltagePage(), "Voltage Input Configuration");
    body()->addWidget(m_tabs);
}

// Holds the rows of both variants, the clock and period in one group and the sampling settings in
// another; refresh shows the group that applies.
QWidget* PardoConfigContainer::generalPage()
{
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    auto* channels = new QWidget(page);
    auto* list = new QVBoxLayout(channels);
    const char* names[] = {"Thermocouple 1",  "Thermocouple 2",  "Voltage Input 1", "Voltage Input 2",
                           "Voltage Input 3", "Voltage Input 4", "RH Temperature",  "Percent RH"};
    list->addWidget(new QLabel("Active Channels", channels));
    for (int i = 0; i < 8; ++i)
    {
        m_channels[i] = new QCheckBox(names[i], channels);
        list->addWidget(m_channels[i]);
        // The clicked signal comes from the user and not from setChecked, so refresh does not call
        // back into the setter. The refresh here is needed because the bandwidth depends on the
        // number of channels.
        connect(m_channels[i], &QCheckBox::clicked, this, [this, i](bool on) { m_logic.SetChannelChecked(i + 1, on), refresh(); });
    }
    list->addStretch();
    layout->addWidget(channels);
    auto* right = new QWidget(page);
    auto* form = new QFormLayout(right);
    m_clockRows = new QWidget(right);
    auto* clockForm = new QFormLayout(m_clockRows);
    clockForm->setContentsMargins(0, 0, 0, 0);
    m_clock = new QLabel(m_clockRows);
    m_matchClock = new QPushButton("Match Node Time to CPU", m_clockRows);
    clockForm->addRow("Current Node Time:", m_clock);
    clockForm->addRow("", m_matchClock);
    m_period = decimalEdit(m_clockRows);
    m_periodSpin = new StepSpin(m_clockRows, 0, 1023, 1);
    m_periodSpin->setObjectName("11370");
    m_periodSpin->setAccelerated(true);
    auto* periodRow = new QHBoxLayout;
    periodRow->addWidget(m_period);
    periodRow->addWidget(m_periodSpin);
    periodRow->addWidget(new QLabel("seconds (0.5s - 1023s)", m_clockRows));
    clockForm->addRow("Sampling Period:", periodRow);
    form->addRow(m_clockRows);
    m_txPower = new QComboBox(right);
    // Its texts arrive with the load, after the window first shows.
    m_txPower->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    form->addRow("Transmit Power Level:", m_txPower);
    m_samplingGroup = new QWidget(right);
    auto* sampling = new QFormLayout(m_samplingGroup);
    sampling->setContentsMargins(0, 0, 0, 0);
    sampling->addRow(new QLabel("Sampling Settings", m_samplingGroup));
    m_rate = new QComboBox(m_samplingGroup);
    sampling->addRow("Sample Rate:", m_rate);
    m_unlimited = new QCheckBox("Unlimited Sample Duration", m_samplingGroup);
    sampling->addRow(m_unlimited);
    m_duration = decimalEdit(m_samplingGroup);
    // The upper limit is provisional; refresh replaces it with the current sweep limit.
    m_durationSpin = new StepSpin(m_samplingGroup, kSweepStep, 2000000, kSweepStep);
    m_durationSpin->setObjectName("11307");
    auto* durationRow = new QHBoxLayout;
    durationRow->addWidget(m_duration);
    durationRow->addWidget(m_durationSpin);
    durationRow->addWidget(new QLabel("sec", m_samplingGroup));
    sampling->addRow("Time Duration:", durationRow);
    m_bandwidth = new QLabel(m_samplingGroup);
    sampling->addRow("Percent of Total Bandwidth:", m_bandwidth);
    m_action = new QComboBox(m_samplingGroup);
    sampling->addRow("Action:", m_action);
    m_bootMode = new QComboBox(m_samplingGroup);
    sampling->addRow("Boot Mode:", m_bootMode);
    m_inactivity = new TypedSpin(m_samplingGroup, 10, 7200, 0, 9999, 4);
    m_inactivityOff = new QCheckBox("Disabled", m_samplingGroup);
    auto* inactivityRow = new QHBoxLayout;
    inactivityRow->addWidget(m_inactivity);
    inactivityRow->addWidget(new QLabel("sec", m_samplingGroup));
    inactivityRow->addWidget(m_inactivityOff);
    sampling->addRow("User Inactivity Timeout:", inactivityRow);
    form->addRow(m_samplingGroup);
    layout->addWidget(right);

    // The button is disabled while the node is being contacted, and the refresh afterwards shows
    // the clock kept in the form.
    connect(m_matchClock, &QPushButton::clicked, this, [this]
            {
                m_matchClock->setEnabled(false);
                m_logic.MatchClock();
                m_matchClock->setEnabled(true);
                refresh();
            });
    // Text that is no number converts to 0 and goes through the same fitting. The guard matters
    // because hiding or disabling a focused edit during refresh can end its editing, which would
    // store a value and start a nested refresh.
    connect(m_period, &QLineEdit::editingFinished, this, [this]
            {
                if (!m_filling)
                    m_logic.SetPeriod(m_period->text().toDouble()), refresh();
            });
    // The activated signal is sent for a user's choice and not when refresh refills the combo, so
    // these handlers need no guard.
    connect(m_txPower, &QComboBox::activated, this, [this](int i) { m_logic.SetTxPower(i), refresh(); });
    connect(m_rate, &QComboBox::activated, this, [this](int i) { m_logic.SetRate(i), refresh(); });
    connect(m_unlimited, &QCheckBox::clicked, this, [this](bool on) { m_logic.SetUnlimited(on), refresh(); });
    connect(m_duration, &QLineEdit::editingFinished, this, [this]
            {
                if (!m_filling)
                    m_logic.SetDuration(m_duration->text().toDouble()), refresh();
            });
    // The arrows pass just a direction, and the logic works out the new value; refresh then
    // updates both the edit and the spin box.
    m_periodSpin->onStep = [this](int direction) { m_logic.StepPeriod(direction), refresh(); };
    m_durationSpin->onStep = [this](int direction) { m_logic.StepDuration(direction), refresh(); };
    connect(m_action, &QComboBox::activated, this, [this](int i) { m_logic.SetAction(i), refresh(); });
    connect(m_bootMode, &QComboBox::activated, this, [this](int i) { m_logic.SetBootMode(i); });
    // Without the guard, a value set by refresh could be taken as an edit. It would also be stored
    // with the old state of the Disabled box, which refresh updates after the value.
    m_inactivity->OnValue(this, [this](int v)
                          {
                              if (!m_filling)
                                  m_logic.SetInactivity(v, m_inactivityOff->isChecked());
                          });
    // Passes the number along with the box, so switching the timeout off does not lose the seconds
    // shown.
    connect(m_inactivityOff, &QCheckBox::clicked, this,
            [this](bool off) { m_logic.SetInactivity(m_inactivity->value(), off), refresh(); });
    return page;
}

// The three lists are fixed, so they are filled once here and refresh sets just the index. Type
// and range refresh the page because the range text depends on both; the filter affects no other
// widget.
QWidget* PardoConfigContainer::thermocouplePage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_type = new QComboBox(page);
    fillCombo(m_type, PARDO_THERMOCOUPLE_TYPES, -1);
    m_range = new QComboBox(page);
    fillCombo(m_range, PARDO_THERMOCOUPLE_RANGES, -1);
    m_rangeText = new QLabel(page);
    m_filter = new QComboBox(page);
    fillCombo(m_filter, SETTLING_TIME_OPTIONS, -1);
    form->addRow("Thermocouple Type:", m_type);
    form->addRow("Sensor Measurement Range:", m_range);
    form->addRow("", m_rangeText);
    form->addRow("Filter:", m_filter);
    connect(m_type, &QComboBox::activated, this, [this](int i) { m_logic.SetType(i), refresh(); });
    connect(m_range, &QComboBox::activated, this, [this](int i) { m_logic.SetRange(i), refresh(); });
    connect(m_filter, &QComboBox::activated, this, [this](int i) { m_logic.SetFilter(i); });
    return page;
}

QWidget* PardoConfigContainer::voltagePage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* grid = new QGridLayout;
    const char* heads[] = {"Voltage Input", "Unit", "Slope", "Offset"};
    for (int c = 0; c < 4; ++c)
        grid->addWidget(new QLabel(heads[c], page), 0, c);
    for (int i = 0; i < 4; ++i)
    {
        // Inputs are numbered from 1 in the setters and in the grid, where row 0 holds the
        // headings. The handlers capture this number by value, since the loop variable is gone
        // when they run.
        const int input = i + 1;
        m_units[i] = new QComboBox(page);
        m_slopes[i] = decimalEdit(page);
        m_offsets[i] = decimalEdit(page);
        grid->addWidget(new QLabel(QString::number(input), page), input, 0);
        grid->addWidget(m_units[i], input, 1);
        grid->addWidget(m_slopes[i], input, 2);
        grid->addWidget(m_offsets[i], input, 3);
        connect(m_units[i], &QComboBox::activated, this, [this, input](int index) { m_logic.SetUnit(input, index); });
        // Stored at each keystroke, and textEdited is not sent by setText. There is no refresh on
        // purpose: it would reformat the text under the cursor, turning a half-typed "0." into a
        // plain number. Empty or unfinished text counts as 0.
        connect(m_slopes[i], &QLineEdit::textEdited, this,
                [this, input](const QString& text) { m_logic.SetSlope(input, text.toFloat()); });
        connect(m_offsets[i], &QLineEdit::textEdited, this,
                [this, input](const QString& text) { m_logic.SetOffset(input, text.toFloat()); });
    }
    layout->addLayout(grid);
    auto* form = new QFormLayout;
    m_voltageRange = new QComboBox(page);
    fillCombo(m_voltageRange, PARDO_VOLTAGE_RANGES, -1);
    m_voltageFilter = new QComboBox(page);
    fillCombo(m_voltageFilter, SETTLING_TIME_OPTIONS_2, -1);
    form->addRow("Sensor Measurement Range:", m_voltageRange);
    form->addRow("Filter:", m_voltageFilter);
    layout->addLayout(form);
    // The note's lines as the node's makers wrote them, the example's terms aligned.
    auto* note = new QGridLayout;
    note->addWidget(new QLabel("Note:", page), 0, 0);
    note->addWidget(new QLabel("The Pardo will sample in mV, to which the slope and offset are then applied.", page), 0,
                    1);
    note->addWidget(new QLabel("Ex. 1000 mV:", page), 1, 0, Qt::AlignTop);
    auto* example = new QVBoxLayout;
    for (const char* line : {"Slope   = 0.001", "Offset  = 0", "y = (0.001)(1000) + 0", "y = 1V"})
    {
        auto* label = new QLabel(line, page);
        label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        example->addWidget(label);
    }
    note->addLayout(example, 1, 1);
    note->setColumnStretch(1, 1);
    layout->addLayout(note);
    connect(m_voltageRange, &QComboBox::activated, this, [this](int i) { m_logic.SetVoltageRange(i); });
    connect(m_voltageFilter, &QComboBox::activated, this, [this](int i) { m_logic.SetVoltageFilter(i); });
    return page;
}

// Call once after construction. When it returns false the load has failed and the widgets hold no
// node values, so the dialog should not be used.
bool PardoConfigContainer::Initialize()
{
    setWindowTitle(QString("Node %1 Configuration").arg(m_logic.Node()->GetAddress()));
    if (m_logic.Load(this) != 0)
        return false;
    refresh();
    return true;
}

// Copies the whole form into the widgets, after a load and after edits that affect other widgets.
// The flag is up throughout, so handlers that check it ignore signals caused by the filling; a
// nested call would lower it too early.
void PardoConfigContainer::refresh()
{
    m_filling = true;
    const PardoForm& f = m_logic.Form();
    for (int i = 0; i < 8; ++i)
        m_channels[i]->setChecked(f.checked[i]);
    m_clockRows->setVisible(!f.samplingVariant);
    m_clock->setText(q(f.clock));
    m_period->setText(number(f.period));
    // The spin box takes whole seconds, so a period of 0.5 puts it at 0 while the edit beside it
    // shows the exact value.
    m_periodSpin->setValue(static_cast<int>(f.period));
    fillCombo(m_txPower, f.powers, f.power);
    m_txPower->setEnabled(f.txSelectable);
    m_samplingGroup->setVisible(f.samplingVariant);
    fillCombo(m_rate, f.rates, f.rate);
    m_unlimited->setChecked(f.unlimited);
    m_duration->setText(number(m_logic.Duration()));
    m_duration->setEnabled(!f.unlimited);
    // The range comes before the value, because a spin box limits a new value to the range it has
    // at that moment.
    m_durationSpin->setRange(kSweepStep, m_logic.SweepLimit());
    m_durationSpin->setValue(f.sweeps);
    m_durationSpin->setEnabled(!f.unlimited);
    m_bandwidth->setText(q(m_logic.BandwidthText()));
    fillCombo(m_action, f.actions, f.action);
    fillCombo(m_bootMode, f.bootModes, f.bootMode);
    m_inactivity->setValue(f.inactivity);
    m_inactivity->setEnabled(!f.inactivityDisabled);
    m_inactivityOff->setChecked(f.inactivityDisabled);
    m_type->setCurrentIndex(f.type);
    m_range->setCurrentIndex(f.range);
    m_rangeText->setText(q(f.rangeText));
    m_filter->setCurrentIndex(f.filter);
    for (int i = 0; i < 4; ++i)
    {
        fillCombo(m_units[i], f.units, f.inputs[i].unit);
        m_slopes[i]->setText(number(f.inputs[i].slope));
        m_offsets[i]->setText(number(f.inputs[i].offset));
    }
    m_voltageRange->setCurrentIndex(f.voltageRange);
    m_voltageFilter->setCurrentIndex(f.voltageFilter);
    m_filling = false;
}

// Gives the dialog Save's result: 0 when saved or nothing was marked, -1 when the marks were kept
// for another try.
int PardoConfigContainer::save()
{
    return m_logic.Save(this);
}
