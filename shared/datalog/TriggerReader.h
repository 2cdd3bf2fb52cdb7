#pragma once
// The triggers of a node's datalog stream: the test that recognises where one starts, byte and float reads that
// stop at the next trigger, at cancellation and at loss of the node, the readers of the classic (0xFE) and the
// extended (0xFD) header, and the sweeps that follow them. Both downloads, the program's and the node plug-in's,
// read through these; each supplies its own progress and cancellation through ITriggerReadMonitor.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "calibration/SChannelCalibration.h"
#include "datalog/CDatalogPageReader.h"
#include "db/DatalogDatabase.h"
#include "version/SVersionNumber.h"

struct SNodeChannels;

namespace halvane
{
// Results of the reading functions.
inline constexpr int kReadOk = 0;
inline constexpr int kReadTriggerStart = 1;
inline constexpr int kReadCancelled = -1;
inline constexpr int kReadLost = -2;
// Results of a header read besides those.
inline constexpr int kHeaderUnsupportedVersion = 2;
inline constexpr int kHeaderNotAHeader = 3;

inline constexpr std::uint8_t kClassicHeader = 0xFE;
inline constexpr std::uint8_t kExtendedHeader = 0xFD;
inline const SVersionNumber kSupportedDataloggingVersion{2, 1};

struct SExportChannel
{
    std::string name;
    std::uint8_t equation = 0;
    std::uint8_t unit = 0;
    float slope = 1.0f;
    float offset = 0.0f;
    // Fields the download leaves unset.
    std::uint16_t reservedWords[4]{};
    std::uint8_t reservedBytes[11]{};
    SChannelCalibration conversion;
};

struct STriggerDownload
{
    std::uint8_t kind = 0; // 0xFE or 0xFD
    std::uint8_t idOrType = 0;
    SVersionNumber version;
    std::uint16_t reservedWord = 0;
    std::uint32_t sweeps = 0; // 0: unlimited
    std::uint16_t triggerIndex = 0;
    std::uint8_t channelMask = 0;
    std::uint8_t activeChannels = 0;
    std::uint16_t sampleRateCode = 0;
    // Set by the header writer: the rate (0 when the code is unknown) and the user's separators.
    double sampleRateHz = 0;
    std::uint64_t samplePeriodNs = 0;
    char separator = ',';
    char decimalPoint = '.';
    char timeSeparator = ':';
    std::uint8_t dataType = 0; // 2: 4-byte floats
    std::string comment;
    std::uint16_t channelExtraCount = 0;
    std::vector<SExportChannel> channels;
    std::map<int, std::vector<std::uint8_t>> channelExtraBytes;
    std::uint16_t endExtraCount = 0;
    std::vector<std::uint8_t> endExtraBytes;
    std::uint32_t startSeconds = 0;
    std::uint32_t startNanoseconds = 0;
    std::uint64_t nextTimestampNs = 0;
    SDatalogTrigger row;
    SDatalogNode node;
    std::string folderPath;
    std::string fileName;
    std::string firmwareText;
    int number = 0; // 1, 2, ... within the download
    bool extended = false;
    std::uint64_t rowCounter = 0;

    bool floatValues() const { return extended && dataType == 2; }
    bool hasStartTime() const { return extended && startSeconds != 0; }
};

// What a download gives the reading functions: progress after every byte, and its cancel and lost flags.
class ITriggerReadMonitor
{
  public:
    virtual ~ITriggerReadMonitor() = default;
    // A page read is being retried (true) or succeeded (false).
    virtual void SetWaiting(bool waiting) = 0;
    virtual void UpdateProgress() = 0;
    virtual bool Cancelled() const = 0;
    virtual bool Lost() const = 0;
    // The base station's port itself failed (unplugged): no retry can bring the page, the download ends now.
    virtual void PortFailed(int /*code*/) {}
    // The header being read names its trigger index (for the progress texts).
    virtual void TriggerIndexRead(std::uint16_t) {}
};

// How strictly a trigger start is recognised. The program's download checks the header's fixed bytes and version;
// the node plug-in's takes any 0xFF 0xFF 0xFE/0xFD, so that a trigger of a newer version still gets its file.
enum class TriggerStartRule
{
    Checked,
    MarkerOnly,
};

struct STriggerReadContext
{
    STriggerDownload* trigger = nullptr;
    CDatalogPageReader* reader = nullptr;
    ITriggerReadMonitor* monitor = nullptr;
    TriggerStartRule rule = TriggerStartRule::Checked;
};

bool IsTriggerStart(std::uint64_t x, STriggerReadContext& context);
// 0, 1 (a trigger starts at x), -1, -2, 833.
int ReadDataByte(std::uint64_t x, STriggerReadContext& context, std::uint8_t& byte);
// Four bytes, most significant first; pos advances over every byte read.
int ReadDataFloat(std::uint64_t& pos, STriggerReadContext& context, float& value);
// pos points at the kind byte (two bytes after the 0xFF 0xFF); the classic header takes its channel names and
// conversions from `channels` (the node's table). 0, 1, 2, 3, -1, -2, 833.
int ReadTriggerHeader(std::uint64_t& pos, STriggerReadContext& context, const SNodeChannels& channels);

// One value of a sweep: the raw word, or the float of a float trigger.
struct SweepValue
{
    std::uint16_t word = 0;
    float number = 0;
};
// One sweep, a value per active channel; the first non-zero read result ends it (values then incomplete).
int ReadTriggerSweep(std::uint64_t& pos, STriggerReadContext& context, std::vector<SweepValue>& values);

// The next offset at or after x where a trigger starts: 0 and x set; 833 when none before the end; -1 or -2 when
// the download was cancelled or the node lost while looking. Calls the monitor's progress after every test.
int FindTriggerStart(std::uint64_t& x, STriggerReadContext& context);

} // namespace halvane
