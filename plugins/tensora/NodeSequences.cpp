#include "NodeSequences.h"

#include <chrono>

#include "model/CNode.h"
#include "model/Pause.h"
#include "model/VerifiedEeprom.h"
#include "services/IProgress.h"

namespace tensora
{
namespace
{
// Runs the steps in order; a failing one closes the link and gives its code.
int linkSteps(CNode* node, const StatusFn& status,
              std::initializer_list<std::pair<const char*, std::function<int()>>> steps)
{
    for (const auto& [text, step] : steps)
    {
        if (text)
            status(text);
        if (int r = step())
        {
            node->ClosePorts();
            return r;
        }
    }
    return 0;
}

int ping(CNode* node)
{
    std::uint8_t reply[13] = {};
    return node->Ping(reply, 0);
}
} // namespace

int TestNodeLink(CNode* node, const StatusFn& status)
{
    return linkSteps(node, status,
                     {{"Beginning node test", [&] { return node->OpenPorts(); }},
                      {"Testing base station link", [&] { return node->VerifyBasestations(10); }},
                      {"Pinging node", [&] { return ping(node); }},
                      {"Closing connection", [&] { return node->ClosePorts(); }}});
}

int AutoBalanceNode(CNode* node, int channel, const StatusFn& status)
{
    status("Auto-balancing the node.");
    auto balance = [&]
    {
        const int r = node->AutoBalance(channel, kBalanceTarget);
        if (r == 0)
            halvane::ModelPause(std::chrono::milliseconds(100));
        return r;
    };
    return linkSteps(node, status,
                     {{nullptr, [&] { return node->OpenPorts(); }},
                      {nullptr, [&] { return node->VerifyBasestations(10); }},
                      {nullptr, [&] { return ping(node); }},
                      {nullptr, balance},
                      {nullptr, balance},
                      {nullptr, balance},
                      {nullptr, [&] { return node->ClosePorts(); }}});
}

CalibrationWrite WriteChannelCalibration(CNode* node, int channelIndex, const Calibration& c, bool writeAction,
                                         halvane::IProgress& progress, const CalibrationWriteTexts& texts)
{
    const int ch = channelIndex + 1;
    progress.SetText(texts.first);
    progress.SetText("Opening connection");
    progress.StepIt();
    int r = node->OpenPorts();
    if (r == 0)
    {
        progress.SetText(texts.linkTest);
        progress.StepIt();
        r = node->VerifyBasestations(10);
    }
    if (r != 0)
    {
        node->ClosePorts();
        return CalibrationWrite::Failed;
    }
    if ((writeAction &&
         halvane::WriteEepromVerified(node, CalibrationActionLocation(ch), kStrainActionWord, &progress, true) != 0) ||
        halvane::WriteEepromFloatVerified(node, CalibrationSlopeLocation(ch), c.slope, &progress) != 0 ||
        halvane::WriteEepromFloatVerified(node, CalibrationOffsetLocation(ch), c.offset, &progress) != 0)
    {
        node->ClosePorts();
        return CalibrationWrite::Failed;
    }
    progress.SetText("Closing connection");
    progress.StepIt();
    if (node->ClosePorts() != 0)
    {
        node->ClosePorts();
        return CalibrationWrite::WrittenNotClosed;
    }
    return CalibrationWrite::Written;
}
} // namespace tensora
