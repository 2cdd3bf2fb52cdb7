/*
 * Stores a channel's calibration in the node's EEPROM over a connection it opens and closes
 * itself, reporting its stages to a progress object. The first function does the work with a
 * progress it is given; the second creates a progress window and calls the first.
 */
#include "calibration/CalibrationBlock.h"

#include "model/CNode.h"
#include "model/VerifiedEeprom.h"
#include "services/IProgress.h"

namespace halvane
{
CalibrationWrite WriteCalibrationBlock(CNode* node, int channel, std::optional<std::uint16_t> actionWord, float slope,
                                       float offset, IProgress& progress, const CalibrationWriteTexts& texts)
{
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
    // The chain stops at the first failure, so a failed slope leaves a new action word in place
    // and the offset unwritten. Without an action word the stored one is kept.
    if ((actionWord &&
         WriteEepromVerified(node, CalibrationActionLocation(channel), *actionWord, &progress, true) != 0) ||
        WriteEepromFloatVerified(node, CalibrationSlopeLocation(channel), slope, &progress) != 0 ||
        WriteEepromFloatVerified(node, CalibrationOffsetLocation(channel), offset, &progress) != 0)
    {
        node->ClosePorts();
        return CalibrationWrite::Failed;
    }
    progress.SetText("Closing connection");
    progress.StepIt();
    if (node->ClosePorts() != 0)
    {
        // All values are already stored here, so a failed close is tried once more and reported
        // apart from a failed write.
        node->ClosePorts();
        return CalibrationWrite::WrittenNotClosed;
    }
    return CalibrationWrite::Written;
}
CalibrationWrite WriteCalibrationBlockShown(QWidget* parent, const char* title, CNode* node, int channel,
                                            std::optional<std::uint16_t> actionWord, float slope, float offset,
                                            const CalibrationWriteTexts& texts)
{
    ProgressOptions options;
    options.parent = parent;
    options.title = title;
    options.smooth = true;
    auto progress = CreateProgress(options);
    progress->SetWindowSize(1, 390);
    progress->SetRange(0, 10, 1);
    progress->GoModal();
    return WriteCalibrationBlock(node, channel, actionWord, slope, offset, *progress, texts);
}
} // namespace halvane
