#pragma once
// One sweep of sampled data as a base-station plug-in hands it to the sampled-data view. The view reads the fields
// directly, so their order and widths are a contract between the plug-ins and the program. Plain code: the
// decoders that fill it are built without Qt.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CNode;
class CPXFormView;

enum : int
{
    VIEW_EVENT_SWEEP = 1000,
    VIEW_EVENT_ATTACH_BASESTATION = 1004,
};

enum : std::uint32_t
{
    SAMPLE_DATA_DROPOUT = 8, // a gap marker: every value a float NaN
};

enum : std::int32_t
{
    SAMPLE_SOURCE_SWEEP = 0,
    SAMPLE_SOURCE_BUFFERED = 1,
    SAMPLE_SOURCE_SYNC = 2,
    SAMPLE_SOURCE_SYNC_MODE1 = 3,
    SAMPLE_SOURCE_SYNC_MODE2 = 4,
    SAMPLE_SOURCE_FLOAT = 5,
    SAMPLE_SOURCE_EVENTS = 6,
    SAMPLE_SOURCE_TIMESTAMPED = 7,
    SAMPLE_SOURCE_DIAGNOSTIC = 8,
};

// One entry of a sweep: an int for the 16-bit data types, a float for data type 2, the gap marker and 0x0F sweeps.
union SSweepValue
{
    std::int32_t i;
    float f;
};
static_assert(sizeof(SSweepValue) == 4);

struct SSampleSweep
{
    SSampleSweep() = default;
    void Clear()
    {
        values.clear();
        values.shrink_to_fit();
        namedValues.clear();
    }

    CNode* node = nullptr;
    std::uint8_t headerByte = 0;
    std::uint16_t channelMask = 0;
    std::uint16_t valueCount = 0;
    std::uint8_t sampleRateCode = 0;
    std::uint32_t dataType = 0;
    std::uint32_t tick = 0;
    std::int32_t baseRssi = 0;
    std::int32_t nodeRssi = 0;
    bool gap = false;
    std::int32_t sampleSource = 0;
    bool timestamped = false;
    std::uint64_t timestamp = 0; // nanoseconds since 1970-01-01 UTC
    std::map<int, std::string> namedValues;
    std::uint16_t diagnosticWord = 0;
    std::vector<SSweepValue> values; // valueCount entries
    CPXFormView* targetView = nullptr;
};
