/*
 * Builds the text of a session's node files and names the sample rates and units of its channels.
 * NodeFileHeader sets the column order for a channel mask and AppendNodeFileRow writes rows in
 * that order, both walking the channels from 0 to 15. A value passes from the sweep through
 * SweepValue, which converts integer data, to AppendValue, which formats it. NodeFileHeader also
 * rewrites fixed conversions in the node itself, so it has to run before rows that use the node's
 * conversions.
 */
#include "sampled/SessionFileText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/DateTime.h"
#include "model/FeatureSet.h"
#include "model/HostHelpers.h"
#include "streaming/StreamCsvFile.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"
#include "tables/UnitTables.h"

namespace halvane
{
namespace
{
constexpr int kUnitBits = 1;
constexpr int kUnitCelsius = 9;
constexpr int kUnitHumidity = 32;
constexpr const char* kConvertedBy = "Halvane v2.17.0";

// Returns the first row with this code, or null. The optional index receives the row's position in
// the table, which LookUpSweepRate uses to tell slow rates; it is left untouched when nothing
// matches.
template <class Table> const SRateOption* findRate(const Table& table, std::uint8_t code, int* index = nullptr)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].code == code)
        {
            if (index)
                *index = static_cast<int>(i);
            return &table[i];
        }
    return nullptr;
}

bool isThermocouple(int type)
{
    return ModelIs(type, TRAIT_THERMOCOUPLE_TYPE);
}

bool legacyTemperature(CNode& node)
{
    const FeatureSet* features = node.GetFeatureSet();
    return features && features->UsesLegacyTemperatureData();
}

bool floatData(std::uint32_t dataType)
{
    return dataType == 2;
}

std::string thermocoupleName(std::uint16_t type)
{
    static const char* const names[] = {"Uncompensated (NONE)", "K", "J", "R", "S", "T", "E", "B", "N", "Polynomial"};
    // The bound equals the number of names, so types 0 to 9 index the array and a larger one reads
    // "Unknown".
    return type < 10 ? names[type] : "Unknown";
}
} // namespace

std::string FormatValue(double value, const CsvSymbols& symbols, int digits)
{
    std::string text;
    AppendValue(text, value, symbols, digits);
    return text;
}

void AppendValue(std::string& out, double value, const CsvSymbols& symbols, int digits)
{
    if (std::isnan(value))
    {
        out += '-';
        return;
    }
    // to_chars with a precision writes what printf's %g writes, several times faster.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
    // The number is formatted with a point whatever the locale, so only that character needs
    // replacing: 12.5 with a decimal comma becomes "12,5".
    if (symbols.decimal != '.')
        std::replace(text, end, '.', symbols.decimal);
    out.append(text, end);
}

void AppendPadded(std::string& out, std::uint64_t value, int width)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    const auto digits = static_cast<int>(end - text);
    // Zeros are added only to reach the width and nothing is cut: 7 at width 3 gives "007", while
    // 1234 keeps all four digits. This keeps a fraction of .007 from being written as .7.
    if (digits < width)
        out.append(static_cast<std::size_t>(width - digits), '0');
    out.append(text, end);
}

void AppendInt(std::string& out, std::int64_t value)
{
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void AppendSweepValues(std::string& out, const SSampleSweep& sweep, const SChannelCalibration* calibrations,
                       const CsvSymbols& symbols)
{
    // Sweep values are packed, without gaps for absent channels, while calibrations are indexed by
    // channel number. For mask 0x0005, channel 0 reads value 0 with calibration 0, and channel 2
    // reads value 1 with calibration 2.
    int index = 0;
    for (int c = 0; c < 16; ++c)
        if (sweep.channelMask & (1u << c))
        {
            out += symbols.list;
            AppendValue(out, SweepValue(sweep, index++, calibrations[c]), symbols);
        }
}

// The order of fields here must match the column line that NodeFileHeader ends with. The flag
// nodeRssi has to agree with the header's own test of the base station, or the base RSSI lands
// under the wrong column.
void AppendNodeFileRow(std::string& out, std::string_view time, std::uint64_t fraction, int fractionDigits,
                       std::uint32_t tick, const SSampleSweep& sweep, const SChannelCalibration* calibrations,
                       bool nodeRssi, const CsvSymbols& symbols)
{
    out += time;
    out += symbols.decimal;
    AppendPadded(out, fraction, fractionDigits);
    out += symbols.list;
    AppendInt(out, tick);
    AppendSweepValues(out, sweep, calibrations, symbols);
    if (nodeRssi)
    {
        out += symbols.list;
        AppendInt(out, sweep.nodeRssi);
    }
    out += symbols.list;
    AppendInt(out, sweep.baseRssi);
    out += "\r\n";
}

double SweepValue(const SSampleSweep& sweep, int index, const SChannelCalibration& calibration)
{
    // The index counts the channels present in the sweep, not channel numbers, and is not checked
    // here, so the caller must keep it within the stored values.
    const SSweepValue& v = sweep.values[static_cast<std::size_t>(index)];
    switch (sweep.dataType)
    {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        return calibration.Apply(static_cast<double>(v.i));
    case 2:
        // Float data bypasses the calibration, so a slope set for the channel does not change it;
        // the header marks such channels as converted by "Node".
        return static_cast<double>(v.f);
    case SAMPLE_DATA_DROPOUT:
        // The quiet NaN is what AppendValue turns into "-", so a gap shows as a dash in the file
        // and cannot be taken for a measured zero.
        return std::numeric_limits<double>::quiet_NaN();
    default:
        return 0;
    }
}

// The first table that holds the code wins, so the order of the searches is part of the result
// wherever tables share a code. A code found nowhere returns the defaults: not found, "Unknown", a
// period of 1 second and not slow.
RateMatch LookUpSweepRate(std::uint8_t code, std::int32_t source)
{
    RateMatch m;
    auto take = [&m](const SRateOption* row)
    {
        m.found = true;
        m.text = row->key;
        m.period = row->periodSeconds;
    };
    int index = 0;
    if (const SRateOption* row = findRate(SAMPLE_RATES_4096HZ, code, &index))
    {
        take(row);
        // Slowness follows from the position in the table, so inserting or reordering rows moves
        // the limit. Here rows from index 12 on are slow, and only for the sweep source; in the
        // 500 Hz table below, rows from index 8 on are slow for every source.
        m.slow = index >= 12 && source == SAMPLE_SOURCE_SWEEP;
        return m;
    }
    if (const SRateOption* row = findRate(SAMPLE_RATES_500HZ, code, &index))
    {
        take(row);
        m.slow = index >= 8;
        return m;
    }
    // All five searches run before the loop starts, and the order of the list decides which match
    // is used. Rates found here keep slow at false.
    for (const SRateOption* row : {findRate(SAMPLE_RATES_104170HZ, code), findRate(SAMPLE_RATES_100KHZ, code),
                                   findRate(SAMPLE_RATES_10KHZ, code), findRate(SAMPLE_RATES_10KHZ_2, code),
                                   findRate(SAMPLE_RATES_3200HZ, code)})
        if (row)
        {
            take(row);
            return m;
        }
    for (const SRateInfo& row : RATE_TABLE)
        if (row.code == code)
        {
            m.found = true;
            m.text = row.key;
            // A rate of zero or less falls back to 1 second instead of dividing by zero. A row of
            // 0.5 Hz gives a period of 2 seconds, which the next line counts as slow for the sweep
            // source; 1 Hz is just slow as well.
            m.period = row.hz > 0 ? 1.0 / row.hz : 1.0;
            m.slow = m.period >= 1.0 && source == SAMPLE_SOURCE_SWEEP;
            return m;
        }
    return m;
}

std::string MasterColumnRate(const CNode& node, std::uint8_t code)
{
    // Stays in place when no table holds the code; note the lower case, unlike the "Unknown" of
    // LookUpSweepRate.
    std::string rate = "unknown";
    bool matched = false;
    auto use = [&](const SRateOption* row)
    {
        if (row)
        {
            rate = row->key;
            matched = true;
        }
    };
    const std::string firmware = node.GetFirmwareText();
    const FeatureSet* features = const_cast<CNode&>(node).GetFeatureSet();
    // The models whose bursts take their codes from the 10 kHz or the 3200 Hz list keep those codes in every mode.
    const SyncRateTable table = GetSyncRateTable(node.m_modelType);
    if (table == SYNC_RATES_BURST_10KHZ)
        use(findRate(SAMPLE_RATES_10KHZ, code));
    else if (features && features->IsAxiel2())
        use(findRate(SAMPLE_RATES_10KHZ_2, code));
    else if (table == SYNC_RATES_BURST_3200HZ)
        use(findRate(SAMPLE_RATES_3200HZ, code));
    else if (firmware < "7.00" || firmware >= "90.00")
        use(findRate(SAMPLE_RATES_500HZ, code));
    const bool newFirmware = firmware >= "7.00" && firmware < "90.00";
    if (newFirmware || !matched)
        if (const SRateOption* row = findRate(SAMPLE_RATES_4096HZ, code))
            rate = row->key;
    return rate;
}

// Changes the node's stored conversions, not a copy, and leaves channels outside the mask alone.
// Repeating the call with the same mask gives the same result.
void ApplyFixedConversions(CNode& node, std::uint16_t mask)
{
    auto& calibrations = node.m_channels.m_calibrations;
    const bool legacy = legacyTemperature(node);
    const bool thermocouple = isThermocouple(node.m_modelType);
    for (int c = 0; c < 16; ++c)
    {
        if (!(mask & (1u << c)))
            continue;
        SChannelCalibration& cal = calibrations[c];
        const bool humidity = c == 7;
        // Tested before the thermocouple case, so a node that meets both conditions takes the
        // legacy conversions. These replace the whole calibration, while the thermocouple branch
        // sets single fields.
        if (legacy)
        {
            cal = humidity ? SChannelCalibration(4, kUnitHumidity) : DEFAULT_TEMPERATURE_CONVERSION;
        }
        else if (thermocouple)
        {
            if (c == 0 || c == 1 || c == 6)
            {
                cal.unit = kUnitCelsius;
                cal.slope = DEFAULT_TEMPERATURE_CONVERSION.slope;
                cal.offset = DEFAULT_TEMPERATURE_CONVERSION.offset;
            }
            else if (humidity)
            {
                cal.unit = kUnitHumidity;
                cal.slope = 1.0f;
                cal.offset = 0.0f;
            }
            // Set for each masked channel of a thermocouple node. Channels other than 0, 1, 6 and
            // 7 keep their unit, slope and offset and change only in this field.
            cal.equation = 4;
        }
    }
}

// A valid calibration decides the unit first. The legacy case is handled separately because this
// function does not call ApplyFixedConversions, so the node may not hold its fixed conversions
// yet.
std::string MasterUnitSymbol(CNode& node, int channel)
{
    const SChannelCalibration& cal = node.m_channels.m_calibrations[channel];
    if (cal.IsValid())
        return GetUnitSymbol(DisplayUnit(cal));
    if (legacyTemperature(node))
        return GetUnitSymbol(channel == 7 ? kUnitHumidity : kUnitCelsius);
    return "bits";
}

std::string NodeFileChannelName(int channel, std::int32_t source)
{
    const std::string n = std::to_string(channel + 1);
    if (source == SAMPLE_SOURCE_EVENTS)
        return "ch" + n + " Digital";
    // Channels come in pairs that share a number, digital first: 0 and 1 give "ch1 Digital" and
    // "ch1 Analog", 2 and 3 give "ch2 Digital" and "ch2 Analog".
    if (source == SAMPLE_SOURCE_TIMESTAMPED)
        return "ch" + std::to_string((channel + 2) / 2) + (channel % 2 == 0 ? " Digital" : " Analog");
    return "ch" + n;
}

// The sweep and record pointers of the input must be set, as both are used without a check. Only
// the entries of units for channels in the sweep's mask are written; the others keep what the
// caller had there.
std::string NodeFileHeader(CNode& node, const NodeFileHeaderInput& input, const CsvSymbols& symbols,
                           UnitTexts& units)
{
    const SSampleSweep& sweep = *input.sweep;
    const std::string L(1, symbols.list);
    const std::string D(1, symbols.decimal);
    const std::string crlf = "\r\n";
    const CBasestation* base = node.m_pBasestation;
    // Governs both the "Node RSSI" information line and its column name, so the two appear or
    // vanish together. Without a base station it is false.
    const bool baseRssi = base && base->HasBaseRssi();
    const std::string& rate = input.record->rateText;

    // Must come before the channel loop, which reads units, slopes and offsets from the node;
    // otherwise the header would describe conversions that are then overwritten.
    ApplyFixedConversions(node, sweep.channelMask);

    std::string t;
    t += "FILE_INFO" + crlf;
    t += "ListSeparator=" + SeparatorName(symbols.list) + crlf;
    t += "DecimalSeparator=" + SeparatorName(symbols.decimal) + crlf;
    t += crlf;
    t += "SESSION_INFO" + crlf;
    t += "TimeZone" + L + "GMT" + crlf;
    t += "TimeZoneOffset" + L + "+0" + crlf;
    // The pattern of the rows below, with this file's own separators.
    t += "DateTimeFormat" + L + DateTimePattern(sweep.timestamped ? 9 : 3, symbols.time, symbols.decimal) + crlf;
    char ms[8];
    std::snprintf(ms, sizeof ms, "%03d", input.runStart.milliseconds);
    t += "StartTime" + L + UtcDateTimeText(UnixSecondsOfUtc(input.runStart), symbols.time) + D + ms + crlf;
    t += "TimeFormat" + L + "Absolute" + crlf;
    t += "TimeSource" + L + (sweep.timestamped ? "Beacon" : "PC") + crlf;
    t += crlf;
    t += "DEVICE_INFO" + crlf;
    t += "Port" + L + "COM " + std::to_string(base ? base->GetComPort() : 0) + crlf;
    if (base && !base->GetLabel().empty())
        t += "PortLabel" + L + base->GetLabel() + crlf;
    if (base && base->m_serialNumber != 0)
        t += "BaseSerial" + L + BaseSerialText(base) + crlf;
    t += "Address" + L + std::to_string(node.GetAddress()) + crlf;
    if ((node.m_legacyModelNumber & 0xFFFF) != 0)
    {
        const FeatureSet* features = node.GetFeatureSet();
        // Version 0.0 stands for a firmware that is not known; one non-zero part is enough to
        // count as known. The same test below decides whether the firmware line is written.
        const bool firmwareKnown = node.m_firmwareMajor != 0 || node.m_firmwareMinor != 0;
        t += "ModelName" + L +
             GetModelName(node.m_modelType, features && features->SupportsLossless(), firmwareKnown) + crlf;
        t += "SerialNumber" + L + node.GetSerialText() + crlf;
    }
    if (!node.GetLabel().empty())
        t += "Label" + L + node.GetLabel() + crlf;
    if (node.m_firmwareMajor != 0 || node.m_firmwareMinor != 0)
        t += "FirmwareVersion" + L + node.GetFirmwareText() + crlf;
    if (isThermocouple(node.m_modelType))
        t += "Thermocouple Type" + L + thermocoupleName(node.m_thermoType) + crlf;
    t += crlf;

    // One label on any of the 16 channels, even one outside the mask, adds the label column. The
    // column title and the channel lines use this one answer, so they stay in step.
    bool labels = false;
    for (const std::string& label : node.m_channels.m_labels)
        labels = labels || !label.empty();
    t += "CHANNEL_INFO" + crlf;
    t += "Channel" + L + "Type" + L + "SampleRate" + L + "Equation" + L + "Coefficients" + L + "Unit" + L +
         "UnitSymbol" + L + "WhereApplied";
    if (labels)
        t += L + "Label";
    t += crlf;
    t += "Tick" + L + "Timer Tick" + L + rate + L + L + L + "tick" + L + "tick" + L + L + crlf;
    // Collected in the same loop as the channel lines, so the names follow the order in which
    // AppendSweepValues writes the values; it is appended only after "DATA_START".
    std::string columns = "Time" + L + "Tick" + L;
    for (int c = 0; c < 16; ++c)
    {
        if (!(sweep.channelMask & (1u << c)))
            continue;
        const SChannelCalibration& cal = node.m_channels.m_calibrations[c];
        const std::string name = NodeFileChannelName(c, sweep.sampleSource);
        columns += name + L;
        t += name + L + "Channel Data" + L + rate + L;
        const bool valid = cal.IsValid();
        const int unit = valid ? DisplayUnit(cal) : kUnitBits;
        // Stored for every masked channel, including float channels without a valid conversion,
        // whose unit fields in the line stay blank.
        units[c] = GetUnitSymbol(unit);
        // Each of the three cases must put four separators between the equation and
        // "WhereApplied". A valid conversion and raw data write two here and two with the unit
        // below; unconverted float data has no unit and writes all four at once.
        if (valid)
            t += cal.EquationText() + L + "[slope]=" + FormatValue(cal.slope, symbols, 7) +
                 " [offset]=" + FormatValue(cal.offset, symbols, 7) + L;
        else if (floatData(sweep.dataType))
            t += "Unavailable" + L + L + L + L;
        else
            t += "result = data" + L + L;
        if (valid || !floatData(sweep.dataType))
            t += GetUnitName(unit) + L + units[c] + L;
        if (valid)
            t += floatData(sweep.dataType) ? "Node" : kConvertedBy;
        t += L;
        if (labels)
            t += node.m_channels.m_labels[c] + L;
        t += crlf;
    }
    if (baseRssi)
        t += "Node RSSI" + L + "Signal Strength" + L + rate + L + "result = data" + L + L + "dBm" + L + "dBm" + L + L +
             crlf;
    t += "Base RSSI" + L + "Signal Strength" + L + rate + L + "result = data" + L + L + "dBm" + L + "dBm" + L + L + crlf;
    t += crlf;
    t += "DATA_START" + crlf;
    // Follows the end of AppendNodeFileRow: node RSSI when there is one, then base RSSI with no
    // separator after it.
    if (baseRssi)
        columns += "Node RSSI" + L;
    columns += "Base RSSI";
    t += columns + crlf;
    return t;
}

} // namespace halvane
