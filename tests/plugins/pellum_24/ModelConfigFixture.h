#pragma once
// A simulated node of one model behind the simulated USB base station, reached through the loaded plug-ins, for
// the per-model configuration windows: its words set before the program looks, and the writes it took afterwards.
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#include "NodeWire.h"
#include "PellumStationFixture.h"
#include "ScriptedProgress.h"
#include "tables/NodeModelTables.h"

namespace pellumtest
{
class ModelConfigFixture : public PellumStationFixture
{
  protected:
    using Words = std::initializer_list<std::pair<std::uint16_t, std::uint16_t>>;

    // A simulated node of `type` in the generation behind the USB base station's plug-in; the port stays closed.
    void startBareModel(int type, int generation)
    {
        startWithStation(generation);
        const std::uint16_t legacy = GetLegacyModelNumber(type);
        if (legacy != 0)
        {
            simNode->setEepromWord(112, legacy);
            simNode->setEepromWord(46, 0xFFFF);
            simNode->setEepromWord(48, 0xFFFF);
        }
        else
        {
            simNode->setEepromWord(46, GetModelFamily(type));
            simNode->setEepromWord(48, GetModelOptions(type).front().option);
        }
    }

    // A node of `type` at the firmware (major.minor) holding `words`.
    void startModel(int type, std::uint16_t firmware, Words words)
    {
        startBareModel(type, 3);
        simNode->setEepromWord(108, firmware);
        simNode->setEepromWord(114, 4321);
        simNode->setEepromWord(20, 0xFFFF);
        simNode->setEepromWord(22, 0xFFFF);
        for (const auto& [location, value] : words)
            simNode->setEepromWord(location, value);
        reopen();
        ASSERT_EQ(type, node->m_modelType) << lineReport();
    }

    // A fresh node object that knows only its model, as the dispatcher hands it to a window.
    void reopen()
    {
        node = makeNode(kAddress);
        const int opened = node->OpenPorts();
        const bool read = node->ReadModelInfo(10);
        node->ClosePorts();
        EXPECT_TRUE(opened == 0 && read) << "port " << opened << "\n" << lineReport();
        simNode->clearEepromWrites();
    }

    // The two words a float takes from `location` on, as the node keeps it.
    static std::vector<sim::SimWrite> floatWrites(std::uint16_t location, float value)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        std::uint16_t first = 0, second = 0;
        pellum::FloatBitsToEepromWords(bits, &first, &second);
        return {{location, first}, {static_cast<std::uint16_t>(location + 2), second}};
    }

    void setFloat(std::uint16_t location, float value)
    {
        for (const sim::SimWrite& w : floatWrites(location, value))
            simNode->setEepromWord(w.address, w.value);
    }

    // The writes the node took for settings: the power cycle's word left out.
    std::vector<sim::SimWrite> settingWrites() const
    {
        std::vector<sim::SimWrite> writes;
        for (const sim::SimWrite& w : simNode->eepromWrites())
            if (w.address != 250)
                writes.push_back(w);
        return writes;
    }

    std::uint64_t powerCycles() const { return simNode->counters().powerCycles; }

    // The last value written to `location`, if any was.
    std::optional<std::uint16_t> written(std::uint16_t location) const
    {
        std::optional<std::uint16_t> value;
        for (const sim::SimWrite& w : settingWrites())
            if (w.address == location)
                value = w.value;
        return value;
    }

    // The calibration block of channel `ch` (1-based).
    void setCalibration(int ch, int equation, int unit, float slope, float offset)
    {
        const auto at = static_cast<std::uint16_t>(140 + 10 * ch);
        simNode->setEepromWord(at, static_cast<std::uint16_t>(equation << 8 | unit));
        setFloat(static_cast<std::uint16_t>(at + 2), slope);
        setFloat(static_cast<std::uint16_t>(at + 6), offset);
    }

    halvane::test::ScopedScriptedProgress m_progress;
};

inline std::ostream& operator<<(std::ostream& out, const sim::SimWrite& w)
{
    return out << w.address << "=" << w.value;
}
} // namespace pellumtest

namespace halvane::sim
{
inline void PrintTo(const SimWrite& w, std::ostream* out)
{
    *out << w.address << "=0x" << std::hex << w.value << std::dec;
}
} // namespace halvane::sim
