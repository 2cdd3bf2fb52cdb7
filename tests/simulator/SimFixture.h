/*
 * Gives a test a temporary port folder, a simulator inside it and a serial client on the
 * simulator's port. A test calls startSim, then open, which builds the port's path from the number
 * the simulator reports. TearDown closes the client before it stops the simulator.
 */
#pragma once
// A simulator in a port folder of its own, and a client on its port.
#include "HexBytes.h"
#include "Simulator.h"
#include "TermiosClient.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace halvane::simtest
{

using namespace std::chrono_literals;

class PortFolderScope
{
  public:
    PortFolderScope()
    {
        // mkdtemp replaces the X's in place, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "sim-ports-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        ::setenv("HALVANE_PORT_DIR", dir_.c_str(), 1);
    }
    ~PortFolderScope()
    {
        // With an error code remove_all reports failure without throwing, as a destructor must not
        // throw.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
};

// The identity most tests use.
inline sim::BaseStationDescription testDescription()
{
    sim::BaseStationDescription d;
    d.model = 0x1234;
    d.model6xxx = 0x1A2B;
    d.modelClass = 0x0003;
    // Spans two words, 0x0001 and 0x2345, so a mix-up of high and low shows.
    d.serial = 0x00012345;
    d.firmwareMajor = 3;
    d.firmwareMinor = 3;
    d.channel = 15;
    d.baudRate = 921600;
    return d;
}

class SimFixture : public ::testing::Test
{
  protected:
    void startSim(sim::BaseStationDescription d = testDescription())
    {
        sim = std::make_unique<sim::Simulator>(d);
        sim->start();
    }
    TermiosClient& open(int baud = 921600)
    {
        client = std::make_unique<TermiosClient>(folder.dir() / ("COM" + std::to_string(sim->comNumber())), baud);
        return *client;
    }
    void TearDown() override
    {
        client.reset();
        if (sim)
            sim->stop();
    }

    // Declared first, so it is destroyed last, after the client and the simulator.
    PortFolderScope folder;
    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<TermiosClient> client;
};

using halvane::test::hex;

} // namespace halvane::simtest
