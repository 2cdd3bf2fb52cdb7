/*
 * Answers a base station function table from memory, so code that calls through it can be tested
 * without hardware. The constructor fills ops with free functions and publishes the instance in
 * g_current, which is how those functions, having no object of their own, reach the state a test
 * has set up. The EEPROM slots pass through Read or Write to one shared word map, Verify plays
 * back a list, and the remaining slots return genericResult. Each path goes through Note, whose
 * count also picks the Verify answer. An instance must be alive whenever a slot is called.
 */
#include "FakeBasestationPlugin.h"

#include <algorithm>

namespace halvane::test
{
namespace
{
FakeBasestationPlugin* g_current = nullptr;
FakeBasestationPlugin& fake()
{
    return *g_current;
}

#define GENERIC_SLOT(name, ...)                                                                                        \
    int name(CBasestation* base, ##__VA_ARGS__)                                                                        \
    {                                                                                                                  \
        fake().Note(#name, base);                                                                                      \
        return fake().genericResult;                                                                                   \
    }

GENERIC_SLOT(RunCommand, int, int, int, int, void*)
GENERIC_SLOT(BuildContextMenu, QMenu*, int)
GENERIC_SLOT(OpenPort)
GENERIC_SLOT(ClosePort)
int Verify(CBasestation* base, std::uint8_t*)
{
    int call = fake().Note("Verify", base);
    auto& results = fake().verifyResults;
    // Note counts from 1, hence the minus one. With results {0, 7}, call 1 gives 0, call 2 gives
    // 7, and call 3 is clamped to index 1 and gives 7 again.
    return results.empty() ? 0 : results[std::min<std::size_t>(call - 1, results.size() - 1)];
}
GENERIC_SLOT(TestTransmitter)
int ReadEeprom(CBasestation*, int address, std::uint16_t* value)
{
    // Read leaves its output alone when the slot is silent, so this zero is what the caller then
    // finds in *value.
    std::uint32_t word = 0;
    int result = fake().Read(fake().answersChecksummed, "ReadEeprom", address, &word);
    *value = std::uint16_t(word);
    return result;
}
int WriteEeprom(CBasestation*, int address, std::uint16_t value, int)
{
    return fake().Write(fake().answersChecksummed, "WriteEeprom", address, value);
}
int ReadEepromLegacy(CBasestation*, int address, std::uint16_t* value)
{
    std::uint32_t word = 0;
    int result = fake().Read(fake().answersLegacy, "ReadEepromLegacy", address, &word);
    *value = std::uint16_t(word);
    return result;
}
int WriteEepromLegacy(CBasestation*, int address, std::uint16_t value, int)
{
    return fake().Write(fake().answersLegacy, "WriteEepromLegacy", address, value);
}
int WriteEeprom32(CBasestation*, int address, std::uint32_t value, int)
{
    // Shares the map with the 16-bit slots: 0x00012345 stored here reads back as 0x2345 through
    // ReadEeprom at the same address.
    return fake().Write(fake().answersChecksummed, "WriteEeprom32", address, value);
}
int ReadEeprom32(CBasestation*, int address, std::uint32_t* value)
{
    return fake().Read(fake().answersChecksummed, "ReadEeprom32", address, value);
}
GENERIC_SLOT(ResetFrequencies)
GENERIC_SLOT(SetBeacon, int, int)
GENERIC_SLOT(Reserved14)
#undef GENERIC_SLOT
} // namespace

FakeBasestationPlugin::FakeBasestationPlugin()
{
    g_current = this;
    // The order must match the fields of the struct. OpenPort and ClosePort, for example, share a
    // signature, so swapping them would still compile.
    ops = SBasestationPluginOps{&RunCommand,       &BuildContextMenu,  &OpenPort,      &ClosePort,
                                &Verify,           &TestTransmitter,   &ReadEeprom,    &WriteEeprom,
                                &ReadEepromLegacy, &WriteEepromLegacy, &WriteEeprom32, &ReadEeprom32,
                                &ResetFrequencies, &SetBeacon,         &Reserved14};
}

FakeBasestationPlugin::~FakeBasestationPlugin()
{
    // A newer instance may have taken over g_current, and it must stay reachable.
    if (g_current == this)
        g_current = nullptr;
}

FakeBasestationPlugin& FakeBasestationPlugin::Current()
{
    return *g_current;
}

int FakeBasestationPlugin::Note(const std::string& slot, CBasestation* base)
{
    std::lock_guard lock(m_lock);
    m_order.push_back(slot);
    m_callers.push_back({slot, base});
    return ++m_calls[slot];
}

int FakeBasestationPlugin::Read(bool answers, const std::string& slot, int address, std::uint32_t* value)
{
    Note(slot);
    if (!answers)
        return silentResult;
    // An address never written reads as 0xFFFF. For one in readsBackWrong the lowest bit is
    // flipped, so a stored 0x1234 comes back as 0x1235.
    std::uint32_t word = eeprom.count(address) ? eeprom[address] : 0xFFFF;
    *value = readsBackWrong.count(address) ? word ^ 1u : word;
    return 0;
}

int FakeBasestationPlugin::Write(bool answers, const std::string& slot, int address, std::uint32_t value)
{
    Note(slot);
    if (!answers)
        return silentResult;
    // Reached only by slots that answer, so silent writes don't use up the count. With 2 set, two
    // writes leave the map unchanged and the third is stored.
    if (writeFailures > 0)
    {
        --writeFailures;
        return silentResult;
    }
    eeprom[address] = value;
    return 0;
}

int FakeBasestationPlugin::Calls(const std::string& slot) const
{
    std::lock_guard lock(m_lock);
    auto it = m_calls.find(slot);
    return it == m_calls.end() ? 0 : it->second;
}

std::vector<std::string> FakeBasestationPlugin::CallOrder() const
{
    std::lock_guard lock(m_lock);
    return m_order;
}

std::vector<std::pair<std::string, CBasestation*>> FakeBasestationPlugin::Callers() const
{
    std::lock_guard lock(m_lock);
    return m_callers;
}
} // namespace halvane::test
