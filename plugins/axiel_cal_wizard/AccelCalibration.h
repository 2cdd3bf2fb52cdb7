#pragma once
// The accelerometer calibration without a window: the slope and offset from the two extremes of an axis, the
// smoothing and level tracking of the streamed axis, the run's worker body, the reapply procedure for a node left with
// the run's settings, and the verified writing of the result. The run streams one axis while the user turns the node
// so that the axis sees +1 g and -1 g; the extremes are those two levels.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration/CalibrationBlock.h"
#include "model/StreamRounds.h"

class CNode;
namespace halvane
{
class IProgress;
}

namespace axiel
{
// Node EEPROM locations the run changes and puts back.
inline constexpr int kActiveChannelMask = 12;
inline constexpr int kSamplesPerDataSet = 16;
inline constexpr int kContinuousStreaming = 100;
// 300 sets of 100 sweeps: the run's 30,000 samples.
inline constexpr std::uint16_t kRunSets = 300;
inline constexpr int kRunSweeps = 30000;
// Equation 4 (offset + slope x value) in the high byte, unit 4 (g) in the low.
inline constexpr std::uint16_t kAxielActionWord = 1028;
inline constexpr int kLevelLimit = 4096;

inline constexpr unsigned kColorProgress = 0;
inline constexpr unsigned kColorFailure = 200;   // RGB(200, 0, 0)
inline constexpr unsigned kColorSuccess = 51200; // RGB(0, 200, 0)
inline constexpr int kWeightHeavy = 900;

// Channels 1, 2, 3: masks 1, 2, 4; 0 for any other.
std::uint16_t AxisMask(int channel);

struct Coefficients
{
    float slope = 1.0f;
    float offset = 0.0f;
};
// slope = 1 / ((H - L) x 0.5) g per bit, offset = -slope x (H + L) x 0.5; computed as floats whatever the levels, so
// equal levels give an infinite slope and an undefined offset.
Coefficients ComputeCoefficients(int highest, int lowest);
// What may be written to a node: a level span that is there, and finite coefficients.
bool IsUsableCalibration(int highest, int lowest, const Coefficients& c);
// Six significant digits, as a standard stream writes a float by default.
std::string FormatFloat(float value);

// The settings a run saves before it changes them; one set for the plug-in, kept between runs.
struct SavedNodeSettings
{
    std::uint16_t channelMask = 0;
    std::uint16_t samplesPerDataSet = 0;
    std::uint16_t continuousStreaming = 0;
};
SavedNodeSettings& PluginSavedSettings();

inline constexpr int kBatchColumns = 40;

// The stream loop's arithmetic: the first rounds dropped, a round without a sweep repeating the last one, a value
// smoothed one sixteenth of the way towards each new one for the chart, the extremes on the raw values.
class AxisCollector
{
  public:
    struct Outcome
    {
        bool ended = false;
        std::optional<std::vector<float>> batch;
    };
    Outcome Round(int result, std::uint16_t value);
    int Highest() const { return m_highest; }
    int Lowest() const { return m_lowest; }

  private:
    halvane::StreamRounds m_rounds;
    bool m_smoothing = false;
    double m_smoothed = 0;
    std::vector<float> m_batch;
    int m_highest = 0;
    int m_lowest = kLevelLimit;
};

// What a run hands its page; called on the worker thread.
class RunSink
{
  public:
    virtual ~RunSink() = default;
    virtual void Status(const std::string& text, unsigned colour, int weight) = 0;
    virtual void Prompt(const std::string& text, unsigned colour, int weight) = 0;
    virtual void EnableNext(bool enable) = 0;
    virtual void ClearChart() = 0;
    // The chart's colour for the axis, as an RGB value.
    virtual void ChartColour(unsigned rgb) = 0;
    virtual void Batch(std::vector<float> values) = 0;
};

// The run's exit codes: 0 done, -1 a link failure before anything changed, below -1 the node may hold the run's
// settings and they must be put back.
inline constexpr int kRunDone = 0;
inline constexpr int kRunLinkFailed = -1;
inline constexpr int kRunSetupFailed = -2;
inline constexpr int kRunStreamFailed = -3;

class AxisCalibrationRun
{
  public:
    AxisCalibrationRun(CNode* node, int channel, SavedNodeSettings& saved, RunSink& sink, std::atomic<bool>& running);
    int Run();

    int highest = 0;
    int lowest = kLevelLimit;

  private:
    bool linkStep(const char* text, int (*step)(CNode*));
    bool fail(const std::string& text);
    bool readSaved(const char* text, int location, std::uint16_t* into);
    bool writeVerified(const char* text, int location, std::uint16_t value, bool retryAtOnce);

    CNode* m_node;
    int m_channel;
    SavedNodeSettings& m_saved;
    RunSink& m_sink;
    std::atomic<bool>& m_running;
};

// Puts the saved settings back on the node, asking "Continue trying?" after 20 failed writes or reads; true when
// every one reads back as saved and the link closed.
bool ReapplySettings(CNode* node, const SavedNodeSettings& saved);

} // namespace axiel
