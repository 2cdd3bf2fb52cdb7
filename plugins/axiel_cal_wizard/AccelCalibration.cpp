/*
 * Streams one axis of a node, tracks its highest and lowest raw values and turns two such levels
 * into slope and offset. Run checks the link, saves three EEPROM settings, writes its own, feeds
 * what it reads to an AxisCollector and writes the saved settings back. A shared running flag
 * carries Stop: it has to be true before Run starts, and the run's loops watch it. When a run ends
 * with its settings possibly still on the node, ReapplySettings puts back what was saved.
 */
#include "AccelCalibration.h"

#include <chrono>
#include <cmath>
#include <sstream>

#include "AxielHost.h"
#include "model/CNode.h"
#include "model/Pause.h"
#include "services/PromptService.h"

namespace axiel
{
namespace
{
using std::chrono::milliseconds;
constexpr int kReapplyTries = 21;

int openPorts(CNode* n)
{
    return n->OpenPorts();
}
int verify(CNode* n)
{
    return n->VerifyBasestations(10);
}
int ping(CNode* n)
{
    std::uint8_t reply[13] = {};
    return n->Ping(reply, 0);
}
int startStream(CNode* n)
{
    return n->StartStream();
}
int closePorts(CNode* n)
{
    return n->ClosePorts();
}
} // namespace

std::uint16_t AxisMask(int channel)
{
    return channel >= 1 && channel <= 3 ? static_cast<std::uint16_t>(1u << (channel - 1)) : 0;
}

Coefficients ComputeCoefficients(int highest, int lowest)
{
    Coefficients c;
    // Levels 2600 and 1400 give a slope of 1/600 and an offset of -2000/600, about -3.33: 2600
    // then maps to +1 and 1400 to -1.
    c.slope = 1.0f / (static_cast<float>(highest - lowest) * 0.5f);
    c.offset = -c.slope * (static_cast<float>(highest + lowest) * 0.5f);
    return c;
}

bool IsUsableCalibration(int highest, int lowest, const Coefficients& c)
{
    // A run that got no value keeps the starting extremes, highest 0 and lowest 4096, and fails
    // the first test, as equal levels do.
    return highest > lowest && std::isfinite(c.slope) && std::isfinite(c.offset);
}

std::string FormatFloat(float value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

SavedNodeSettings& PluginSavedSettings()
{
    static SavedNodeSettings saved;
    return saved;
}

AxisCollector::Outcome AxisCollector::Round(int result, std::uint16_t value)
{
    Outcome out;
    const halvane::StreamRounds::Round round = m_rounds.Next(result, value);
    out.ended = round.ended;
    if (!round.value)
        return out;
    const int v = *round.value;
    // The first value seeds the average, which would otherwise climb from 0 over many rounds.
    // After that, an average of 2000 and a value of 2160 give (2080 + 14000) x 0.125 = 2010.
    if (!m_smoothing)
    {
        m_smoothed = v;
        m_smoothing = true;
    }
    else
        m_smoothed = ((v + m_smoothed) * 0.5 + 7 * m_smoothed) * 0.125;
    m_batch.push_back(static_cast<float>(m_smoothed));
    if (static_cast<int>(m_batch.size()) == kBatchColumns)
    {
        out.batch = std::move(m_batch);
        // A moved-from vector has no guaranteed content; clearing it makes the next batch start
        // empty.
        m_batch.clear();
    }
    m_highest = std::max(m_highest, v);
    m_lowest = std::min(m_lowest, v);
    return out;
}

AxisCalibrationRun::AxisCalibrationRun(CNode* node, int channel, SavedNodeSettings& saved, RunSink& sink,
                                       std::atomic<bool>& running)
    : m_node(node), m_channel(channel), m_saved(saved), m_sink(sink), m_running(running)
{
}

// The result is always false, so a step can return it directly. Clearing the flag leaves it false
// after a failed run, as after a finished one.
bool AxisCalibrationRun::fail(const std::string& text)
{
    m_node->ClosePorts();
    m_sink.Status(text, kColorFailure, kWeightHeavy);
    m_sink.EnableNext(false);
    m_sink.Prompt(" ", kColorProgress, 0);
    m_running.store(false);
    return false;
}

bool AxisCalibrationRun::linkStep(const char* text, int (*step)(CNode*))
{
    m_sink.Status(text, kColorProgress, 0);
    const int r = step(m_node);
    return r == 0 || fail(Context().ErrorText(r));
}

bool AxisCalibrationRun::readSaved(const char* text, int location, std::uint16_t* into)
{
    m_sink.Status(text, kColorProgress, 0);
    const int r = m_node->ReadEeprom(location, into);
    if (r == 0)
        return true;
    halvane::ModelPause(milliseconds(10));
    return fail(Context().ErrorText(r));
}

// Writes until the value reads back equal, with no limit on the tries; only Stop ends it early,
// through fail, which closes the ports. Stop also ends both inner loops, so the flag is tested
// after each of them before going on.
bool AxisCalibrationRun::writeVerified(const char* text, int location, std::uint16_t value, bool retryAtOnce)
{
    m_sink.Status(text, kColorProgress, 0);
    const milliseconds retryPause(retryAtOnce ? 0 : 10);
    for (;;)
    {
        while (m_running.load() && m_node->WriteEeprom(location, value) != 0)
            if (retryPause.count())
                halvane::ModelPause(retryPause);
        if (!m_running.load())
            return fail("User aborted");
        halvane::ModelPause(milliseconds(20));
        std::uint16_t back = 0;
        while (m_running.load() && m_node->ReadEeprom(location, &back) != 0)
            halvane::ModelPause(milliseconds(10));
        if (!m_running.load())
            return fail("User aborted");
        if (back == value)
            return true;
    }
}

int AxisCalibrationRun::Run()
{
    m_sink.Prompt(" ", kColorProgress, 0);
    m_sink.ClearChart();
    if (!linkStep("Beginning node test", openPorts) || !linkStep("Testing base station link", verify) ||
        !linkStep("Pinging node", ping))
        return kRunLinkFailed;
    // This overwrites the saved set, so the node must hold its own settings by now: after an
    // interrupted run, the reapply comes first. Nothing on the node has been changed yet, hence
    // the link code on failure.
    if (!readSaved("Saving current channel mask", kActiveChannelMask, &m_saved.channelMask) ||
        !readSaved("Saving current samples per data set", kSamplesPerDataSet, &m_saved.samplesPerDataSet) ||
        !readSaved("Saving current continuous streaming setting", kContinuousStreaming, &m_saved.continuousStreaming))
        return kRunLinkFailed;
    static constexpr unsigned kAxisColours[] = {0x238E23, 0xFF0000, 0x0000FF};
    // The clamp keeps the index inside the table for a channel outside 1 to 3.
    m_sink.ChartColour(kAxisColours[std::clamp(m_channel, 1, 3) - 1]);
    // A write may have reached the node before the failure, so the code returned is one that calls
    // for a reapply.
    if (!writeVerified("Activating the correct channel", kActiveChannelMask, AxisMask(m_channel), false) ||
        !writeVerified("Activating 30,000 samples", kSamplesPerDataSet, kRunSets, false) ||
        !writeVerified("Disabling Continuous Streaming", kContinuousStreaming, 0, false))
        return kRunSetupFailed;
    if (!linkStep("Streaming node", startStream))
        return kRunStreamFailed;

    halvane::ModelPause(milliseconds(500));
    AxisCollector collector;
    std::vector<std::uint16_t> sweep;
    while (m_running.load())
    {
        sweep.clear();
        const int r = m_node->ReadStream(&sweep, 1);
        // Calling front on an empty vector is undefined, so a read that brought no sweep passes 0.
        auto out = collector.Round(r, sweep.empty() ? 0 : sweep.front());
        if (out.ended)
            break;
        if (out.batch)
            m_sink.Batch(std::move(*out.batch));
        // Stop ends the run at once, leaving the settings to the reapply; a Stop before the first round finds
        // the restore steps instead.
        if (!m_running.load())
        {
            highest = collector.Highest();
            lowest = collector.Lowest();
            m_node->ClosePorts();
            return kRunStreamFailed;
        }
    }
    highest = collector.Highest();
    lowest = collector.Lowest();

    // A Stop during these writes leaves the remaining ones undone; the code returned then calls
    // for ReapplySettings.
    if (!writeVerified("Reapplying original channel mask", kActiveChannelMask, m_saved.channelMask, true) ||
        !writeVerified("Reapplying original samples", kSamplesPerDataSet, m_saved.samplesPerDataSet, true) ||
        !writeVerified("Reapplying original continuous streaming", kContinuousStreaming, m_saved.continuousStreaming,
                       true))
        return kRunStreamFailed;
    // All three settings have read back as saved, so a failed close needs no reapply and returns
    // the link code.
    if (!linkStep("Closing connection", closePorts))
        return kRunLinkFailed;
    m_sink.Status("Node settings sucessfully tested.", kColorSuccess, kWeightHeavy);
    m_sink.Prompt("To accept calculations, click Accept", kColorProgress, 0);
    m_running.store(false);
    return kRunDone;
}

namespace
{
// Up to 21 tries; then the user decides whether to go on. False when the user gave up.
template <class Op> bool triedOrAsked(Op&& op, const char* question)
{
    // Yes buys another 21 tries; any other answer gives up.
    for (;;)
    {
        for (int i = 0; i < kReapplyTries; ++i)
            if (op() == 0)
                return true;
        if (halvane::Prompt(Context().MainWindow(), question, "Error", halvane::PromptButtons::YesNo,
                            halvane::PromptIcon::Question) != halvane::PromptAnswer::Yes)
            return false;
    }
}

template <class Op> bool upTo(int tries, Op&& op)
{
    for (int i = 0; i < tries; ++i)
        if (op() == 0)
            return true;
    return false;
}
} // namespace

bool ReapplySettings(CNode* node, const SavedNodeSettings& saved)
{
    // Opening gets one try, the base station check and the ping up to 21 each; unless all three
    // succeed, nothing is written.
    if (node->OpenPorts() != 0 || !upTo(kReapplyTries, [&] { return node->VerifyBasestations(10); }) ||
        !upTo(kReapplyTries, [&] { return ping(node); }))
    {
        node->ClosePorts();
        return false;
    }
    const std::pair<int, std::uint16_t> settings[] = {{kActiveChannelMask, saved.channelMask},
                                                      {kSamplesPerDataSet, saved.samplesPerDataSet},
                                                      {kContinuousStreaming, saved.continuousStreaming}};
    for (const auto& [location, value] : settings)
    {
        std::uint16_t back = 0;
        // A write that reports success counts only once the node returns the same value; otherwise
        // it is written again.
        do
        {
            if (!triedOrAsked([&] { return node->WriteEeprom(location, value); },
                              "Failed 20 write attemps to the node.  Continue trying?"))
            {
                node->ClosePorts();
                return false;
            }
            halvane::ModelPause(milliseconds(20));
            if (!triedOrAsked([&] { return node->ReadEeprom(location, &back); },
                              "Failed 20 read attemps to the node.  Continue trying?"))
            {
                node->ClosePorts();
                return false;
            }
        } while (back != value);
    }
    return node->ClosePorts() == 0;
}

} // namespace axiel
