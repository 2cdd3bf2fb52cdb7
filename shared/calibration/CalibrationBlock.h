#pragma once
// A channel's calibration block in the node's EEPROM, as both calibration wizards write it: the action word
// (equation in the high byte, unit in the low), the slope and the offset floats, each verified by reading it back.
#include <cstdint>
#include <optional>

class CNode;
class QWidget;

namespace halvane
{
class IProgress;

// The block of channel ch (1-based).
constexpr int CalibrationActionLocation(int ch)
{
    return 140 + 10 * ch;
}
constexpr int CalibrationSlopeLocation(int ch)
{
    return 142 + 10 * ch;
}
constexpr int CalibrationOffsetLocation(int ch)
{
    return 146 + 10 * ch;
}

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
// Opens and tests the link, writes the action word (when given), the slope and the offset, each verified, and
// closes. The progress window's texts and steps follow the writes.
CalibrationWrite WriteCalibrationBlock(CNode* node, int channel, std::optional<std::uint16_t> actionWord, float slope,
                                       float offset, IProgress& progress, const CalibrationWriteTexts& texts = {});
// The same behind a modal progress window of the title (one line 390 wide, ten steps) on the parent.
CalibrationWrite WriteCalibrationBlockShown(QWidget* parent, const char* title, CNode* node, int channel,
                                            std::optional<std::uint16_t> actionWord, float slope, float offset,
                                            const CalibrationWriteTexts& texts = {});
} // namespace halvane
