#pragma once
// The program's trigger files: the classic layout for 0xFE triggers and the extended one for 0xFD, a header of
// named sections followed by a line per sweep, in the user's list separator and decimal point, lines ending in
// CR LF. Text fields that hold the separator, a quote or a line break are quoted; all others are written bare.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "datalog/TriggerFileSink.h"
#include "datalog/TriggerReader.h"
#include "tables/OptionTables.h"

namespace halvane
{
inline constexpr int kTriggerFileWriteFailed = -3;

char GetListSeparator();
char GetDecimalPoint();

// The entry of RATE_TABLE for a node's rate code; nothing for a code the table does not hold.
std::optional<SRateInfo> FindTriggerRate(std::uint16_t code);

struct TriggerFileEnvironment
{
    std::function<void(const std::string&)> log;
};

// Fills the trigger's database row (the download stores it once the file is whole), then writes the header: 0; -1 when the trigger has no active channel (the
// header then ends with "No Channels Active!"); kTriggerFileWriteFailed.
int WriteTriggerHeader(STriggerDownload& trigger, TriggerFileSink& file, const TriggerFileEnvironment& environment);
// One data line: 0; the first non-zero read result (nothing is written then); kTriggerFileWriteFailed.
int WriteTriggerRow(std::uint64_t& pos, STriggerReadContext& context, TriggerFileSink& file);

// The values of one sweep, each after the separator: floats "%.10g" ("-" for not a number), words converted
// when their channel's conversion is valid, else raw.
std::string FormatSweepValues(const STriggerDownload& trigger, const std::vector<SweepValue>& values);

// The running time stamp of the next sweep in UTC ("%x %H", the time separator, minutes, seconds, the decimal
// point, nanoseconds), then advanced by the sample period.
std::string NextTriggerTimestamp(STriggerDownload& trigger);

// "Failed to download trigger.\r\nUnsupported Datalogging Version. ..." for a trigger of a newer version.
std::string UnsupportedVersionText(const SVersionNumber& version);
} // namespace halvane
