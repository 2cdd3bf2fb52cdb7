/*
 * Wraps the verified EEPROM writes so that each one that succeeds is also announced to the node as
 * a command carrying the address and the value. A float takes two words, at address and address +
 * 2, and is announced as two separate changes. The rest opens a modal progress window and does
 * small numeric work that needs no node.
 */
#include "EepromRetry.h"

#include <cmath>
#include <cstring>

#include "NodeWire.h"
#include "model/VerifiedEeprom.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/Pause.h"
#include "tables/NodeModelTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "plugin/CommandIds.h"

namespace pellum
{
int WriteEepromAndNotify(CNode* node, int address, std::uint16_t value, halvane::IProgress* progress)
{
    // A failed write returns before the notice, so no change is announced that was not verified.
    if (WriteEepromVerified(node, address, value, progress, true) != 0)
        return -1;
    std::uint16_t change[2] = {static_cast<std::uint16_t>(address), value};
    node->RunCommand(nullptr, halvane::commands::ID_NODE_EEPROM_WRITTEN, 0, 0, 0, change);
    return 0;
}

int WriteEepromFloatAndNotify(CNode* node, int address, float value, halvane::IProgress* progress)
{
    if (WriteEepromFloatVerified(node, address, value, progress) != 0)
        return -1;
    // The notices carry raw words, so the float's bit pattern is split here just for them.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::uint16_t first = 0, second = 0;
    FloatToEepromWords(bits, &first, &second);
    std::uint16_t change1[2] = {static_cast<std::uint16_t>(address), first};
    node->RunCommand(nullptr, halvane::commands::ID_NODE_EEPROM_WRITTEN, 0, 0, 0, change1);
    std::uint16_t change2[2] = {static_cast<std::uint16_t>(address + 2), second};
    node->RunCommand(nullptr, halvane::commands::ID_NODE_EEPROM_WRITTEN, 0, 0, 0, change2);
    return 0;
}

std::unique_ptr<halvane::IProgress> OpenNodeProgress(QWidget* parent, const std::string& title, int upper)
{
    halvane::ProgressOptions options;
    options.parent = parent;
    options.title = title;
    options.smooth = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetRange(0, upper, 1);
    progress->SetWindowSize(1, 390);
    progress->GoModal();
    return progress;
}

void FloatToEepromWords(std::uint32_t bits, std::uint16_t* first, std::uint16_t* second)
{
    FloatBitsToEepromWords(bits, first, second);
}

// Rounds halves away from zero and also stores the result in the argument: 1.25 at one decimal
// becomes 125, then 130, then 13, then 1.3.
float RoundFloat(float* value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    double a = static_cast<double>(*value) * scale * 10.0;
    a += *value < 0 ? -5.0 : 5.0;
    a = std::trunc(a / 10.0);
    *value = static_cast<float>(a / scale);
    return *value;
}

double LogBase(double x, double base)
{
    return std::log(x) / std::log(base);
}

// The tolerance scales with a alone: 0.002 at 1000, and nothing at 0, where b must be 0 too.
bool FloatsNearlyEqual(float a, float b)
{
    return std::fabs(a - b) <= std::fabs(a) * 2e-6f;
}

void GetModelGainValues(int modelType, std::vector<int>& gains)
{
    gains.clear();
    if (ModelHas(modelType, MODEL_SELECTABLE_GAIN))
        gains = {20, 40, 80, 160, 320, 640, 1280, 2560};
}
} // namespace pellum
