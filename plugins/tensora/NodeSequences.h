#pragma once
// The short node sequences of the wizard's pages, run on the user-interface thread: the link test, the auto-balance
// and the writing of a channel's calibration block. Each closes the link on every path and reports its progress.
#include <functional>

#include "StrainMath.h"

class CNode;
namespace halvane
{
class IProgress;
}

namespace tensora
{
using StatusFn = std::function<void(const char* text)>;

// Open, verify, ping, close; 0 or the first failing step's code.
int TestNodeLink(CNode* node, const StatusFn& status);
// Open, verify, ping, then the balance command three times (each must succeed), 100 ms apart; 0 or the code.
int AutoBalanceNode(CNode* node, int channel, const StatusFn& status);

enum class CalibrationWrite
{
    Written,
    WrittenNotClosed, // the block is on the node, the link did not close
    Failed,           // link or write failure, or cancelled; the link is closed
};
struct CalibrationWriteTexts
{
    const char* first = "Applying Calibration Coefficients";
    const char* linkTest = "Testing link";
};
// The channel's block (channel index 0-based): the action word (when asked), slope and offset, each verified. The
// progress window's texts and steps follow the writes.
CalibrationWrite WriteChannelCalibration(CNode* node, int channelIndex, const Calibration& c, bool writeAction,
                                         halvane::IProgress& progress, const CalibrationWriteTexts& texts = {});
} // namespace tensora
