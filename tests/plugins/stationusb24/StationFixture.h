#pragma once
// A base station bound to this plug-in's table and to the serial transport, on the port of a simulated base
// station in port, config and data folders of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecordedLog.h"
#include "Simulator.h"
#include "StationHost.h"
#include "StationTable.h"
#include "TestEnv.h"
#include "model/BasestationPluginOps.h"
#include "model/CBasestation.h"
#include "model/CPXFormViewList.h"
#include "plugin/PluginInterface.h"
#include "plugin/PluginLoader.h"
#include "prefs/CPreferences.h"

namespace halvane::test
{
using LogCollector = RecordedLog;

// The serial transport's table under its registry name, for tests that link the transport directly.
PXChPlugin* SerialDescriptorForTests();

sim::BaseStationDescription stationDescription(int channel = 15);
// The EEPROM words the base station was asked to write, in order.
std::vector<std::uint16_t> WrittenEepromWords(const sim::Simulator& s);
// A ZUPH USB base station (two-part model 6316-0104): the page-protocol boot loader.
sim::BaseStationDescription pageStationDescription();

// For its lifetime the base station's first closes fail and leave the port open; later ones go through. One at a
// time.
class FailingCloses
{
  public:
    FailingCloses(CBasestation* base, int failing);
    ~FailingCloses();
    FailingCloses(const FailingCloses&) = delete;
    FailingCloses& operator=(const FailingCloses&) = delete;
    // Every close asked for, failed or not.
    int closes() const { return m_closes; }

  private:
    static int close(CBasestation* base);

    CBasestation* m_base;
    const SBasestationPluginOps* m_real;
    SBasestationPluginOps m_ops;
    int m_failing;
    int m_closes = 0;
};

class StationFixture : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    void startSim(sim::BaseStationDescription d = stationDescription());
    // A base station on the simulator's port, bound to the plug-in and the transport.
    std::unique_ptr<CBasestation> makeBase(int state = BASESTATION_STATE_AVAILABLE);

    TempDir folder;
    std::unique_ptr<ScopedEnv> portDir, configDir, dataDir;
    CPreferences prefs;
    PluginRegistry registry;
    CPXFormViewList views;
    SPluginHost host{};
    std::unique_ptr<sim::Simulator> sim;
};
} // namespace halvane::test
