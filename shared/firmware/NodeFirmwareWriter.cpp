/*
 * Writes a laid-out image to the node page by page over a link where any attempt may fail.
 * WriteNodeFirmwareImage takes the pages in order and starts the next one only when writeAndVerify
 * has read the current one back unchanged; a separate end record page comes last, so the image is
 * not ended before its data is in place. Each step returns 0 or a negative code, and a code other
 * than 0 is passed straight up and ends the write. The hooks are asked and told between attempts,
 * on the caller's thread.
 */
#include "firmware/NodeFirmwareWriter.h"

#include <chrono>

#include "model/CNode.h"
#include "model/Pause.h"

namespace halvane
{
namespace
{
using namespace std::chrono_literals;

// The node plug-in's upgrade flag: set, the node's boot loader takes the image again from the start.
constexpr int kUpgradeFlagWord = 238;
// Applies to the write and to the read back separately, so the end page can take about twice this.
constexpr auto kEndPageLimit = 5s;

void pause(std::chrono::milliseconds wait)
{
    if (wait.count() > 0)
        ModelPause(wait);
}

// Lives for one call of WriteNodeFirmwareImage; it holds the hooks by reference and does not own
// the node.
struct Writer
{
    CNode* node;
    const FirmwareWriteHooks& hooks;

    // Without a keepGoing hook the answer is yes, and the retries of data pages then have no other
    // way to stop than success.
    bool going() const { return !hooks.keepGoing || hooks.keepGoing(); }
    void show(FirmwareWriteStage stage, int page, std::size_t position) const
    {
        if (hooks.show)
            hooks.show(stage, page, position);
    }

    int writePage(const NodeFirmwarePage& page) const
    {
        for (int record = 0; record < 3; ++record)
        {
            show(FirmwareWriteStage::Page, page.page, page.textPosition);
            // Repeats the same record until the node takes it. The call gets the start of the
            // whole page along with the record number, not a pointer to the record.
            while (node->WriteFirmwareRecord(page.page, record, page.bytes.data()) != 0)
            {
                if (!going())
                    return kFirmwareWriteCancelled;
                pause(hooks.pauses.afterFailedRecord);
                show(FirmwareWriteStage::Page, page.page, page.textPosition);
            }
            if (!going())
                return kFirmwareWriteCancelled;
        }
        return 0;
    }

    int readPage(const NodeFirmwarePage& page, FirmwarePageBytes& back) const
    {
        while (!DownloadFirmwarePage(node, page.page, back))
        {
            show(FirmwareWriteStage::Page, page.page, page.textPosition);
            pause(hooks.pauses.afterFailedDownload);
            if (!going())
                return kFirmwareWriteCancelled;
        }
        show(FirmwareWriteStage::Page, page.page, page.textPosition);
        // Asked after a successful download too, so a cancel is noticed before the page is
        // compared.
        return going() ? 0 : kFirmwareWriteCancelled;
    }

    int writeAndVerify(const NodeFirmwarePage& page) const
    {
        if (int r = writePage(page))
            return r;
        int failures = 0;
        for (;;)
        {
            if (!going())
                return kFirmwareWriteCancelled;
            pause(hooks.pauses.beforeReadBack);
            FirmwarePageBytes back{};
            if (int r = readPage(page, back))
                return r;
            if (back == page.bytes)
                return 0;
            // Mismatches one to four raise the count to 4; the fifth finds it there, tells the
            // caller and sets the flag. The page is rewritten in either case.
            if (failures == kFirmwareVerifyFailuresBeforeFlag - 1)
            {
                if (hooks.verifyFailing)
                    hooks.verifyFailing(page.page);
                node->WriteEeprom(kUpgradeFlagWord, 1); // a hint to the node; the rewrite follows anyway
                failures = 0;
            }
            ++failures;
            pause(hooks.pauses.beforeRewrite);
            if (int r = writePage(page))
                return r;
        }
    }

    int writeEndPage(int page) const
    {
        const auto record = FirmwareEndRecord();
        show(FirmwareWriteStage::EndPageWrite, page, 0);
        if (!going())
            return kFirmwareWriteCancelled;
        int status = 0;
        const auto writeStart = ModelNow();
        while (node->WriteLine(page, 0, record.data(), &status) != 0)
        {
            // Tested only after a failed attempt, so a late success still counts, and before
            // keepGoing, so a timeout wins over a cancel.
            if (ModelNow() - writeStart > kEndPageLimit)
                return kFirmwareWriteTimedOut;
            if (!going())
                return kFirmwareWriteCancelled;
        }
        show(FirmwareWriteStage::EndPageRead, page, 0);
        if (!going())
            return kFirmwareWriteCancelled;
        FirmwarePageBytes back{};
        const auto readStart = ModelNow();
        // A completed download is enough here; the bytes are not compared with the record.
        while (!DownloadFirmwarePage(node, page, back))
        {
            if (ModelNow() - readStart > kEndPageLimit)
                return kFirmwareWriteTimedOut;
            if (!going())
                return kFirmwareWriteCancelled;
        }
        return 0;
    }
};
} // namespace

// Splits each word into two bytes, 0x3A10 into 0x3A and 0x10, so the 264 bytes of out hold 132
// words. On failure out is left as it was.
bool DownloadFirmwarePage(CNode* node, int page, FirmwarePageBytes& out)
{
    std::uint16_t words[NODE_PAGE_WORDS] = {};
    if (node->DownloadPage(page, words) != 0)
        return false;
    for (int i = 0; i < NODE_PAGE_WORDS; ++i)
    {
        out[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(words[i] & 0xFF);
    }
    return true;
}

int WriteNodeFirmwareImage(CNode* node, const NodeFirmwareLayout& layout, const FirmwareWriteHooks& hooks)
{
    const Writer writer{node, hooks};
    for (const NodeFirmwarePage& page : layout.pages)
        if (int r = writer.writeAndVerify(page))
            return r;
    if (layout.endRecordPage)
        return writer.writeEndPage(*layout.endRecordPage);
    return 0;
}
} // namespace halvane
