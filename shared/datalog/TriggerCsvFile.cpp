/*
 * Writes one trigger as a text file: WriteTriggerHeader once, then WriteTriggerRow for each sweep.
 * The header call stores the separators, the sample rate and the sample period in the
 * STriggerDownload, and the rows take them from there, so it has to come first. Each row call
 * reads a sweep, puts a time column before its values and hands the finished line to the sink in a
 * single write. The running time stamp also lives in the trigger and moves on with each row that
 * uses it.
 */
#include "datalog/TriggerCsvFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "locale/CsvField.h"
#include "locale/LocaleService.h"
#include "model/DateTime.h"
#include "model/HostHelpers.h"
#include "strings/Format.h"
#include "ProductVersion.h"
#include "tables/UnitTables.h"

namespace halvane
{
namespace
{
constexpr const char* kCrLf = "\r\n";

std::string hexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char one[8];
    for (std::uint8_t b : bytes)
    {
        // No leading zero, and a space after each byte: 10 and 255 give "A FF ".
        std::snprintf(one, sizeof one, "%X ", unsigned{b});
        text += one;
    }
    return text;
}

const char* triggerTypeName(std::uint8_t type)
{
    static const char* const names[] = {"User Triggered Event", "Ceiling Trigger", "Floor Trigger", "Ramp Up Trigger",
                                        "Ramp Down Trigger"};
    return type < 5 ? names[type] : "Unknown";
}

// Returns the device and channel sections together with the column line that opens the data. The
// result is set to -1 when there are no channels, and the text then stops before DATA_START.
std::string deviceAndChannels(const STriggerDownload& t, const std::string& rateKey, int& result)
{
    const char sep = t.separator;
    const std::string s(1, sep);
    const SDatalogNode& n = t.node;
    // Labels, names and units are free text and may hold the separator, so they go through
    // CsvField; the numbers written here are integers and need no quoting.
    auto field = [sep](const std::string& text) { return CsvField(text, sep); };
    std::string h = "DEVICE_INFO\r\n";
    h += "Port" + s + "COM " + std::to_string(n.comPort) + kCrLf;
    if (!n.baseLabel.empty())
        h += "PortLabel" + s + field(n.baseLabel) + kCrLf;
    if (!n.baseSerial.empty())
        h += "BaseSerial" + s + field(n.baseSerial) + kCrLf;
    h += "Address" + s + std::to_string(n.address) + kCrLf;
    h += "ModelName" + s + field(n.model) + kCrLf;
    h += "SerialNumber" + s + field(n.serialNumber) + kCrLf;
    if (!n.nodeLabel.empty())
        h += "Label" + s + field(n.nodeLabel) + kCrLf;
    h += "FirmwareVersion" + s + field(t.firmwareText) + kCrLf;
    h += kCrLf;
    h += "CHANNEL_INFO\r\n";
    // The Label column appears as soon as one channel has a name. Heading and channel lines must
    // use the same flag, or the columns shift.
    bool labels = false;
    for (const SExportChannel& ch : t.channels)
        labels = labels || !ch.name.empty();
    h += "Channel" + s + "Type" + s + "SampleRate" + s + "Equation" + s + "Coefficients" + s + "Unit" + s +
         "UnitSymbol" + s + "WhereApplied";
    if (labels)
        h += s + "Label";
    h += kCrLf;
    if (t.channels.empty())
    {
        h += "No Channels Active!\r\n";
        result = -1;
        return h;
    }
    std::string columns = "Time" + s;
    // The channel list is packed while the mask has gaps, so k moves on only at set bits: mask
    // 0x05 pairs channels[0] with ch1 and channels[1] with ch3.
    std::size_t k = 0;
    for (int i = 0; i < 8 && k < t.channels.size(); ++i)
    {
        if (!(t.channelMask & (1u << i)))
            continue;
        const SExportChannel& ch = t.channels[k];
        const std::string number = std::to_string(i + 1);
        h += "ch" + number + s + "Channel Data" + s + rateKey + s;
        // The equation is the one the rows were computed with; float samples come converted by the node.
        h += std::string(ch.conversion.EquationText()) + s;
        if (ch.conversion.IsValid())
            h += "[slope]=" + Format("%.7g", ch.slope) + " [offset]=" + Format("%.7g", ch.offset);
        h += s + field(GetUnitName(ch.unit)) + s + field(GetUnitSymbol(ch.unit)) + s;
        // Names who applied the conversion: the node when it sent converted floats, this program
        // otherwise, including for channels that stay raw.
        h += (ch.conversion.IsValid() && t.floatValues() ? std::string("Node") : "Halvane v" HALVANE_PRODUCT_VERSION) + s;
        if (labels)
            h += field(ch.name) + s;
        // Keyed by the packed position k, not by the channel number in the line. These bytes
        // follow the last headed column.
        if (auto extra = t.channelExtraBytes.find(static_cast<int>(k)); extra != t.channelExtraBytes.end())
            h += hexBytes(extra->second) + s;
        h += kCrLf;
        columns += "ch" + number + s;
        ++k;
    }
    h += kCrLf;
    h += "DATA_START\r\n";
    h += columns + kCrLf;
    result = 0;
    return h;
}

// A number as printf writes it with that format ("%.6f" fixed, "%.10g" general) in the C library's locale, whose
// decimal point the trigger took; to_chars gives printf's digits at a fraction of its cost, and a file of a
// million rows spends most of its time here.
void appendNumber(std::string& line, double value, std::chars_format format, int precision, char point)
{
    // Room for the longest double in fixed form: 309 digits, a sign, the point and 6 decimals make
    // 317 characters.
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, format, precision);
    if (error != std::errc{})
    {
        line += Format(format == std::chars_format::fixed ? "%.*f" : "%.*g", precision, value);
        return;
    }
    // Only the decimal point can be a '.' here, and a number printed without one is left alone.
    if (point != '.')
        if (char* dot = std::find(text, end, '.'); dot != end)
            *dot = point;
    line.append(text, end);
}

void appendRelativeTime(std::string& line, const STriggerDownload& t)
{
    // An unknown rate leaves the time column as the sweep index, which still sorts and plots.
    const double seconds =
        t.sampleRateHz > 0 ? static_cast<double>(t.rowCounter) / t.sampleRateHz : static_cast<double>(t.rowCounter);
    appendNumber(line, seconds, std::chars_format::fixed, 6, t.decimalPoint);
}

// Writes a separator before each value, so the caller puts the time column first and no separator
// trails the line. The values are matched to t.channels by position, so there must not be more
// values than channels.
void appendSweepValues(std::string& line, const STriggerDownload& t, const std::vector<SweepValue>& values)
{
    for (std::size_t k = 0; k < values.size(); ++k)
    {
        line += t.separator;
        const SExportChannel& ch = t.channels[k];
        if (t.floatValues())
        {
            // Tested first because to_chars would write the text "nan" into the number column.
            if (std::isnan(values[k].number))
                line += '-';
            else
                appendNumber(line, static_cast<double>(values[k].number), std::chars_format::general, 10,
                             t.decimalPoint);
        }
        else if (ch.conversion.IsValid())
        {
            // Apply works in double, but the result is narrowed to float before printing, so the
            // ten digits written are those of the float.
            const float converted = static_cast<float>(ch.conversion.Apply(values[k].word));
            appendNumber(line, static_cast<double>(converted), std::chars_format::general, 10, t.decimalPoint);
        }
        else
        {
            char text[8];
            const auto end = std::to_chars(text, text + sizeof text, values[k].word).ptr;
            line.append(text, end);
        }
    }
}

// Splits the running nanosecond count into whole seconds and a nine-digit fraction: 1500000000
// gives second 1 and "500000000". The zero padding matters, as 5 ns must read "000000005".
std::string absoluteTimeOf(STriggerDownload& t)
{
    const auto seconds = static_cast<std::int64_t>(t.nextTimestampNs / 1000000000ull);
    std::string text = UtcDateTimeText(seconds, t.timeSeparator) + t.decimalPoint +
                       Format("%09llu", static_cast<unsigned long long>(t.nextTimestampNs % 1000000000ull));
    // Moved on after the text is made, so the first row carries the start time itself.
    t.nextTimestampNs += t.samplePeriodNs;
    return text;
}
} // namespace

char GetListSeparator()
{
    // Rows and headings are built with a single character, so just the first one of the locale's
    // separator is used.
    return LocaleService::listSeparator()[0];
}

char GetDecimalPoint()
{
    return LocaleService::decimalPoint();
}

std::optional<SRateInfo> FindTriggerRate(std::uint16_t code)
{
    for (const SRateInfo& rate : RATE_TABLE)
        if (rate.code == code)
            return rate;
    return std::nullopt;
}

std::string FormatSweepValues(const STriggerDownload& t, const std::vector<SweepValue>& values)
{
    std::string line;
    appendSweepValues(line, t, values);
    return line;
}

std::string NextTriggerTimestamp(STriggerDownload& trigger)
{
    return absoluteTimeOf(trigger);
}

std::string UnsupportedVersionText(const SVersionNumber& version)
{
    return "Failed to download trigger.\r\nUnsupported Datalogging Version. \r\nCurrent Version: " + version.Format() +
           "\r\nSupported Versions: " + kSupportedDataloggingVersion.Format() + "+";
}

int WriteTriggerHeader(STriggerDownload& t, TriggerFileSink& file, const TriggerFileEnvironment& environment)
{
    // Taken once per file: rows use these copies, so a change of the user's settings during a
    // download cannot mix separators within a file.
    t.separator = GetListSeparator();
    t.decimalPoint = GetDecimalPoint();
    t.timeSeparator = GetTimeSeparator();
    const char sep = t.separator;
    const std::string s(1, sep);

    // A code the table does not hold gets no made-up rate: the file says "Unknown" and the row stores 0, which
    // the trigger browser reads as an unknown rate.
    std::string rateKey = "Unknown";
    std::int32_t clockFrequency = 0;
    // Cleared first, so an unknown code leaves no rate from earlier. A rate of 0 is what later
    // sends the rows to the sweep index.
    t.sampleRateHz = 0;
    t.samplePeriodNs = 0;
    if (const auto rate = FindTriggerRate(t.sampleRateCode))
    {
        rateKey = rate->key;
        clockFrequency = rate->intRate;
        t.sampleRateHz = rate->hz;
        // One row's step in whole nanoseconds, any fraction cut off: 256 Hz gives 3906250.
        t.samplePeriodNs = static_cast<std::uint64_t>(1000000000.0 / rate->hz);
    }
    else if (environment.log)
        environment.log("Trigger " + std::to_string(t.triggerIndex) + ": unknown sample rate code " +
                        std::to_string(t.sampleRateCode) + "; its time column counts sweeps.");

    // Filled before anything is written, so the row is complete even when the header ends without
    // channels or the write fails.
    t.row.filePath = t.folderPath;
    t.row.fileName = t.fileName;
    t.row.triggerDlSequence = t.triggerIndex;
    t.row.triggerId = t.idOrType;
    t.row.numberOfSweeps = static_cast<std::int32_t>(t.sweeps);
    t.row.channelMask = t.channelMask;
    t.row.clockFrequency = clockFrequency;

    // Zero sweeps stands for no limit in the file's text, while the database row keeps the 0.
    const std::string sweeps = t.sweeps == 0 ? "Unlimited" : std::to_string(t.sweeps);
    std::string h = "FILE_INFO\r\n";
    h += "ListSeparator=" + SeparatorName(sep) + kCrLf;
    h += "DecimalSeparator=" + SeparatorName(t.decimalPoint) + kCrLf;
    h += kCrLf;
    h += "SESSION_INFO\r\n";
    if (!t.extended)
    {
        h += "TimeFormat" + s + "Relative" + kCrLf;
        h += "TriggerID" + s + std::to_string(t.idOrType) + kCrLf;
        h += "TriggerIndex" + s + std::to_string(t.triggerIndex) + kCrLf;
        h += "Sweeps" + s + sweeps + kCrLf;
        h += kCrLf;
    }
    else
    {
        // The zone and pattern lines describe absolute time stamps, so a trigger without a start
        // time leaves them out.
        if (t.hasStartTime())
        {
            h += "TimeZone" + s + "GMT" + kCrLf;
            h += "TimeZoneOffset" + s + "+0" + kCrLf;
            // The pattern is built from the same time separator and decimal point that the row
            // stamps use, with nine decimals for the nanoseconds.
            h += "DateTimeFormat" + s + DateTimePattern(9, t.timeSeparator, t.decimalPoint) + kCrLf;
        }
        h += "TimeFormat" + s + (t.hasStartTime() ? "Absolute" : "Relative") + kCrLf;
        h += "DataloggingVersion" + s + t.version.Format() + kCrLf;
        h += "TriggerType" + s + triggerTypeName(t.idOrType) + kCrLf;
        h += "TriggerIndex" + s + std::to_string(t.triggerIndex) + kCrLf;
        h += "Sweeps" + s + sweeps + kCrLf;
        if (!t.comment.empty())
            h += "Comment" + s + CsvQuoted(t.comment) + kCrLf;
        h += kCrLf;
        // Comes after the blank line that closes the session section, directly above DEVICE_INFO.
        if (!t.endExtraBytes.empty())
            h += "ExtraEndBytes" + s + hexBytes(t.endExtraBytes) + kCrLf;
    }
    int result = 0;
    h += deviceAndChannels(t, rateKey, result);
    // The whole header goes out in one write. A write failure takes precedence over the -1 for a
    // trigger without channels.
    if (!file.Write(h))
        return kTriggerFileWriteFailed;
    return result;
}

int WriteTriggerRow(std::uint64_t& pos, STriggerReadContext& c, TriggerFileSink& file)
{
    STriggerDownload& t = *c.trigger;
    // Kept between calls, like the line below, so that a long file does not allocate both buffers
    // anew for each row.
    thread_local std::vector<SweepValue> values;
    // Read before any text is made: a failed read neither writes a partial line nor advances the
    // time stamp.
    if (int r = ReadTriggerSweep(pos, c, values))
        return r;
    thread_local std::string line;
    line.clear();
    // A start time alone is not enough: with an unknown rate the period is 0 and each row would
    // repeat the same stamp, so the sweep index is written instead.
    if (t.hasStartTime() && t.sampleRateHz > 0)
        line += NextTriggerTimestamp(t);
    else
        appendRelativeTime(line, t);
    appendSweepValues(line, t, values);
    line += kCrLf;
    return file.Write(line) ? 0 : kTriggerFileWriteFailed;
}
} // namespace halvane
