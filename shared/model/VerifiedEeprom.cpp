/*
 * Repeats EEPROM reads and writes on a node until they succeed, the progress window is cancelled
 * or the user answers No to a prompt. The public functions wrap the node calls in lambdas and hand
 * them to two templates: one retries a read, the other writes, pauses, reads back through the
 * first and compares, starting over on a mismatch. The result is 0 for success and -1 for giving
 * up.
 */
#include "model/VerifiedEeprom.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

#include "model/CNode.h"
#include "model/Pause.h"
#include "services/IProgress.h"
#include "services/PromptService.h"

namespace halvane
{
namespace
{
using std::chrono::milliseconds;

// Pump, then the cancelled flag: true means stop.
bool cancelled(IProgress* progress)
{
    // Without a window nothing can be cancelled, and only a No to a prompt ends the retries early.
    if (!progress)
        return false;
    progress->PeekAndPump(true);
    return progress->Cancelled();
}

bool askContinue(const char* text)
{
    return Prompt(nullptr, text, "Error", PromptButtons::YesNo, PromptIcon::Error) == PromptAnswer::Yes;
}

constexpr char kReadQuestion[] = "Failed to read from the node.  Continue trying?";
constexpr char kWriteQuestion[] = "Failed to write to the node.  Continue trying?";
constexpr char kVerifyQuestion[] = "The value read back from the node does not match.  Continue trying?";

template <class Read> int readWithRetry(IProgress* progress, Read&& read, int growMs, int maxWaitMs)
{
    int failures = 0;
    int wait = 0;
    for (;;)
    {
        // A cancel noticed after a good read still gives -1, so the caller stops as well.
        if (read() == 0)
            return cancelled(progress) ? -1 : 0;
        if (growMs > 0)
        {
            // The wait grows with each failure up to the cap: 10 and 50 give 10, 20, 30, 40, 50,
            // 50 ms. A Yes to the prompt resets the failure count but not the wait.
            wait = std::min(wait + growMs, maxWaitMs);
            ModelPause(milliseconds(wait));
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
int writeVerified(IProgress* progress, bool showStatus, int address, Write&& write, ReadBack&& readBack,
                  Matches&& matches, int readWaitGrowMs, int readWaitMaxMs)
{
    // Counts only read-backs that arrived but differ; failed writes have their own count, which
    // restarts with each pass.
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
            // The eleventh failed write in a row asks the user, and Yes allows eleven more.
            if (++failures >= kWriteTriesPerRound)
            {
                if (!askContinue(kWriteQuestion))
                    return -1;
                failures = 0;
            }
        }
        ModelPause(milliseconds(75));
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

int ReadEepromWithRetry(CNode* node, int address, std::uint16_t* value, IProgress* progress)
{
    // Read into a local so that the caller's value stays untouched when the result is -1.
    std::uint16_t v = 0;
    // Zero growth means no pause between attempts.
    const int r = readWithRetry(
        progress, [&] { return node->ReadEeprom(address, &v); }, 0, 0);
    if (r == 0)
        *value = v;
    return r;
}

int ReadEepromFloatWithRetry(CNode* node, int address, float* value, IProgress* progress)
{
    float v = 0;
    const int r = readWithRetry(
        progress, [&] { return node->ReadEepromFloat(address, &v); }, 0, 0);
    if (r == 0)
        *value = v;
    return r;
}

int WriteEepromVerified(CNode* node, int address, std::uint16_t value, IProgress* progress, bool showStatus)
{
    std::uint16_t back = 0;
    return writeVerified(
        progress, showStatus, address, [&] { return node->WriteEeprom(address, value); },
        [&] { return node->ReadEeprom(address, &back); }, [&] { return back == value; }, 10, 50);
}

int WriteEepromWordVerified(CNode* node, int address, std::uint16_t value, IProgress* progress, bool showStatus)
{
    std::uint16_t back = 0;
    return writeVerified(
        progress, showStatus, address, [&] { return node->WriteEepromWord(address, value); },
        [&] { return node->ReadEepromWord(address, &back); }, [&] { return back == value; }, 10, 50);
}

int WriteEepromFloatVerified(CNode* node, int address, float value, IProgress* progress)
{
    float back = 0;
    // Growth and cap are both 100, so each failed read-back is followed by the same 100 ms wait.
    // The status text appears whenever there is a window.
    return writeVerified(
        progress, progress != nullptr, address, [&] { return node->WriteEepromFloat(address, value); },
        [&] { return node->ReadEepromFloat(address, &back); },
        // The same words are a match whatever float they make: an erased 0xFFFF pair is no number, equal to nothing.
        [&] { return std::bit_cast<std::uint32_t>(back) == std::bit_cast<std::uint32_t>(value) ||
                     std::fabs(back - value) <= 0.00003f; },
        100, 100);
}

} // namespace halvane
