/*
 * Answers questions about a node model from two constant tables, kModels and kSetups, both indexed
 * by the model type, so a row's position is its key. A type outside the tables gets the same
 * answers as type 0. The decoders go the other way and search kModels for the type that a stored
 * model number names. Gain conversions clamp to the range in the model's row and then apply the
 * formula that the row selects, in either direction. Nothing here changes at run time, so the
 * calls need no particular order.
 */
#include "tables/NodeModelTables.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{

// The converters the models sample with.
constexpr SModelConverter k12Bit{4095, 12};
// Has the full scale of k12Bit but is paired with 16 instead of 12. Types 51 and 52 use it, so
// code that needs the largest reading must take the first number and not derive it from the
// second.
constexpr SModelConverter k12BitIn16{4095, 16};
constexpr SModelConverter k16Bit{65535, 16};
// 0x7FFFFF is 8388607, which is 2 to the power 23, less one. Only type 50 uses it.
constexpr SModelConverter k23Bit{0x7FFFFF, 23};

// The lists of classes a calibration tool's menu item is matched against.
enum CalibrationClasses : uint8_t
{
    // These values stay inside this file. GetCalibrationModelClasses turns each into the list of
    // class numbers that callers see, so a new enumerator needs a case there, or it gets the list
    // of kCalibrationOther.
    kCalibrationAxiel,
    kCalibrationAxielPg,
    kCalibrationBridge,
    kCalibrationOther,
};

// What an ordinary model can do; a model outside the table can do as much.
constexpr uint64_t kStandard = MODEL_SYNC_SAMPLING | MODEL_GROUP_SYNC_SAMPLING | MODEL_LOW_DUTY_CYCLE |
                               MODEL_MONITOR_LOW_DUTY_CYCLE | MODEL_STREAM_MENU | MODEL_DATALOG_MENU |
                               MODEL_GROUP_DATALOG | MODEL_TRIGGER_SESSION | MODEL_STREAMING | MODEL_DATALOGGING |
                               MODEL_CONFIGURE_MENU | MODEL_CONFIGURABLE | MODEL_CALIBRATION | MODEL_SHOWS_MEMORY;

// A model's bridge amplifier: how its gain is given, the words its gains are kept in, its sensors' excitation.
struct SAmplifier
{
    // GAIN_CLASS_NONE makes GetChannelGainWord answer 0 before it looks at the word layout. The
    // class does not choose the gain formula, which is a separate entry in the model's setup row;
    // type 21 has no gain class and still names a formula.
    HardwareGainClass gainClass;
    GainWordLayout words;
    // Defaults to the 3.0 that GetBridgeExcitation also gives for a type outside the table. Only
    // kGainOneWordLowExcitation, used by type 22, sets another value.
    double excitation = 3.0;
};
// The word layout here is only a filler, since no gain word is looked up for a model without a
// gain class.
constexpr SAmplifier kNoGain{GAIN_CLASS_NONE, GAIN_WORD_PER_CHANNEL};
constexpr SAmplifier kGain{GAIN_CLASS_CONTINUOUS, GAIN_WORD_PER_CHANNEL};
// With the shared layout each amplifier channel leads to the same word, so writing the gain of one
// channel changes it for all of them.
constexpr SAmplifier kGainOneWord{GAIN_CLASS_CONTINUOUS, GAIN_WORD_SHARED};
constexpr SAmplifier kGainOneWordLowExcitation{GAIN_CLASS_CONTINUOUS, GAIN_WORD_SHARED, 2.7};
constexpr SAmplifier kGainPow2{GAIN_CLASS_POWERS_OF_TWO, GAIN_WORD_PER_CHANNEL};
constexpr SAmplifier kRanges{GAIN_CLASS_INPUT_RANGES, GAIN_WORD_PER_CHANNEL};
// Channels 0 and 1 share one gain word and channels 2 and 3 the next. Type 24 uses this, while
// type 30, with the same gain class, has a word for each channel.
constexpr SAmplifier kRangesPairs{GAIN_CLASS_INPUT_RANGES, GAIN_WORD_PER_PAIR};

// The model options a node can be given: a two-part family number has the standard one unless its row names a
// list of its own; a legacy number has none.
enum ModelOptionList : uint8_t
{
    // The default of ModelRow. GetModelOptions leaves its switch on this value and decides by the
    // family word instead.
    OPTIONS_BY_FAMILY,
    OPTIONS_ENERGY_METER,
    OPTIONS_BETA,
    OPTIONS_BELT_ASSEMBLY,
};

constexpr uint64_t caps(uint64_t without, uint64_t with)
{
    // Bits are cleared before others are set, so a bit named in both arguments ends up set.
    // caps(0, x) is the ordinary set plus x, and caps(x, 0) is the ordinary set less x.
    return (kStandard & ~without) | with;
}

struct ModelRow
{
    // The rows fill these fields by position, not by name. Add a new field at the end with a
    // default value; one inserted in the middle would shift the values of the rows that reach past
    // it. Several types may share a name, as types 1 and 12 do, so the name is not a key.
    const char* name;
    // When false, GetModelName leaves the radio variant out even if the caller asks for it.
    bool takesSuffix;
    uint16_t legacyNumber; // 0: none
    // Besides 0 and 1, this is the upper half of the two-part number, 6300 plus the type, as in
    // 6326 for type 26. GetModelOptions treats a value above 1 as having options.
    uint16_t family;       // 0 for type 0, 1: no two-part number
    SModelConverter converter;
    // Bit n stands for channel n counted from 0, so 0x0D switches on channels 0, 2 and 3. Types 51
    // and 52 have 0x00, in line with their channel count of 0.
    uint16_t defaultChannelMask;
    int groupConfigClass; // 0: samples in no group
    CalibrationClasses calibration;
    SAmplifier amplifier;
    // The rows write this as kStandard or as a change to it through caps, so a bit added to
    // kStandard reaches the rows that do not take it out again.
    uint64_t capabilities; // ModelCapability bits
    SyncRateTable syncRates = SYNC_RATES_STANDARD;
    SamplingDelayRule samplingDelay = DELAY_STORED;
    uint16_t uncountedChannels = 0; // bit n: channel n (from 0) is on but carries no sample
    int32_t burstSweeps = 0;        // 0: the common limit
    // A shorter list in a row is filled up with zeros: {1, 2, 2} is stored as 1, 2, 2, 0.
    std::array<uint8_t, 4> configTabDrops{};
    ModelOptionList options = OPTIONS_BY_FAMILY;
    // Empty for most rows. Types 26, 50, 53 and 54 give a span of their own, such as {7, 7} for
    // type 26.
    SRateSpan continuousSyncRates{};
    DatalogRateTable datalogRates = DATALOG_RATES_4096HZ;
    DefaultConversionSet conversions = CONVERSIONS_COMMON;
    NodeConfigWindow window = CONFIG_WINDOW_COMMON;
    STemperatureLayout temperature{};
    bool refusesStreamGraph = false;    // the streaming graph does not stream it
    // 0 means that the row makes no such claim. Only type 45 sets it, to 34, and
    // ImpliedArchVersion tests for 0 before it compares.
    uint8_t archOneMicrocontroller = 0; // a node of the model on this microcontroller without an arch word is arch 1
};

// Legacy numbers are 2100 + type and families 6300 + type, so every number
// names the type it came from. The shared legacy number 2141 is the Estrel's;
// its sub-number 9 marks the legacy six-channel Quorin instead.
// clang-format off
constexpr std::array<ModelRow, 61> kModels = {{
    {"Unknown", false, 0, 0, k12Bit, 0xFF, 0, kCalibrationOther, kNoGain, kStandard},                        // 0
    {"Axiel 2G", false, 2101, 1, k12Bit, 0x0F, 0, kCalibrationAxiel, kNoGain, caps(0, MODEL_AXIEL_WIZARD)},  // 1
    {"Axiel 10G", false, 2102, 1, k12Bit, 0x0F, 0, kCalibrationAxiel, kNoGain, caps(0, MODEL_AXIEL_WIZARD)}, // 2
    {"Fennic", true, 2103, 1, k12Bit, 0xFF, 0, kCalibrationOther, kNoGain,
     caps(MODEL_SYNC_SAMPLING | MODEL_GROUP_SYNC_SAMPLING | MODEL_STREAM_MENU | MODEL_DATALOG_MENU |
              MODEL_GROUP_DATALOG | MODEL_TRIGGER_SESSION | MODEL_STREAMING | MODEL_DATALOGGING | MODEL_CONFIGURE_MENU |
              MODEL_CONFIGURABLE,
          MODEL_MODBUS)}, // 3
    {"Cobrin", true, 0, 6304, k12Bit, 0xFF, 0, kCalibrationOther, kNoGain,
     caps(MODEL_STREAM_MENU | MODEL_DATALOG_MENU | MODEL_GROUP_DATALOG | MODEL_TRIGGER_SESSION | MODEL_STREAMING |
              MODEL_DATALOGGING | MODEL_CALIBRATION | MODEL_SHOWS_MEMORY,
          MODEL_MODBUS),
     SYNC_RATES_STANDARD, DELAY_FIXED_75MS, 0, 0, {}, OPTIONS_ENERGY_METER,
     {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_ORMEL}, // 4
    {"Ulvin-T", true, 2105, 1, k12Bit, 0xFF, 0, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {1, 2, 2}}, // 5
    {"Ulvin-A", true, 2106, 1, k12Bit, 0xFF, 0, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {1, 2, 2}}, // 6
    {"Ulvin-D", true, 2107, 1, k12Bit, 0xFF, 0, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {1, 2, 2}}, // 7
    {"Morva 1CH", false, 2108, 1, k12Bit, 0x0D, 0, kCalibrationBridge, kGain, kStandard},                      // 8
    {"Morva OEM", false, 2109, 1, k12Bit, 0x0D, 0, kCalibrationBridge, kGainPow2, caps(0, MODEL_SELECTABLE_GAIN)}, // 9
    {"Morva 2CH", false, 2110, 1, k12Bit, 0x03, 0, kCalibrationBridge, kGain, kStandard},                      // 10
    {"Morva", true, 0, 6311, k12Bit, 0x0D, 0, kCalibrationBridge, kGain, kStandard},                           // 11
    {"Axiel 2G", true, 0, 6312, k12Bit, 0x0F, 0, kCalibrationAxiel, kNoGain, caps(0, MODEL_AXIEL_WIZARD)},       // 12
    {"Axiel 10G", true, 0, 6313, k12Bit, 0x0F, 0, kCalibrationAxiel, kNoGain, caps(0, MODEL_AXIEL_WIZARD)},      // 13
    {"Morva OEM", true, 0, 6314, k12Bit, 0x0D, 0, kCalibrationBridge, kGainPow2, caps(0, MODEL_SELECTABLE_GAIN)},  // 14
    {"Solvi", true, 0, 6315, k12Bit, 0x0C, 0, kCalibrationOther, kGain, kStandard},                            // 15
    {"Nuvel", false, 2116, 1, k12Bit, 0xFF, 0, kCalibrationBridge, kGainOneWord, kStandard}, // 16
    {"Morva OEM", true, 0, 6317, k12Bit, 0x05, 0, kCalibrationBridge, kGainPow2, caps(0, MODEL_SELECTABLE_GAIN)},  // 17
    {"Morva OEM PG", true, 0, 6318, k12Bit, 0x0D, 0, kCalibrationBridge, kGainPow2,
     caps(MODEL_STREAM_MENU, MODEL_SELECTABLE_GAIN | MODEL_TRANSMIT_ONLY | MODEL_KEEPS_CONTINUOUS),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {1}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_PG}, // 18
    {"Desmor", true, 0, 6319, k12Bit, 0x0D, 0, kCalibrationBridge, kGainPow2,
     caps(MODEL_STREAM_MENU, MODEL_SELECTABLE_GAIN | MODEL_TRANSMIT_ONLY | MODEL_KEEPS_CONTINUOUS),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {1}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_PG}, // 19
    {"Wendal", false, 2120, 1, k12Bit, 0x0F, 0, kCalibrationOther, kGainPow2, caps(0, MODEL_SELECTABLE_GAIN)}, // 20
    {"Morva MIL", false, 2121, 1, k12Bit, 0xFF, 0, kCalibrationBridge, kNoGain,
     caps(0, MODEL_NO_AMPLIFIER_PANEL)}, // 21
    {"Morva-RGD", true, 0, 6322, k16Bit, 0xFF, 0, kCalibrationBridge, kGainOneWordLowExcitation, kStandard}, // 22
    {"Quorin 6CH", true, 0, 6323, k12Bit, 0x7F, 2, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_SIX_INPUTS,
     0, 0, {}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_QUORIN, {}}, // 23
    {"Estrel", true, 2124, 1, k12Bit, 0xFF, 0, kCalibrationBridge, kRangesPairs, kStandard},                      // 24
    {"Tivra", true, 0, 6325, k16Bit, 0xFF, 0, kCalibrationBridge, kGainOneWord, caps(0, MODEL_RAINFLOW),
     SYNC_RATES_STANDARD, DELAY_PER_CHANNEL}, // 25
    {"Tivra2", true, 0, 6326, k16Bit, 0xFF, 0, kCalibrationBridge, kGainOneWord,
     caps(MODEL_SYNC_SAMPLING | MODEL_STREAM_MENU | MODEL_DATALOG_MENU | MODEL_STREAMING | MODEL_DATALOGGING,
          MODEL_RAINFLOW | MODEL_NO_AMPLIFIER_PANEL | MODEL_NO_BRIDGE_TEST),
     SYNC_RATES_STANDARD, DELAY_PER_CHANNEL, 0, 0, {2, 2, 3, 4}, OPTIONS_BETA, {7, 7}}, // 26
    {"Morva-Hermetic", true, 0, 6327, k12Bit, 0x0F, 0, kCalibrationBridge, kGainPow2, caps(0, MODEL_SELECTABLE_GAIN),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {}, OPTIONS_BELT_ASSEMBLY, {}, DATALOG_RATES_4096HZ,
     CONVERSIONS_HERMETIC},        // 27
    {"Morva 8CH", true, 2128, 1, k16Bit, 0xFF, 0, kCalibrationBridge, kGainOneWord, kStandard}, // 28
    {"Axiel2 2G-Internal", true, 0, 6329, k16Bit, 0x0F, 6, kCalibrationAxiel, kNoGain, kStandard}, // 29
    {"Estrel", true, 0, 6330, k16Bit, 0xFF, 5, kCalibrationBridge, kRanges, kStandard,
     SYNC_RATES_BURST_10KHZ, DELAY_STORED, 0, 0, {}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_10KHZ,
     CONVERSIONS_16BIT}, // 30
    {"Quorin 6CH IP67", true, 0, 6331, k12Bit, 0x7F, 2, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_SIX_INPUTS,
     0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON,
     CONFIG_WINDOW_QUORIN, {0x80, INPUTS_THERMOCOUPLE, 0, false}}, // 31
    {"Quorin 6CH IP67", true, 0, 6332, k12Bit, 0x7F, 2, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_SIX_INPUTS,
     0, 0, {}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_QUORIN, {}}, // 32
    {"Axiel2 Cust-Internal", true, 0, 6333, k16Bit, 0x0F, 6, kCalibrationAxiel, kNoGain, kStandard}, // 33
    {"Axiel2 10G-Internal", true, 0, 6334, k16Bit, 0x0F, 6, kCalibrationAxiel, kNoGain, kStandard}, // 34
    {"Axiel2 Cust-External", true, 0, 6335, k16Bit, 0x0F, 6, kCalibrationAxiel, kNoGain, kStandard}, // 35
    {"Axiel2 2G-External", true, 0, 6336, k16Bit, 0x0F, 6, kCalibrationAxiel, kNoGain, kStandard}, // 36
    {"Axiel2 10G-External", true, 0, 6337, k16Bit, 0x0F, 6, kCalibrationAxiel, kNoGain, kStandard}, // 37
    {"Axiel-RGD 10G", true, 0, 6338, k12Bit, 0x0F, 0, kCalibrationAxiel, kNoGain, caps(0, MODEL_AXIEL_WIZARD)}, // 38
    {"Axiel-PG-16", true, 0, 6339, k16Bit, 0x07, 4, kCalibrationAxielPg, kNoGain, kStandard,
     SYNC_RATES_BURST_3200HZ, DELAY_STORED, 0, 0, {}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_3200HZ}, // 39
    {"Axiel-PG-200", true, 0, 6340, k16Bit, 0x07, 4, kCalibrationAxielPg, kNoGain, kStandard,
     SYNC_RATES_BURST_3200HZ, DELAY_STORED, 0, 0, {}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_3200HZ}, // 40
    {"Estrel", false, kSharedLegacyModelNumber, 1, k12Bit, 0xFF, 0, kCalibrationBridge, kGain, kStandard}, // 41
    {"Quorin 6CH", false, 2142, 1, k12Bit, 0x7F, 2, kCalibrationOther, kNoGain,
     caps(MODEL_CALIBRATION | MODEL_SHOWS_MEMORY, MODEL_TEMPERATURE_LOGGER),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_QUORIN, {}}, // 42
    {"Quorin OEM", false, 2143, 1, k12Bit, 0x7F, 2, kCalibrationOther, kNoGain,
     caps(MODEL_CALIBRATION | MODEL_SHOWS_MEMORY, MODEL_TEMPERATURE_LOGGER),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_QUORIN, {0x80}}, // 43
    {"Quorin 1CH", false, 2144, 1, k12Bit, 0x41, 3, kCalibrationOther, kNoGain,
     caps(MODEL_CALIBRATION | MODEL_SHOWS_MEMORY, MODEL_TEMPERATURE_LOGGER),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_QUORIN, {0xBE}},     // 44
    {"Quorin 1CH", true, 0, 6345, k12Bit, 0xC1, 3, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_FAST_INPUTS,
     0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON,
     CONFIG_WINDOW_QUORIN, {0x3E, INPUTS_THERMOCOUPLE, 6}, false, 34}, // 45
    {"Quorin 3CH", true, 0, 6346, k12Bit, 0xC7, 2, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_THREE_INPUTS,
     0, 0, {}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_QUORIN, {0x38}}, // 46
    {"Pardo-Mini", true, 0, 6347, k12Bit, 0xC7, 2, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_PARDO_MINI,
     0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON,
     CONFIG_WINDOW_QUORIN, {0x38, INPUTS_HUMIDITY}}, // 47
    {"Zantor", true, 0, 6348, k12Bit, 0xC1, 3, kCalibrationOther, kNoGain, kStandard,
     SYNC_RATES_STANDARD, DELAY_FAST_INPUTS,
     0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON,
     CONFIG_WINDOW_QUORIN, {0x3C, INPUTS_RTD, 6}}, // 48
    {"Solvi", false, 2149, 1, k12Bit, 0x0F, 0, kCalibrationOther, kGain, kStandard},     // 49
    {"Jorvel", true, 0, 6350, k23Bit, 0x09, 4, kCalibrationBridge, kNoGain,
     caps(MODEL_LOW_DUTY_CYCLE | MODEL_MONITOR_LOW_DUTY_CYCLE | MODEL_STREAM_MENU | MODEL_DATALOG_MENU |
              MODEL_TRIGGER_SESSION | MODEL_STREAMING | MODEL_DATALOGGING | MODEL_CALIBRATION | MODEL_SHOWS_MEMORY,
          MODEL_SHORT_DATALOG | MODEL_FAST_STREAMING | MODEL_KEEPS_BURST | MODEL_NO_SYNC_ADVANCED |
              MODEL_NO_STREAM_BOOT | MODEL_IEPE_SENSORS),
     SYNC_RATES_104170HZ, DELAY_STORED, 1u << 3, 150000, {3, 1, 2}, OPTIONS_BY_FAMILY, {0, 4},
     DATALOG_RATES_WIDE}, // 50
    {"Yelvo", false, 2151, 1, k12BitIn16, 0x00, 0, kCalibrationOther, kNoGain,
     caps(MODEL_TRIGGER_SESSION | MODEL_STREAMING | MODEL_DATALOGGING | MODEL_CONFIGURABLE | MODEL_CALIBRATION,
          MODEL_LIMITED_RADIO),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_COMMON, {}, true}, // 51
    {"Ivrel MIL", false, 2152, 1, k12BitIn16, 0x00, 0, kCalibrationOther, kNoGain,
     caps(MODEL_TRIGGER_SESSION | MODEL_STREAMING | MODEL_DATALOGGING | MODEL_CALIBRATION, MODEL_LIMITED_RADIO),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_IVREL, {}, true}, // 52
    {"Lunet-EH", true, 2153, 1, k16Bit, 0xF1, 1, kCalibrationBridge, kGain,
     caps(MODEL_LOW_DUTY_CYCLE, MODEL_SHORT_DATALOG | MODEL_FAST_STREAMING | MODEL_NO_STREAM_BOOT |
                                    MODEL_BURSTS_STANDARD_FORMAT),
     SYNC_RATES_BURST_100KHZ, DELAY_STORED, 0, 130000, {3}, OPTIONS_BY_FAMILY, {0, 7}, DATALOG_RATES_WIDE}, // 53
    {"Lunet", false, 2154, 1, k16Bit, 0xF1, 1, kCalibrationBridge, kGain,
     caps(MODEL_LOW_DUTY_CYCLE, MODEL_SHORT_DATALOG | MODEL_FAST_STREAMING | MODEL_NO_STREAM_BOOT |
                                    MODEL_BURSTS_STANDARD_FORMAT),
     SYNC_RATES_BURST_100KHZ, DELAY_STORED, 0, 130000, {3, 5}, OPTIONS_BY_FAMILY, {0, 7}, DATALOG_RATES_WIDE}, // 54
    {"Pardo", false, 2155, 1, k12Bit, 0xFF, 2, kCalibrationOther, kNoGain,
     caps(MODEL_CALIBRATION | MODEL_SHOWS_MEMORY, MODEL_TEMPERATURE_LOGGER | MODEL_PARDO_CALIBRATION),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {},
     OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_PARDO}, // 55
    {"Pardo-Pro", true, 2156, 1, k12Bit, 0xFF, 2, kCalibrationOther, kNoGain, caps(0, MODEL_PARDO_CALIBRATION),
     SYNC_RATES_STANDARD, DELAY_PARDO_PRO,
     0, 0, {}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ, CONVERSIONS_COMMON, CONFIG_WINDOW_PARDO}, // 56
    {"Omber", false, 2157, 1, k12Bit, 0x0F, 0, kCalibrationOther, kNoGain,
     caps(0, MODEL_NO_AMPLIFIER_PANEL)}, // 57
    {"Ravik", false, 2158, 1, k12Bit, 0xFF, 0, kCalibrationOther, kGain,
     caps(MODEL_SHOWS_MEMORY, MODEL_STREAM_ONLY_SAMPLING | MODEL_BUFFERED_PACKETS | MODEL_FIXED_GAIN),
     SYNC_RATES_STANDARD, DELAY_STORED, 0, 0, {2, 3, 3, 3}, OPTIONS_BY_FAMILY, {}, DATALOG_RATES_4096HZ,
     CONVERSIONS_RAVIK}, // 58
    {"Gorlan", false, 2159, 1, k12Bit, 0x03, 0, kCalibrationOther, kGain, kStandard}, // 59
    {"Brevon-3600", true, 0, 6360, k12Bit, 0xFF, 0, kCalibrationOther, kNoGain,
     caps(MODEL_STREAM_MENU | MODEL_CONFIGURE_MENU | MODEL_CONFIGURABLE | MODEL_CALIBRATION, 0)}, // 60
}};
// clang-format on

// How a model's amplifier code follows from its gain.
enum GainFormula : uint8_t
{
    FORMULA_NONE,
    // Serves types 8, 11, 15 and 49, and also types 21 and 57, which have no gain range.
    FORMULA_LINEAR,        // 0.1377 codes a gain step
    FORMULA_POWERS_OF_TWO, // the code is the power of two, less one
    FORMULA_RECIPROCAL,    // a digital potentiometer in the feedback path
    FORMULA_SHARED_WORD,   // the one word every channel shares
    FORMULA_RGD,           // the same at 2.7 V
    FORMULA_STEPS,         // one of the input-range amplifier's steps
    // Works through a whole-number division, so the gain is cut to an integer first. Types 53 and
    // 54 use it.
    FORMULA_LUNET,
};

struct SGainRange
{
    // Both limits are inclusive. low must not exceed high, because std::clamp requires that order.
    // The zero defaults hold for rows that name no range, and clampGain then turns any gain into
    // 0.
    int16_t low = 0;
    int16_t high = 0;
};
// The lower limit gives code 14, from 104 * 0.1377 - 0.255 = 14.07, which is also the initial gain
// code in the rows of types 8, 11, 15 and 49.
constexpr SGainRange kLinearRange{104, 1800};
// These limits give the codes 0 and 7, since 20 is 10 times 2 and 2560 is 10 times 2 to the power
// 8.
constexpr SGainRange kPowersOfTwoRange{20, 2560};
// Its limits give the codes 3 and 247. The lower one also keeps the gain well away from 10, where
// the formula would divide by zero.
constexpr SGainRange kReciprocalRange{210, 4844};
// Spans the codes exactly: 129 gives 0 and 1629 gives 255.
constexpr SGainRange kSharedWordRange{129, 1629};
// The limits are whole gains just inside what the codes reach: code 0 works out as 30.5 and code
// 255 as about 595.3.
constexpr SGainRange kRgdRange{31, 595};
// The limits are the first and last gains of kSteppedGains. Change them together, or a clamped
// gain no longer meets a step.
constexpr SGainRange kStepsRange{21, 13074};
// The lower limit gives code 0 and the upper one code 252. It also keeps the divisor in the gain
// formula above zero.
constexpr SGainRange kLunetRange{30, 2360};

using ChannelKinds = std::array<uint8_t, 8>;
// Kinds of channels 0..3, then of channels 4..6, then of channel 7.
constexpr ChannelKinds kinds(std::array<ChannelKind, 4> low, ChannelKind high, ChannelKind last)
{
    // Spreads six arguments over eight channels. kBridgeInternal becomes bridge, battery,
    // temperature and voltage on channels 0 to 3, acceleration on channels 4 to 6 and temperature
    // on channel 7.
    return {static_cast<uint8_t>(low[0]), static_cast<uint8_t>(low[1]), static_cast<uint8_t>(low[2]),
            static_cast<uint8_t>(low[3]), static_cast<uint8_t>(high),   static_cast<uint8_t>(high),
            static_cast<uint8_t>(high),   static_cast<uint8_t>(last)};
}
constexpr ChannelKind kB = CHANNEL_KIND_BRIDGE;
constexpr ChannelKind kP = CHANNEL_KIND_BATTERY;
constexpr ChannelKind kV = CHANNEL_KIND_VOLTAGE;
constexpr ChannelKind kT = CHANNEL_KIND_TEMPERATURE;
constexpr ChannelKind kA = CHANNEL_KIND_ACCELERATION;
constexpr ChannelKind kO = CHANNEL_KIND_OTHER_BRIDGE;
constexpr ChannelKind kN = CHANNEL_KIND_NONE;
constexpr ChannelKinds kNoKinds{};
constexpr ChannelKinds kAccelerometer = kinds({kA, kA, kA, kT}, kN, kN);
constexpr ChannelKinds kBridgeOem = kinds({kB, kP, kT, kV}, kN, kN);
constexpr ChannelKinds kBridgeInternal = kinds({kB, kP, kT, kV}, kA, kT);
constexpr ChannelKinds kTwoBridges = kinds({kB, kT, kT, kV}, kA, kT);
constexpr ChannelKinds kThreeBridges = kinds({kB, kB, kB, kN}, kA, kT);
constexpr ChannelKinds kFourBridges = kinds({kB, kB, kB, kB}, kA, kT);
constexpr ChannelKinds kAllBridges = kinds({kB, kB, kB, kB}, kB, kB);
constexpr ChannelKinds kEstrel = kinds({kB, kB, kB, kB}, kV, kT);
constexpr ChannelKinds kTemperatures = kinds({kT, kT, kT, kT}, kT, kT);
constexpr ChannelKinds kJorvel = kinds({kA, kA, kA, kT}, kA, kT);
constexpr ChannelKinds kLunetEh = kinds({kA, kA, kT, kV}, kA, kT);
constexpr ChannelKinds kRavik = kinds({kB, kV, kO, kT}, kA, kN);
constexpr ChannelKinds kGorlan = kinds({kB, kT, kT, kT}, kT, kT);

// Traits the two generations of temperature nodes share.
constexpr uint32_t kLegacyTemperature = TRAIT_TEMPERATURE_FAMILY | TRAIT_LEGACY_TEMPERATURE_DATA;
// Both sets hold TRAIT_TEMPERATURE_FAMILY, so asking ModelIs for that trait is true for either
// generation. Types 55 and 56 write out their own sets, so a trait added here does not reach them.
constexpr uint32_t kNewTemperature = TRAIT_TEMPERATURE_FAMILY | TRAIT_NEW_TEMPERATURE | TRAIT_LEGACY_DATA_BEFORE_729;
// The feature set asks IsAxiel2 for the Axiel2's channel filter and the options it lacks, so a family's own
// answer counts; the Axiel2 rows carry only that they are one.
constexpr uint32_t kAxiel2 = TRAIT_AXIEL2;

// The rest of a model's row: its radio variant, channels, amplifier formula, traits and the words it is
// initialized with.
struct ModelSetup
{
    // The setup rows name the fields they set, and C++ requires those names in the order of
    // declaration, so moving a field here breaks the rows that use it. A field left out keeps its
    // default. This one must not be null, because GetModelName appends it to a string; only type
    // 14 changes it, to "J".
    const char* variant = "QWJ"; // the radio variant's suffix; lossless ones put a Z before it
    // Kept apart from the default channel mask, so the two must be changed together where they are
    // meant to agree. Type 10 has 2 channels and mask 0x03.
    uint8_t channels = 8;
    ChannelKinds kinds{};
    // Bounds the channels that have a gain word and is independent of the channel count. Type 10
    // has two channels but keeps the default of 4 here, and only type 28 raises it to 8.
    uint8_t amplifierChannels = 4;
    // Must fit the range in the next field, since the gain is clamped to that range before the
    // formula sees it.
    GainFormula formula = FORMULA_NONE;
    SGainRange gains{};
    uint32_t traits = 0; // ModelTrait bits
    FeatureClass features = FEATURES_GENERIC;
    // Matters only where it differs: type 44 selects the one-channel log and type 55 the
    // six-channel log with RH.
    TemperatureLogColumns log = LOG_SIX_CHANNELS;
    SNodeDefaults defaults{};
    // Stays null for nearly all models; types 24 and 32 set it. FindModelType does not search
    // these texts.
    const char* description = nullptr; // the name it is listed by, when not its lossless variant's
    // The default leaves a model without radio and capability texts, so a row for a synchronized
    // model has to set it. Type 14 is the one row with RADIO_SYNCHRONIZED.
    RadioReach radio = RADIO_PLAIN;
    ChannelLocks locks{};
};

// One row per model, in the order of kModels.
// clang-format off
constexpr std::array<ModelSetup, 61> kSetups = {{
    {}, // 0
    {.channels = 4, .kinds = kAccelerometer, .defaults = {.samplingDelay = 5}}, // 1
    {.channels = 4, .kinds = kAccelerometer, .defaults = {.samplingDelay = 5}}, // 2
    {.defaults = {.samplingDelay = 10}, .radio = RADIO_EXTENDED}, // 3
    {.defaults = {.sequence = INIT_ENERGY_METER, .samplingDelay = 10}, .radio = RADIO_EXTENDED}, // 4
    {.channels = 4, .defaults = {.samplingDelay = 10}, .radio = RADIO_EXTENDED}, // 5
    {.channels = 4, .defaults = {.samplingDelay = 10}, .radio = RADIO_EXTENDED}, // 6
    {.channels = 4, .defaults = {.samplingDelay = 10}, .radio = RADIO_EXTENDED}, // 7
    {.channels = 4, .kinds = kBridgeOem, .formula = FORMULA_LINEAR, .gains = kLinearRange,
     .traits = TRAIT_AUTO_BALANCE, .defaults = {.samplingDelay = 5, .gainCode = 14}, .locks = {.whenOff = 0x02}}, // 8
    {.channels = 4, .kinds = kBridgeOem, .formula = FORMULA_POWERS_OF_TWO, .gains = kPowersOfTwoRange,
     .traits = TRAIT_AUTO_BALANCE, .defaults = {.samplingDelay = 5}, .locks = {.whenOff = 0x02}}, // 9
    {.channels = 2, .kinds = kTwoBridges, .formula = FORMULA_RECIPROCAL, .gains = kReciprocalRange,
     .traits = TRAIT_AUTO_BALANCE, .defaults = {.samplingDelay = 10}}, // 10
    {.channels = 4, .kinds = kBridgeOem, .formula = FORMULA_LINEAR, .gains = kLinearRange,
     .traits = TRAIT_AUTO_BALANCE, .defaults = {.samplingDelay = 5, .gainCode = 14}, .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x02}}, // 11
    {.channels = 4, .kinds = kAccelerometer, .defaults = {.samplingDelay = 5}, .radio = RADIO_EXTENDED}, // 12
    {.channels = 4, .kinds = kAccelerometer, .defaults = {.samplingDelay = 5}, .radio = RADIO_EXTENDED}, // 13
    {.variant = "J", .channels = 4, .kinds = kBridgeOem, .formula = FORMULA_POWERS_OF_TWO,
     .gains = kPowersOfTwoRange, .traits = TRAIT_AUTO_BALANCE, .defaults = {.samplingDelay = 5},
     .radio = RADIO_SYNCHRONIZED, .locks = {.whenOff = 0x02}}, // 14
    {.channels = 4, .kinds = kBridgeInternal, .formula = FORMULA_LINEAR, .gains = kLinearRange,
     .defaults = {.samplingDelay = 5, .channelMask = 8, .gainCode = 14}, .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x03}}, // 15
    {.kinds = kThreeBridges, .formula = FORMULA_SHARED_WORD, .gains = kSharedWordRange,
     .defaults = {.samplingDelay = 55, .gainCode = 12}}, // 16
    {.channels = 4, .kinds = kBridgeOem, .formula = FORMULA_POWERS_OF_TWO, .gains = kPowersOfTwoRange,
     .traits = TRAIT_AUTO_BALANCE, .defaults = {.samplingDelay = 5}, .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x02}}, // 17
    {.channels = 4, .kinds = kBridgeOem, .formula = FORMULA_POWERS_OF_TWO, .gains = kPowersOfTwoRange,
     .traits = TRAIT_AUTO_BALANCE | TRAIT_NO_815_OPTIONS,
     .defaults = {.samplingDelay = 5, .calibration = INITIAL_CAL_PG_TEMPERATURE, .packetFormat = 2},
     .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x0A}}, // 18
    {.channels = 4, .kinds = kBridgeOem, .formula = FORMULA_POWERS_OF_TWO, .gains = kPowersOfTwoRange,
     .traits = TRAIT_AUTO_BALANCE | TRAIT_NO_815_OPTIONS,
     .defaults = {.samplingDelay = 5, .calibration = INITIAL_CAL_PG_TEMPERATURE, .packetFormat = 2},
     .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x0A}}, // 19
    {.channels = 4, .kinds = kBridgeOem, .formula = FORMULA_POWERS_OF_TWO, .gains = kPowersOfTwoRange,
     .defaults = {.samplingDelay = 5}}, // 20
    // Its amplifier's code follows the linear formula, though it keeps no gain range.
    {.kinds = kFourBridges, .formula = FORMULA_LINEAR,
     .defaults = {.samplingDelay = 55, .gainCode = 14, .calibration = INITIAL_CAL_INTERNAL}}, // 21
    {.kinds = kFourBridges, .formula = FORMULA_RGD, .gains = kRgdRange, .traits = TRAIT_AUTO_BALANCE,
     .defaults = {.samplingDelay = 55, .gainCode = 12, .calibration = INITIAL_CAL_INTERNAL},
     .radio = RADIO_EXTENDED}, // 22
    {.kinds = kTemperatures, .traits = kNewTemperature, .features = FEATURES_QUORIN_6CH,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10}, .radio = RADIO_EXTENDED}, // 23
    {.kinds = kEstrel, .formula = FORMULA_STEPS, .gains = kStepsRange,
     .traits = TRAIT_AUTO_BALANCE | TRAIT_ESTREL_SETUP, .defaults = {.samplingDelay = 10, .gainCode = 184},
     .description = "Estrel (ZQWJ) [12-bit]", .radio = RADIO_EXTENDED}, // 24
    {.kinds = kThreeBridges, .formula = FORMULA_SHARED_WORD, .gains = kSharedWordRange,
     .traits = TRAIT_NO_COMMON_OPTIONS,
     .defaults = {.samplingDelay = 200, .channelMask = 7, .gainCode = 12, .calibration = INITIAL_CAL_RAINFLOW,
                  .packetFormat = 2, .rateCode = 108, .continuousStreaming = true}, .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x08}}, // 25
    {.kinds = kThreeBridges, .formula = FORMULA_SHARED_WORD, .gains = kSharedWordRange,
     .traits = TRAIT_NO_COMMON_OPTIONS | TRAIT_SHUNT_ON_NODE,
     .defaults = {.samplingDelay = 200, .channelMask = 7, .gainCode = 12, .calibration = INITIAL_CAL_RAINFLOW,
                  .packetFormat = 2, .rateCode = 108, .continuousStreaming = true}, .radio = RADIO_EXTENDED, .locks = {.always = 0xFF}}, // 26
    {.channels = 4, .kinds = kBridgeOem, .formula = FORMULA_POWERS_OF_TWO, .gains = kPowersOfTwoRange,
     .traits = TRAIT_AUTO_BALANCE | TRAIT_NO_COMMON_OPTIONS, .defaults = {.samplingDelay = 5},
     .radio = RADIO_EXTENDED}, // 27
    {.kinds = kAllBridges, .amplifierChannels = 8, .formula = FORMULA_SHARED_WORD, .gains = kSharedWordRange,
     .defaults = {.samplingDelay = 200, .gainCode = 12}, .radio = RADIO_EXTENDED}, // 28
    {.channels = 4, .kinds = kAccelerometer, .traits = kAxiel2, .defaults = {.samplingDelay = 5},
     .radio = RADIO_EXTENDED}, // 29
    {.kinds = kEstrel, .formula = FORMULA_STEPS, .gains = kStepsRange,
     .traits = TRAIT_AUTO_BALANCE | TRAIT_ESTREL_SETUP | TRAIT_NEW_ESTREL,
     .defaults = {.samplingDelay = 10, .gainCode = 184, .rateCode = 113}, .radio = RADIO_EXTENDED}, // 30
    {.kinds = kTemperatures, .traits = kNewTemperature, .features = FEATURES_QUORIN_6CH,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10}, .radio = RADIO_EXTENDED}, // 31
    {.kinds = kTemperatures, .traits = kNewTemperature, .features = FEATURES_QUORIN_6CH,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10}, .description = "Quorin 6CH IP67 (ZQWJ) + RH",
     .radio = RADIO_EXTENDED}, // 32
    {.channels = 4, .kinds = kAccelerometer, .traits = kAxiel2, .defaults = {.samplingDelay = 5},
     .radio = RADIO_EXTENDED}, // 33
    {.channels = 4, .kinds = kAccelerometer, .traits = kAxiel2, .defaults = {.samplingDelay = 5},
     .radio = RADIO_EXTENDED}, // 34
    {.channels = 4, .kinds = kAccelerometer, .traits = kAxiel2, .defaults = {.samplingDelay = 5},
     .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x06}}, // 35
    {.channels = 4, .kinds = kAccelerometer, .traits = kAxiel2, .defaults = {.samplingDelay = 5},
     .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x06}}, // 36
    {.channels = 4, .kinds = kAccelerometer, .traits = kAxiel2, .defaults = {.samplingDelay = 5},
     .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x06}}, // 37
    {.channels = 4, .kinds = kAccelerometer, .defaults = {.samplingDelay = 5}, .radio = RADIO_EXTENDED}, // 38
    {.channels = 4, .kinds = kAccelerometer, .defaults = {.calibration = INITIAL_CAL_PG16},
     .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x08}}, // 39
    {.channels = 4, .kinds = kAccelerometer, .defaults = {.calibration = INITIAL_CAL_PG200},
     .radio = RADIO_EXTENDED, .locks = {.whenOff = 0x08}}, // 40
    {.kinds = kEstrel, .formula = FORMULA_RECIPROCAL, .gains = kReciprocalRange,
     .traits = TRAIT_AUTO_BALANCE | TRAIT_ESTREL_SETUP, .defaults = {.samplingDelay = 10}}, // 41
    {.kinds = kTemperatures, .traits = kLegacyTemperature,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10}}, // 42
    {.kinds = kTemperatures, .traits = kLegacyTemperature,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10}}, // 43
    {.kinds = kTemperatures, .traits = kLegacyTemperature, .log = LOG_ONE_CHANNEL,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10}}, // 44
    {.kinds = kTemperatures, .traits = kNewTemperature, .features = FEATURES_QUORIN_1CH,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10}, .radio = RADIO_EXTENDED}, // 45
    {.kinds = kTemperatures, .traits = kNewTemperature, .features = FEATURES_QUORIN_6CH,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10}, .radio = RADIO_EXTENDED}, // 46
    {.kinds = kTemperatures, .traits = kNewTemperature,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10, .voltageInputs = true, .inputFilter = 3,
                  .calibrationUnit = 7}, .radio = RADIO_EXTENDED}, // 47
    // Its polynomials take the progress bar's further steps.
    {.kinds = kTemperatures, .traits = kNewTemperature | TRAIT_ZANTOR, .features = FEATURES_QUORIN_1CH,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10, .voltageInputs = true, .inputFilter = 4,
                  .progressSteps = 336}, .radio = RADIO_EXTENDED}, // 48
    {.channels = 4, .kinds = kBridgeInternal, .formula = FORMULA_LINEAR, .gains = kLinearRange,
     .defaults = {.samplingDelay = 5, .gainCode = 14}}, // 49
    {.channels = 4, .kinds = kJorvel, .traits = TRAIT_LOW_PASS_FILTER | TRAIT_NO_815_OPTIONS,
     .defaults = {.samplingDelay = 0x800F, .clockFrequency = 80, .calibration = INITIAL_CAL_JORVEL,
                  .packetFormat = 2, .samplingMode = 0xF600, .syncRate = 71, .sessionGap = 30,
                  .lowPassFilter = 33000, .offsetCalibration = true}, .radio = RADIO_EXTENDED, .locks = {.always = 0x01, .whenOff = 0x06, .sampled = 0x01}}, // 50
    {.channels = 0, .defaults = {.sequence = INIT_RADIO_ONLY}}, // 51
    {.channels = 0, .defaults = {.sequence = INIT_IVREL}}, // 52
    {.channels = 4, .kinds = kLunetEh, .formula = FORMULA_LUNET, .gains = kLunetRange,
     .traits = TRAIT_ALL_DATA_FORMATS, .features = FEATURES_LUNET,
     .defaults = {.samplingDelay = 10, .clockFrequency = 80, .samplingMode = 0xF600, .syncRate = 80,
                  .sessionGap = 60}, .radio = RADIO_EXTENDED}, // 53
    {.channels = 1, .kinds = kAllBridges, .formula = FORMULA_LUNET, .gains = kLunetRange,
     .traits = TRAIT_ALL_DATA_FORMATS, .features = FEATURES_LUNET,
     .defaults = {.samplingDelay = 10, .clockFrequency = 80, .samplingMode = 0xF600, .syncRate = 80,
                  .sessionGap = 60}}, // 54
    {.kinds = kTemperatures, .traits = TRAIT_TEMPERATURE_FAMILY | TRAIT_THERMOCOUPLE_TYPE, .log = LOG_SIX_CHANNELS_RH,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10, .voltageFilter = true}}, // 55
    {.kinds = kTemperatures, .traits = TRAIT_TEMPERATURE_FAMILY | TRAIT_NEW_TEMPERATURE | TRAIT_THERMOCOUPLE_TYPE,
     .defaults = {.sequence = INIT_TEMPERATURE, .samplingDelay = 10, .voltageFilter = true},
     .radio = RADIO_EXTENDED}, // 56
    // Its amplifier's code follows the linear formula, though it keeps no gain range.
    {.channels = 4, .kinds = kAllBridges, .formula = FORMULA_LINEAR,
     .defaults = {.samplingDelay = 55, .gainCode = 14}}, // 57
    {.kinds = kRavik, .formula = FORMULA_RECIPROCAL, .gains = kReciprocalRange,
     .defaults = {.sequence = INIT_MODEL_ONLY, .samplingDelay = 10}}, // 58
    {.channels = 2, .kinds = kGorlan, .formula = FORMULA_RECIPROCAL, .gains = kReciprocalRange,
     .defaults = {.samplingDelay = 10}}, // 59
    {.defaults = {.sequence = INIT_BREVON}}, // 60
}};
// clang-format on
static_assert(kSetups.size() == kModels.size());

// The legacy six-channel Quorin, which the shared legacy number names with its sub-number.
constexpr NodeModelType kSharedLegacySubModel = 42;

// Stands in for the row of a type outside the table and has the same content as the row of type 0.
// It lives as long as the program because setup returns a reference to it.
const ModelSetup kNoSetup{};

// These two limits are 6300 plus the types 4 and 60, the first and last rows with a two-part
// number. A model added beyond type 60 needs the upper limit raised, or DecodeModelFamily turns
// its number away.
constexpr uint16_t kFirstFamily = 6304;
constexpr uint16_t kLastFamily = 6360;
// The option half of an ordinary two-part number, so type 11 is stored as family 6311 with option
// 0.
constexpr uint16_t kStandardOption = 0;
// The family word of a model that has only a legacy number.
constexpr uint16_t kLegacyFamily = 1;

bool known(NodeModelType type)
{
    // Type 0 passes, since it has a row in both tables. Code that must leave it out has to test
    // for it, as GetModelName does.
    return type >= 0 && type <= kLastNodeModelType;
}

const ModelSetup& setup(NodeModelType type)
{
    // Rows are found by position alone. Both tables need a row for each type in the same order; a
    // row dropped from one would give the types after it their neighbour's data.
    return known(type) ? kSetups[type] : kNoSetup;
}

// Gains and codes of the input-range amplifier.
constexpr std::array<std::array<int, 2>, 10> kSteppedGains = {{
    {21, 5},
    {30, 76},
    {75, 184},
    {147, 219},
    {291, 237},
    {569, 246},
    {1214, 251},
    {2222, 253},
    {3799, 254},
    {13074, 255},
}};

int nearest(double value)
{
    // Adds a half and lets the cast cut toward zero, so 14.07 becomes 14 and 2.55 becomes 3. Below
    // zero this rounds properly only down to -0.5. The gain formulas stay above that because the
    // gain is clamped first; the lowest value, -0.255, becomes 0.
    return static_cast<int>(value + 0.5);
}

} // namespace

std::string GetModelName(NodeModelType type, bool lossless, bool variants)
{
    // Type 0 is refused along with the types outside the table, so it gives "Unknown" without a
    // suffix whatever the flags are.
    if (type < 1 || type > kLastNodeModelType)
        return "Unknown";
    std::string name = kModels[type].name;
    // Type 14 becomes "Morva OEM (ZJ)" when lossless and "Morva OEM (J)" when not. Without
    // variants the lossless flag has no effect.
    if (variants && kModels[type].takesSuffix)
        name += std::string(lossless ? " (Z" : " (") + kSetups[type].variant + ")";
    return name;
}

NodeModelType FindModelType(const std::string& name)
{
    // The lowest type with a matching name wins, so a name does not always lead back to the type
    // it came from. "Axiel 2G" finds type 1, while "Axiel 2G (QWJ)" finds type 12, because type 1
    // takes no suffix. "Estrel (ZQWJ)" finds type 24 although type 30 has the same name.
    for (NodeModelType type = 0; type <= kLastNodeModelType; ++type)
    {
        if (name == GetModelName(type, false, false) || name == GetModelName(type, true, false) ||
            name == GetModelName(type, false, true) || name == GetModelName(type, true, true))
            return type;
    }
    // A name that is not found and the name "Unknown" both give 0, so a caller cannot tell them
    // apart.
    return 0;
}

SModelConverter GetModelConverter(NodeModelType type)
{
    // The fallback repeats the entry of type 0, as the fallbacks of the other lookups do. If that
    // row changes, change them too, so that types 0 and out of range stay alike.
    return known(type) ? kModels[type].converter : k12Bit;
}

uint16_t GetDefaultChannelMask(NodeModelType type)
{
    return known(type) ? kModels[type].defaultChannelMask : 0xFF;
}

int GetGroupConfigClass(NodeModelType type)
{
    return known(type) ? kModels[type].groupConfigClass : 0;
}

std::vector<SModelOption> GetModelOptions(NodeModelType type)
{
    // The list is never empty: a model without options gets one entry that carries kNoModelOption,
    // so callers may read the first entry without a check.
    if (!known(type))
        return {{"Not Available", kNoModelOption}};
    switch (kModels[type].options)
    {
    case OPTIONS_ENERGY_METER:
        // The leading digit of the option is 1 for 3Y and 2 for 3D, and the other three repeat the
        // number in the text: 3D-480 is 2480. FindModelTypeByOption compares with these values, so
        // changing one changes which stored numbers are recognized.
        return {{"3Y-208", 1208}, {"3D-240", 2240}, {"3Y-400", 1400}, {"3D-400", 2400},
                {"3Y-480", 1480}, {"3D-480", 2480}, {"3Y-600", 1600}};
    case OPTIONS_BETA:
        // Option 1 is the only one offered for type 26, so family 6326 with option 0 matches no
        // model.
        return {{"BETA", 1}};
    case OPTIONS_BELT_ASSEMBLY:
        return {{"2600 belt assembly", 2600}, {"2700 belt assembly", 2700}, {"2800 belt assembly", 2800}};
    case OPTIONS_BY_FAMILY:
        break;
    }
    // Family 0 belongs to type 0 and family 1 to the models with only a legacy number; neither has
    // a real option. A larger value is a true family word.
    if (kModels[type].family > kLegacyFamily)
        return {{"Standard", kStandardOption}};
    return {{"Not Available", kNoModelOption}};
}

bool ModelHas(NodeModelType type, ModelCapability capability)
{
    // True if at least one of the given bits is set, so a combined mask asks for any of them and
    // not for all. A type outside the table is judged by kStandard, which makes it able to stream
    // and log.
    return ((known(type) ? kModels[type].capabilities : kStandard) & capability) != 0;
}

SyncRateTable GetSyncRateTable(NodeModelType type)
{
    return known(type) ? kModels[type].syncRates : SYNC_RATES_STANDARD;
}

SRateSpan GetContinuousSyncRates(NodeModelType type)
{
    return known(type) ? kModels[type].continuousSyncRates : SRateSpan{};
}

DatalogRateTable GetDatalogRateTable(NodeModelType type)
{
    return known(type) ? kModels[type].datalogRates : DATALOG_RATES_4096HZ;
}

SamplingDelayRule GetSamplingDelayRule(NodeModelType type)
{
    return known(type) ? kModels[type].samplingDelay : DELAY_STORED;
}

bool UsesSettlingTime(NodeModelType type)
{
    // Follows the delay rule of the model's row and not its traits, so a temperature model with
    // DELAY_STORED, such as type 42, gives false. A new rule that needs settling time has to be
    // added to the first group, or it falls through to false.
    switch (GetSamplingDelayRule(type))
    {
    case DELAY_SIX_INPUTS:
    case DELAY_THREE_INPUTS:
    case DELAY_FAST_INPUTS:
    case DELAY_PARDO_MINI:
    case DELAY_PARDO_PRO:
        return true;
    case DELAY_STORED:
    case DELAY_FIXED_75MS:
    case DELAY_PER_CHANNEL:
        break;
    }
    return false;
}

bool IsRainflowModel(NodeModelType type)
{
    return ModelHas(type, MODEL_RAINFLOW);
}

bool CountsAsActiveChannel(NodeModelType type, int channel)
{
    // The range check comes before the shift, which would be undefined for a negative or too large
    // channel. A channel out of range counts as active. Only type 50 has such a bit, for channel
    // 3: its default mask 0x09 switches on channels 0 and 3, but only channel 0 is counted.
    return !(known(type) && channel >= 0 && channel < 16 && (kModels[type].uncountedChannels >> channel & 1u));
}

int GetBurstSweepLimit(NodeModelType type, bool floatingPoint)
{
    const int32_t own = known(type) ? kModels[type].burstSweeps : 0;
    // A limit in the model's row wins whatever the data format: type 50 has 150000 and types 53
    // and 54 have 130000 for floating point too. Other models get 65000 for floating point and
    // 130000 otherwise.
    return own != 0 ? own : (floatingPoint ? 65000 : 130000);
}

std::array<uint8_t, 4> GetConfigTabDrops(NodeModelType type)
{
    return known(type) ? kModels[type].configTabDrops : std::array<uint8_t, 4>{};
}

bool IsTemperatureLogger(NodeModelType type)
{
    return ModelHas(type, MODEL_TEMPERATURE_LOGGER);
}

DefaultConversionSet GetDefaultConversionSet(NodeModelType type)
{
    return known(type) ? kModels[type].conversions : CONVERSIONS_COMMON;
}

NodeConfigWindow GetConfigWindow(NodeModelType type)
{
    return known(type) ? kModels[type].window : CONFIG_WINDOW_COMMON;
}

STemperatureLayout GetTemperatureLayout(NodeModelType type)
{
    return known(type) ? kModels[type].temperature : STemperatureLayout{};
}

bool RefusesStreamGraph(NodeModelType type)
{
    return known(type) && kModels[type].refusesStreamGraph;
}

int ImpliedArchVersion(NodeModelType type, uint16_t microcontroller)
{
    const uint8_t micro = known(type) ? kModels[type].archOneMicrocontroller : 0;
    // The test for 0 keeps a microcontroller number of 0 from matching a row that sets nothing.
    // For type 45, number 34 gives 1 and other numbers give 0.
    return micro != 0 && microcontroller == micro ? 1 : 0;
}

std::vector<int> GetCalibrationModelClasses(NodeModelType type)
{
    // A type outside the table takes the same path as kCalibrationOther and gets the long list
    // below, so the result is never empty.
    switch (known(type) ? kModels[type].calibration : kCalibrationOther)
    {
    case kCalibrationAxiel:
        return {2, 5};
    case kCalibrationAxielPg:
        return {2};
    case kCalibrationBridge:
        return {3};
    case kCalibrationOther:
        break;
    }
    return {11, 4, 7, 8, 10, 9};
}

uint16_t GetLegacyModelNumber(NodeModelType type)
{
    return known(type) ? kModels[type].legacyNumber : 0;
}

NodeModelType FindModelTypeByLegacyNumber(uint16_t legacyNumber)
{
    for (NodeModelType type = 0; type <= kLastNodeModelType; ++type)
    {
        // The row of type 0 holds 0, so searching for 0 ends there at once and gives the same
        // answer as a miss. The shared number 2141 finds type 41; DecodeLegacyModelNumber handles
        // type 42 before it comes here.
        if (kModels[type].legacyNumber == legacyNumber)
            return type;
    }
    return 0;
}

uint16_t GetModelFamily(NodeModelType type)
{
    return known(type) ? kModels[type].family : 0;
}

NodeModelType FindModelTypeByOption(uint16_t family, uint16_t option)
{
    for (NodeModelType type = 0; type <= kLastNodeModelType; ++type)
    {
        // Skips rows of other families before their option lists are built, as each call of
        // GetModelOptions makes a new vector.
        if (kModels[type].family != family)
            continue;
        for (const SModelOption& entry : GetModelOptions(type))
        {
            // The option has to be one the model offers. Family 6304 with option 2240 gives type
            // 4, but the same family with option 0 gives 0, because that model has no standard
            // option.
            if (entry.option == option)
                return type;
        }
    }
    return 0;
}

uint32_t ComposeModelNumber(uint16_t legacy, uint16_t family, uint16_t option)
{
    // The family is widened before the shift so that its upper bits land in an unsigned 32-bit
    // value. Family 6326 with option 1 becomes 0x18B60001.
    const uint32_t composed = (static_cast<uint32_t>(family) << 16) | option;
    // These three patterns are taken to mean that no two-part number is present, and the legacy
    // number is used instead. That number fits in the lower half, so the upper half of the result
    // is 0 and DecodeModelFamily refuses it.
    if (composed == 0 || composed == 0xAAAAAAAAu || composed == 0xFFFFFFFFu)
        return legacy;
    return composed;
}

SLegacyModelDecoding DecodeLegacyModelNumber(uint16_t legacyNumber, uint16_t subNumber)
{
    // Must come before the general search, which would answer type 41 for the shared number. The
    // number returned is the model's own, 2142, and not the 2141 that was passed in.
    if (legacyNumber == kSharedLegacyModelNumber && subNumber == kSharedLegacySubNumber)
        return {true, kSharedLegacySubModel, GetLegacyModelNumber(kSharedLegacySubModel)};
    // Type 0 has no legacy number, so 0 is not a model.
    const NodeModelType type = legacyNumber == 0 ? 0 : FindModelTypeByLegacyNumber(legacyNumber);
    // An unknown number is handed back unchanged with the failure, so the caller can still show
    // it.
    if (type == 0)
        return {false, 0, legacyNumber};
    return {true, type, legacyNumber};
}

SFamilyModelDecoding DecodeModelFamily(uint32_t familyAndOption)
{
    const auto family = static_cast<uint16_t>(familyAndOption >> 16);
    const auto option = static_cast<uint16_t>(familyAndOption & 0xFFFF);
    // Turns away numbers whose upper half is no family, such as a plain legacy number, where it is
    // 0.
    if (family < kFirstFamily || family > kLastFamily)
        return {false, 0};
    // The true here says only that the family lies in the range. Where no model has that family
    // and option, the type is 0, as for family 6305, since type 5 has only a legacy number. Test
    // the type as well before using it.
    return {true, FindModelTypeByOption(family, option)};
}

int GetModelChannelCount(NodeModelType type)
{
    return setup(type).channels;
}

int GetChannelKind(NodeModelType type, int channel)
{
    // The kinds array has eight entries and its index is not checked further, so this test keeps
    // the access inside it. A channel within the eight but past the model's channel count still
    // gives what the row holds.
    if (channel < 0 || channel > 7)
        return CHANNEL_KIND_NONE;
    return setup(type).kinds[static_cast<size_t>(channel)];
}

std::string GetChannelKindPicture(int kind)
{
    switch (kind)
    {
    case CHANNEL_KIND_BATTERY:
        return "BatteryOverview.png";
    case CHANNEL_KIND_VOLTAGE:
        return "VoltOverview.png";
    case CHANNEL_KIND_TEMPERATURE:
        return "TempOverview.png";
    case CHANNEL_KIND_ACCELERATION:
        return "AccelOverview.png";
    // Both bridge kinds come here, and so do CHANNEL_KIND_NONE and values that are no kind, so a
    // caller gets a picture name in each case.
    default:
        return "BridgeOverview.png";
    }
}

int GetHardwareGainClass(NodeModelType type)
{
    return known(type) ? kModels[type].amplifier.gainClass : GAIN_CLASS_NONE;
}

double GetBridgeExcitation(NodeModelType type)
{
    return known(type) ? kModels[type].amplifier.excitation : 3.0;
}

GainWordLayout GetGainWordLayout(NodeModelType type)
{
    return known(type) ? kModels[type].amplifier.words : GAIN_WORD_PER_CHANNEL;
}

int GetAmplifierChannelCount(NodeModelType type)
{
    return setup(type).amplifierChannels;
}

uint16_t GetChannelGainWord(NodeModelType type, int channel)
{
    // 0 means that the channel has no gain word. The bound is the amplifier's channel count, so
    // channel 4 of a model with the default of 4 gives 0, while type 28 goes on to channel 7.
    if (GetHardwareGainClass(type) == GAIN_CLASS_NONE || channel < 0 || channel >= GetAmplifierChannelCount(type))
        return 0;
    switch (GetGainWordLayout(type))
    {
    case GAIN_WORD_SHARED:
        return 128;
    case GAIN_WORD_PER_PAIR:
        // The whole-number division puts channels 0 and 1 on word 128 and channels 2 and 3 on 130.
        return static_cast<uint16_t>(128 + 2 * (channel / 2));
    case GAIN_WORD_PER_CHANNEL:
        break;
    }
    // Words lie two apart, so channels 0 to 3 have 128, 130, 132 and 134.
    return static_cast<uint16_t>(128 + 2 * channel);
}

void GetHardwareGainRange(NodeModelType type, int* minimum, int* maximum)
{
    const SGainRange range = setup(type).gains;
    // Either pointer may be null when only the other limit is wanted.
    if (minimum)
        *minimum = range.low;
    if (maximum)
        *maximum = range.high;
}

namespace
{

double clampGain(NodeModelType type, double gain)
{
    int low = 0;
    int high = 0;
    GetHardwareGainRange(type, &low, &high);
    // Both conversions pass through here, so a gain outside the model's range becomes the nearer
    // limit instead of an error. A model without a range has 0 for both limits, and the result is
    // 0 for it.
    return std::clamp(gain, static_cast<double>(low), static_cast<double>(high));
}

} // namespace

int HardwareGainToCode(NodeModelType type, double gain)
{
    // Clamping before the switch is what keeps the logarithm and the divisions below defined,
    // because no range that goes with those formulas reaches down to 10.
    const double g = clampGain(type, gain);
    switch (setup(type).formula)
    {
    case FORMULA_LINEAR:
        // 104 gives 14.07 and so code 14; 1800 gives 247.6 and so code 248.
        return nearest(g * 0.1377 - 0.255);
    case FORMULA_POWERS_OF_TWO:
        // Rounds the exponent and not the gain, so the middle between two steps is a ratio. For
        // 30, log2(3) is 1.58, which rounds to 2 and gives code 1, a gain of 40. For 100, log2(10)
        // is 3.32, which gives code 2, a gain of 80.
        return nearest(std::log2(g / 10.0)) - 1;
    case FORMULA_RECIPROCAL:
        // For 210 this is 200 * 51 / (20 * 200) = 2.55, so code 3. The codes climb ever more
        // slowly as the gain rises, so one code covers a wide span of gains near the upper limit.
        return nearest((101.0 * g - 21010.0) * 51.0 / (20.0 * (g - 10.0)));
    case FORMULA_SHARED_WORD:
        return nearest((g - 129.0) * 17.0 / 100.0);
    case FORMULA_RGD:
        // The factor is 2700 / 30.5, which makes this the reverse of the formula in
        // HardwareCodeToGain. A gain of 595 gives 254.86 and so code 255.
        return nearest((g * 88.52459016393442 - 2700.0) * 255.0 / 50000.0);
    case FORMULA_STEPS:
        // Only a gain equal to one of the steps finds its code, so 75 gives 184. The comparison is
        // exact because whole numbers of this size have exact doubles. Gains outside the range
        // were clamped to the first or last step and match there: 20000 gives 255.
        for (const auto& [stepGain, code] : kSteppedGains)
        {
            if (g == stepGain)
                return code;
        }
        return 0;
    case FORMULA_LUNET:
    {
        // 2991270 is 99709 * 30, the same constants as in the reverse formula. The clamp keeps g
        // at 30 or more, so the division is defined. For 30 the quotient is 99709 and the code 0;
        // for 2360 it is 1267 and the code 252.
        const int divided = 2991270 / static_cast<int>(g);
        return nearest(255.0 - (divided - 100) / 100000.0 * 256.0);
    }
    case FORMULA_NONE:
        break;
    }
    return 0;
}

int HardwareCodeToGain(NodeModelType type, int code)
{
    const double k = code;
    // Stays 0 when the model has no formula or the code is not one of the steps. The clamp at the
    // end then raises it to the lower limit, so an unlisted code gives 21 on a stepped model.
    double gain = 0;
    switch (setup(type).formula)
    {
    case FORMULA_LINEAR:
        // Code 14 gives 103.52, which rounds to 104. Code 248 gives 1803, which the final clamp
        // brings down to 1800.
        gain = nearest(k * 7.26216 + 1.85185);
        break;
    case FORMULA_POWERS_OF_TWO:
        // Each code doubles the gain: 0 gives 20, 1 gives 40 and 7 gives 2560.
        gain = 10.0 * std::pow(2.0, k + 1.0);
        break;
    case FORMULA_RECIPROCAL:
        // The divisor is zero only near code 257.6, so codes up to 255 are clear of it. Code 3
        // gives 210.35 and so 210; code 255 gives 20010, which the clamp cuts to 4844.
        gain = static_cast<double>(std::lround(10.0 - 1.02e6 / (20.0 * k - 5151.0)));
        break;
    case FORMULA_SHARED_WORD:
        // The fraction is cut off and not rounded: code 12 gives 199.59 and so 199. Rounding here
        // would change the gains that are reported for most codes.
        gain = std::trunc((k / 255.0 * 50000.0 + 4300.0) * 30.0 / 1000.0);
        break;
    case FORMULA_RGD:
        // Code 0 gives 30.5, cut to 30 and then raised by the clamp to the lower limit of 31.
        gain = std::trunc((k / 255.0 * 50000.0 + 2700.0) * 30.5 / 2700.0);
        break;
    case FORMULA_STEPS:
        for (const auto& [stepGain, stepCode] : kSteppedGains)
        {
            if (code == stepCode)
                gain = stepGain;
        }
        break;
    case FORMULA_LUNET:
    {
        // Reverses the steps of the forward formula. Code 0 gives 99709.375, and 99709 divided by
        // that and multiplied by 30 rounds to 30. Code 252 gives 1271.875 and a gain of 2352, so
        // the upper limit of 2360 does not come back exactly.
        const float h = (255.0f - static_cast<float>(code)) / 256.0f * 100000.0f + 100.0f;
        gain = nearest(99709.0 / h * 30.0);
        break;
    }
    case FORMULA_NONE:
        break;
    }
    // The cases have already made the gain a whole number, so the cast loses nothing. The clamp
    // also takes in codes beyond the model's range.
    return static_cast<int>(clampGain(type, gain));
}

int NearestHardwareGain(NodeModelType type, double gain)
{
    // Converts to a code and back, which shows the gain that the hardware setting stands for. On
    // type 25 a request for 200 gives code 12 and comes back as 199.
    return HardwareCodeToGain(type, HardwareGainToCode(type, gain));
}

bool ModelIs(NodeModelType type, ModelTrait trait)
{
    // Like ModelHas, this is true when any of the given bits is set. A type outside the table has
    // no traits.
    return (setup(type).traits & trait) != 0;
}

FeatureClass GetFeatureClass(NodeModelType type)
{
    return setup(type).features;
}

TemperatureLogColumns GetTemperatureLogColumns(NodeModelType type)
{
    return setup(type).log;
}

const SNodeDefaults& GetNodeDefaults(NodeModelType type)
{
    // Refers to a constant that lasts as long as the program, also for an unknown type, so the
    // caller may keep the reference.
    return setup(type).defaults;
}

const char* GetModelListedName(NodeModelType type)
{
    // Null means that the row sets no listed name, so test the pointer before building a string
    // from it.
    return setup(type).description;
}

RadioReach GetRadioReach(NodeModelType type)
{
    return setup(type).radio;
}

ChannelLocks GetChannelLocks(NodeModelType type)
{
    return setup(type).locks;
}

const char* GetRadioVariant(NodeModelType type)
{
    // The bare suffix without the lossless Z, and not null even for an unknown type, which gets
    // "QWJ".
    return setup(type).variant;
}
