#pragma once
// The node side of the channel dialog's amplifier: an auto-balance of a bridge channel to a target and the reading
// of one converter value. Both change the node's gain and offset words only while they run: every way out, a
// failure, a No and a Cancel included, puts back the words as they were found.
#include <cstdint>

class CNode;
class QWidget;

namespace halvane
{
class IProgress;
}

namespace pellum::config
{
// The node's gain and offset words of one channel, read once and kept for the dialog's life.
struct AmplifierWords
{
    bool gainRead = false;
    bool offsetRead = false;
    std::uint16_t gain = 0;
    std::uint16_t offset = 0;
};

enum class BalanceEnd
{
    Balanced,
    LinkFailed,    // the link could not be opened or verified
    CommandFailed, // the balance command could not be sent
    Cancelled,     // the progress window's Cancel
    GaveUp,        // No to "Exceeded maximum read attempts"
};

struct BalanceResult
{
    BalanceEnd end = BalanceEnd::LinkFailed;
    int offset = 0;       // the offset word the node found for the target
    int value = 0;        // the last converter value, halved on nodes without full-resolution data
    bool restored = true; // false when a word could not be put back
};

// Balances channel `channel` (0-based) at gain code `gainCode` to `target` (1024, 2048 or 3072) in a progress
// window of its own; shows nothing else but the retry question.
BalanceResult BalanceChannel(CNode* node, int channel, int target, int gainCode, AmplifierWords& words,
                             QWidget* parent);
// The same in a progress window the caller made.
BalanceResult BalanceChannelIn(CNode* node, int channel, int target, int gainCode, AmplifierWords& words,
                               halvane::IProgress& progress, QWidget* parent);

enum class SampleEnd
{
    Sampled,
    LinkFailed,
    NoCommunication, // "Unable to communicate with node" was shown
    NoValue,         // five reads gave nothing
};

struct SampleResult
{
    SampleEnd end = SampleEnd::LinkFailed;
    int value = 0;
};

// One converter value of channel `channel`; a bridge channel is read at the wanted gain code and offset, then
// given back the node's own.
SampleResult SampleChannelValue(CNode* node, int channel, bool bridge, int gainCode, int offset, AmplifierWords& words,
                                QWidget* parent);
} // namespace pellum::config
