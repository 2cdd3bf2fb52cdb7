#pragma once
// Node model types and what follows from them: names, converter resolution,
// default channels, group class, model and option numbers, channel kinds and
// hardware gain.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// 0 means no model type; known types are 1..60.
using NodeModelType = int32_t;

constexpr NodeModelType kLastNodeModelType = 60;

// `lossless` picks the radio-variant suffix, `variants` asks for it at all.
std::string GetModelName(NodeModelType type, bool lossless, bool variants);
// The first type 0..60 whose name with any suffix equals `name` exactly; 0 when none does.
NodeModelType FindModelType(const std::string& name);

struct SModelConverter
{
    int32_t adcMax;
    int32_t adcBits;
};
SModelConverter GetModelConverter(NodeModelType type);

uint16_t GetDefaultChannelMask(NodeModelType type);
// 0 for a type that samples in no group.
int GetGroupConfigClass(NodeModelType type);

// What a model can do, as its menus, its commands and its information lines ask it. A type outside the table can
// do what an ordinary model can and has none of the particular traits.
enum ModelCapability : uint64_t
{
    // Particular traits.
    MODEL_TEMPERATURE_LOGGER = 1u << 0,   // samples temperatures for its log only; a sample menu of its own
    MODEL_AXIEL_WIZARD = 1u << 1,         // the Axiel calibration wizard is offered
    MODEL_STREAM_ONLY_SAMPLING = 1u << 2, // its sample menu has low duty cycle and streaming alone
    MODEL_LIMITED_RADIO = 1u << 3,        // no sampling, sleep, wake or range test
    MODEL_MODBUS = 1u << 4,               // Modbus registers can be read and written
    MODEL_PARDO_CALIBRATION = 1u << 5,    // keeps word 212 and calibrates every channel by equation 4
    MODEL_SELECTABLE_GAIN = 1u << 6,      // the bridge gain is chosen from a list
    MODEL_TRANSMIT_ONLY = 1u << 7,        // samples only to transmit, in floating point: no other action or format
    MODEL_SHORT_DATALOG = 1u << 22,       // logs at most 130,000 sweeps: no continuous log, no sensor trigger
    MODEL_RAINFLOW = 1u << 23,            // counts rainflow cycles on the node
    MODEL_FAST_STREAMING = 1u << 24,      // streams at the faster sweep rates
    MODEL_BUFFERED_PACKETS = 1u << 25,    // low duty cycle from the 512 Hz list in the datalogging rate word,
                                          // with a buffered packet count and no synchronized sampling tab
    MODEL_KEEPS_BURST = 1u << 26,         // bursting, it is not switched back to continuous sampling
    MODEL_KEEPS_CONTINUOUS = 1u << 27,    // sampling continuously, it is not switched to bursts
    MODEL_NO_SYNC_ADVANCED = 1u << 28,    // no advanced options on its synchronized sampling tab
    MODEL_NO_STREAM_BOOT = 1u << 29,      // no boot mode that streams
    MODEL_BURSTS_STANDARD_FORMAT = 1u << 30, // bursts in the standard packet format only
    MODEL_IEPE_SENSORS = 1u << 31,        // its acceleration channels take IEPE sensors, set by their sensitivity
    MODEL_FIXED_GAIN = 1ull << 32,        // its bridge gain is shown but not changed
    MODEL_NO_AMPLIFIER_PANEL = 1ull << 33, // a strain channel's window has no amplifier settings
    MODEL_NO_BRIDGE_TEST = 1ull << 34,    // nor the bridge test
                                     // What an ordinary model does.
    MODEL_SYNC_SAMPLING = 1u << 8,           // "Synchronized Sampling" in its own menu
    MODEL_GROUP_SYNC_SAMPLING = 1u << 9,     // the same in the menu of a group on one base station
    MODEL_LOW_DUTY_CYCLE = 1u << 10,         // "Low Duty Cycle" in its sample menus
    MODEL_MONITOR_LOW_DUTY_CYCLE = 1u << 11, // "Low Duty Cycle Start" while its base station monitors
    MODEL_STREAM_MENU = 1u << 12,            // the "Stream" popup
    MODEL_DATALOG_MENU = 1u << 13,           // the "Datalogging" popup
    MODEL_GROUP_DATALOG = 1u << 14,          // datalogging and streaming in a group's sample menu
    MODEL_TRIGGER_SESSION = 1u << 15,        // a datalogging session can be triggered
    MODEL_STREAMING = 1u << 16,              // "Stream node" streams it
    MODEL_CONFIGURE_MENU = 1u << 17,         // "Configure Node" in its menu
    MODEL_CONFIGURABLE = 1u << 18,           // a configuration dialog exists for it
    MODEL_CALIBRATION = 1u << 19,            // the calibration coefficients popup
    MODEL_SHOWS_MEMORY = 1u << 20,           // its information shows the datalog memory
    MODEL_DATALOGGING = 1u << 21,            // "Trigger Session" of the tool bar starts its datalogging
};
bool ModelHas(NodeModelType type, ModelCapability capability);

// The rate list a node's synchronized sampling is given and read back in.
enum SyncRateTable : uint8_t
{
    SYNC_RATES_STANDARD,      // the 4096 Hz list in every mode
    SYNC_RATES_BURST_100KHZ,  // bursts from the 100 kHz list
    SYNC_RATES_104170HZ,      // the 104,170 Hz list, and two of the 4096 Hz list's codes
    SYNC_RATES_BURST_10KHZ,   // bursts from the 10 kHz list
    SYNC_RATES_BURST_3200HZ,  // bursts from the 3200 Hz list
};
SyncRateTable GetSyncRateTable(NodeModelType type);
// The entries (from 0) of the 4096 Hz list a node's continuous synchronized sampling is offered; 0 where the
// model keeps the common bound.
struct SRateSpan
{
    uint8_t first;
    uint8_t last;
};
SRateSpan GetContinuousSyncRates(NodeModelType type);

// The rate list a node's datalogging is given.
enum DatalogRateTable : uint8_t
{
    DATALOG_RATES_4096HZ,  // 4096 Hz and its halvings
    DATALOG_RATES_WIDE,    // the common rate table from its ninth entry
    DATALOG_RATES_3200HZ,  // the 3200 Hz list
    DATALOG_RATES_10KHZ,   // the 10 kHz list, from where the active channels fit
};
DatalogRateTable GetDatalogRateTable(NodeModelType type);

// How the time from a synchronized sampling's tick to the node's sample is found: the node's own word, a fixed
// time, or the sum of the settling and conversion times of its active thermocouple or voltage inputs.
enum SamplingDelayRule : uint8_t
{
    DELAY_STORED,          // the node's sampling delay word as it is
    DELAY_FIXED_75MS,      // the energy meter's Modbus read
    DELAY_SIX_INPUTS,      // the six-channel thermocouple nodes
    DELAY_THREE_INPUTS,    // the three-channel thermocouple node: its first input converts faster
    DELAY_FAST_INPUTS,     // the single-input nodes that sample up to 4096 Hz: settling overlaps the period
    DELAY_PER_CHANNEL,     // the rainflow nodes: the delay word per active channel, in microseconds
    DELAY_PARDO_MINI,      // thermocouples, humidity and its temperature
    DELAY_PARDO_PRO,       // two thermocouple and four voltage inputs, each group its own settling time
};
SamplingDelayRule GetSamplingDelayRule(NodeModelType type);
// The delay adds the settling time the node is given for its inputs.
bool UsesSettlingTime(NodeModelType type);
// A "Rainflow" page, and the delay check of the synchronized network at every rate.
bool IsRainflowModel(NodeModelType type);
// A channel (from 0) that may be switched on but is not one of the samples a sweep carries.
bool CountsAsActiveChannel(NodeModelType type, int channel);
// The sweeps a burst or a limited log holds, before they are shared among the active channels: most models hold
// 130,000, half of it in floating point; a few hold a number of their own in every format.
int GetBurstSweepLimit(NodeModelType type, bool floatingPoint);
// The node configuration window's tabs this model drops, as positions (from 0) taken one after the other on the
// full row of tabs; 0 ends the list, the first tab is never dropped.
std::array<uint8_t, 4> GetConfigTabDrops(NodeModelType type);
bool IsTemperatureLogger(NodeModelType type);
// The conversions a channel's unit is reset to, by the sensors the model was built with.
enum DefaultConversionSet : uint8_t
{
    CONVERSIONS_COMMON,
    CONVERSIONS_HERMETIC, // the belt assembly's sensors
    CONVERSIONS_PG,       // the transmit-only bridge nodes' temperature sensor
    CONVERSIONS_16BIT,    // the sixteen-bit Estrel's converter
    CONVERSIONS_RAVIK,    // temperature, humidity and acceleration sensors of its own
};
DefaultConversionSet GetDefaultConversionSet(NodeModelType type);
// The configuration window a model's "Configure Node" opens: the common one or a window of its own.
enum NodeConfigWindow : uint8_t
{
    CONFIG_WINDOW_COMMON,
    CONFIG_WINDOW_QUORIN, // thermocouple and temperature inputs
    CONFIG_WINDOW_ORMEL,  // the energy meter
    CONFIG_WINDOW_IVREL,
    CONFIG_WINDOW_PARDO,
};
NodeConfigWindow GetConfigWindow(NodeModelType type);

// What the temperature window shows of a model's inputs.
enum TemperatureInputs : uint8_t
{
    INPUTS_THERMOCOUPLE,
    INPUTS_HUMIDITY, // thermocouples and a humidity sensor with its own temperature: no type, no cold junction
    INPUTS_RTD,      // 4-wire and 2-wire resistance inputs: no type, no range, no voltage
};
struct STemperatureLayout
{
    uint8_t lockedChannels = 0; // bit n: channel n (from 0) cannot be switched on
    TemperatureInputs inputs = INPUTS_THERMOCOUPLE;
    uint8_t firstRate = 0;       // the first entry of the 4096 Hz list offered; 0: as its firmware allows
    bool humidityByRate = true;  // the humidity channel goes off below its least rate
};
STemperatureLayout GetTemperatureLayout(NodeModelType type);
// The streaming graph refuses to stream these models, as it does the temperature family.
bool RefusesStreamGraph(NodeModelType type);
// The arch version of a node whose arch word is not valid: 1 for the microcontroller (word 120) that the model's
// row names, else 0.
int ImpliedArchVersion(NodeModelType type, uint16_t microcontroller);
// The classes a calibration tool's menu item is matched against.
std::vector<int> GetCalibrationModelClasses(NodeModelType type);

struct SModelOption
{
    std::string label;
    uint16_t option;
};
constexpr uint16_t kNoModelOption = 0xFFFF;
std::vector<SModelOption> GetModelOptions(NodeModelType type);

// 0 for a type without a legacy model number.
uint16_t GetLegacyModelNumber(NodeModelType type);
NodeModelType FindModelTypeByLegacyNumber(uint16_t legacyNumber);

// 0 for type 0, 1 for a type without a two-part model number.
uint16_t GetModelFamily(NodeModelType type);
NodeModelType FindModelTypeByOption(uint16_t family, uint16_t option);

// The two-part number as one value, or the legacy number when the two-part
// words were never programmed.
uint32_t ComposeModelNumber(uint16_t legacy, uint16_t family, uint16_t option);

// The legacy number that names two models, told apart by the node's sub-number.
constexpr uint16_t kSharedLegacyModelNumber = 2141;
constexpr uint16_t kSharedLegacySubNumber = 9;

struct SLegacyModelDecoding
{
    bool known;            // false: the number is not in the table
    NodeModelType type;    // valid when known
    uint16_t storedLegacy; // the legacy number the node keeps
};
SLegacyModelDecoding DecodeLegacyModelNumber(uint16_t legacyNumber, uint16_t subNumber);

struct SFamilyModelDecoding
{
    bool familyInRange; // false: outside the family numbers the table knows
    NodeModelType type; // 0 when the (family, option) pair is not listed
};
SFamilyModelDecoding DecodeModelFamily(uint32_t familyAndOption);

int GetModelChannelCount(NodeModelType type);

enum ChannelKind : int
{
    CHANNEL_KIND_NONE = 0,
    CHANNEL_KIND_BRIDGE = 1,
    CHANNEL_KIND_BATTERY = 2,
    CHANNEL_KIND_VOLTAGE = 3,
    CHANNEL_KIND_TEMPERATURE = 4,
    CHANNEL_KIND_ACCELERATION = 5,
    CHANNEL_KIND_OTHER_BRIDGE = 6,
};
// `channel` counts from 0.
int GetChannelKind(NodeModelType type, int channel);
// The overview picture file shown for a channel of that kind.
std::string GetChannelKindPicture(int kind);

// How a model's amplifier is given its gain.
enum HardwareGainClass : int
{
    GAIN_CLASS_NONE = 0,          // the node sets no amplifier
    GAIN_CLASS_CONTINUOUS = 1,    // a gain within its range, coded by the model's formula
    GAIN_CLASS_POWERS_OF_TWO = 2, // a gain of 10 times a power of two
    GAIN_CLASS_INPUT_RANGES = 3,  // one of the ten steps of an input-range amplifier
};
int GetHardwareGainClass(NodeModelType type);
// The volts a bridge channel's sensor is excited with.
double GetBridgeExcitation(NodeModelType type);
// Which channels share the word their gain code is kept in.
enum GainWordLayout : uint8_t
{
    GAIN_WORD_PER_CHANNEL,
    GAIN_WORD_PER_PAIR,
    GAIN_WORD_SHARED, // one word for every channel
};
GainWordLayout GetGainWordLayout(NodeModelType type);
// The channels (from the first) whose amplifier the node sets with gain and offset words: 4, or 8 on type 28.
int GetAmplifierChannelCount(NodeModelType type);
// The word holding the gain code of `channel` (from 0), as the model's word layout places it. Channels that share a
// word share their gain. 0 where the model keeps no gain for the channel.
uint16_t GetChannelGainWord(NodeModelType type, int channel);
void GetHardwareGainRange(NodeModelType type, int* minimum, int* maximum);
// The 8-bit code a node of `type` stores for `gain`, after clamping it into the type's range.
int HardwareGainToCode(NodeModelType type, double gain);
// The gain a node of `type` uses for `code`, clamped into the type's range.
int HardwareCodeToGain(NodeModelType type, int code);
int NearestHardwareGain(NodeModelType type, double gain);

// What a model is, as the feature set and the plug-ins ask it by name.
enum ModelTrait : uint32_t
{
    TRAIT_TEMPERATURE_FAMILY = 1u << 0,      // the thermocouple, humidity and resistance nodes
    TRAIT_NEW_TEMPERATURE = 1u << 1,         // the newer of them: no armed datalogging, every data format
    TRAIT_LEGACY_TEMPERATURE_DATA = 1u << 2, // sends its temperatures in the legacy layout
    TRAIT_LEGACY_DATA_BEFORE_729 = 1u << 3,  // does so with firmware before 7.29
    TRAIT_ALL_DATA_FORMATS = 1u << 4,        // full resolution and the extended formats with any firmware
    TRAIT_AXIEL2 = 1u << 5,
    TRAIT_ZANTOR = 1u << 6,
    TRAIT_NEW_ESTREL = 1u << 7,
    TRAIT_LOW_PASS_FILTER = 1u << 8,    // a channel filter word
    TRAIT_NO_815_OPTIONS = 1u << 9,     // none of firmware 8.15's options, whatever it runs
    TRAIT_NO_COMMON_OPTIONS = 1u << 10, // none of the options the other models share
    TRAIT_AUTO_BALANCE = 1u << 11,
    TRAIT_ESTREL_SETUP = 1u << 12,  // "Estrel Setup" hands its channels to the calibration tools
    TRAIT_SHUNT_ON_NODE = 1u << 13, // its firmware does the shunt calibration itself
    TRAIT_THERMOCOUPLE_TYPE = 1u << 14, // its sampled files name its thermocouple type and take its conversions
};
bool ModelIs(NodeModelType type, ModelTrait trait);

// The feature set a model's node is judged by.
enum FeatureClass : uint8_t
{
    FEATURES_GENERIC,
    FEATURES_QUORIN_6CH,
    FEATURES_QUORIN_1CH,
    FEATURES_LUNET,
};
FeatureClass GetFeatureClass(NodeModelType type);

// The columns a temperature logger's log file has after its time stamp.
enum TemperatureLogColumns : uint8_t
{
    LOG_SIX_CHANNELS,    // six channels, the cold junction and %RH
    LOG_SIX_CHANNELS_RH, // the same with the humidity sensor's temperature for the cold junction's
    LOG_ONE_CHANNEL,     // one channel and the cold junction
};
TemperatureLogColumns GetTemperatureLogColumns(NodeModelType type);

// The words "Initialize Node" writes a model with.
enum InitializationSequence : uint8_t
{
    INIT_GENERAL,
    INIT_TEMPERATURE,  // the thermocouple, humidity and resistance inputs
    INIT_ENERGY_METER, // the meter's registers
    INIT_RADIO_ONLY,   // the radio identity and heartbeat rates
    INIT_IVREL,        // the radio identity and the alarm thresholds
    INIT_MODEL_ONLY,   // the model number words cleared
    INIT_BREVON,       // boot mode, sample rate and sampling delay
};
// The calibration a channel is initialized with.
enum InitialCalibrationSet : uint8_t
{
    INITIAL_CAL_NONE,
    INITIAL_CAL_PG_TEMPERATURE, // the transmit-only bridge nodes' temperature channel
    INITIAL_CAL_INTERNAL,       // the internal voltage channels
    INITIAL_CAL_RAINFLOW,       // the internal channels and the temperature of the rainflow nodes
    INITIAL_CAL_PG16,
    INITIAL_CAL_PG200,
    INITIAL_CAL_JORVEL, // every channel in the converter's volts
};
struct SNodeDefaults
{
    InitializationSequence sequence = INIT_GENERAL;
    uint16_t samplingDelay = 0;
    uint16_t channelMask = 1;
    uint16_t clockFrequency = 3;
    uint16_t gainCode = 0; // every amplifier word
    InitialCalibrationSet calibration = INITIAL_CAL_NONE;
    uint16_t packetFormat = 1;
    uint16_t samplingMode = 0x7400; // with advanced options
    uint16_t syncRate = 0;          // with advanced options; 0: none of its own
    uint16_t sessionGap = 0;        // the time between synchronized sessions, with its rate
    uint16_t rateCode = 0;          // the sample rate, whatever the firmware; 0: none of its own
    bool continuousStreaming = false;
    uint16_t lowPassFilter = 500;
    bool offsetCalibration = false; // the channel offset calibration words
    bool voltageInputs = false;     // temperature nodes: no thermocouple type, no range
    uint16_t inputFilter = 1;
    bool voltageFilter = false;
    uint16_t calibrationUnit = 9;
    uint16_t progressSteps = 300;
};
const SNodeDefaults& GetNodeDefaults(NodeModelType type);

// The name a model is listed by where the list names it otherwise than by its lossless variant; null when it does not.
const char* GetModelListedName(NodeModelType type);
// What a model's radio variant text says of it.
enum RadioReach : uint8_t
{
    RADIO_PLAIN,
    RADIO_SYNCHRONIZED,
    RADIO_EXTENDED, // extended range and synchronized
};
RadioReach GetRadioReach(NodeModelType type);
// Channel boxes of the configuration window a model holds fixed (bit 0 = channel 1).
struct ChannelLocks
{
    uint8_t always = 0;  // locked whatever the channel's state
    uint8_t whenOff = 0; // locked while the channel is off at load
    uint8_t sampled = 0; // always sampled, whatever the node says
};
ChannelLocks GetChannelLocks(NodeModelType type);
// The radio variant's suffix ("QWJ"); a lossless variant puts a Z before it.
const char* GetRadioVariant(NodeModelType type);
