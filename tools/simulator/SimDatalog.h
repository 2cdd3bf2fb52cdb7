#pragma once
// Datalog memory for simulated nodes, laid out as a node writes it: from page 2 on, trigger after trigger, each a
// header and its sweeps; the current log page and offset (words 0 and 2), the number of triggers (word 4) and the
// memory size in pages (word 116) in the EEPROM image. Also the temperature nodes' 45-byte log records.
//
// Header layouts, all multi-byte fields most significant byte first unless said:
//   classic:  FF FF FE id | sweeps(2) | index(2) | 00 | mask | rate(2)
//   extended: FF FF FD type | major minor | reserved(2) | sweeps(2) | index(2) | 00 | mask | rate(2)
//             | [from 2.0: dataType 00] | commentLength(2) comment [pad when odd]
//             | extraPerChannel N(2) | per active channel: equation unit slope(4, low byte first)
//               offset(4, low byte first) N extra bytes | extraAtEnd E(2) | seconds(4) nanoseconds(4) | E bytes
//   sweeps:   a value per active channel: a word, or a float (most significant byte first) when dataType is 2.
#include <cstdint>
#include <string>
#include <vector>

#include "Wire.h"

namespace halvane::sim
{
class SimNode;

struct SimChannelBlock
{
    std::uint8_t equation = 0;
    std::uint8_t unit = 0;
    float slope = 1;
    float offset = 0;
    Bytes extra; // exactly the header's per-channel count
};

struct SimTrigger
{
    bool extended = false;
    std::uint8_t idOrType = 0;
    std::uint8_t major = 2, minor = 1;
    std::uint16_t reserved = 0;
    std::uint16_t sweepsField = 0; // as stored (hundreds for 2.1)
    std::uint16_t index = 0;
    std::uint8_t mask = 0;
    std::uint16_t rateCode = 0;
    std::uint8_t dataType = 0;
    std::string comment;
    std::uint16_t extraPerChannel = 0;
    std::vector<SimChannelBlock> blocks; // one per set bit of the mask
    Bytes endExtra;
    std::uint32_t startSeconds = 0;
    std::uint32_t startNanoseconds = 0;
    std::vector<std::vector<std::uint16_t>> words; // one row per sweep
    std::vector<std::vector<float>> floats;        // for dataType 2
};

Bytes EncodeTrigger(const SimTrigger& trigger);

struct DatalogDescription;
// The stream of a described memory: its triggers one after the other, indexes from 1, sweeps swinging around
// mid-scale (floats around 0), the extended ones with a conversion to volts on every channel.
Bytes DescribedDatalog(const DatalogDescription& description);

// Log position for a stream of `bytes` bytes (even): word 0 (J, units of two pages) and word 2 (b).
std::pair<std::uint16_t, std::uint16_t> LogPositionFor(std::size_t bytes);

// Writes the stream into the node's pages from page 2 (0xFF after it), and its position, the trigger count and the
// memory size into its EEPROM.
void LoadDatalog(SimNode& node, Bytes stream, std::uint16_t triggers, std::uint16_t memoryPages);

struct SimTemperatureRecord
{
    std::uint8_t century = 0; // 0: 2000
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, tenths = 0;
    float values[8]{};
    std::uint16_t reserved = 0;
    bool badCheck = false;
};
// 0xBB, two reserved bytes, eight BCD time bytes, eight floats, the 16-bit sum of the 43 bytes before it.
Bytes EncodeTemperatureRecord(const SimTemperatureRecord& record);

// A temperature node's log memory as the node leaves it: the records one after the other from page 2 (0xFF after
// them), the current log unit (word 0, two pages each) past every page they fill, offset 0, the log-wrapped flag
// (word 122) cleared and the active channels in word 12.
void LoadTemperatureLog(SimNode& node, const std::vector<SimTemperatureRecord>& records, std::uint16_t activeChannels);

struct TemperatureLogDescription;
// The records of a described log: one every `interval` seconds from `start`, each channel warming slowly from a
// value of its own, an open sensor on one channel in every tenth record, and one record with a wrong check word.
std::vector<SimTemperatureRecord> DescribedTemperatureLog(const TemperatureLogDescription& description);

} // namespace halvane::sim
