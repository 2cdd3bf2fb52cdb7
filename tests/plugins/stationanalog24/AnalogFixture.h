#pragma once
// An analog base station bound to this plug-in's table and to the serial transport, on the port of a simulated
// analog base station.
#include "AnalogTable.h"
#include "StationFixture.h"

namespace halvane::test
{
sim::BaseStationDescription analogDescription(int channel = 15);
// The bytes the program wrote to the base station, every exchange in order.
std::vector<sim::Bytes> WritesToBase(const sim::Simulator& s);

class AnalogFixture : public StationFixture
{
  protected:
    void SetUp() override;
    std::unique_ptr<CBasestation> makeAnalogBase(int state = BASESTATION_STATE_AVAILABLE);
    // The real node plug-in, from the built plug-in folder.
    void loadNodePlugin();
};
} // namespace halvane::test
