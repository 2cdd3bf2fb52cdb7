#pragma once
// A simulated base station with simulated nodes, reached through the real serial and node plug-ins loaded from the
// build's plug-in folder, the way the program loads them.
#include "SqliteTool.h"
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeliveredLine.h"
#include "HexBytes.h"
#include "RecordedLog.h"
#include "SimNode.h"
#include "Simulator.h"
#include "TestEnv.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/Pause.h"
#include "plugin/PluginLoader.h"

namespace pellumtest
{
using namespace std::chrono_literals;
namespace sim = halvane::sim;

// Every line the plug-ins log, for the tests that look at them.
using LogCapture = halvane::test::RecordedLog;

class NodeSimFixture : public ::testing::Test
{
  protected:
    static constexpr std::uint16_t kAddress = 0x0123;
    // A normal base-station time-out with room for a loaded test machine.
    static constexpr int kReadTimeout = 50;

    void SetUp() override
    {
        LogCapture::instance().clear();
        m_host = SPluginHost{nullptr, &LogCapture::record, &m_registry, nullptr, nullptr, nullptr};
        const std::filesystem::path plugins = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins";
        for (const char* name : {"serial.so", "pellum_24.so"})
        {
            auto result = halvane::LoadPluginFileWithResult(&m_registry, &m_host, (plugins / name).string());
            ASSERT_EQ(result.outcome, halvane::PluginLoadOutcome::Stored) << name << ": " << result.reason;
        }
        // Pauses of the commands (page retries, float halves) need not be real in tests.
        m_oldPause = halvane::SetModelPauseHook([](std::chrono::milliseconds) {});
    }

    // Starts the simulator and adds one node of the generation; opens the port through the serial plug-in.
    void start(int generation = 3, int readTimeout = kReadTimeout)
    {
        startSimulator(generation);
        base = std::make_unique<CBasestation>(static_cast<std::uint16_t>(simulator->comNumber()), 1, 0);
        ASSERT_TRUE(base->BindTransportPlugin("Communications", "Serial", &m_registry));
        const std::string name = "\\\\.\\COM" + std::to_string(simulator->comNumber());
        ASSERT_EQ(base->m_comm.OpenPort(name.c_str(), 921600), 0);
        base->m_readTimeout = readTimeout;
        ASSERT_EQ(base->m_comm.SetReadTimeout(readTimeout), 0);
        deliveredLine.emplace(base->m_comm, *simulator);
        node = makeNode(kAddress);
    }

    // A simulated base station on channel 15 at 921600 baud with one node of the generation.
    void startSimulator(int generation)
    {
        stopAll();
        sim::BaseStationDescription d;
        d.channel = 15;
        d.baudRate = 921600;
        simulator = std::make_unique<sim::Simulator>(d);
        simulator->start();
        simNode = sim::SimNode::addTo(*simulator, kAddress, generation);
    }

    // The USB base-station plug-in beside the serial and node ones.
    void loadStationPlugin()
    {
        const std::filesystem::path plugins = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins";
        auto result = halvane::LoadPluginFileWithResult(&m_registry, &m_host, (plugins / "stationusb24.so").string());
        ASSERT_EQ(result.outcome, halvane::PluginLoadOutcome::Stored) << result.reason;
    }

    // A simulated USB base station bound to its plug-in, with one node. The port stays closed: opening it is the
    // job of the code under test.
    void startWithStation(int generation = 3)
    {
        startSimulator(generation);
        bindStation();
        node = makeNode(kAddress);
    }

    // The USB base station's plug-in over the running simulator; the port stays closed.
    void bindStation()
    {
        base = std::make_unique<CBasestation>(static_cast<std::uint16_t>(simulator->comNumber()),
                                              BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
        ASSERT_TRUE(base->BindPlugin("Basestation", "MasterSlave 2.4 Ghz", &m_registry));
        ASSERT_TRUE(base->BindTransportPlugin("Communications", "Serial", &m_registry));
        base->m_baudRate = 921600;
        base->m_readTimeout = kReadTimeout;
        deliveredLine.emplace(base->m_comm, *simulator);
    }

    std::unique_ptr<CNode> makeNode(std::uint16_t address)
    {
        auto n = std::make_unique<CNode>(address, base.get(), base.get(), 0);
        EXPECT_TRUE(n->BindPlugin("Node", "Pellum 2.4 Ghz", &m_registry));
        return n;
    }

    void TearDown() override
    {
        stopAll();
        halvane::SetModelPauseHook(m_oldPause);
    }

    void stopAll()
    {
        node.reset();
        deliveredLine.reset();
        if (base)
        {
            base->m_comm.ClosePort();
            base.reset();
        }
        if (simulator)
            simulator->stop();
        simulator.reset();
    }

    // The float the simulated node keeps in two words at `address`: the float's bytes from the lowest up, two to a
    // word, each word's high byte first.
    float nodeFloat(int address) const
    {
        const std::uint32_t first = simNode->eepromWord(address), second = simNode->eepromWord(address + 2);
        const std::uint32_t bits = (first >> 8) | (first & 0xFF) << 8 | (second >> 8) << 16 | (second & 0xFF) << 24;
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // Bytes the program wrote to the base station since the last clear.
    sim::Bytes written() { return simulator->receivedBytes(); }
    // For commands that read no reply: the bytes may still be on their way to the simulator.
    sim::Bytes writtenOnceThere(const sim::Bytes& expected)
    {
        simulator->waitUntil([&] { return simulator->receivedBytes().size() >= expected.size(); }, 2000ms);
        return written();
    }

    halvane::test::IsolatedDirs m_dirs;
    halvane::test::TempDir m_ports;
    halvane::test::ScopedEnv m_portEnv{"HALVANE_PORT_DIR", m_ports.path().string()};
    PluginRegistry m_registry;
    SPluginHost m_host{};
    std::function<void(std::chrono::milliseconds)> m_oldPause;
    std::unique_ptr<sim::Simulator> simulator;
    std::shared_ptr<sim::SimNode> simNode;
    std::unique_ptr<CBasestation> base;
    // Each write is read by the simulator before it returns, as on a real line.
    std::optional<halvane::test::DeliveredLine> deliveredLine;
    std::unique_ptr<CNode> node;
};

// Counts the program's writes from where it is made; the fixture's line already delivers them.
using DeliveredWrites = halvane::test::DeliveredLine;

using halvane::test::hex;
} // namespace pellumtest
