// The calibration run against the simulated accelerometer, on a worker thread as the page runs it: each axis's
// extremes, slope and offset, the node's settings put back, a stop during the set-up, the reapply procedure, and the
// verified writing of the result.
#include "AccelCalibration.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "AxielSimFixture.h"
#include "WaitUntil.h"

using namespace axiel;
using namespace axieltest;
using halvane::PromptAnswer;

namespace
{
class RecordingSink : public RunSink
{
  public:
    std::function<void(const std::string&)> onStatus;
    std::function<void()> onBatch;
    void Status(const std::string& text, unsigned colour, int weight) override
    {
        {
            std::lock_guard lock(m_mutex);
            statuses.push_back(text);
            events.push_back(text + " " + std::to_string(colour) + "/" + std::to_string(weight));
            lastColour = colour;
        }
        if (onStatus)
            onStatus(text);
    }
    void Prompt(const std::string& text, unsigned, int) override
    {
        std::lock_guard lock(m_mutex);
        prompt = text;
        events.push_back("prompt \"" + text + "\"");
    }
    void EnableNext(bool enable) override { next = enable; }
    void ClearChart() override
    {
        std::lock_guard lock(m_mutex);
        ++clears;
        events.push_back("clear");
    }
    void ChartColour(unsigned rgb) override { colour = rgb; }
    void Batch(std::vector<float> values) override
    {
        {
            std::lock_guard lock(m_mutex);
            charted.insert(charted.end(), values.begin(), values.end());
            batchSizes.push_back(values.size());
        }
        if (onBatch)
            onBatch();
    }

    std::vector<std::string> statuses;
    std::vector<std::string> events; // statuses with colour/weight, prompt lines and clears, in order
    std::string prompt;
    unsigned lastColour = 0;
    bool next = true;
    int clears = 0;
    unsigned colour = 0;
    std::vector<float> charted;
    std::vector<std::size_t> batchSizes;

  private:
    std::mutex m_mutex;
};

class AxisCalibration : public AxielSimFixture
{
  protected:
    // The run on a thread of its own, as the page starts it; its exit code.
    int runOnWorker(AxisCalibrationRun& run)
    {
        int code = 99;
        std::thread worker([&] { code = run.Run(); });
        worker.join();
        return code;
    }
};

TEST_F(AxisCalibration, EachAxisGivesItsSlopeAndOffsetAndTheNodeKeepsItsSettings)
{
    const unsigned colours[] = {0x238E23, 0xFF0000, 0x0000FF};
    for (int channel = 1; channel <= 3; ++channel)
    {
        SCOPED_TRACE(channel);
        const int axis = channel - 1;
        RecordingSink sink;
        std::atomic<bool> running{true};
        SavedNodeSettings saved;
        AxisCalibrationRun run(node.get(), channel, saved, sink, running);
        ASSERT_EQ(runOnWorker(run), kRunDone) << sink.statuses.back();
        EXPECT_FALSE(running.load());
        EXPECT_EQ(sink.statuses.back(), "Node settings sucessfully tested.");
        EXPECT_EQ(sink.lastColour, kColorSuccess);
        EXPECT_EQ(sink.prompt, "To accept calculations, click Accept");
        EXPECT_EQ(sink.colour, colours[axis]);
        // The node turned through +1 g and -1 g on this axis.
        EXPECT_EQ(run.highest, kZero[axis] + kBitsPerG[axis]);
        EXPECT_EQ(run.lowest, kZero[axis] - kBitsPerG[axis]);
        const Coefficients c = ComputeCoefficients(run.highest, run.lowest);
        EXPECT_NEAR(c.slope, 1.0 / kBitsPerG[axis], 1e-7);
        EXPECT_NEAR(c.offset, -kZero[axis] / kBitsPerG[axis], 1e-5);
        EXPECT_TRUE(IsUsableCalibration(run.highest, run.lowest, c));
        // 30,000 sweeps less the ten dropped ones, in batches of 40, smoothed inside the two levels.
        EXPECT_GE(sink.charted.size(), 29960u);
        for (std::size_t n : sink.batchSizes)
            EXPECT_EQ(n, 40u);
        for (float v : sink.charted)
        {
            ASSERT_GE(v, run.lowest);
            ASSERT_LE(v, run.highest);
        }
        // What the node held before, saved and put back.
        EXPECT_EQ(saved.channelMask, kMask);
        EXPECT_EQ(saved.samplesPerDataSet, kSets);
        EXPECT_EQ(saved.continuousStreaming, kContinuous);
        EXPECT_EQ(simNode->eepromWord(12), kMask);
        EXPECT_EQ(simNode->eepromWord(16), kSets);
        EXPECT_EQ(simNode->eepromWord(100), kContinuous);
        EXPECT_FALSE(simNode->streaming());
    }
}

TEST_F(AxisCalibration, TheRunSaysEachStepInTurnAndChartsEachSweepASixteenthOfTheWayFromTheLast)
{
    RecordingSink sink;
    std::atomic<bool> running{true};
    SavedNodeSettings saved;
    // The first restore write goes unanswered twice: the run tries again and goes on.
    sink.onStatus = [&](const std::string& text)
    {
        if (text == "Reapplying original channel mask")
            simNode->leaveWritesUnanswered(12, 2);
    };
    simNode->clearEepromWrites();
    AxisCalibrationRun run(node.get(), 2, saved, sink, running);
    ASSERT_EQ(runOnWorker(run), kRunDone);
    const std::vector<std::string> expected = {
        "prompt \" \"",
        "clear",
        "Beginning node test 0/0",
        "Testing base station link 0/0",
        "Pinging node 0/0",
        "Saving current channel mask 0/0",
        "Saving current samples per data set 0/0",
        "Saving current continuous streaming setting 0/0",
        "Activating the correct channel 0/0",
        "Activating 30,000 samples 0/0",
        "Disabling Continuous Streaming 0/0",
        "Streaming node 0/0",
        "Reapplying original channel mask 0/0",
        "Reapplying original samples 0/0",
        "Reapplying original continuous streaming 0/0",
        "Closing connection 0/0",
        "Node settings sucessfully tested. 51200/900",
        "prompt \"To accept calculations, click Accept\"",
    };
    EXPECT_EQ(sink.events, expected);
    using W = halvane::sim::SimWrite;
    EXPECT_EQ(simNode->eepromWrites(),
              (std::vector<W>{{12, 2}, {16, 300}, {100, 0}, {12, kMask}, {16, kSets}, {100, kContinuous}}));

    // Each charted value moved a sixteenth of the way from the one before towards the sweep, so the sweeps can be
    // found again from the chart: whole numbers, the first one charted as it came, their extremes the levels.
    ASSERT_GT(sink.charted.size(), 1000u);
    double highest = sink.charted[0], lowest = sink.charted[0];
    for (std::size_t i = 1; i < sink.charted.size(); ++i)
    {
        const double sweep = 16.0 * sink.charted[i] - 15.0 * sink.charted[i - 1];
        ASSERT_NEAR(sweep, std::round(sweep), 0.02) << "value " << i;
        highest = std::max(highest, std::round(sweep));
        lowest = std::min(lowest, std::round(sweep));
    }
    EXPECT_EQ(highest, run.highest);
    EXPECT_EQ(lowest, run.lowest);
}

TEST_F(AxisCalibration, TheReapplyAsksBeforeEachFurtherRoundOfTriesAndGivesUpOnNoOrASilentNode)
{
    using W = halvane::sim::SimWrite;
    const SavedNodeSettings saved{kMask, kSets, kContinuous};
    struct Case
    {
        const char* name;
        std::function<void()> faults;
        std::vector<std::pair<const char*, PromptAnswer>> questions;
        bool putBack;
        std::vector<W> writes;
    } cases[] = {
        {"refusals, each round of tries agreed to",
         [&]
         {
             simNode->leaveWritesUnanswered(12, 21);
             simNode->leaveReadsUnanswered(16, 21);
             simNode->keepWritesWrongly(100, 9, 1);
         },
         {{"Failed 20 write attemps to the node.  Continue trying?", PromptAnswer::Yes},
          {"Failed 20 read attemps to the node.  Continue trying?", PromptAnswer::Yes}},
         true,
         // The flag read back wrong is written again.
         {{12, kMask}, {16, kSets}, {100, 9}, {100, kContinuous}}},
        {"No to more tries", [&] { simNode->leaveWritesUnanswered(12, 21); },
         {{"Failed 20 write attemps to the node.  Continue trying?", PromptAnswer::No}},
         false,
         {}},
        {"a silent node", [&] { simNode->setSilent(true); }, {}, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The node as a run left it, written through the link as a run does.
        simNode->setSilent(false);
        ASSERT_EQ(node->OpenPorts(), 0);
        for (const auto& [location, value] : {std::pair<int, std::uint16_t>{12, 2}, {16, 300}, {100, 0}})
            ASSERT_EQ(node->WriteEeprom(location, value), 0);
        node->ClosePorts();
        simNode->clearEepromWrites();
        const std::size_t askedBefore = prompts.asked().size();
        for (const auto& [text, answer] : c.questions)
            prompts.expect(text, answer);
        c.faults();
        EXPECT_EQ(ReapplySettings(node.get(), saved), c.putBack);
        EXPECT_EQ(prompts.pending(), 0u);
        ASSERT_EQ(prompts.asked().size() - askedBefore, c.questions.size());
        for (std::size_t i = askedBefore; i < prompts.asked().size(); ++i)
        {
            EXPECT_EQ(prompts.asked()[i].title, "Error");
            EXPECT_EQ(prompts.asked()[i].icon, halvane::PromptIcon::Question);
            EXPECT_EQ(prompts.asked()[i].buttons, halvane::PromptButtons::YesNo);
        }
        EXPECT_EQ(simNode->eepromWrites(), c.writes);
    }
    simNode->setSilent(false);
}

TEST_F(AxisCalibration, AStopDuringTheSetUpEndsUserAbortedAndTheReapplyPutsTheSettingsBack)
{
    RecordingSink sink;
    std::atomic<bool> running{true};
    SavedNodeSettings saved;
    // The user presses Stop while the run asks for 30,000 samples; the mask is already the run's.
    sink.onStatus = [&](const std::string& text)
    {
        if (text == "Activating 30,000 samples")
            running.store(false);
    };
    AxisCalibrationRun run(node.get(), 2, saved, sink, running);
    EXPECT_EQ(runOnWorker(run), kRunSetupFailed);
    EXPECT_EQ(sink.statuses.back(), "User aborted");
    EXPECT_EQ(sink.lastColour, kColorFailure);
    EXPECT_FALSE(sink.next);
    EXPECT_EQ(simNode->eepromWord(12), 2);
    // Levels of no run: a negative slope of -1/2048 and an offset of 1, which must not be offered.
    EXPECT_EQ(run.highest, 0);
    EXPECT_EQ(run.lowest, 4096);
    const Coefficients c = ComputeCoefficients(run.highest, run.lowest);
    EXPECT_FLOAT_EQ(c.slope, -1.0f / 2048);
    EXPECT_FLOAT_EQ(c.offset, 1.0f);
    EXPECT_FALSE(IsUsableCalibration(run.highest, run.lowest, c));

    ASSERT_TRUE(ReapplySettings(node.get(), saved));
    EXPECT_EQ(simNode->eepromWord(12), kMask);
    EXPECT_EQ(simNode->eepromWord(16), kSets);
    EXPECT_EQ(simNode->eepromWord(100), kContinuous);
}

TEST_F(AxisCalibration, AStopWhileStreamingEndsAtOnceAndLeavesTheSettingsToTheReapply)
{
    RecordingSink sink;
    std::atomic<bool> running{true};
    SavedNodeSettings saved;
    sink.onBatch = [&]
    {
        if (sink.charted.size() >= 400)
            running.store(false);
    };
    AxisCalibrationRun run(node.get(), 2, saved, sink, running);
    EXPECT_EQ(runOnWorker(run), kRunStreamFailed);
    EXPECT_EQ(sink.statuses.back(), "Streaming node") << "no restore step ran, so none failed";
    EXPECT_TRUE(sink.next);
    EXPECT_EQ(simNode->eepromWord(12), 2) << "the run's mask stays until the reapply";
    EXPECT_GT(run.highest, run.lowest) << "the levels seen so far are kept";

    // The node still streams for a while; the reapply, tried again as the user would, puts the settings back.
    prompts.answerOthersWith(PromptAnswer::Yes);
    ASSERT_TRUE(halvane::test::WaitUntil([&] { return ReapplySettings(node.get(), saved); }, std::chrono::seconds(60)));
    EXPECT_EQ(simNode->eepromWord(12), kMask);
}

TEST_F(AxisCalibration, OnlyASpanWithFiniteCoefficientsMayBeWritten)
{
    struct Case
    {
        int high, low;
        bool usable;
    } cases[] = {
        {2450, 1630, true}, {2048, 2048, false}, {0, 4096, false}, {1000, 2000, false}, {4096, 0, true}, {1, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.high) + " " + std::to_string(c.low));
        const Coefficients k = ComputeCoefficients(c.high, c.low);
        EXPECT_EQ(IsUsableCalibration(c.high, c.low, k), c.usable);
    }
    // Equal levels divide by zero: an infinite slope, shown as the stream writes it.
    const Coefficients equal = ComputeCoefficients(2048, 2048);
    EXPECT_TRUE(std::isinf(equal.slope));
    EXPECT_EQ(FormatFloat(equal.slope), "inf");
    EXPECT_EQ(FormatFloat(1.0f / 410), "0.00243902");
    EXPECT_EQ(FormatFloat(-2040.0f / 410), "-4.97561");
}

TEST_F(AxisCalibration, TheResultIsWrittenVerifiedAndAWriteThatDoesNotStickIsAFailure)
{
    const Coefficients c = ComputeCoefficients(2450, 1630);
    {
        halvane::test::ScriptedProgress window(std::make_shared<halvane::test::ProgressRecord>(), {});
        ASSERT_EQ(halvane::WriteCalibrationBlock(node.get(), 2, kAxielActionWord, c.slope, c.offset, window),
                  halvane::CalibrationWrite::Written);
    }
    EXPECT_EQ(simNode->eepromWord(160), kAxielActionWord);
    EXPECT_FLOAT_EQ(nodeFloat(162), c.slope);
    EXPECT_FLOAT_EQ(nodeFloat(166), c.offset);
    const auto reads = simNode->eepromReads();
    for (int location : {160, 162, 164, 166, 168})
        EXPECT_NE(std::find(reads.begin(), reads.end(), location), reads.end()) << location << " was not read back";

    // A node that answers every write but keeps none: the user is asked, gives up, and the write is a failure.
    simNode->writesDoNotStick(1000);
    prompts.expect("does not match", PromptAnswer::No);
    halvane::test::ScriptedProgress window(std::make_shared<halvane::test::ProgressRecord>(), {});
    EXPECT_EQ(halvane::WriteCalibrationBlock(node.get(), 3, kAxielActionWord, 0.002f, -3.0f, window),
              halvane::CalibrationWrite::Failed);
    EXPECT_EQ(prompts.pending(), 0u);
}
} // namespace
