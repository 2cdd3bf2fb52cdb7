/*
 * Sets up base station tests that run the real serial transport against a simulated device. The
 * fixture gives each test its own folders, registry and host, then startSim and makeBase, in that
 * order, supply the device and a base station bound to it. Helpers describe two kinds of station,
 * list the EEPROM words that were written, and make a chosen number of port closes fail.
 */
#include "StationFixture.h"

#include <filesystem>

#include "SerialReaderThread.h"
#include "SerialTransport.h"
#include "model/CommPluginOps.h"

namespace halvane::test
{
PXChPlugin* SerialDescriptorForTests()
{
    // Filled by position, so the order must match the fields of SCommPluginOps.
    static const SCommPluginOps ops = {
        halvane::serial::StartReader, halvane::serial::OpenPort, halvane::serial::Read,
        halvane::serial::Write,       halvane::serial::Purge,    halvane::serial::SetReadTimeout,
        halvane::serial::ClosePort,
    };
    static PXChPlugin descriptor = {"Serial", "Communications", 1, 1, "", "", "", "", &ops};
    return &descriptor;
}

// Scans what the base station accepted for seven-byte write commands: 'x', then the word number,
// high byte first. The bytes 78 00 5A, for example, begin a write of word 90.
std::vector<std::uint16_t> WrittenEepromWords(const sim::Simulator& s)
{
    std::vector<std::uint16_t> words;
    for (const auto& e : s.transcript())
        if (e.direction == sim::Direction::ToBase && !e.ignored)
            for (std::size_t i = 0; i + 7 <= e.bytes.size(); ++i)
                if (e.bytes[i] == 'x')
                {
                    words.push_back(static_cast<std::uint16_t>(e.bytes[i + 1] << 8 | e.bytes[i + 2]));
                    // With the loop's own step this skips all seven bytes, so an 'x' inside the
                    // command is not taken for another write.
                    i += 6;
                }
    return words;
}

sim::BaseStationDescription stationDescription(int channel)
{
    sim::BaseStationDescription d;
    d.model = 2201;
    d.serial = 0x00012345;
    d.firmwareMajor = 3;
    d.firmwareMinor = 3;
    d.channel = channel;
    d.baudRate = 921600;
    return d;
}

sim::BaseStationDescription pageStationDescription()
{
    sim::BaseStationDescription d = stationDescription();
    d.model = 0xFFFF;
    d.model6xxx = 6316;
    d.modelClass = 104;
    return d;
}

namespace
{
// The replaced close is a plain function without a context argument, so it finds its object here.
// That allows one such object at a time.
FailingCloses* g_failingCloses = nullptr;
}

// Swaps in a copy of the operations table in which ClosePort alone differs. The base station must
// outlive this object, whose destructor restores the real table.
FailingCloses::FailingCloses(CBasestation* base, int failing)
    : m_base(base), m_real(base->m_pluginOps), m_ops(*base->m_pluginOps), m_failing(failing)
{
    EXPECT_EQ(g_failingCloses, nullptr);
    g_failingCloses = this;
    m_ops.ClosePort = &FailingCloses::close;
    m_base->m_pluginOps = &m_ops;
}

FailingCloses::~FailingCloses()
{
    m_base->m_pluginOps = m_real;
    g_failingCloses = nullptr;
}

// With m_failing at 2, the first two closes answer -1 and leave the port open; the third reaches
// the real function.
int FailingCloses::close(CBasestation* base)
{
    FailingCloses& self = *g_failingCloses;
    if (++self.m_closes <= self.m_failing)
        return -1;
    return self.m_real->ClosePort(base);
}

void StationFixture::SetUp()
{
    std::filesystem::create_directories(folder.path() / "ports");
    std::filesystem::create_directories(folder.path() / "config");
    std::filesystem::create_directories(folder.path() / "data");
    portDir = std::make_unique<ScopedEnv>("HALVANE_PORT_DIR", (folder.path() / "ports").string());
    configDir = std::make_unique<ScopedEnv>("HALVANE_CONFIG_DIR", (folder.path() / "config").string());
    dataDir = std::make_unique<ScopedEnv>("HALVANE_DATA_DIR", (folder.path() / "data").string());
    prefs.m_baseDir = (folder.path() / "data").string();
    AddPluginInterface(&registry, "Communications", 0)->plugins["Serial"] = SerialDescriptorForTests();
    AddPluginInterface(&registry, "Basestation", 0)->plugins["MasterSlave 2.4 Ghz"] =
        halvane::station::StationDescriptor();
    host.prefs = &prefs;
    host.log = &LogCollector::record;
    host.registry = &registry;
    host.formViews = &views;
    halvane::station::SetHost(&host);
    LogCollector::instance().clear();
}

void StationFixture::TearDown()
{
    // A test need not have started a simulator.
    if (sim)
        sim->stop();
    halvane::station::SetHost(nullptr);
    halvane::station::SetUtcClock({});
}

void StationFixture::startSim(sim::BaseStationDescription d)
{
    sim = std::make_unique<sim::Simulator>(d);
    sim->start();
}

// Needs startSim first, since the port number and channel are read from the simulator.
std::unique_ptr<CBasestation> StationFixture::makeBase(int state)
{
    auto base = std::make_unique<CBasestation>(static_cast<std::uint16_t>(sim->comNumber()), state, kNoTreeItem);
    EXPECT_TRUE(base->BindPlugin("Basestation", "MasterSlave 2.4 Ghz", &registry));
    EXPECT_TRUE(base->BindTransportPlugin("Communications", "Serial", &registry));
    base->m_readTimeout = 300;
    base->m_baudRate = 921600;
    base->m_modelNumber = 2201;
    base->m_radioChannel = static_cast<std::uint16_t>(sim->channel());
    return base;
}
} // namespace halvane::test
