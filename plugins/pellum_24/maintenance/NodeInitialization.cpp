/*
 * Builds the list of EEPROM writes that make a node into a chosen model, then carries them out on
 * the node. The building touches no node: the sequence in the node defaults table picks one model
 * group, which appends its steps to a shared list, and a common part with the node's identity
 * follows. The run sets the model and refreshes the feature set first, because the steps depend on
 * both, then takes the list strictly in order. The rates object passes by reference through the
 * builders, so what one sets a later one can write, and the caller keeps the result. The first
 * step that fails or a cancel ends the run; words already written stay and the node is not
 * restarted.
 */
#include "maintenance/NodeInitialization.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>

#include "NodeEEprom.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/Pause.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"

namespace pellum
{
namespace
{
using Step = InitializationStep;
using Kind = InitializationStep::Kind;
// When this word has been verified, RunInitialization copies it to node->m_radioChannel, so the
// object and the EEPROM agree on the channel.
constexpr std::uint16_t kChannelLocation = 90;

bool oneOf(int type, std::initializer_list<int> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Equation 4 (linear) with the unit, as the calibration's action word.
constexpr std::uint16_t actionWord(int equation, int unit)
{
    // The equation goes in the high byte and the unit in the low byte: equation 4 with unit 9
    // gives 4 * 256 + 9 = 1033. A unit above 255 would spill into the equation.
    return static_cast<std::uint16_t>(equation * 256 + unit);
}

std::string clearing(int location)
{
    // The fixed text takes 25 characters and an int at most 11, so with the terminator 37 of the
    // 48 are used at most.
    char text[48];
    std::snprintf(text, sizeof text, "Clearing EEPROM location %i", location);
    return text;
}

// Collects the steps in the order they will be written. Each method appends one step through
// word() and then adjusts list.back(); the builders do the same right after a call to set stepsBar
// or clearStatus, so nothing may be appended in between.
class Steps
{
  public:
    std::vector<Step> list;

    void word(int location, int value, std::string progress = {}, std::string status = {},
              std::string failure = {})
    {
        Step s;
        // Location and value are cut to 16 bits, so a caller's int must already fit.
        s.location = static_cast<std::uint16_t>(location);
        s.value = static_cast<std::uint16_t>(value);
        s.progress = std::move(progress);
        s.status = std::move(status);
        s.failure = std::move(failure);
        list.push_back(std::move(s));
    }
    void framed(int location, int value, std::string progress, std::string status)
    {
        word(location, value, std::move(progress), std::move(status));
        list.back().kind = Kind::FramedWord;
    }
    void number(int location, float value, std::string progress = {}, std::string status = {},
                std::string failure = {})
    {
        // The word value stays 0 and unused, as runStep writes and compares the float in number. A
        // float covers two words, location and location + 2, so the next field may start 4 further
        // on at the earliest.
        word(location, 0, std::move(progress), std::move(status), std::move(failure));
        list.back().kind = Kind::Float;
        list.back().number = value;
    }
    void special(Kind kind, std::string progress, std::string status, std::string failure)
    {
        // Location and value are placeholders here; runStep goes by the kind alone.
        word(0, 0, std::move(progress), std::move(status), std::move(failure));
        list.back().kind = kind;
    }
};

void groupT(Steps& s)
{
    s.word(18, 6, "Writing Boot Mode");
    s.word(72, 114, "Writing Sample Rate");
    s.word(34, 0, "Writing Sampling Delay");
}

void groupR(Steps& s)
{
    // Both words are blanked first; commonEnd writes 112 again, with the legacy model number if
    // the model has one.
    s.word(114, kBlankWord, clearing(114));
    s.word(112, kBlankWord, clearing(112));
}

// INIT_IVREL and INIT_RADIO_ONLY share the radio id step and then part: with alarms the sensor
// rates and thresholds are written, without it the heartbeat rates and network size.
void groupY(Steps& s, bool alarms, std::uint16_t band)
{
    s.word(118, band, "Writing radio id", {}, "Set radio id failed");
    if (alarms)
    {
        s.word(300, 100, "Writing accelerometer sample rate", "Setting accel sample rate");
        s.word(302, 64, "Writing accelerometer alarm threshold", "Setting accel alarm threshold");
        s.word(312, 10, "Writing Temp/RH sample period", "Setting Temp/RH sample period");
        // Read as a signed 16-bit word 0xFFB0 is -80, below the high limit of 20; read as unsigned
        // it would be 65456, above it.
        s.framed(324, 0xFFB0, "Writing Temp low alarm threshold", "Setting Temp low alarm threshold");
        s.framed(326, 20, "Writing Temp high alarm threshold", "Setting Temp high alarm threshold");
        s.word(328, 5, "Writing RH low alarm threshold", "Setting RH low alarm threshold");
        s.word(330, 95, "Writing RH high alarm threshold", "Setting RH high alarm threshold");
        return;
    }
    s.word(304, 66, "Writing network heartbeat rate", "Setting network heartbeat rate");
    s.word(306, 129, "Writing uplink heartbeat rate", "Setting uplink heartbeat rate");
    s.word(308, 193, "Writing uplink network info rate", "Setting uplink network info rate");
    s.word(332, 0, "Writing network size", "Setting network size");
}

void groupW(Steps& s, std::uint16_t band, InitializationRates& rates)
{
    // Both rates match what ModelChosen gives for this model, and 113 is also the literal written
    // to word 72 below. A change to one of them needs the same change in the others.
    rates.rateCode = 113;
    rates.continuous = 1;
    s.word(118, band, "Writing radio id", "Setting radio id", "Set radio id failed");
    s.word(12, 0, "Writing channel mask", "Setting channel mask", "Set channel mask failed");
    s.word(18, 0, "Writing boot mode", "Setting boot mode", "Set boot mode failed");
    s.word(72, 113, "Writing sample rate", "Setting sample rate", "Set sample rate failed");
    s.word(76, 2, "Writing sampling mode", "Setting sampling mode", "Set sampling mode failed");
    // The meter's registers the node polls, in this order.
    const int registers[] = {1019, 1021, 1023, 1011, 1013, 1015, 1001, 1003};
    // Register k of the list goes to 400 + 2k, so the eight fill 400 to 414; 1011, at k = 3, lands
    // in 406.
    for (int k = 0; k < 8; ++k)
        s.word(400 + 2 * k, registers[k], "Writing modbus registers", "Setting modbus registers",
               "Set modbus registers failed");
    // The slave address for register k lies 16 above its register word, at 416 + 2k, which fills
    // 416 to 430.
    for (int k = 0; k < 8; ++k)
        s.word(416 + 2 * k, 1, "Writing slave addresses", "Setting slave addresses", "Set slave addresses failed");
    s.word(432, 2, "Writing UART baud rate", "Setting UART baud rate", "Set UART baud rate failed");
    s.word(434, 1, "Writing UART mode", "Setting UART mode", "Set UART mode failed");
    s.word(436, 0, "Writing Endianness", "Setting Endianness", "Set Endianness failed");
    s.word(438, 0, "Writing meter custom register map", "Setting meter custom register map",
           "Set meter custom register map failed");
}

void groupQ(Steps& s, int type, const FeatureSet& features, InitializationRates& rates)
{
    s.word(114, kBlankWord, clearing(114));
    s.word(112, kBlankWord, clearing(112));
    const SNodeDefaults& defaults = GetNodeDefaults(type);
    const bool newer = ModelIs(type, TRAIT_NEW_TEMPERATURE);
    // The thermocouple type has a different location on the newer models; the other words below
    // are shared by both.
    const int thermocoupleType = newer ? 306 : 212;
    if (newer)
    {
        // Older models keep whatever continuous value the caller passed in.
        rates.continuous = 1;
        s.word(72, 112, "Writing Sync Sampling / LDC sample rate", "Setting Sync Sampling / LDC sample rate",
               "Set Sync Sampling / LDC sample rate failed.");
        s.word(16, 30, "Writing samples per data set", "Setting samples per data set");
        s.word(66, 1536, "Writing check radio interval", "Setting check radio interval");
        s.word(70, 7200, "Writing user inactivity timeout", "Setting user inactivity timeout");
        // An interim value: commonEnd writes word 94 again with the power option of the chosen
        // region.
        s.word(94, TX_POWER_OPTIONS[0].code, "Writing transmit power", {}, "Set transmit power failed");
    }
    const bool voltage = defaults.voltageInputs;
    // Voltage inputs use 0 for both the thermocouple type and the measurement range; the other
    // models get type 1 and range 5.
    s.word(thermocoupleType, voltage ? 0 : 1, "Writing Thermocouple Type", "Setting Thermocouple Type",
           "Setting Thermocouple Type failed.");
    s.word(128, voltage ? 0 : 5, "Writing measurement range", "Setting Measurement Range",
           "Setting Measurement Range failed.");
    s.word(130, defaults.inputFilter, "Writing Filter Type", "Setting Filter", "Setting Filter failed.");
    if (defaults.voltageFilter)
        s.word(134, 1, "Writing Voltage Filter Type", "Setting Voltage Filter", "Setting Voltage Filter failed.");
    s.word(12, 1, "Writing channel mask", "Setting Channel Mask", "Setting Channel Mask failed.");
    s.word(38, 2, "Writing sampling action", "Setting Sampling Action", "Setting Sampling Action failed.");
    s.word(76, 2, "Writing packet format", "Setting Packet Format", "Setting Packet Format failed.");
    s.word(34, 10, "Writing sampling delay", "Setting Sync Sampling / LDC sampling delay",
           "Set Sync Sampling / LDC sampling delay failed.");
    const char* failure = "Setting Calibration Coefficients failed.";
    // Each channel has a block of ten bytes: the action at 150 + 10k, the slope at 152 + 10k and
    // the offset at 156 + 10k. Channel index 3 therefore uses 180, 182 and 186.
    for (int k = 0; k < 8; ++k)
    {
        // Only the first channel brings a progress text; the empty ones after it leave that text
        // standing.
        s.word(150 + 10 * k, actionWord(4, defaults.calibrationUnit), k == 0 ? "Writing Calibration Coefficients" : "",
               "Setting Calibration Coefficients", failure);
        s.number(152 + 10 * k, 1.0f, {}, {}, failure);
        // Slope and offset do not move the bar, so a channel counts as one step, like its action
        // word.
        s.list.back().stepsBar = false;
        s.number(156 + 10 * k, 0.0f, {}, {}, failure);
        s.list.back().stepsBar = false;
    }
    s.word(100, rates.continuous, "Writing continuous sampling", "Setting continuous sampling",
           "Setting continuous sampling failed.");
    if (features.SupportsAdvancedOptions())
    {
        // commonEnd writes the region code to the same location 280 later, so this value stands
        // only until then.
        s.word(280, 0xFFFF, "Writing Advanced Options", {}, "Setting Advanced Options failed.");
        // Without this flag an empty status text would leave the previous step's status on
        // display; with it the line is emptied.
        s.list.back().clearStatus = true;
    }
}

// One table row: the linear coefficients for some channels, counted from 0, of one calibration
// set. The initializer_list refers to its numbers without owning them, so a copied row must not
// outlive the static table.
struct DefaultCalibration
{
    InitialCalibrationSet set;
    std::initializer_list<int> channels;
    std::uint16_t action;
    float slope;
    float offset;
};

// The general sequence's phases, in the order they are written.
void clearWords(Steps& s)
{
    // 50, 90, 94 and 96 are spared, so the address, channel, transmit power and return address
    // keep their old values until their own steps write them. A blank at 90 would also be copied
    // to node->m_radioChannel.
    for (int location = 0; location <= 254; location += 2)
        if (location != 50 && location != 90 && location != 94 && location != 96)
            s.word(location, kBlankWord, clearing(location));
}

void writeIdentity(Steps& s, std::uint16_t band)
{
    s.word(96, 0x1234, "Writing node return address");
    s.word(18, 0, "Writing boot mode", "Setting boot mode", "Set boot mode failed");
    s.word(118, band, "Writing radio id", {}, "Set radio id failed");
}

void writeLogPointers(Steps& s)
{
    // Together these describe an empty log: page 1, offset 0 and no data sets. The trigger words
    // stay blank, as clearWords left them.
    s.word(0, 1, "Writing current page", "Setting current page");
    s.word(2, 0, "Writing current page offset", "Setting current page offset");
    s.word(4, 0, "Writing data sets stored", "Setting data sets stored");
    s.word(6, kBlankWord, "Writing trigger level", "Setting trigger level");
    s.word(10, kBlankWord, "Writing trigger type", "Setting trigger type");
    s.word(8, kBlankWord, "Writing trigger channel", "Setting trigger channel");
}

void writeChannels(Steps& s, const SNodeDefaults& defaults)
{
    s.word(12, defaults.channelMask, "Writing channel mask", "Setting channel mask");
    s.word(14, defaults.clockFrequency, "Writing clock frequency", "Setting sample rate");
    // The index counts from 0 and the texts from 1: c = 2 writes location 30 as channel 3.
    for (int c = 0; c < 4; ++c)
        s.word(26 + 2 * c, 512, "Writing channel " + std::to_string(c + 1) + " offset",
               "Setting channel " + std::to_string(c + 1) + " offset");
}

// The layout decides how many words the one gain code goes to: 128 alone, 128 and 130, or 128 to
// 134. It is tested before the gain class, so the class matters only for models with four words,
// where it changes the texts and not the values.
void writeGains(Steps& s, int type, const SNodeDefaults& defaults)
{
    const int gain = defaults.gainCode;
    if (GetGainWordLayout(type) == GAIN_WORD_SHARED)
        s.word(128, gain, "Writing hardware gain", "Setting hardware gain");
    else if (GetGainWordLayout(type) == GAIN_WORD_PER_PAIR)
    {
        s.word(128, gain, "Writing channels 1 and 2 hardware gain", "Setting channels 1 and 2 hardware gain");
        s.word(130, gain, "Writing channels 3 and 4 hardware gain", "Setting channels 3 and 4 hardware gain");
    }
    else if (GetHardwareGainClass(type) == GAIN_CLASS_INPUT_RANGES)
        for (int c = 0; c < 4; ++c)
            s.word(128 + 2 * c, gain, "Writing hardware gain");
    else
        for (int c = 0; c < 4; ++c)
            s.word(128 + 2 * c, gain, "Writing channel " + std::to_string(c + 1) + " hardware gain",
                   "Setting channel " + std::to_string(c + 1) + " hardware gain");
}

void writeCalibrations(Steps& s, const SNodeDefaults& defaults)
{
    // The rows with unit 4 map the raw value 32768 to zero: 0.00048828125 * 32768 = 16, cancelled
    // by the offset -16, and 0.0060975612 * 32768 = 199.8049 likewise. The rainflow set has two
    // rows because its channel index 7 takes another unit and other coefficients.
    static const DefaultCalibration calibrations[] = {
        {INITIAL_CAL_PG_TEMPERATURE, {2}, actionWord(4, 9), -0.0039159f, 159.649f},
        {INITIAL_CAL_INTERNAL, {4, 5, 6}, actionWord(4, 4), 0.00048828125f, -16.0f},
        {INITIAL_CAL_RAINFLOW, {4, 5, 6}, actionWord(4, 4), 0.00048828125f, -16.0f},
        {INITIAL_CAL_RAINFLOW, {7}, actionWord(4, 9), 0.117188f, -67.84f},
        {INITIAL_CAL_PG16, {0, 1, 2}, actionWord(4, 4), 0.0004882813f, -16.0f},
        {INITIAL_CAL_PG200, {0, 1, 2}, actionWord(4, 4), 0.0060975612f, -199.8049f},
    };
    // The converter's volts on every channel, its first channel's action written last.
    const bool jorvel = defaults.calibration == INITIAL_CAL_JORVEL;
    const char* failure = "Setting Calibration Coefficients failed.";
    for (int k = 0; k < 8; ++k)
    {
        // The rows of one set name different channels, so at most one fits. The loop does not stop
        // at a match, so with overlapping rows the last would win.
        const DefaultCalibration* found = nullptr;
        for (const auto& c : calibrations)
            if (c.set == defaults.calibration && oneOf(k, c.channels))
                found = &c;
        // Without a row the channel gets slope 1 and offset 0, which pass the raw value through
        // unchanged.
        float slope = 1.0f;
        float offset = 0.0f;
        if (jorvel)
        {
            // The offset is minus the slope times 4194304 (1.22770525e-05 * 4194304 = 51.49369),
            // so that raw value gives zero.
            slope = 1.22770525e-05f;
            offset = -51.49369f;
        }
        if (found)
        {
            // The action word is written only for channels with a row; on the others it keeps the
            // blank from clearWords, and the slope step below carries the texts instead.
            s.word(150 + 10 * k, found->action, "Writing default calibration coefficients",
                   "Setting default calibration coefficients", failure);
            slope = found->slope;
            offset = found->offset;
            s.number(152 + 10 * k, slope, {}, {}, failure);
        }
        else
            s.number(152 + 10 * k, slope, "Writing default calibration coefficients",
                     "Setting default calibration coefficients", failure);
        s.number(156 + 10 * k, offset, {}, {}, failure);
        s.list.back().stepsBar = false;
    }
    // No row of the table belongs to this set, so the loop wrote none of its action words. Only
    // location 150 gets one, 4 * 256 + 4 = 1028.
    if (jorvel)
        s.word(150, actionWord(4, 4), {}, {}, failure);
}

void writeRadioTiming(Steps& s, const SNodeDefaults& defaults)
{
    s.word(66, 1536, "Writing check radio interval", "Setting check radio interval");
    s.word(70, 7200, "Writing user inactivity timeout", "Setting user inactivity timeout");
    s.word(68, kBlankWord, "Writing TDMA frame repeat", "Setting TDMA frame repeat");
    // This holds unless the model has a sync rate, in which case writeSampling writes 100 to the
    // same location afterwards.
    s.word(16, 30, "Writing samples per data set", "Setting samples per data set");
    s.word(74, kBlankWord, "Writing auto balance interval", "Setting auto balance interval");
    // With neither progress nor status text, the window keeps showing the previous step's texts
    // during this write.
    s.word(38, 2, {}, {}, "Setting Sampling Action failed.");
    s.word(76, defaults.packetFormat, "Writing packet format", "Setting Packet Format",
           "Setting Packet Format failed.");
}

// Settles the rate code by letting later rules override earlier ones: the sync rate, or 1 without
// advanced options, then 108 for IsAxiel2, then the table's own code. If none applies, the code
// the caller passed in is written.
void writeSampling(Steps& s, const SNodeDefaults& defaults, const FeatureSet& features, InitializationRates& rates)
{
    if (features.SupportsAdvancedOptions())
    {
        s.word(262, defaults.samplingMode, "Writing Sampling Mode", "Setting Sampling Mode",
               "Set Sampling Mode failed.");
        // A sync rate of 0 in the table means there is none; word 16 then keeps the 30 from
        // writeRadioTiming and word 268 is not written.
        if (defaults.syncRate != 0)
        {
            rates.rateCode = defaults.syncRate;
            s.word(16, 100, "Writing Sync Sampling / LDC sample rate", "Setting Sync Sampling Samples Per Data Set",
                   "Set Sync Sampling Samples Per Data Set Failed.");
            s.word(268, defaults.sessionGap, {}, "Setting Sync Sampling Time Between Sessions",
                   "Set Sync Sampling Time Between Sessions Failed.");
        }
    }
    else
        rates.rateCode = 1;
    if (features.IsAxiel2())
        rates.rateCode = 108;
    // Tested last because a nonzero code in the table outranks both the sync rate and the 108
    // above.
    if (defaults.rateCode != 0)
        rates.rateCode = defaults.rateCode;
    s.word(72, rates.rateCode, "Writing Sync Sampling / LDC sample rate", "Setting Sync Sampling / LDC sample rate",
           "Set Sync Sampling / LDC sample rate failed.");
    s.word(34, defaults.samplingDelay, "Writing Sync Sampling / LDC sampling delay",
           "Setting Sync Sampling / LDC sampling delay", "Set Sync Sampling / LDC sampling delay failed.");
    s.word(56, 0, {}, "Setting shunt calibration", "Set shunt calibration failed.");
    s.word(102, 0, "Writing continuous datalogging", "Setting continuous datalogging");
    // Continuous is only ever raised here; a 1 the caller brings in stays, even for a model whose
    // table entry does not ask for streaming.
    if (defaults.continuousStreaming)
        rates.continuous = 1;
    s.word(100, rates.continuous, "Writing continuous streaming", "Setting continuous streaming");
}

void writeRainflow(Steps& s)
{
    // The three angles go to 676, 678 and 680.
    for (int a = 0; a < 3; ++a)
        s.word(676 + 2 * a, 45, "Writing angle " + std::to_string(a + 1), "Setting angle " + std::to_string(a + 1));
    // These four values are floats of two words each, hence the locations 4 apart, from 700 to
    // 712.
    s.number(700, 11.5662f, "Writing loga", "Setting loga");
    s.number(704, 3.0f, "Writing m", "Setting m");
    s.number(708, 15.076f, "Writing loga 1", "Setting loga 1");
    s.number(712, 5.0f, "Writing m 1", "Setting m 1");
    s.word(682, 25, "Writing bin size", "Setting binsize");
    s.word(686, 0, "Writing bin lower bound", "Setting bin lower bound");
    s.word(688, 50, "Writing threshold", "Setting threshold");
    // Replaces the gain that writeGains put in the same location, so this has to run after it.
    s.word(128, 12, "Writing gain", "Setting gain");
}

void writeFirmwareExtras(Steps& s, const SNodeDefaults& defaults, const FeatureSet& features)
{
    if (features.SupportsLowPassFilter())
        s.word(440, defaults.lowPassFilter, "Writing channel filter", "Setting channel filter");
    if (features.HasMicrocontroller18F67K90())
    {
        s.word(310, 0, "Writing diagnostic packet", "Setting diagnostic packet");
        s.word(260, 0, "Writing sleep mode 2 timeout", "Setting sleep mode 2 timeout");
    }
    if (defaults.offsetCalibration)
    {
        // On energy meter nodes 418 and 420 hold slave addresses. The two uses do not meet,
        // because one run builds the steps of only one model group.
        s.word(418, 0, "Writing channel offset calibration", "Setting channel offset calibration");
        s.word(420, 0);
    }
}

// The order of the phases matters. clearWords comes first, since it would blank what the others
// write below 256; writeSampling follows writeRadioTiming because both may write word 16, and
// writeRainflow follows writeGains because both write word 128.
void groupG(Steps& s, int type, std::uint16_t band, const FeatureSet& features, InitializationRates& rates)
{
    const SNodeDefaults& defaults = GetNodeDefaults(type);
    clearWords(s);
    writeIdentity(s, band);
    writeLogPointers(s);
    writeChannels(s, defaults);
    writeGains(s, type, defaults);
    writeCalibrations(s, defaults);
    writeRadioTiming(s, defaults);
    writeSampling(s, defaults, features, rates);
    if (IsRainflowModel(type))
        writeRainflow(s);
    writeFirmwareExtras(s, defaults, features);
}

// Appends what follows each model group: region, power and sweeps where the model keeps them, then
// channel, model number, serial and address. It must come after the group, because it overwrites
// words such as 94, 100 and 112 that a group may have set.
void commonEnd(Steps& s, const InitializationChoice& choice, const FeatureSet& features, InitializationRates& rates)
{
    const int type = choice.modelType;
    // This model keeps no region, transmit power, event-driven sampling or sweep count.
    const bool brevon = GetNodeDefaults(type).sequence == INIT_BREVON;
    if (!brevon)
    {
        s.word(280, choice.regionCode, "Writing Region Code", {}, "Setting Region Code failed.");
        s.list.back().clearStatus = true;
        // The first option is the fallback, so a region that is not in the table, or whose
        // firstPowerOption is negative or past the end, still gets a listed power code.
        std::uint16_t power = TX_POWER_OPTIONS[0].code;
        for (const auto& region : REGION_OPTIONS)
            if (region.code == choice.regionCode && region.firstPowerOption >= 0 &&
                region.firstPowerOption < static_cast<int>(TX_POWER_OPTIONS.size()))
                power = TX_POWER_OPTIONS[static_cast<std::size_t>(region.firstPowerOption)].code;
        s.word(94, power, "Writing transmit power", {}, "Set transmit power failed");
        if (features.SupportsEventDrivenSampling())
            s.special(Kind::EventDriven, "Writing Event Driven Sampling settings",
                      "Setting Event Driven Sampling settings", "Initialization Failed!");
    }
    if (features.IsZantor())
        s.special(Kind::Polynomial, "Writing Polynomials", "Setting Polynomials", "Initialization Failed!");
    if (!brevon)
    {
        // Keeps the caller's rates in step with the 1 written to word 100, whatever the model
        // group put there before.
        rates.continuous = 1;
        s.word(100, 1, "Setting number of sweeps");
    }
    // This must stay a plain Word step, since RunInitialization recognises the channel by kind and
    // location.
    s.word(90, choice.channel, "Writing master frequency");
    const std::uint16_t legacy = GetLegacyModelNumber(static_cast<NodeModelType>(type));
    // A legacy number of 0 means the model has none; the blank then replaces the number of the
    // node's former model.
    s.word(112, legacy ? legacy : kBlankWord, "Writing model number", "Setting model number",
           "Set model number failed");
    std::uint16_t family = kBlankWord;
    std::uint16_t option = kBlankWord;
    // An entry of 23450012 splits into family 2345 and option 12. An entry up to and including
    // 10000 is a legacy number, and both words are then written blank.
    if (choice.modelEntry > kModelEntryFamilyScale)
    {
        family = static_cast<std::uint16_t>(choice.modelEntry / kModelEntryFamilyScale);
        option = static_cast<std::uint16_t>(choice.modelEntry % kModelEntryFamilyScale);
        if (FindModelTypeByOption(family, option) == 0)
        {
            // The pair is checked while the list is built, but the failure shows only when the run
            // reaches this step. By then all earlier words are written; serial and address are
            // left out of the list.
            s.special(Kind::Fail, "Writing Model Number", {}, "Set model number failed");
            return;
        }
    }
    s.word(46, family, "Writing Model Number", "Setting model number", "Set model number failed");
    s.word(48, option, {}, {}, "Set model number failed");
    s.list.back().stepsBar = false;
    // The high half goes first: serial 70000 is 1 * 65536 + 4464, so word 20 gets 1 and word 22
    // gets 4464.
    s.word(20, static_cast<std::uint16_t>(choice.serial >> 16), "Writing serial number", {},
           "Set model serial failed");
    s.word(22, static_cast<std::uint16_t>(choice.serial & 0xFFFF), {}, {}, "Set model serial failed");
    s.list.back().stepsBar = false;
    // As the last word of the list, the address stays the old one when a run fails or is cancelled
    // earlier.
    s.word(50, choice.address, "Writing node address", "Setting node address");
}

// Initialize Node keeps to its own verification: 21 failed tries in a row before each question, 100 ms before
// every read back, and a value that did not take written again. A Cancel waits for the step to end, so the
// waits only pump.
constexpr int kTriesBeforeAsking = 21;
constexpr std::chrono::milliseconds kReadBackWait{100};

void waitPumping(halvane::IProgress* progress)
{
    halvane::ModelPause(kReadBackWait);
    if (progress)
        progress->PeekAndPump(true);
}

// Counts a failed try; after 21 in a row asks whether to go on. False: the user gave up.
bool goOnAfter(int& failures, const char* question)
{
    if (++failures < kTriesBeforeAsking)
        return true;
    // Set back before asking, so a Yes allows another 21 tries; otherwise each further failure
    // would ask again.
    failures = 0;
    return halvane::Prompt(nullptr, question, "Error", halvane::PromptButtons::YesNo, halvane::PromptIcon::Error) ==
           halvane::PromptAnswer::Yes;
}

// Writes until the node accepts, waits, reads until it answers, then lets took() compare; a
// mismatch starts over with the write. write and read return 0 for success. The result is false
// only when the user declines to go on.
template <class Write, class Read, class Took>
bool writeChecked(halvane::IProgress* progress, Write&& write, Read&& read, Took&& took)
{
    constexpr char kWriteQuestion[] = "Write error.  Continue?";
    // A write the node answers but does not keep counts as a failed try, so a word that never takes still asks.
    int writeFailures = 0;
    for (;;)
    {
        while (write() != 0)
            if (!goOnAfter(writeFailures, kWriteQuestion))
                return false;
        waitPumping(progress);
        // Read failures count afresh in each round, while write failures add up over the rounds.
        int readFailures = 0;
        while (read() != 0)
        {
            if (!goOnAfter(readFailures, "Read error.  Continue?"))
                return false;
            waitPumping(progress);
        }
        if (took())
            return true;
        // Refused writes and values that did not hold share one count: 10 of the first and 11 of
        // the second make 21 and bring up the question.
        if (!goOnAfter(writeFailures, kWriteQuestion))
            return false;
    }
}

bool runStep(CNode* node, const Step& step, halvane::IProgress* progress)
{
    // Both are captured by reference: the read lambda fills them and the compare lambda checks
    // them against the step.
    std::uint16_t word = 0;
    float number = 0;
    switch (step.kind)
    {
    case Kind::Word:
    case Kind::FramedWord:
    {
        // Write and read back must use the same access, so one flag chooses for both.
        const bool framed = step.kind == Kind::FramedWord;
        return writeChecked(
            progress,
            [&] { return framed ? node->WriteEepromWord(step.location, step.value)
                                : node->WriteEeprom(step.location, step.value); },
            [&] { return framed ? node->ReadEepromWord(step.location, &word) : node->ReadEeprom(step.location, &word); },
            [&] { return word == step.value; });
    }
    case Kind::Float:
        // The comparison has no tolerance, so a value that comes back slightly changed is written
        // again; a NaN could never match.
        return writeChecked(
            progress, [&] { return node->WriteEepromFloat(step.location, step.number); },
            [&] { return node->ReadEepromFloat(step.location, &number); }, [&] { return number == step.number; });
    case Kind::EventDriven:
    {
        // The default sets do their own writing and get the progress window for it; writeChecked
        // is not involved.
        EE_EventDriven defaults;
        return defaults.WriteDefaults(node, progress);
    }
    case Kind::Polynomial:
    {
        EE_Polynomial defaults;
        return defaults.WriteDefaults(node, progress);
    }
    case Kind::Fail:
        // Nothing is sent to the node; the false alone makes RunInitialization stop and show the
        // step's failure text.
        return false;
    }
    return false;
}
} // namespace

void InitializationRates::ModelChosen(int modelType)
{
    // Continuous starts from 0 at each change of model, while rateCode keeps its former value
    // unless one of the two cases below sets it.
    continuous = 0;
    if (GetNodeDefaults(modelType).sequence == INIT_ENERGY_METER)
    {
        rateCode = 113;
        continuous = 1;
    }
    else if (ModelIs(modelType, TRAIT_NEW_TEMPERATURE))
    {
        rateCode = 112;
        continuous = 1;
    }
}

std::uint16_t AddressForSerial(std::uint32_t serial)
{
    if (serial <= 65533)
        return static_cast<std::uint16_t>(serial);
    // 65534 gives 1 and 70000 gives 4466 + 1 = 4467. The highest result is 65534, so 65535 is
    // never given out; different serials can share an address.
    return static_cast<std::uint16_t>(serial % 65534 + 1);
}

int InitializationProgressRange(int modelType)
{
    // The range is a figure in the table, not a count of the steps. Adding steps or changing
    // stepsBar shifts the bar against it.
    return GetNodeDefaults(modelType).progressSteps;
}

std::vector<InitializationStep> BuildInitializationSteps(const InitializationChoice& choice,
                                                         const FeatureSet& features, InitializationRates& rates)
{
    Steps s;
    const int type = choice.modelType;
    switch (GetNodeDefaults(type).sequence)
    {
    case INIT_BREVON:
        groupT(s);
        break;
    case INIT_MODEL_ONLY:
        groupR(s);
        break;
    case INIT_RADIO_ONLY:
    case INIT_IVREL:
        groupY(s, GetNodeDefaults(type).sequence == INIT_IVREL, choice.radioBandCode);
        break;
    case INIT_ENERGY_METER:
        groupW(s, choice.radioBandCode, rates);
        break;
    case INIT_TEMPERATURE:
        groupQ(s, type, features, rates);
        break;
    case INIT_GENERAL:
        groupG(s, type, choice.radioBandCode, features, rates);
        break;
    }
    // Comes after the model group so that its values for shared locations are the ones that
    // remain.
    commonEnd(s, choice, features, rates);
    // A member of a local is not moved on its own when returned; without the move the whole list
    // and its texts would be copied.
    return std::move(s.list);
}

// The node must not be null and status must hold a callable, as both are used unchecked; progress
// may be null, and then there is no way to cancel.
InitializationOutcome RunInitialization(CNode* node, const InitializationChoice& choice,
                                        InitializationRates& rates, halvane::IProgress* progress,
                                        const std::function<void(const std::string&)>& status)
{
    // The feature queries judge the chosen model with the node's firmware.
    node->m_modelType = choice.modelType;
    node->RefreshFeatureSet();
    FeatureSet* features = node->GetFeatureSet();
    InitializationOutcome outcome;
    // Incomplete with an empty failure text, the same result as a cancel. No word has been
    // written, but the node object already carries the chosen model.
    if (!features)
        return outcome;
    // The builders change rates here, before the first write, so the caller sees the new values
    // even if the run is cancelled at once.
    const auto steps = BuildInitializationSteps(choice, *features, rates);
    for (const Step& step : steps)
    {
        if (progress)
        {
            if (!step.progress.empty())
                progress->SetText(step.progress);
            if (step.stepsBar)
                progress->StepIt();
            progress->PeekAndPump(true);
            // Cancel is looked at before each step, so a step under way is finished and the words
            // before it stay written.
            if (progress->Cancelled())
                return outcome;
        }
        if (!step.status.empty() || step.clearStatus)
            status(step.status);
        if (!runStep(node, step, progress))
        {
            // The default sets report in the status line; every other failure text is the caption.
            if (step.kind == Kind::EventDriven || step.kind == Kind::Polynomial)
                status(step.failure);
            else
                outcome.failure = step.failure;
            if (step.kind == Kind::Fail && progress)
                progress->SetText(step.failure);
            return outcome;
        }
        // Reached only after the word was read back correctly, so the object never takes a channel
        // the node did not keep.
        if (step.kind == Kind::Word && step.location == kChannelLocation)
            node->m_radioChannel = step.value;
    }
    // The restart comes once, after every step has been verified.
    node->CyclePower();
    status("Initialization Complete!");
    outcome.complete = true;
    return outcome;
}
} // namespace pellum
