#pragma once
// The option tables every deliverable shares: radio, region, serial and
// Modbus choices, sampling rates and settings, and the measurement inputs of
// particular models. Each table is in the order the dialogs list it.
#include "calibration/SChannelCalibration.h"
#include "messages/RegisteredMessages.h"
#include "tables/NodeModelTables.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct SCodedOption
{
    std::string text;
    uint16_t code;
};

struct SCodedOptionEx
{
    std::string text;
    uint16_t code;
    int32_t firstPowerOption; // index into TX_POWER_OPTIONS
};

struct SIntOption
{
    std::string text;
    int32_t code;
};

struct SByteChoice
{
    std::string text;
    uint8_t value;
};

struct SWordChoice
{
    std::string text;
    uint16_t value;
};

struct SIntChoice
{
    std::string text;
    int32_t value;
};

struct SMeterCategory
{
    int32_t id;
    std::string name;
};

struct SMeterRegister
{
    uint16_t upperBlockRegister; // 1201..1360
    uint16_t lowerBlockRegister; // 1001..1181
    std::string name;
};

struct SRateOption
{
    std::string text;
    std::string key;
    uint16_t code;
    double periodSeconds;
};

struct SRateInfo
{
    std::string text;
    std::string key;
    double hz;
    uint16_t code;
    int32_t intRate; // Hz from 1 Hz up, else minus the period in seconds
};

// Radio
extern const std::array<std::string, 4> RADIO_RANGE_TEXTS;
extern const std::array<SCodedOption, 4> TX_POWER_OPTIONS;
extern const std::array<SCodedOptionEx, 5> REGION_OPTIONS;
extern const std::array<SCodedOption, 27> POWER_LEVEL_OPTIONS;

// The eight CC2420 power levels, strongest first.
void BuildPowerLevelList(std::vector<SCodedOption>& levels);
std::string GetTxPowerText(uint16_t code);

// Serial and Modbus
extern const std::array<SIntOption, 2> BAUD_RATE_OPTIONS;
extern const std::array<SByteChoice, 3> MODBUS_DATA_TYPE_OPTIONS;
extern const std::array<SByteChoice, 2> MODBUS_READ_FUNCTION_OPTIONS;
extern const std::array<SByteChoice, 2> MODBUS_WRITE_FUNCTION_OPTIONS;

extern const std::string CRLF;
extern const float FLOAT_MAX_VALUE;
extern const SChannelCalibration DEFAULT_VOLTS_CONVERSION;
extern const SChannelCalibration DEFAULT_TEMPERATURE_CONVERSION;

// The callback message of the hyperlink labels, registered when the library loads.
extern const MessageId HyperLinkCallbackMessage;

// Sample rates
extern const std::array<SRateOption, 8> SAMPLE_RATES_104170HZ;
extern const std::array<SRateOption, 8> SAMPLE_RATES_3200HZ;
extern const std::array<SRateOption, 19> SAMPLE_RATES_100KHZ;
extern const std::array<SRateOption, 15> SAMPLE_RATES_10KHZ;
extern const std::array<SRateOption, 15> SAMPLE_RATES_10KHZ_2;
extern const std::array<SRateOption, 6> SAMPLE_RATES_400HZ;
extern const std::array<SRateOption, 23> SAMPLE_RATES_4096HZ;
extern const std::array<SRateOption, 19> SAMPLE_RATES_500HZ;
extern const std::array<SRateOption, 12> SAMPLE_RATES_2HZ;
extern const std::array<SRateOption, 10> SAMPLE_RATES_512HZ;

extern const std::array<SRateInfo, 59> RATE_TABLE;
extern const std::array<SRateInfo, 15> RATE_TABLE_10KHZ;
extern const std::array<SRateInfo, 15> RATE_TABLE_10KHZ_2;
extern const std::array<SRateInfo, 8> RATE_TABLE_3200HZ;

// Filters, settling, boot modes and other sampling choices
extern const std::array<SWordChoice, 16> FILTER_CUTOFF_OPTIONS_100KHZ;
extern const std::array<SWordChoice, 11> FILTER_CUTOFF_OPTIONS_33KHZ;
extern const std::array<SWordChoice, 12> SETTLING_TIME_OPTIONS;
extern const std::array<SWordChoice, 12> SETTLING_TIME_OPTIONS_2;
extern const std::array<SByteChoice, 4> BOOT_MODE_OPTIONS_LDC_SYNC;
extern const std::array<SByteChoice, 6> BOOT_MODE_OPTIONS_STREAM;
extern const std::array<SByteChoice, 6> BOOT_MODE_OPTIONS_SYNC_STREAM;
extern const std::array<SByteChoice, 4> BOOT_MODE_OPTIONS_LDC_SYNC_2;
extern const std::array<SByteChoice, 3> BOOT_MODE_OPTIONS_SYNC;
extern const std::array<SByteChoice, 3> SAMPLING_ACTION_OPTIONS;
extern const std::array<SByteChoice, 2> DATA_FORMAT_OPTIONS;
extern const std::array<SIntChoice, 2> CONTINUOUS_BURST_OPTIONS;
extern const std::array<SWordChoice, 16> CHANNEL_OPTIONS;
extern const std::array<SWordChoice, 2> THRESHOLD_DIRECTION_OPTIONS;

// Energy meter
extern const std::array<SMeterCategory, 6> METER_CATEGORIES;
extern const std::array<SMeterRegister, 23> METER_ENERGY_REGISTERS;
extern const std::array<SMeterRegister, 16> METER_POWER_REGISTERS;
extern const std::array<SMeterRegister, 8> METER_VOLTAGE_REGISTERS;
extern const std::array<SMeterRegister, 3> METER_CURRENT_REGISTERS;
extern const std::array<SMeterRegister, 7> METER_DEMAND_REGISTERS;
extern const std::array<SMeterRegister, 1> METER_FREQUENCY_REGISTERS;
extern const std::array<SWordChoice, 4> AVERAGING_OPTIONS;
extern const std::array<SWordChoice, 5> PHASE_ANGLE_OPTIONS;

// The registers of a category; empty for an unknown category.
std::vector<SMeterRegister> GetMeterRegisters(int category);
// The row of `category` that holds `registerNumber` in either block, or null.
const SMeterRegister* FindMeterRegister(int category, uint16_t registerNumber);

// Bridge and thermocouple inputs
extern const std::array<SIntChoice, 10> BRIDGE_GAIN_OPTIONS;
void GetModelBridgeRanges(NodeModelType type, std::vector<SIntChoice>& ranges);

extern const char THERMOCOUPLE_TYPE_NAMES[10][21];
extern const std::array<std::string, 80> THERMOCOUPLE_RANGE_MATRIX; // row * 8 + gain column
extern const std::array<std::string, 30> THERMOCOUPLE_RANGE_LIST;   // row * 3 + range column
extern const std::array<SWordChoice, 3> BANDWIDTH_OPTIONS;
