/*
 * Writes a triggered-event file piece by piece: one call composes the whole header as a single
 * string, and each later call reads one sweep and appends its line. The header call has to come
 * first, because it stores the user's separators and the looked-up sample rate in the trigger, and
 * the row call builds its time column from that rate. A rate of zero marks an unknown code and
 * switches both the column title and the rows to a plain sweep count.
 */
#include "TriggeredEventFile.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "PellumHost.h"
#include "datalog/TriggerCsvFile.h"
#include "db/DatalogDatabase.h"
#include "locale/CsvField.h"
#include "model/HostHelpers.h"
#include "tables/UnitTables.h"

namespace pellum
{
using namespace halvane;
namespace
{
constexpr const char* kCrLf = "\r\n";

std::string g(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Each byte in capital hexadecimal followed by the separator.
std::string hexBytes(const std::vector<std::uint8_t>& bytes, char sep)
{
    std::string text;
    char one[8];
    for (std::uint8_t b : bytes)
    {
        // No zero padding and a separator after the last byte too: 0x0A, 0xFF with a comma gives
        // "A,FF,".
        std::snprintf(one, sizeof one, "%X", unsigned{b});
        text += one;
        text += sep;
    }
    return text;
}

const char* typeName(std::uint8_t type)
{
    static const char* const names[] = {"Halvane Triggered Event", "Ceiling Trigger", "Floor Trigger",
                                        "Ramp Up Trigger", "Ramp Down Trigger"};
    return type < 5 ? names[type] : "Unknown";
}

} // namespace

int WriteTriggerHeader(STriggerDownload& t, TriggerFileSink& file)
{
    t.separator = GetListSeparator();
    t.decimalPoint = GetDecimalPoint();
    t.timeSeparator = GetTimeSeparator();
    const std::string s(1, t.separator);
    auto field = [&](const std::string& text) { return CsvField(text, t.separator); };

    // An unknown rate code gets no made-up rate (see the program's trigger files).
    std::string rateText = "Unknown";
    // Cleared before the lookup so that an unknown code leaves the rate at 0, the value the title
    // and the row code test before dividing by it.
    t.row.clockFrequency = 0;
    t.sampleRateHz = 0;
    t.samplePeriodNs = 0;
    if (const auto rate = FindTriggerRate(t.sampleRateCode))
    {
        rateText = rate->text;
        t.row.clockFrequency = rate->intRate;
        t.sampleRateHz = rate->hz;
        // The cast drops the fraction: 3 Hz gives 333333333 ns. The rate must not be zero here.
        t.samplePeriodNs = static_cast<std::uint64_t>(1000000000.0 / rate->hz);
    }
    else
        Log(0, 1,
            "Trigger " + std::to_string(t.triggerIndex) + ": unknown sample rate code " +
                std::to_string(t.sampleRateCode) + "; its time column counts sweeps.");
    t.row.triggerId = t.idOrType;
    t.row.triggerDlSequence = t.triggerIndex;
    t.row.filePath = t.folderPath;
    t.row.fileName = t.fileName;
    t.row.numberOfSweeps = static_cast<std::int32_t>(t.sweeps);
    t.row.channelMask = t.channelMask;

    std::string h = "Node" + s + std::to_string(t.node.address) + kCrLf;
    h += "SN" + s + field(t.node.serialNumber) + kCrLf;
    h += "Firmware" + s + field(t.firmwareText) + kCrLf;
    const std::string sweeps = t.sweeps == 0 ? "Continuous" : std::to_string(t.sweeps);
    if (t.extended)
    {
        h += "Datalogging Version" + s + t.version.Format() + kCrLf;
        h += "Trigger Type" + s + typeName(t.idOrType) + kCrLf;
    }
    else
        h += "Trigger ID" + s + std::to_string(t.idOrType) + kCrLf;
    h += "# Sweeps" + s + sweeps + kCrLf;
    h += "Trigger #" + s + std::to_string(t.triggerIndex) + kCrLf;
    h += "# Channels" + s + std::to_string(t.channels.size()) + kCrLf;
    h += "Sweep Rate" + s + rateText + kCrLf;
    if (t.extended)
        h += "Comment" + s + CsvQuoted(t.comment) + kCrLf;
    h += "\r\n\r\n";

    if (t.channels.empty())
    {
        // The header is still written, without titles, and -1 tells the caller that no rows can
        // follow; a failed write takes precedence over it.
        h += "No Channels Active!\r\n";
        return file.Write(h) ? -1 : kTriggerFileWriteFailed;
    }
    bool block = false;
    // UTC only over times: a trigger of an unknown rate counts its sweeps even when it has a start time.
    std::string titles = t.hasStartTime() && t.sampleRateHz > 0 ? "Time (UTC)" : "Time (secs)";
    // Two counters: i walks the mask bits, k the list of active channels, so the list must be in
    // rising bit order. With mask 0b101, bit 2 takes channels[1] and is titled "Channel 3".
    std::size_t k = 0;
    for (int i = 0; i < 8 && k < t.channels.size(); ++i)
    {
        if (!(t.channelMask & (1u << i)))
            continue;
        const SExportChannel& ch = t.channels[k];
        titles += s + "Channel " + std::to_string(i + 1);
        if (ch.conversion.IsValid())
        {
            if (!block)
                h += "Applied Filters\r\n";
            block = true;
            h += s + "Channel" + s + std::to_string(i + 1) + s + "Units" + s + field(GetUnitSymbol(ch.unit)) + s +
                 "Slope" + s + g("%.7g", ch.slope) + s + "Offset" + s + g("%.7g", ch.offset) + s + kCrLf;
            // The extra bytes are keyed by the position in the active list, not by the channel
            // number.
            if (auto extra = t.channelExtraBytes.find(static_cast<int>(k));
                t.extended && extra != t.channelExtraBytes.end() && !extra->second.empty())
            {
                h += hexBytes(extra->second, t.separator) + kCrLf;
            }
        }
        ++k;
    }
    if (block)
        h += kCrLf;
    h += titles;
    if (t.extended && !t.endExtraBytes.empty())
        h += s + hexBytes(t.endExtraBytes, t.separator) + "\r\n\r\n";
    h += kCrLf;
    return file.Write(h) ? 0 : kTriggerFileWriteFailed;
}

int WriteTriggerRow(std::uint64_t& pos, STriggerReadContext& c, TriggerFileSink& file)
{
    STriggerDownload& t = *c.trigger;
    // Kept per thread so that its memory is reused from sweep to sweep.
    thread_local std::vector<SweepValue> values;
    // Reading comes before any text is built, so a read that stops leaves no partial line in the
    // file.
    if (int r = ReadTriggerSweep(pos, c, values))
        return r;
    std::string line;
    if (t.hasStartTime() && t.sampleRateHz > 0)
        line = NextTriggerTimestamp(t);
    else
    {
        // Single precision, as the node plug-in has always computed it; an unknown rate counts sweeps.
        const float index = static_cast<float>(t.rowCounter);
        // Row 128 at 256 Hz reads 0.500000; with no known rate it reads 128.000000.
        line = g("%.6f", t.sampleRateHz > 0 ? index / static_cast<float>(t.sampleRateHz) : index);
    }
    line += FormatSweepValues(t, values);
    line += kCrLf;
    return file.Write(line) ? 0 : kTriggerFileWriteFailed;
}
} // namespace pellum
