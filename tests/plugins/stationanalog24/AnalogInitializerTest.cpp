// The factory set-up of the analog base station against the simulator: the EEPROM map it leaves, and that a
// cancelled run or an identity word the base station never takes is not reported as a success.
#include <gtest/gtest.h>

#include <cmath>

#include "AnalogFixture.h"
#include "PauseRecorder.h"
#include "ScriptedProgress.h"
#include "bridge/AnalogInitializer.h"
#include "config/AnalogConfiguration.h"

using namespace halvane::test;
using halvane::sim::Match;
namespace analog = halvane::analog;

namespace
{
class AnalogInitializer : public AnalogFixture
{
  protected:
    void SetUp() override
    {
        AnalogFixture::SetUp();
        auto d = analogDescription();
        d.words[100] = 5; // what an earlier life left
        d.words[126] = 0;
        d.words[142] = 0x1234;
        startSim(d);
        base = makeAnalogBase();
    }
    void TearDown() override
    {
        base.reset();
        AnalogFixture::TearDown();
    }
    analog::InitializeOutcome run(ProgressScript script = {})
    {
        ScopedScriptedProgress progress(script);
        auto window = halvane::CreateProgress({});
        return analog::InitializeBaseStation(base.get(), identity, *window);
    }

    PauseRecorder pauses;
    analog::AnalogIdentity identity{18, 4660, 2203, 321, 31, 31};
    std::unique_ptr<CBasestation> base;
};
} // namespace

TEST_F(AnalogInitializer, LeavesTheFactoryMap)
{
    EXPECT_EQ(run(), analog::InitializeOutcome::Initialized);
    EXPECT_EQ(analog::InitializeStatusText(analog::InitializeOutcome::Initialized),
              "Status: Base Station Initialized Successfully");
    const std::map<int, std::uint16_t> identityWords = {{254, 1},   {90, 18},  {50, 4660}, {112, 2203},
                                                        {114, 321}, {118, 31}, {120, 31}};
    for (int address = 0; address <= 254; address += 2)
    {
        auto it = identityWords.find(address);
        EXPECT_EQ(sim->eepromWord(static_cast<std::uint16_t>(address)), it == identityWords.end() ? 0xFFFF : it->second)
            << "word " << address;
    }
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed";

    // What the configuration then shows of a fresh base station.
    ScopedScriptedProgress progress;
    analog::AnalogConfiguration config(base.get());
    ASSERT_TRUE(config.Load(nullptr));
    for (std::uint16_t button : config.Values().buttons)
        EXPECT_EQ(button, 65535);
    EXPECT_TRUE(std::isnan(config.Values().tempMax));
    EXPECT_TRUE(std::isnan(config.Values().tempMin));
    EXPECT_TRUE(config.Values().outputEnabled);
    EXPECT_EQ(config.Info().serial, "2203-0321");
}

TEST_F(AnalogInitializer, ACancelIsNoSuccess)
{
    struct Case
    {
        const char* what;
        ProgressScript script;
        std::uint16_t modelAfter;
    } cases[] = {
        {"while clearing", {.cancelWhenText = "Clearing EEPROM location 40"}, 2203},
        {"in the identity", {.cancelWhenText = "Writing model number"}, 0xFFFF},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        sim->setEepromWord(112, 2203);
        const auto outcome = run(c.script);
        EXPECT_EQ(outcome, analog::InitializeOutcome::Cancelled);
        EXPECT_NE(analog::InitializeStatusText(outcome), "Status: Base Station Initialized Successfully");
        EXPECT_EQ(sim->eepromWord(112), c.modelAfter);
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed";
    }
}

TEST_F(AnalogInitializer, AnIdentityWordNeverTakenRetriesUntilCancelled)
{
    sim->setEepromWord(112, 0);
    ASSERT_EQ(base->OpenPort(), 0);
    // The base station refuses every write of the model number.
    sim->faults().refuseNext(Match::write(112), halvane::sim::Faults::kAlways);
    ScopedScriptedProgress progress({.cancelAfterPumps = 200});
    auto window = halvane::CreateProgress({});
    EXPECT_EQ(analog::WriteBaseIdentity(base.get(), identity, *window), -1);
    EXPECT_EQ(sim->eepromWord(90), 18) << "the words before it were written";
    EXPECT_NE(sim->eepromWord(112), 2203);
    EXPECT_EQ(sim->eepromWord(114), 1234) << "nothing after it";
    EXPECT_GT(sim->counters().refusals, 100u) << "it kept trying until the cancel";
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed";
}
