#pragma once
// The calibration runs' worker bodies, without a window: the shunt run (the node switches its shunt across the
// bridge while the channel streams), the node's own shunt calibration, and the external shunt run (the user
// switches it). Each reports through a sink from the worker thread, polls the running flag, records in a journal
// what it changed on the node, and ends with an exit code: 0 done, -1 a link failure, below -1 a node left with
// settings of the run that must be put back (ReapplySettings).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ShuntStream.h"
#include "StrainMath.h"

class CNode;

namespace tensora
{
inline constexpr unsigned kColorProgress = 0;
inline constexpr unsigned kColorFailure = 200;   // RGB(200, 0, 0)
inline constexpr unsigned kColorSuccess = 51200; // RGB(0, 200, 0)

// What a run hands to its window; called on the worker thread.
class RunSink
{
  public:
    virtual ~RunSink() = default;
    virtual void Text(const std::string& text, unsigned colour, int weight) = 0;
    virtual void Batch(std::vector<std::uint16_t> values) = 0;
    virtual void YMaximum(int maximum) = 0;
};

struct ShuntRunSettings
{
    int channel = 0; // 0-based
    int hardwareGain = 0;
    std::uint16_t hardwareOffset = 0;
    bool hasGainAndOffset = false; // save them and put them back
    bool applyGainAndOffset = false;
    std::uint8_t gauges = 2;
    float gaugeFactor = 2;
    float gaugeResistance = 1000;
    float shuntResistance = 499000;
};

class ShuntCalibrationRun
{
  public:
    ShuntCalibrationRun(CNode* node, const ShuntRunSettings& settings, NodeSettingsJournal& journal, RunSink& sink,
                        std::atomic<bool>& running);
    // The node switches the shunt; the levels are found in the stream.
    int Run();
    // The node measures and computes by itself (model type 26).
    int RunOnNode();

    ShuntLevels levels;
    bool levelsFound = false; // the stream ended and was measured, whatever the restore steps did after
    float slope = 0;
    float offset = 0;

  private:
    bool read(const char* text, int location, std::uint16_t* value);
    bool write(const char* text, int location, std::uint16_t value);
    int fail(int code, int exitCode);
    void findLevels(const std::vector<int>& kept);

    CNode* m_node;
    ShuntRunSettings m_s;
    NodeSettingsJournal& m_journal;
    RunSink& m_sink;
    std::atomic<bool>& m_running;
};

class ExternalShuntRun
{
  public:
    ExternalShuntRun(CNode* node, const ShuntRunSettings& settings, int seconds, NodeSettingsJournal& journal,
                     RunSink& sink, std::atomic<bool>& running);
    int Run();

    int low = 65535;
    int high = 1;

  private:
    bool read(const char* text, int location, std::uint16_t* value);
    bool write(const char* text, int location, std::uint16_t value);

    CNode* m_node;
    ShuntRunSettings m_s;
    int m_seconds;
    NodeSettingsJournal& m_journal;
    RunSink& m_sink;
    std::atomic<bool>& m_running;
};

// Writes every setting the journal still holds a run's value for back to the node, each confirmed by reading it
// back, asking "Continue trying?" after 21 failed tries; false when the link or the user gave up.
bool ReapplySettings(CNode* node, NodeSettingsJournal& journal);
} // namespace tensora
