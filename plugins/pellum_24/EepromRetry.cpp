#include "EepromRetry.h"

#include <cmath>
#include <cstring>

#include "NodeWire.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/Pause.h"
#include "tables/NodeModelTables.h"
#include "ui/IProgress.h"
#include "ui/PromptService.h"
#include "plugin/CommandIds.h"

namespace pellum
{
namespace
{
using std::chrono::milliseconds;

// Pump, then the cancelled flag: true means stop.
bool cancelled(halvane::IProgress* progress)
{
    if (!progress)
        return false;
    progress->PeekAndPump(true);
    return progress->Cancelled();
}

bool askContinue(const char* text)
{
    return halvane::Prompt(nullptr, text, "Error", halvane::PromptButtons::YesNo, halvane::PromptIcon::Error) ==
           halvane::PromptAnswer::Yes;
}

constexpr char kReadQuestion[] = "Failed to read from the node.  Continue trying?";
constexpr char kWriteQuestion[] = "Failed to write to the node.  Continue trying?";
constexpr char kVerifyQuestion[] = "The value read back from the node does not match.  Continue trying?";

template <class Read> int readWithRetry(halvane::IProgress* progress, Read&& read, int growMs, int maxWaitMs)
{
    int failures = 0;
    int wait = 0;
    for (;;)
    {
        if (read() == 0)
            return cancelled(progress) ? -1 : 0;
        if (growMs > 0)
        {
            wait = std::min(wait + growMs, maxWaitMs);
            halvane::ModelPause(milliseconds(wait));
        }
        if (cancelled(progress))
            return -1;
        if (++failures >= kReadTriesPerRound)
        {
            if (!askContinue(kReadQuestion))
                return -1;
            failures = 0;
        }
    }
}

template <class Write, class ReadBack, class Matches>
int writeVerified(halvane::IProgress* progress, bool showStatus, int address, Write&& write, ReadBack&& readBack,
                  Matches&& matches, int readWaitGrowMs, int readWaitMaxMs)
{
    int mismatches = 0;
    for (;;)
    {
        if (progress && showStatus)
        {
            progress->SetText("Writing EEPROM %i", address);
            progress->StepIt();
        }
        if (cancelled(progress))
            return -1;
        int failures = 0;
        while (write() != 0)
        {
            if (cancelled(progress))
                return -1;
            if (++failures >= kWriteTriesPerRound)
            {
                if (!askContinue(kWriteQuestion))
                    return -1;
                failures = 0;
            }
        }
        halvane::ModelPause(milliseconds(75));
        if (cancelled(progress))
            return -1;
        if (readWithRetry(progress, readBack, readWaitGrowMs, readWaitMaxMs) != 0)
            return -1;
        if (matches())
            return 0;
        // A node whose word never takes the value would be written forever.
        if (++mismatches >= kVerifyRoundsBeforeAsking)
        {
            if (!askContinue(kVerifyQuestion))
                return -1;
            mismatches = 0;
        }
    }
}
} // namespace

int ReadEepromWithRetry(CNode* node, int address, std::uint16_t* value, halvane::IProgress* progress)
{
    std::uint16_t v = 0;
    const int r = readWithRetry(
        progress, [&] { return node->ReadEeprom(address, &v); }, 0, 0);
    if (r == 0)
        *value = v;
    return r;
}

int ReadEepromFloatWithRetry(CNode* node, int address, float* value, halvane::IProgress* progress)
{
    float v = 0;
    const int r = readWithRetry(
        progress, [&] { return node->ReadEepromFloat(address, &v); }, 0, 0);
    if (r == 0)
        *value = v;
    return r;
}

int WriteEepromVerified(CNode* node, int address, std::uint16_t value, halvane::IProgress* progress, bool showStatus)
{
    std::uint16_t back = 0;
    return writeVerified(
        progress, showStatus, address, [&] { return node->WriteEeprom(address, value); },
        [&] { return node->ReadEeprom(address, &back); }, [&] { return back == value; }, 10, 50);
}

int WriteEepromWordVerified(CNode* node, int address, std::uint16_t value, halvane::IProgress* progress,
                            bool showStatus)
{
    std::uint16_t back = 0;
    return writeVerified(
        progress, showStatus, address, [&] { return node->WriteEepromWord(address, value); },
        [&] { return node->ReadEepromWord(address, &back); }, [&] { return back == value; }, 10, 50);
}

int WriteEepromFloatVerified(CNode* node, int address, float value, halvane::IProgress* progress)
{
    float back = 0;
    return writeVerified(
        progress, progress != nullptr, address, [&] { return node->WriteEepromFloat(address, value); },
        [&] { return node->ReadEepromFloat(address, &back); }, [&] { return std::fabs(back - value) <= 0.00003f; }, 100,
        100);
}

int WriteEepromAndNotify(CNode* node, int address, std::uint16_t value, halvane::IProgress* progress)
{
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
