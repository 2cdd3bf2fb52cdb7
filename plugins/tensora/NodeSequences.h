#pragma once
// The short node sequences of the wizard's pages, run on the user-interface thread: the link test, the auto-balance
// and the writing of a channel's calibration block. Each closes the link on every path and reports its progress.
#include <functional>

#include "StrainMath.h"
#include "calibration/CalibrationBlock.h"
#include "model/NodeLinkCheck.h"

class CNode;
namespace halvane
{
class IProgress;
}

namespace tensora
{
using StatusFn = std::function<void(const char* text)>;

// Open, verify, ping, close; 0 or the first failing step's code.
using halvane::TestNodeLink;
// Open, verify, ping, then the balance command three times (each must succeed), 100 ms apart; 0 or the code.
int AutoBalanceNode(CNode* node, int channel, const StatusFn& status);

using halvane::CalibrationWrite;
using halvane::CalibrationWriteTexts;
} // namespace tensora
