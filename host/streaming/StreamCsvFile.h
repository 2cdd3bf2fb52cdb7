#pragma once
// The recording of one node's stream: a header block, the conversions applied, a column header and one line per
// sweep, in the user's list separator and decimal point, lines ending in CR LF. The file is created exclusively:
// a second stream of the same node within the same second gets "-1", "-2" ... before the extension instead of
// overwriting the first.
#include "locale/CsvField.h"
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "calibration/SChannelCalibration.h"

class CBasestation;

namespace halvane
{

// What the header block shows of the node and its base stations.
struct StreamHeaderInfo
{
    int comPort = 0;                       // of the node's second base station (the first when it has one)
    std::optional<std::string> baseSerial; // "%04d-%04d-%04d" or "%04d-%04d"; none when the serial word is 0
    int address = 0;
    std::string label;
    std::string serial;
    std::string firmware;
    std::string time; // UtcDateTimeText of the moment the file was opened
    std::uint16_t channelMask = 0;
};

// "%04d-%04d-%04d" of the two model words and the serial word of a base station with a two-part model, else
// "%04d-%04d" of its model number and serial word.
std::string BaseSerialText(const CBasestation* base);

std::string StreamHeaderBlock(const StreamHeaderInfo& info, char separator);
// Empty when no active channel has a valid conversion.
std::string AppliedFiltersBlock(const std::array<SChannelCalibration, 16>& calibrations, std::uint16_t mask,
                                char separator);
std::string ColumnHeaderLine(const std::array<std::string, 16>& channelLabels, std::uint16_t mask, char separator);
// Appends the line of one sweep: its number, then each value as the shortest text of the stored float.
void AppendStreamRow(std::string& text, long long sweep, const std::vector<float>& values, char separator);

// Where a stream file of the node opened at `now` goes: "<base>/Streaming" and
// "Node_<address> MM-DD-YYYY Thh_mm_ss.csv" of the UTC time.
struct StreamFileName
{
    std::string folder;
    std::string name;
};
StreamFileName StreamFileNameFor(const std::string& baseDir, int address, std::chrono::system_clock::time_point now);

class StreamCsvFile
{
  public:
    StreamCsvFile() = default;
    StreamCsvFile(const StreamCsvFile&) = delete;
    StreamCsvFile& operator=(const StreamCsvFile&) = delete;
    ~StreamCsvFile();

    // Creates the folder when it is missing and the file exclusively. On failure `error` says which of the two
    // could not be made, and why.
    bool open(const StreamFileName& where, std::string* error);
    const std::string& folder() const { return m_folder; }
    // The name actually created, with its suffix when one was needed.
    const std::string& name() const { return m_name; }
    std::string path() const;

    // Throws std::runtime_error when the text cannot be written whole (a full disk).
    void write(const std::string& text);
    void close();

  private:
    std::FILE* m_file = nullptr;
    std::string m_folder;
    std::string m_name;
};

} // namespace halvane
