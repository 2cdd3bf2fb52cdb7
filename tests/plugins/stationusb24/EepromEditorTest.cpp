// "Debug Functions" against the simulated base station: one word read and written by address, the transmitter
// test held until the box is closed, the restart, and what a base station that does not answer leaves.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSpinBox>
#include <functional>

#include "ScriptedPrompt.h"
#include "StationFixture.h"
#include "maintenance/CReadWriteEEPROM.h"

using namespace std::chrono_literals;

namespace halvane::test
{
// The tests call the dialog's button handlers directly and judge them by what the simulated base
// station ends up holding, by its transcript and by the collected log.
class EepromEditorTest : public StationFixture
{
  protected:
    ScriptedPrompt prompt;

    // The kinds of the requests the base station took, in order.
    std::vector<std::string> requests()
    {
        // Each request accepted by the base station is reduced to a short name: a first byte of
        // 0x01 becomes "ping", any other first byte becomes that one letter, so the transmitter
        // test shows as "t". The emptiness check has to come before bytes[0] is read.
        std::vector<std::string> out;
        for (const auto& e : sim->transcript())
            if (e.direction == sim::Direction::ToBase && !e.ignored && !e.bytes.empty())
                out.push_back(e.bytes[0] == 0x01 ? "ping" : std::string(1, static_cast<char>(e.bytes[0])));
        return out;
    }
};

TEST_F(EepromEditorTest, ReadShowsTheWordUnsignedAndWriteStoresIt)
{
    startSim();
    // 0x8001 has its top bit set: shown unsigned it is 32769, while a signed reading would give
    // -32767.
    sim->setEepromWord(200, 0x8001);
    auto base = makeBase();
    CReadWriteEEPROM dialog(base.get());
    EXPECT_EQ(dialog.windowTitle(), QString("Basestation %1 Debug Commands").arg(sim->comNumber()));

    // The address moves by whole words, from 0 to 256.
    EXPECT_EQ(dialog.m_addressSpin->minimum(), 0);
    EXPECT_EQ(dialog.m_addressSpin->maximum(), 256);
    dialog.m_addressSpin->stepBy(1);
    EXPECT_EQ(dialog.m_addressSpin->value(), 2);
    dialog.m_addressSpin->setValue(256);
    // 256 is already the maximum, so a further step is clamped and leaves the value alone.
    dialog.m_addressSpin->stepBy(1);
    EXPECT_EQ(dialog.m_addressSpin->value(), 256);

    dialog.m_addressSpin->setValue(200);
    dialog.OnRead();
    EXPECT_EQ(dialog.m_valueEdit->text(), "32769");
    EXPECT_EQ(dialog.Value(), 32769u);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed again";

    // Only the low 16 bits of the value are written.
    dialog.m_addressSpin->setValue(60);
    // 70000 is 0x11170, which does not fit a word; the low 16 bits, 0x1170 or 4464, are what must
    // arrive.
    dialog.m_valueEdit->setText("70000");
    dialog.OnWrite();
    EXPECT_EQ(sim->eepromWord(60), 70000 & 0xFFFF);
    EXPECT_TRUE(LogCollector::instance().contains("------- Basestation EEPROM Write -------"));
    EXPECT_TRUE(LogCollector::instance().contains("------- Read Basestation EEPROM -------"));
}

TEST_F(EepromEditorTest, AValueThatIsNoNumberIsRefusedAndNothingIsWritten)
{
    startSim();
    auto base = makeBase();
    CReadWriteEEPROM dialog(base.get());
    dialog.m_addressSpin->setValue(60);
    // Taken from the simulator beforehand, so the final comparison does not depend on what the
    // word holds at start.
    const std::uint16_t before = sim->eepromWord(60);
    // Drops anything exchanged while the base was set up; requests() at the end then covers the
    // write attempts alone.
    sim->clearTranscript();
    // "12a" would pass as 12 in a parser that stops at the first odd character, and "0x10" shows
    // that hexadecimal notation is refused too.
    for (const char* text : {"", "12a", "0x10"})
    {
        SCOPED_TRACE(text);
        dialog.m_valueEdit->setText(text);
        prompt.expect("Please enter an integer.", PromptAnswer::Ok);
        dialog.OnWrite();
        // Nothing pending means the box really appeared in this pass, not merely that no write
        // took place.
        EXPECT_EQ(prompt.pending(), 0u);
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(sim->eepromWord(60), before);
}

TEST_F(EepromEditorTest, AFailedReadKeepsTheValueShown)
{
    startSim();
    auto base = makeBase();
    // A short timeout keeps the test quick, since every read in it is refused.
    base->m_readTimeout = 30;
    CReadWriteEEPROM dialog(base.get());
    // Set before the read, so a handler that cleared or zeroed the field on failure would be
    // noticed.
    dialog.m_valueEdit->setText("1234");
    sim->faults().refuseNext(sim::Match::read(), sim::Faults::kAlways);
    dialog.m_addressSpin->setValue(108);
    dialog.OnRead();
    EXPECT_EQ(dialog.m_valueEdit->text(), "1234");
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

TEST_F(EepromEditorTest, TransmitterTestRunsUntilTheBoxIsClosedThenTheLinkIsVerified)
{
    startSim();
    auto base = makeBase();
    CReadWriteEEPROM dialog(base.get());
    sim->clearTranscript();
    // The user reads the box while the base station transmits.
    struct WhileTesting : IPromptService
    {
        sim::Simulator* sim;
        std::vector<std::string> texts;
        bool testing = false;
        PromptReply ask(const PromptRequest& r) override
        {
            texts.push_back(r.title + ": " + r.text);
            // This runs inside OnTestTransmitter, while the handler waits for its answer, so it is
            // the one moment at which the running test can be observed. The result is stored and
            // checked later; returning Ok then closes the box and ends the test.
            testing = sim->waitUntil([&] { return sim->testMode() == sim::TestMode::Transmitter; }, 2s);
            return {PromptAnswer::Ok};
        }
    } box;
    box.sim = sim.get();
    IPromptService* previous = SetPromptService(&box);
    dialog.OnTestTransmitter();
    // The service was installed as a pointer to a local object, so the previous one must be back
    // before that object goes out of scope.
    SetPromptService(previous);
    EXPECT_EQ(box.texts, (std::vector<std::string>{"Information: Hit ok to stop test"}));
    EXPECT_TRUE(box.testing);
    EXPECT_EQ(sim->counters().count(sim::CommandKind::TestTransmitter), 1u);
    const auto seen = requests();
    // An assertion, because seen[0] and seen.back() need entries; with two or more they are also
    // different requests.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "t");
    EXPECT_EQ(seen.back(), "ping");
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

TEST_F(EepromEditorTest, ResetCyclesThePower)
{
    startSim();
    auto base = makeBase();
    CReadWriteEEPROM dialog(base.get());
    dialog.OnResetBasestation();
    // The power cycle may be counted only after the handler has returned, hence a wait of up to
    // two seconds instead of a direct comparison.
    EXPECT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
    EXPECT_EQ(sim->eepromWord(250), 1);
    EXPECT_TRUE(LogCollector::instance().contains("------- Basestation Reset -------"));
}
TEST_F(EepromEditorTest, EachButtonLogsItsHeaderFirstAsAPlainLine)
{
    startSim();
    auto base = makeBase();
    CReadWriteEEPROM dialog(base.get());
    dialog.m_addressSpin->setValue(60);
    dialog.m_valueEdit->setText("5");
    const struct
    {
        const char* header;
        // The handlers capture the dialog by reference, so the table must not outlive it.
        std::function<void()> press;
    } cases[] = {
        {"------- Basestation EEPROM Write -------", [&] { dialog.OnWrite(); }},
        {"------- Read Basestation EEPROM -------", [&] { dialog.OnRead(); }},
        {"------- Basestation Transmitter Test -------", [&] { dialog.OnTestTransmitter(); }},
        {"------- Basestation Reset -------", [&] { dialog.OnResetBasestation(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.header);
        // Without clearing, front() would still be a line left by an earlier button.
        LogCollector::instance().clear();
        // Only the transmitter test opens a box. An answer queued for the other buttons would stay
        // pending and fail the check at the end of the pass.
        if (std::string(c.header).find("Transmitter") != std::string::npos)
            prompt.expect("Hit ok to stop test", PromptAnswer::Ok);
        c.press();
        const auto lines = LogCollector::instance().lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().text, c.header);
        EXPECT_EQ(lines.front().level, 0);
        EXPECT_EQ(lines.front().kind, 0);
        EXPECT_EQ(prompt.pending(), 0u);
    }
    // The box that holds the transmitter test carries the error icon.
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].icon, PromptIcon::Error);
    EXPECT_EQ(prompt.asked()[0].title, "Information");
}
// COM 0 names no port: the transmitter test stops before it starts, and so never holds the user in its box.
TEST_F(EepromEditorTest, ATransmitterTestThatCannotOpenThePortAsksNothing)
{
    startSim();
    auto base = makeBase();
    CReadWriteEEPROM dialog(base.get());
    // Kept so that the base gets its real port number back before it is torn down.
    const std::uint16_t com = base->m_comPort;
    base->m_comPort = 0;
    dialog.OnTestTransmitter();
    EXPECT_TRUE(prompt.asked().empty());
    EXPECT_EQ(sim->counters().count(sim::CommandKind::TestTransmitter), 0u);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
    base->m_comPort = com;
}
} // namespace halvane::test
