#pragma once
// Writes a laid-out node firmware image into the node's paged memory: each page as three records, read back and
// compared, rewritten until it matches; the end record's own page (when there is one) written and read once, each
// within 5 seconds. Radio failures are retried until the caller's keepGoing says stop. The single-node dialog and
// the multi-node upgrade both write through here.
#include <chrono>
#include <cstddef>
#include <functional>

#include "firmware/NodeFirmwareImage.h"

class CNode;

namespace halvane
{
enum class FirmwareWriteStage
{
    Page,         // writing or reading back a data page
    EndPageWrite, // the end record's page, written
    EndPageRead,  // the end record's page, read back
};

// The writer's own waits; each upgrade sequence has its own (a zero is no wait).
struct FirmwareWritePauses
{
    std::chrono::milliseconds afterFailedRecord{50};
    std::chrono::milliseconds afterFailedDownload{50};
    std::chrono::milliseconds beforeReadBack{0};
    std::chrono::milliseconds beforeRewrite{30};
};

struct FirmwareWriteHooks
{
    // Pumps the user interface between attempts; false once the user cancelled (or asked to stop).
    std::function<bool()> keepGoing;
    // Told before each attempt what is being done; the page's text position drives a progress bar.
    std::function<void(FirmwareWriteStage stage, int page, std::size_t textPosition)> show;
    // A page did not read back as written five times running (the node's upgrade flag is then set).
    std::function<void(int page)> verifyFailing;
    FirmwareWritePauses pauses;
};

inline constexpr int kFirmwareWriteCancelled = -1;
inline constexpr int kFirmwareWriteTimedOut = -2;
// A page that does not read back this many times running sets the node's upgrade flag, then again after as many more.
inline constexpr int kFirmwareVerifyFailuresBeforeFlag = 5;

// 0, kFirmwareWriteCancelled or kFirmwareWriteTimedOut (the end record's page).
int WriteNodeFirmwareImage(CNode* node, const NodeFirmwareLayout& layout, const FirmwareWriteHooks& hooks);

// The 264 bytes of a page as the node sends them (each word high byte first); false when the download failed.
bool DownloadFirmwarePage(CNode* node, int page, FirmwarePageBytes& out);
} // namespace halvane
