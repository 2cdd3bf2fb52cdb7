/*
 * Runs a channel's shunt calibration against a node: check the link, save the node's settings,
 * apply the run's own, stream, then write the old ones back. In the two streaming runs, EEPROM
 * words go through RunWords, which retries and verifies them and, on giving up, closes the link
 * and clears the running flag. StreamCollector turns the sweeps into chart batches and level
 * values. The journal must learn a setting's old value before the first write to it, because
 * ReapplySettings later puts back from that record whatever a broken run left changed.
 */
#include "CalibrationRuns.h"

#include <algorithm>
#include <cmath>

#include "TensoraHost.h"
#include "model/CNode.h"
#include "model/Pause.h"
#include "tables/NodeModelTables.h"
#include "services/PromptService.h"

namespace tensora
{
namespace
{
using std::chrono::milliseconds;
constexpr int kTries = 21;

// The read and the verified write of a run. With a try limit (the shunt run) each runs out after 21 failures;
// without one (the external run) it retries until it succeeds or the run is stopped. A failure closes the link,
// shows the error and ends the run.
class RunWords
{
  public:
    RunWords(CNode* node, RunSink& sink, std::atomic<bool>& running, int tries, milliseconds settle)
        : m_node(node), m_sink(sink), m_running(running), m_tries(tries), m_settle(settle)
    {
    }

    bool Read(const char* text, int location, std::uint16_t* value)
    {
        m_sink.Text(text, kColorProgress, 0);
        return retry([&] { return m_node->ReadEeprom(location, value); }, false);
    }

    // Writes the word and reads it back until both agree. A mismatch does not count as a failure:
    // the loop starts over with a new write, and each retry call counts its own failures from
    // zero. The loop therefore ends on a match, on a used-up try limit or on a stop.
    bool Write(const char* text, int location, std::uint16_t value)
    {
        m_sink.Text(text, kColorProgress, 0);
        for (;;)
        {
            // With a try limit every failed try is shown; without one only the last, when the run was stopped.
            if (!retry([&] { return m_node->WriteEeprom(location, value); }, m_tries > 0))
                return false;
            // The node gets this time between taking the word and being asked for it: 20 ms in the
            // shunt run, none in the external run.
            halvane::ModelPause(m_settle);
            std::uint16_t back = 0;
            if (!retry([&] { return m_node->ReadEeprom(location, &back); }, m_tries > 0))
                return false;
            if (back == value)
                return true;
        }
    }

  private:
    // Repeats op until it returns 0. With m_tries at 21 the 21st failure leaves the loop; with 0
    // the counter is never touched and only a cleared running flag ends it. Every way out but
    // success closes the ports, clears the flag and shows the last error, so callers just return
    // their exit code.
    template <class Op> bool retry(Op&& op, bool showEachFailure)
    {
        int failures = 0;
        int last = 0;
        while (m_running.load())
        {
            last = op();
            if (last == 0)
                return true;
            if (showEachFailure)
                m_sink.Text(ErrorText(last), kColorFailure, 900);
            if (m_tries > 0 && ++failures >= m_tries)
                break;
        }
        m_node->ClosePorts();
        m_running.store(false);
        m_sink.Text(ErrorText(last), kColorFailure, 900);
        return false;
    }

    CNode* m_node;
    RunSink& m_sink;
    std::atomic<bool>& m_running;
    int m_tries;
    milliseconds m_settle;
};

// A link step: the progress text, then the error shown and the link closed when it fails.
template <class Op> int linkStep(CNode* node, RunSink& sink, std::atomic<bool>& running, const char* text, Op&& op)
{
    sink.Text(text, kColorProgress, 0);
    const int r = op();
    if (r != 0)
    {
        node->ClosePorts();
        sink.Text(ErrorText(r), kColorFailure, 900);
        running.store(false);
    }
    // Callers chain steps with ||, so a nonzero code here keeps the later steps from running.
    return r;
}

// Both runs take the address from here once and use it for saving, applying and restoring, so the
// three always refer to the same word.
int gainLocation(CNode* node, int channel)
{
    return HardwareGainLocation(node->m_modelType, GetHardwareGainClass(node->m_modelType), channel);
}

// Reads one channel's sweeps into the collector, handing the chart its batches, until the node ends the stream or a
// read fails (true), or the run was stopped after a charted round (false). A stop during the dropped rounds ends the
// loop through its own test, as an ended stream.
bool streamUntilEnd(CNode* node, RunSink& sink, std::atomic<bool>& running, StreamCollector& collector)
{
    std::vector<std::uint16_t> sweep;
    while (running.load())
    {
        const int r = node->ReadStream(&sweep, 1);
        // Taken before Round so that the test below can tell a round that processed a value from
        // one that was dropped, which leaves the count as it was.
        const int processed = collector.Processed();
        // The channel mask has one bit set, so the first value of a sweep is the calibrated
        // channel's. An empty sweep has no front and passes 0 instead.
        auto out = collector.Round(r, sweep.empty() ? 0 : sweep.front());
        if (out.ended)
            break;
        if (out.yMaximum)
            sink.YMaximum(*out.yMaximum);
        if (out.batch)
            sink.Batch(std::move(*out.batch));
        if (collector.Processed() > processed && !running.load())
            return false;
    }
    return true;
}

std::uint16_t gainCode(CNode* node, int gain)
{
    return static_cast<std::uint16_t>(HardwareGainToCode(node->m_modelType, gain));
}
} // namespace

// The settings are copied, but the journal, sink and running flag are held by reference and the
// node by pointer, so all four must outlive the run.
ShuntCalibrationRun::ShuntCalibrationRun(CNode* node, const ShuntRunSettings& settings, NodeSettingsJournal& journal,
                                         RunSink& sink, std::atomic<bool>& running)
    : m_node(node), m_s(settings), m_journal(journal), m_sink(sink), m_running(running)
{
}

bool ShuntCalibrationRun::read(const char* text, int location, std::uint16_t* value)
{
    return RunWords(m_node, m_sink, m_running, kTries, milliseconds(20)).Read(text, location, value);
}

bool ShuntCalibrationRun::write(const char* text, int location, std::uint16_t value)
{
    // Recorded before the write is tried, since a write that reports failure may still have
    // changed the node. Applied ignores a location without a saved value, so Saved must have been
    // called for it first.
    m_journal.Applied(location);
    return RunWords(m_node, m_sink, m_running, kTries, milliseconds(20)).Write(text, location, value);
}

void ShuntCalibrationRun::findLevels(const std::vector<int>& kept)
{
    levels = FindShuntLevels(kept);
    levelsFound = true;
}

// Works in a fixed order: link, save, apply, stream, measure, restore, close. A return of -1 comes
// either before the first write or after the last restore, so none of the run's values is then
// outstanding. The lower codes are returned in between, while the journal can still list settings
// to put back.
int ShuntCalibrationRun::Run()
{
    const int ch = m_s.channel;
    const int gainAt = gainLocation(m_node, ch);
    const int offsetAt = HardwareOffsetLocation(ch);
    // Decides only whether the run writes its own gain and offset; saving and restoring them
    // depends on hasGainAndOffset alone.
    const bool writeGainOffset = m_s.hasGainAndOffset && m_s.applyGainAndOffset;
    if (linkStep(m_node, m_sink, m_running, "Beginning shunt calibration", [&] { return m_node->OpenPorts(); }) ||
        linkStep(m_node, m_sink, m_running, "Testing base station link",
                 [&] { return m_node->VerifyBasestations(10); }) ||
        linkStep(m_node, m_sink, m_running, "Pinging node",
                 [&]
                 {
                     std::uint8_t reply[13] = {};
                     return m_node->Ping(reply, 0);
                 }))
        return -1;
    std::uint16_t mask = 0, gain = 0, hwOffset = 0;
    if (!read("Reading channel mask", kActiveChannelMask, &mask))
        return -1;
    // Saved as soon as the reads succeed and ahead of the first write; otherwise the journal would
    // have no old value to hand back.
    m_journal.Saved(kActiveChannelMask, mask);
    if (m_s.hasGainAndOffset)
    {
        if (!read("Reading hardware gain", gainAt, &gain) || !read("Reading hardware offset", offsetAt, &hwOffset))
            return -1;
        m_journal.Saved(gainAt, gain);
        m_journal.Saved(offsetAt, hwOffset);
    }
    // The shunt is off before the run whatever the node said; off is what it is put back to.
    m_journal.Saved(kBridgeShuntChannel, 0);
    // Only the calibrated channel stays active, which is what lets the stream loop take the front
    // of each sweep. Channel 2, for example, gives the mask 4.
    if (!write("Setting channel mask", kActiveChannelMask, ChannelMaskBit(ch)))
        return -2;
    if (writeGainOffset)
    {
        if (!write("Setting hardware gain", gainAt, gainCode(m_node, m_s.hardwareGain)))
            return -2;
        if (!write("Setting hardware offset", offsetAt, m_s.hardwareOffset))
            return -3;
    }
    // This word counts channels from 1 because 0 switches the shunt off: channel 0 is written as
    // 1, channel 3 as 4.
    if (!write("Setting shunt calibration", kBridgeShuntChannel, static_cast<std::uint16_t>(ch + 1)))
        return -4;
    if (linkStep(m_node, m_sink, m_running, "Initiating stream", [&] { return m_node->StartStream(); }))
        return -5;

    m_sink.Text("Streaming node", kColorProgress, 0);
    halvane::ModelPause(milliseconds(500));
    StreamCollector collector;
    if (!streamUntilEnd(m_node, m_sink, m_running, collector))
    {
        // A stopped run does not restore anything itself. The changed settings stay outstanding in
        // the journal for ReapplySettings.
        m_node->ClosePorts();
        return -5;
    }
    // Measured before the restore steps, so the levels survive even if one of those fails.
    findLevels(collector.Kept());

    // Uses RunWords directly rather than write(), which would mark the setting as applied.
    // Restored is called only after the value has been read back, so a failed restore remains
    // outstanding.
    auto restore = [&](const char* text, int location, std::uint16_t value)
    {
        if (!RunWords(m_node, m_sink, m_running, kTries, milliseconds(20)).Write(text, location, value))
            return false;
        m_journal.Restored(location);
        return true;
    };
    if (!restore("Setting shunt calibration", kBridgeShuntChannel, 0))
        return -6;
    if (!restore("Resetting channel mask", kActiveChannelMask, mask))
        return -5;
    // The saved words are written back even when applyGainAndOffset was off and the run never
    // changed them.
    if (m_s.hasGainAndOffset)
    {
        if (!restore("Resetting hardware offset", offsetAt, hwOffset))
            return -5;
        if (!restore("Resetting hardware gain", gainAt, gain))
            return -4;
    }
    if (linkStep(m_node, m_sink, m_running, "Closing connection", [&] { return m_node->ClosePorts(); }))
        return -1;
    m_sink.Text("To accept calibration, click Accept", kColorSuccess, 900);
    m_running.store(false);
    return 0;
}

// Takes the levels, slope and offset from the node's own calibration instead of a stream. It then
// draws a made-up square wave from the two levels, so the chart and findLevels are fed as they
// would be after a streamed run.
int ShuntCalibrationRun::RunOnNode()
{
    float result[8] = {};
    m_node->ShuntCalibrate(m_s.gauges, m_s.gaugeFactor, m_s.gaugeResistance, m_s.shuntResistance, result);
    slope = result[6];
    offset = result[7];
    // 4096 is also the maximum StreamCollector starts from, so the axis is raised only above it. A
    // level of 6000 gives 6500, and one of 65300 stops at 65535.
    if (result[1] > 4096)
        m_sink.YMaximum(static_cast<int>(std::min(result[1] + 500.0f, 65535.0f)));
    const auto base = static_cast<std::uint16_t>(result[0]);
    const auto shunted = static_cast<std::uint16_t>(result[1]);
    std::vector<int> kept;
    std::vector<std::uint16_t> batch;
    // 1000 points make 25 full batches of 40, so no partial batch is left over. Points 500 to 599
    // carry the shunted level and the rest the base level.
    for (int i = 0; i < 1000; ++i)
    {
        const std::uint16_t v = i >= 500 && i < 600 ? shunted : base;
        batch.push_back(v);
        if (batch.size() == static_cast<std::size_t>(kBatchColumns))
        {
            halvane::ModelPause(milliseconds(5));
            m_sink.Batch(std::move(batch));
            batch.clear();
        }
        // Skips as many points as StreamCollector charts without keeping. That leaves 899 values,
        // 100 of them shunted: enough to fill the tail from which FindShuntLevels takes its
        // median.
        if (i >= 101)
            kept.push_back(v);
    }
    findLevels(kept);
    m_sink.Text("To accept calibration, click Accept", kColorSuccess, 900);
    m_running.store(false);
    return 0;
}

ExternalShuntRun::ExternalShuntRun(CNode* node, const ShuntRunSettings& settings, int seconds,
                                   NodeSettingsJournal& journal, RunSink& sink, std::atomic<bool>& running)
    : m_node(node), m_s(settings), m_seconds(seconds), m_journal(journal), m_sink(sink), m_running(running)
{
}

// A try limit of 0 means none: a failing read is repeated until it succeeds or the running flag is
// cleared. The same holds for write() below, which also records the change first.
bool ExternalShuntRun::read(const char* text, int location, std::uint16_t* value)
{
    return RunWords(m_node, m_sink, m_running, 0, milliseconds(0)).Read(text, location, value);
}

bool ExternalShuntRun::write(const char* text, int location, std::uint16_t value)
{
    m_journal.Applied(location);
    return RunWords(m_node, m_sink, m_running, 0, milliseconds(0)).Write(text, location, value);
}

// Follows the order of the shunt run but never touches the shunt word, as the user does the
// switching. It also saves and sets the stream length, and it reports only the lowest and highest
// value seen, not levels.
int ExternalShuntRun::Run()
{
    const int ch = m_s.channel;
    const int gainAt = gainLocation(m_node, ch);
    const int offsetAt = HardwareOffsetLocation(ch);
    if (linkStep(m_node, m_sink, m_running, "Opening connection", [&] { return m_node->OpenPorts(); }) ||
        linkStep(m_node, m_sink, m_running, "Testing link", [&] { return m_node->VerifyBasestations(10); }) ||
        linkStep(m_node, m_sink, m_running, "Pinging node",
                 [&]
                 {
                     std::uint8_t reply[13] = {};
                     return m_node->Ping(reply, 0);
                 }))
        return -1;
    std::uint16_t mask = 0, sets = 0, continuous = 0, gain = 0, hwOffset = 0;
    if (!read("Saving channel mask", kActiveChannelMask, &mask) ||
        !read("Saving samples per data set", kSamplesPerDataSet, &sets) ||
        !read("Saving continuous streaming setting", kContinuousStreaming, &continuous))
        return -1;
    m_journal.Saved(kActiveChannelMask, mask);
    m_journal.Saved(kSamplesPerDataSet, sets);
    m_journal.Saved(kContinuousStreaming, continuous);
    if (m_s.hasGainAndOffset)
    {
        if (!read("Saving hardware gain setting", gainAt, &gain) ||
            !read("Saving hardware offset setting", offsetAt, &hwOffset))
            return -1;
        m_journal.Saved(gainAt, gain);
        m_journal.Saved(offsetAt, hwOffset);
    }
    if (!write("Applying calibration channel mask", kActiveChannelMask, ChannelMaskBit(ch)))
        return -2;
    // The stream loop waits for the node to end the stream, so the run writes a sample count
    // worked out from the duration and then turns continuous streaming off.
    if (!write("Applying calibration samples per data set", kSamplesPerDataSet, StreamSets(m_seconds)))
        return -3;
    if (!write("disabling continuous streaming", kContinuousStreaming, 0))
        return -4;
    if (m_s.hasGainAndOffset)
    {
        if (!write("setting hardware offset", offsetAt, m_s.hardwareOffset))
            return -5;
        if (!write("setting hardware gain", gainAt, gainCode(m_node, m_s.hardwareGain)))
            return -6;
    }
    if (linkStep(m_node, m_sink, m_running, "Initiating stream", [&] { return m_node->StartStream(); }))
        return -7;

    halvane::ModelPause(milliseconds(500));
    StreamCollector collector;
    const bool ended = streamUntilEnd(m_node, m_sink, m_running, collector);
    // Copied before the stop test, so a stopped run still gives the extremes it saw. If no value
    // was processed they stay at 65535 and 1, which leaves low above high.
    low = collector.Low();
    high = collector.High();
    if (!ended)
    {
        m_node->ClosePorts();
        return -8;
    }

    // Bypasses write() for the same reason as in the shunt run: a setting being put back must not
    // be marked as applied.
    auto restore = [&](const char* text, int location, std::uint16_t value)
    {
        if (!RunWords(m_node, m_sink, m_running, 0, milliseconds(0)).Write(text, location, value))
            return false;
        m_journal.Restored(location);
        return true;
    };
    // The settings go back in the reverse of the order they were applied. Each failure returns the
    // code of the matching apply step, for example -6 for the gain in both places.
    if (m_s.hasGainAndOffset)
    {
        if (!restore("Restoring original hardware gain", gainAt, gain))
            return -6;
        if (!restore("Restoring original hardware offset", offsetAt, hwOffset))
            return -5;
    }
    if (!restore("Restoring original continuous streaming setting", kContinuousStreaming, continuous))
        return -4;
    if (!restore("Restoring original samples per data set", kSamplesPerDataSet, sets))
        return -3;
    if (!restore("Restoring original channel mask", kActiveChannelMask, mask))
        return -2;
    if (linkStep(m_node, m_sink, m_running, "Closing connection", [&] { return m_node->ClosePorts(); }))
        return -1;
    m_sink.Text("Calibration streaming complete", kColorSuccess, 900);
    m_running.store(false);
    return 0;
}

namespace
{
bool askAgain(const char* text)
{
    return halvane::Prompt(nullptr, text, "Error", halvane::PromptButtons::YesNo, halvane::PromptIcon::Question) ==
           halvane::PromptAnswer::Yes;
}

template <class Op> bool confirmedTries(Op&& op, const char* question)
{
    // Makes up to 21 tries in a row without a pause, then asks. Yes starts another full round; any
    // other answer gives up.
    for (;;)
    {
        for (int i = 0; i < kTries; ++i)
            if (op() == 0)
                return true;
        if (!askAgain(question))
            return false;
    }
}

// The same write, pause and compare loop as RunWords::Write, except that the user decides when to
// stop instead of a flag or a fixed limit. A value that reads back differently is written again
// without a question.
bool writeNodeWordConfirmed(CNode* node, int location, std::uint16_t value)
{
    for (;;)
    {
        if (!confirmedTries([&] { return node->WriteEeprom(location, value); },
                            "Failed 20 write attemps to the node.  Continue trying?"))
            return false;
        halvane::ModelPause(milliseconds(20));
        std::uint16_t back = 0;
        if (!confirmedTries([&] { return node->ReadEeprom(location, &back); },
                            "Failed 20 read attemps to the node.  Continue trying?"))
            return false;
        if (back == value)
            return true;
    }
}

// For the link checks, which give up after the last try without asking the user.
bool upToTries(const auto& op)
{
    for (int i = 0; i < kTries; ++i)
        if (op() == 0)
            return true;
    return false;
}
} // namespace

// Can be called again after a failure: each setting is marked as restored once it is confirmed, so
// a later call writes only the remaining ones.
bool ReapplySettings(CNode* node, NodeSettingsJournal& journal)
{
    if (node->OpenPorts() != 0)
    {
        node->ClosePorts();
        return false;
    }
    std::uint8_t reply[13] = {};
    if (!upToTries([&] { return node->VerifyBasestations(10); }) || !upToTries([&] { return node->Ping(reply, 0); }))
    {
        node->ClosePorts();
        return false;
    }
    // Outstanding returns its own list, so calling Restored inside the loop does not disturb the
    // iteration.
    for (const auto& [location, value] : journal.Outstanding())
    {
        if (!writeNodeWordConfirmed(node, location, value))
        {
            node->ClosePorts();
            return false;
        }
        journal.Restored(location);
    }
    // A failing close also gives false, although every setting has been put back by then.
    return node->ClosePorts() == 0;
}
} // namespace tensora
