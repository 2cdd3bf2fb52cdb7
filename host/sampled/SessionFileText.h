#pragma once
// The texts of a sampled-data session's files: the node file's header and rows, the unit and rate texts of the
// Master's columns, and the rate table look-ups that name a sweep's sample rate.
#include <cstdint>
#include <string>
#include <string_view>

#include "calibration/SChannelCalibration.h"
#include "model/SSampleSweep.h"
#include "sampled/SampledNodeStore.h"

class CNode;

namespace halvane
{

// The user's separators as fixed when the view or the store was made.
struct CsvSymbols
{
    char list = ',';
    char decimal = '.';
    char time = ':';
};

// A number as "%.<digits>g" with the user's decimal point; NaN as "-".
std::string FormatValue(double value, const CsvSymbols& symbols, int digits = 10);
// The same, appended: a row is built in one buffer, without a string for each of its fields.
void AppendValue(std::string& out, double value, const CsvSymbols& symbols, int digits = 10);
// "%0<width>llu"; "%d".
void AppendPadded(std::string& out, std::uint64_t value, int width);
void AppendInt(std::string& out, std::int64_t value);

// The values of a sweep's channels, each after the list separator.
void AppendSweepValues(std::string& out, const SSampleSweep& sweep, const SChannelCalibration* calibrations,
                       const CsvSymbols& symbols);
// One data row of a node file: the time text, the decimal point and the fraction (`fractionDigits` digits), the
// tick, the channels' values, the node's RSSI when its base station reports one, the base station's RSSI, CR LF.
void AppendNodeFileRow(std::string& out, std::string_view time, std::uint64_t fraction, int fractionDigits,
                       std::uint32_t tick, const SSampleSweep& sweep, const SChannelCalibration* calibrations,
                       bool nodeRssi, const CsvSymbols& symbols);

// The value of channel entry `index` of a sweep: int data through the channel's conversion, float data as sent,
// gap markers NaN.
double SweepValue(const SSampleSweep& sweep, int index, const SChannelCalibration& calibration);

struct RateMatch
{
    bool found = false;
    std::string text = "Unknown";
    double period = 1.0;
    bool slow = false;
};
// The rate of a sweep as the store names it (searching the rate tables in their order).
RateMatch LookUpSweepRate(std::uint8_t code, std::int32_t source);
// The rate as the Master's late column line names it, by the node's model and firmware.
std::string MasterColumnRate(const CNode& node, std::uint8_t code);

// Overwrites the node's conversions of the mask's channels for the models whose conversion is fixed.
void ApplyFixedConversions(CNode& node, std::uint16_t mask);
// The unit symbol of a channel in the Master's column line.
std::string MasterUnitSymbol(CNode& node, int channel);
// "ch1", "ch1 Digital", "ch1 Analog" ... by the sweep's source.
std::string NodeFileChannelName(int channel, std::int32_t source);

struct NodeFileHeaderInput
{
    const SSampleSweep* sweep = nullptr;
    const SampledSweepRecord* record = nullptr;
    SDateTime runStart; // UTC, with milliseconds
};
// Every line up to and including the column line after "DATA_START"; fills `units` with the symbol per channel.
std::string NodeFileHeader(CNode& node, const NodeFileHeaderInput& input, const CsvSymbols& symbols,
                           UnitTexts& units);

} // namespace halvane
