/*
 * Builds the simulator description and the bound base station object that the analog tests share,
 * and filters a simulator's transcript down to the bytes written to the base station. SetUp
 * registers the plug-in's table in the registry, and makeAnalogBase then binds by that name, so
 * the order matters.
 */
#include "AnalogFixture.h"

#include <cstdlib>
#include <filesystem>

namespace halvane::test
{
sim::BaseStationDescription analogDescription(int channel)
{
    sim::BaseStationDescription d = sim::parseDescription(
        "<simulation><basestation model=\"analog\" serial=\"1234\"/></simulation>", "analog test");
    d.channel = static_cast<std::uint8_t>(channel);
    return d;
}

std::vector<sim::Bytes> WritesToBase(const sim::Simulator& s)
{
    std::vector<sim::Bytes> out;
    for (const auto& e : s.transcript())
        if (e.direction == sim::Direction::ToBase)
            out.push_back(e.bytes);
    return out;
}

void AnalogFixture::SetUp()
{
    StationFixture::SetUp();
    registry.FindCategory("Basestation")->plugins[halvane::analog::kPluginName] = halvane::analog::AnalogDescriptor();
}

// Call this after the simulator is started: the port number and the channel are both read from it.
std::unique_ptr<CBasestation> AnalogFixture::makeAnalogBase(int state)
{
    auto base = std::make_unique<CBasestation>(static_cast<std::uint16_t>(sim->comNumber()), state, kNoTreeItem);
    EXPECT_TRUE(base->BindPlugin("Basestation", halvane::analog::kPluginName, &registry));
    EXPECT_TRUE(base->BindTransportPlugin("Communications", "Serial", &registry));
    base->m_radioChannel = static_cast<std::uint16_t>(sim->channel());
    base->m_modelNumber = 2203;
    // The time-out a verification in the tree settles for, which the node plug-in's exchanges use.
    base->m_readTimeout = 300;
    return base;
}
// A failed ASSERT_EQ returns from this helper alone, so the calling test carries on unless it
// checks for a fatal failure.
void AnalogFixture::loadNodePlugin()
{
    const auto plugins = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins";
    const auto loaded = halvane::LoadPluginFileWithResult(&registry, &host, (plugins / "pellum_24.so").string());
    ASSERT_EQ(loaded.outcome, halvane::PluginLoadOutcome::Stored) << loaded.reason;
}
} // namespace halvane::test
