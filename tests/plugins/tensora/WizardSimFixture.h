#pragma once
// A strain node behind the simulated base station, reached through the real serial, base-station and node
// plug-ins, with the wizard's own host record, scripted message boxes and progress windows, and a way to act on the
// modal window the code under test opens.
#include <QApplication>
#include <QTimer>
#include <cstring>
#include <functional>

#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "TensoraHost.h"
#include "WaitUntil.h"
#include "tests/plugins/pellum_24/NodeSimFixture.h"

namespace tensoratest
{
using namespace std::chrono_literals;

class WizardSimFixture : public pellumtest::NodeSimFixture
{
  protected:
    static constexpr std::uint16_t kMask = 0x03;
    static constexpr double kBaseline = 1700;
    static constexpr double kStep = 300;

    void SetUp() override
    {
        NodeSimFixture::SetUp();
        tensora::SetHost(&m_host);
        loadStationPlugin();
        startWithStation();
        // A two-channel strain node; its bridge on channel 1 steps by 300 while the shunt is switched.
        simNode->setEepromWord(112, 2110);
        simNode->setEepromWord(12, kMask);
        simNode->setEepromWord(16, 4); // 400 sweeps, then the node ends the stream
        simNode->setEepromWord(100, 0);
        simNode->setStream(2, 736, 0);
        simNode->setBridge(halvane::sim::SimBridge{0, kBaseline, kStep, 400, 120});
        node->m_modelType = 10;
        node->SetFirmwareVersion(8, 22); // full-resolution stream values
        node->RefreshFeatureSet();
        node->m_adcMax = 4095;
        node->m_adcBits = 12;
    }

    void TearDown() override
    {
        tensora::SetHost(nullptr);
        NodeSimFixture::TearDown();
    }

    // Runs `act` on the next modal window of type T once it shows (polling from the event loop).
    template <class T> static void whenModal(std::function<void(T*)> act)
    {
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout,
                         [timer, act]
                         {
                             if (auto* w = dynamic_cast<T*>(QApplication::activeModalWidget()))
                             {
                                 timer->stop();
                                 timer->deleteLater();
                                 act(w);
                             }
                         });
        timer->start();
    }

    halvane::test::ScriptedPrompt prompts;
    halvane::test::ScopedScriptedProgress progress;
};
} // namespace tensoratest
