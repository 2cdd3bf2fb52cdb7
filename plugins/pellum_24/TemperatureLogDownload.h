#pragma once
// The download of the older temperature nodes' log memory: fixed 45-byte records of time-stamped temperatures,
// written as one file of rows under a new session folder, with the node, session and trigger rows of the datalog
// database.
#include <cstdint>
#include <optional>
#include <string>

#include "model/DateTime.h"

class CNode;

namespace pellum
{
inline constexpr int kTemperatureRecordBytes = 45;
inline constexpr std::uint8_t kTemperatureRecordStart = 0xBB;

struct STemperatureRecord
{
    SDateTime time; // as the node's clock read it
    int tenths = 0;
    float values[8]{};
};

// The record at `bytes` (45 of them, the first 0xBB) when its check word matches the sum of the bytes before it.
std::optional<STemperatureRecord> DecodeTemperatureRecord(const std::uint8_t* bytes);

struct STemperatureLogFormat
{
    std::string listSeparator;
    std::string timeSeparator;
    char decimalPoint = '.';
};

// The lines before the rows: node, serial, firmware, the number of active channels, two empty lines, the titles.
std::string TemperatureLogHeader(int modelType, int address, const std::string& serial, const std::string& firmware,
                                 std::uint16_t activeChannels, const STemperatureLogFormat& format);
// One record's line: its time, then the eight values ("OPEN" for an open sensor, empty for no reading).
std::string TemperatureLogRow(const STemperatureRecord& record, const STemperatureLogFormat& format);

void DownloadTemperatureLog(CNode* node);
} // namespace pellum
