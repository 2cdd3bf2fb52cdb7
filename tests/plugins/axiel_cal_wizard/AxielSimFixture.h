#pragma once
// An accelerometer node behind the simulated base station, reached through the real serial, base-station and node
// plug-ins, with the wizard's own host record and scripted message boxes. While it streams, the node turns over and
// back every 3000 sweeps, so each axis sees +1 g and -1 g; each axis has a zero and a sensitivity of its own.
#include <array>
#include <cstring>

#include "AxielHost.h"
#include "ScriptedPrompt.h"
#include "ScriptedProgress.h"
#include "tests/plugins/pellum_24/NodeSimFixture.h"

namespace axieltest
{
class AxielSimFixture : public pellumtest::NodeSimFixture
{
  protected:
    static constexpr std::array<double, 3> kZero{2040, 2061, 2032};
    static constexpr std::array<double, 3> kBitsPerG{410, 395, 420};
    static constexpr std::uint16_t kMask = 7;
    static constexpr std::uint16_t kSets = 10;
    static constexpr std::uint16_t kContinuous = 1;

    void SetUp() override
    {
        NodeSimFixture::SetUp();
        axiel::Context().SetHost(&m_host);
        loadStationPlugin();
        startWithStation();
        simNode->setEepromWord(112, 2101); // Axiel 2G
        simNode->setEepromWord(12, kMask);
        simNode->setEepromWord(16, kSets);
        simNode->setEepromWord(100, kContinuous);
        simNode->setStream(3, 0, 0);
        simNode->setAccelerometer({kZero, kBitsPerG, 3000, true});
        node->m_modelType = 1;
        node->SetFirmwareVersion(8, 22); // full-resolution stream values
        node->RefreshFeatureSet();
    }

    void TearDown() override
    {
        axiel::Context().SetHost(nullptr);
        NodeSimFixture::TearDown();
    }

    halvane::test::ScriptedPrompt prompts;
    halvane::test::ScopedScriptedProgress progress;
};
} // namespace axieltest
