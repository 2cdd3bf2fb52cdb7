// The retrying EEPROM and Modbus access with injected node faults, scripted answers and a scripted progress window.
#include <bit>
#include <cstring>
#include <functional>

#include "EepromRetry.h"
#include "ModbusAccess.h"
#include "NodeSimFixture.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "WaitUntil.h"

using namespace pellumtest;
using halvane::PromptAnswer;
using halvane::test::ProgressRecord;
using halvane::test::ProgressScript;
using halvane::test::ScriptedProgress;
using halvane::test::ScriptedPrompt;

class EepromRetry : public NodeSimFixture
{
  protected:
    std::shared_ptr<ProgressRecord> record = std::make_shared<ProgressRecord>();
    std::unique_ptr<ScriptedProgress> progress(ProgressScript script = {})
    {
        return std::make_unique<ScriptedProgress>(record, script);
    }
};

TEST_F(EepromRetry, VerifiedWriteRewritesWhenTheReadBackDiffers)
{
    start(3);
    ScriptedPrompt prompt; // any question fails the test
    auto window = progress();
    simNode->writesDoNotStick(2);
    ASSERT_EQ(pellum::WriteEepromVerified(node.get(), 300, 0x4321, window.get(), true), 0);
    EXPECT_EQ(simNode->eepromWord(300), 0x4321);
    EXPECT_EQ(simNode->counters().eepromWrites, 1u);
    ASSERT_GE(record->texts.size(), 3u);
    EXPECT_EQ(record->texts[0], "Writing EEPROM 300");
    EXPECT_TRUE(prompt.asked().empty());
}

TEST_F(EepromRetry, VerifiedWriteThatNeverSticksAsksInsteadOfLoopingForever)
{
    start(3);
    ScriptedPrompt prompt;
    prompt.expect("does not match", PromptAnswer::Yes).expect("does not match", PromptAnswer::No);
    simNode->writesDoNotStick(1000);
    EXPECT_EQ(pellum::WriteEepromVerified(node.get(), 300, 0x4321, nullptr, false), -1);
    EXPECT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(prompt.asked()[0].title, "Error");
}

TEST_F(EepromRetry, ReadsAskAfterThirtyOneFailures)
{
    start(3);
    std::uint16_t value = 0;
    // The generation is known before the node goes quiet; one try within the
    // short time-out may miss while the simulator waits for the processor.
    ASSERT_TRUE(halvane::test::WaitUntil([&] { return node->ReadEeprom(108, &value) == 0; }));
    simNode->setSilent(true);
    ScriptedPrompt prompt;
    prompt.expect("Failed to read from the node.  Continue trying?", PromptAnswer::No);
    const auto framesBefore = simNode->counters().frames;
    DeliveredWrites line(base->m_comm, *simulator);
    EXPECT_EQ(pellum::ReadEepromWithRetry(node.get(), 100, &value, nullptr), -1);
    EXPECT_EQ(line.writes(), 31u);
    EXPECT_EQ(line.undelivered(), 0u);
    // The simulator may still be handling the last frames when the function returns.
    EXPECT_TRUE(simulator->waitUntil([&] { return simNode->counters().frames - framesBefore >= 31u; }, 5000ms));
    EXPECT_EQ(simNode->counters().frames - framesBefore, 31u);

    // Yes starts counting again: the node comes back while the question is up.
    struct ComesBack : halvane::IPromptService
    {
        sim::SimNode* node;
        int asked = 0;
        halvane::PromptReply ask(const halvane::PromptRequest& request) override
        {
            EXPECT_EQ(request.text, "Failed to read from the node.  Continue trying?");
            ++asked;
            node->setSilent(false);
            return {PromptAnswer::Yes};
        }
    } comesBack;
    comesBack.node = simNode.get();
    simNode->setEepromWord(100, 77);
    simNode->setSilent(true);
    halvane::IPromptService* previous = halvane::SetPromptService(&comesBack);
    const int result = pellum::ReadEepromWithRetry(node.get(), 100, &value, nullptr);
    halvane::SetPromptService(previous);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(comesBack.asked, 1);
}

TEST_F(EepromRetry, WritesAskAfterElevenFailures)
{
    start(3);
    std::uint16_t value = 0;
    ASSERT_EQ(node->ReadEeprom(108, &value), 0);
    simNode->setSilent(true);
    ScriptedPrompt prompt;
    prompt.expect("Failed to write to the node.  Continue trying?", PromptAnswer::No);
    const auto framesBefore = simNode->counters().frames;
    DeliveredWrites line(base->m_comm, *simulator);
    EXPECT_EQ(pellum::WriteEepromVerified(node.get(), 300, 1, nullptr, false), -1);
    EXPECT_EQ(line.writes(), 11u);
    EXPECT_EQ(line.undelivered(), 0u);
    // The simulator may still be handling the last frames when the function returns.
    EXPECT_TRUE(simulator->waitUntil([&] { return simNode->counters().frames - framesBefore >= 11u; }, 5000ms));
    EXPECT_EQ(simNode->counters().frames - framesBefore, 11u);
}

TEST_F(EepromRetry, CancelInTheWindowStops)
{
    // The node answers every read, so a long time-out costs nothing here; a
    // short one could miss the first answer on a loaded machine, and the retry
    // would then meet the scripted Cancel meant for the second read.
    start(3, 2000);
    ScriptedPrompt prompt;
    auto window = progress({.cancelAfterPumps = 1});
    std::uint16_t value = 0;
    EXPECT_EQ(pellum::WriteEepromVerified(node.get(), 300, 5, window.get(), true), -1);
    EXPECT_NE(simNode->eepromWord(300), 5);
    ScriptedProgress later(std::make_shared<ProgressRecord>(), {.cancelAfterPumps = 2});
    EXPECT_EQ(pellum::ReadEepromWithRetry(node.get(), 300, &value, &later), 0);
    EXPECT_EQ(pellum::ReadEepromWithRetry(node.get(), 300, &value, &later), -1);
}

TEST_F(EepromRetry, FloatWritesAreVerifiedAndNotified)
{
    start(3);
    ScriptedPrompt prompt;
    simNode->writesDoNotStick(1);
    ASSERT_EQ(pellum::WriteEepromFloatVerified(node.get(), 512, 2.38469f, nullptr), 0);
    float back = 0;
    ASSERT_EQ(pellum::ReadEepromFloatWithRetry(node.get(), 512, &back, nullptr), 0);
    EXPECT_FLOAT_EQ(back, 2.38469f);
    // The notification goes to the dispatcher, which answers 0 for it.
    EXPECT_EQ(pellum::WriteEepromFloatAndNotify(node.get(), 516, 400.0f, nullptr), 0);
    EXPECT_EQ(simNode->eepromWord(516), 0x0000);
    EXPECT_EQ(simNode->eepromWord(518), 0xC843);
    EXPECT_EQ(pellum::WriteEepromAndNotify(node.get(), 90, 15, nullptr), 0);
    EXPECT_EQ(simNode->eepromWord(90), 15);
}

// Words that read back as they were written are a match whatever float they make: an erased block's two 0xFFFF
// words (no number, equal to nothing) are written once and the write is done.
TEST_F(EepromRetry, FloatWriteWhoseWordsReadBackEqualIsDoneEvenForNoNumber)
{
    start(3);
    ScriptedPrompt prompt; // "does not match.  Continue trying?" fails the test
    const float erased = std::bit_cast<float>(0xFFFFFFFFu);
    simNode->setEepromWord(600, 0x1234);
    simNode->setEepromWord(602, 0x5678);
    const auto before = simNode->counters().eepromWrites;
    ASSERT_EQ(pellum::WriteEepromFloatVerified(node.get(), 600, erased, nullptr), 0);
    EXPECT_EQ(simNode->eepromWord(600), 0xFFFF);
    EXPECT_EQ(simNode->eepromWord(602), 0xFFFF);
    EXPECT_EQ(simNode->counters().eepromWrites - before, 2u) << "written once, not rewritten";
    EXPECT_TRUE(prompt.asked().empty());
}

TEST_F(EepromRetry, ModbusRetryAsksAfterTheEleventhFailure)
{
    start(3);
    ScriptedPrompt prompt;
    prompt.expect("Failed to read register.  Continue Trying?", PromptAnswer::No);
    std::vector<std::int16_t> values;
    const auto before = simNode->counters().frames;
    {
        DeliveredWrites line(base->m_comm, *simulator);
        EXPECT_EQ(pellum::ReadModbusRegisterWithRetry(node.get(), 40, &values, nullptr, false, 3, 1, 1), 836);
        EXPECT_EQ(line.writes(), 11u);
        EXPECT_EQ(line.undelivered(), 0u);
    }
    // The simulator may still be handling the last frames when the function returns.
    EXPECT_TRUE(simulator->waitUntil([&] { return simNode->counters().frames - before >= 11u; }, 5000ms));
    EXPECT_EQ(simNode->counters().frames - before, 11u);

    simNode->setModbusRegister(1, 40, 0x0102);
    auto window = progress();
    ASSERT_EQ(pellum::ReadModbusRegisterWithRetry(node.get(), 40, &values, window.get(), true, 3, 1, 1), 0);
    EXPECT_EQ(values, std::vector<std::int16_t>{0x0102});
    EXPECT_EQ(record->texts.front(), "Reading Register 40");

    prompt.expect("Failed to write register.  Continue Trying?", PromptAnswer::No);
    simNode->setSilent(true);
    EXPECT_NE(pellum::WriteModbusRegisterWithRetry(node.get(), 41, {7}, nullptr, false, 6, 1, 1), 0);
    simNode->setSilent(false);
    ASSERT_EQ(pellum::WriteModbusRegisterWithRetry(node.get(), 41, {7}, nullptr, false, 6, 1, 1), 0);
    EXPECT_EQ(simNode->modbusRegister(1, 41), 7);
}

TEST_F(EepromRetry, ANodeSideModbusFailureGivesItsOwnCode)
{
    start(3);
    struct Case
    {
        std::uint8_t kind;
        std::uint8_t code;
        int result;
    } cases[] = {{0x21, 0, 840}, {0x21, 1, 841}, {0x21, 2, 848}, {0x21, 3, 849}, {0x83, 2, 836}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.result);
        simNode->failNextModbus(c.kind, c.code);
        std::vector<std::int16_t> values;
        EXPECT_EQ(pellum::ReadModbusInt16(node.get(), 40, &values, 3, 1, 1), c.result);
    }
}

TEST(EepromHelpers, RoundingAndComparisons)
{
    struct Case
    {
        float value;
        int decimals;
        float rounded;
    } cases[] = {{2.345f, 2, 2.35f}, {-2.345f, 2, -2.35f}, {1.5f, 0, 2.0f}, {-0.04f, 1, 0.0f}, {7.0f, 3, 7.0f}};
    for (const Case& c : cases)
    {
        float v = c.value;
        EXPECT_FLOAT_EQ(pellum::RoundFloat(&v, c.decimals), c.rounded) << c.value;
        EXPECT_FLOAT_EQ(v, c.rounded);
    }
    EXPECT_TRUE(pellum::FloatsNearlyEqual(0.0f, 0.0f));
    EXPECT_FALSE(pellum::FloatsNearlyEqual(0.0f, 1e-30f));
    EXPECT_TRUE(pellum::FloatsNearlyEqual(1000.0f, 1000.001f));
    EXPECT_FALSE(pellum::FloatsNearlyEqual(1000.0f, 1000.01f));
    EXPECT_DOUBLE_EQ(pellum::LogBase(8.0, 2.0), 3.0);
    std::uint16_t first = 1, second = 1;
    pellum::FloatToEepromWords(0x3F800000, &first, &second);
    EXPECT_EQ(first, 0x0000);
    EXPECT_EQ(second, 0x803F);
    std::vector<int> gains{99};
    pellum::GetModelGainValues(9, gains);
    EXPECT_EQ(gains, (std::vector<int>{20, 40, 80, 160, 320, 640, 1280, 2560}));
    pellum::GetModelGainValues(10, gains);
    EXPECT_TRUE(gains.empty());
}

// The Modbus slots through the table over the line: values and log lines of a read and a write, a write given more
// room than values sends only its values, and a reply whose sum is off, or of another data type each gives
// its own code.
TEST_F(EepromRetry, ModbusSlotsOnTheLine)
{
    start(3);
    const SNodePluginOps* ops = node->m_pluginOps;
    simNode->setModbusRegister(1, 40, 0x0102);
    simNode->setModbusRegister(1, 41, 0xFFFE);
    LogCapture::instance().clear();
    std::vector<std::int16_t> values{9};
    ASSERT_EQ(ops->ReadModbusInt16(node.get(), 40, &values, 3, 2, 1), 0);
    EXPECT_EQ(values, (std::vector<std::int16_t>{9, 0x0102, -2})) << "appended, most significant byte first";
    EXPECT_TRUE(LogCapture::instance().contains("Attempting to read register on node 291"));
    EXPECT_TRUE(LogCapture::instance().contains("Successfully read register from node 291"));

    const std::vector<std::uint16_t> three{7, 8, 9};
    ASSERT_EQ(ops->WriteModbusInt16(node.get(), 50, &three, 16, 5, 1), 0);
    const auto requests = simNode->modbusRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().write);
    EXPECT_EQ(requests.back().function, 16);
    EXPECT_EQ(requests.back().reg, 50);
    EXPECT_EQ(requests.back().registers, three);
    EXPECT_TRUE(LogCapture::instance().contains("Attempting to write register on node 291"));
    EXPECT_TRUE(LogCapture::instance().contains("Successfully wrote register on node 291"));

    using Spoil = sim::SimNode::ModbusSpoil;
    struct Case
    {
        const char* what;
        std::function<void()> fault;
        int read, write; // 0: the case does not apply
    } cases[] = {
        {"a sum that is off", [this] { simNode->spoilNextModbusReply(Spoil::Sum); }, 808, 816},
        {"another data type", [this] { simNode->spoilNextModbusReply(Spoil::DataType); }, 788, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.fault();
        std::vector<std::int16_t> got;
        EXPECT_EQ(ops->ReadModbusInt16(node.get(), 40, &got, 3, 1, 1), c.read);
        EXPECT_TRUE(got.empty());
        simulator->faults().clear();
        if (c.write)
        {
            c.fault();
            EXPECT_EQ(ops->WriteModbusInt16(node.get(), 50, &three, 6, 1, 1), c.write);
            simulator->faults().clear();
        }
        // The next read is answered as before: the port was left as it was.
        got.clear();
        EXPECT_EQ(ops->ReadModbusInt16(node.get(), 40, &got, 3, 1, 1), 0);
        EXPECT_EQ(got, std::vector<std::int16_t>{0x0102});
    }
}
